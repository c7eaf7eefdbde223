/*
 * Draws one selectable card per action kind, and a plain rounded container for other content. The
 * constructor builds the labels once from the action and ends in restyle(), which colours whatever
 * depends on the selection. A click is handed to the callback and leaves the card as it was; the
 * owner answers with setSelectedKind(), which restyles and repaints. restyle() and paintEvent()
 * work out the same card fill separately, one for measuring contrast and one for drawing, so a
 * change to either fill belongs in both.
 */
#include "app/actions/views/ActionOptionCard.h"

#include "app/ui/ReadableColors.h"
#include "app/ui/ScrolledAccessibility.h"
#include "app/ui/SheetStyle.h"
#include "core/actions/AppActions.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tarnwick {

using namespace actionviews;

namespace {

// The cards lie in the sheet's scroll area: read as a button that is offscreen while scrolled out
// of view. The card has no meta-object of its own, so it is asked for under its base's name.
QAccessibleInterface* optionCardAccessible(const QString& className, QObject* object)
{
    // Qt asks factories by class name along the meta-object chain, so other buttons can arrive
    // here under this name too. The cast picks out the cards, and a null result leaves the object
    // to the remaining factories.
    if (className != QLatin1String("QAbstractButton"))
        return nullptr;
    if (auto* card = dynamic_cast<ActionOptionCard*>(object))
        return ui::scrolledButtonAccessible(card);
    return nullptr;
}

} // namespace

ActionOptionCard::ActionOptionCard(std::shared_ptr<core::AppAction> action, std::string actionType, bool isEnabled,
                                   std::function<void()> onToggle, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)), actionType_(std::move(actionType)), selected_(isEnabled),
      onToggle_(std::move(onToggle))
{
    // The static initialiser runs once per process. Without it the same factory would be
    // registered again for each card built.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(optionCardAccessible);
        return true;
    }();
    (void)factoryInstalled;
    // From here on the members are read, not the parameters, which were moved from in the
    // initialiser list. The action has to be non-null.
    setAccessibleName(qs(action_->displayName()));
    setAccessibleDescription(qs(action_->description()));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    // The mark and the icon get their pixmaps in restyle(), since both depend on the selection.
    mark_ = new QLabel(this);
    mark_->setFixedSize(24, 24);
    mark_->setAlignment(Qt::AlignCenter);
    row->addWidget(mark_);
    icon_ = new QLabel(this);
    icon_->setFixedSize(42, 42);
    icon_->setAlignment(Qt::AlignCenter);
    icon_->setAccessibleName(qs(action_->iconName()));
    row->addWidget(icon_);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    const SheetColors colors = SheetColors::current(palette());
    title_ = textLabel(qs(action_->displayName()), TextStyle::headline, colors.text, this, QFont::Medium);
    title_->setWordWrap(false);
    titleRow->addWidget(title_);
    // For other kinds badge_ stays null, which is what hasBetaBadge() tests.
    if (actionType_ == core::OpenBrowserProfileAction::kActionType) {
        badge_ = textLabel("BETA", TextStyle::caption2, colors.warning, this, QFont::DemiBold);
        badge_->setWordWrap(false);
        // The system orange on its own tint, deepened where it would not read on the card,
        // chosen or not.
        const QColor tint = withAlpha(colors.warning, 0.2);
        // restyle() does not touch the badge, so one text colour has to serve both states. It is
        // therefore measured against two backgrounds: the tint over the selected fill and the tint
        // over the resting fill, both flattened onto the sheet's background.
        const QColor text = ui::readableTint(
            colors.warning, {ui::over(tint, ui::over(withAlpha(colors.primary, 0.08), colors.background)),
                      ui::over(tint, ui::over(colors.controlBackground, colors.background))});
        badge_->setStyleSheet(QString("color: %1; background: %2; border-radius: 4px; padding: 2px 6px;")
                                  .arg(css(text), css(tint)));
        titleRow->addWidget(badge_);
    }
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    description_ = textLabel(qs(action_->description()), TextStyle::subheadline, colors.secondaryText, this);
    texts->addWidget(description_);
    row->addLayout(texts, 1);

    // Presses on the labels then fall through to the card, so its whole surface is clickable. This
    // has to come after the last label is created, since it covers just the children that exist
    // now.
    for (auto* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The selection is left alone here; it changes when the owner calls setSelectedKind(). An
    // empty callback makes the click do nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onToggle_)
            onToggle_();
    });
    // Called directly because setSelectedKind() would return early: selected_ already holds the
    // initial value.
    restyle();
}

// The sheet calls this for its cards on every model change, typing included, so an unchanged
// selection returns before any pixmap is redrawn.
void ActionOptionCard::setSelectedKind(bool selected)
{
    if (selected == selected_)
        return;
    selected_ = selected;
    restyle();
}

void ActionOptionCard::restyle()
{
    const SheetColors colors = SheetColors::current(palette());
    const qreal dpr = devicePixelRatioF();
    // The mark that tells the chosen kind and the kind's icon, on the card's fill and on the
    // icon's disc: the theme's colours, deepened until they stand out from them.
    const QColor tint = selected_ ? colors.primary : colors.secondaryText;
    // The fills can be translucent, so they are flattened onto what lies beneath them to get the
    // colour actually seen. The icon needs one layer more than the mark, because it sits on the
    // disc and the disc on the card.
    const QColor card = ui::over(selected_ ? withAlpha(colors.primary, 0.08) : colors.controlBackground, colors.background);
    const QColor disc = selected_ ? withAlpha(colors.primary, 0.15) : colors.controlBackground;
    mark_->setPixmap(symbolPixmap(selected_ ? "checkmark.circle.fill" : "circle", 22,
                                  ui::readableTint(tint, card, ui::kDrawnMarkContrast), dpr));
    mark_->setAccessibleName(selected_ ? "checkmark.circle.fill" : "circle");
    icon_->setPixmap(symbolPixmap(action_->iconName(), 20,
                                  ui::readableTint(tint, ui::over(disc, card), ui::kDrawnMarkContrast), dpr));
    // A radius of 21 is half of the label's fixed 42, which makes the disc a full circle.
    icon_->setStyleSheet(QString("background: %1; border-radius: 21px;").arg(css(disc)));
    // Puts the selection into words for assistive technology, which cannot see the fill or the
    // border.
    setAccessibleDescription(qs(action_->description()) + (selected_ ? " (selected)" : ""));
    update();
}

QSize ActionOptionCard::sizeHint() const
{
    // minimumSizeHint() returns this as well, so a layout is told not to squeeze the card below
    // its contents.
    return layout() ? layout()->sizeHint() : QSize(400, 74);
}

void ActionOptionCard::paintEvent(QPaintEvent*)
{
    const SheetColors colors = SheetColors::current(palette());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Not the selected kind: drawn slightly smaller, as a card at rest.
    const qreal scale = selected_ ? 1.0 : 0.98;
    QRectF r = rect();
    // Shrinks the drawing about its centre while the widget keeps its size, so selecting a card
    // does not move its neighbours. A resting card of 400 by 80 is drawn 392 by 78.4, starting at
    // (4, 0.8).
    QRectF card(r.center().x() - r.width() * scale / 2, r.center().y() - r.height() * scale / 2, r.width() * scale,
                r.height() * scale);
    const qreal border = selected_ ? 1.5 : 0.5;
    // A pen is centred on its path, so the path moves in by half the border width. At full scale
    // the outer half of the stroke would otherwise be cut off at the widget's edge.
    card.adjust(border / 2, border / 2, -border / 2, -border / 2);
    QPainterPath path;
    path.addRoundedRect(card, 12, 12);
    p.fillPath(path, selected_ ? withAlpha(colors.primary, 0.08) : colors.controlBackground);
    p.setPen(QPen(selected_ ? withAlpha(colors.primary, 0.3) : colors.separator, border));
    p.drawPath(path);
    // Drawn last on the same path, so the 2 wide focus line covers the thinner border. Its colour
    // is chosen against the flattened fill of the current state.
    if (hasFocus()) {
        const QColor fill = ui::over(selected_ ? withAlpha(colors.primary, 0.08) : colors.controlBackground, colors.background);
        p.setPen(QPen(ui::focusMarkColor(fill), 2));
        p.drawPath(path);
    }
}

ConfigurationCard::ConfigurationCard(QWidget* content, QWidget* parent) : QFrame(parent), content_(content)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    // Adding the content to the layout makes it a child of this card, which then owns it.
    layout->addWidget(content_);
}

void ConfigurationCard::paintEvent(QPaintEvent*)
{
    const SheetColors colors = SheetColors::current(palette());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half of the 0.5 pen on each side: on a 300 by 100 card the outline runs from 0.25 to 299.75
    // across.
    path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 12, 12);
    p.fillPath(path, colors.controlBackground);
    p.setPen(QPen(colors.separator, 0.5));
    p.drawPath(path);
}

} // namespace tarnwick
