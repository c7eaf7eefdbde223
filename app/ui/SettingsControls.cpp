#include "app/ui/SettingsControls.h"

#include "app/ui/AccessibleComboBox.h"
#include "app/ui/PlainText.h"
#include "app/ui/ReadableColors.h"
#include "app/ui/ScrolledAccessibility.h"
#include "app/ui/SettingsStyle.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tarnwick::settings {

namespace {

// A switch is a click target for assistive technology too: its press and toggle actions click it,
// so the page decides (and may ask first) instead of the state flipping behind the page's back.
class AccessibleToggleSwitch final : public QAccessibleWidget {
public:
    explicit AccessibleToggleSwitch(ToggleSwitch* toggle) : QAccessibleWidget(toggle, QAccessible::CheckBox) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = toggle()->isChecked();
        s.offscreen = !s.invisible && ui::isScrolledOutOfView(widget());
        return s;
    }
    QStringList actionNames() const override
    {
        return {toggleAction(), pressAction()};
    }
    void doAction(const QString& actionName) override
    {
        if (!toggle()->isEnabled())
            return;
        if (actionName == toggleAction() || actionName == pressAction())
            toggle()->click();
    }

private:
    ToggleSwitch* toggle() const { return static_cast<ToggleSwitch*>(widget()); }
};

QAccessibleInterface* toggleSwitchAccessible(const QString& className, QObject* object)
{
    // The switch has no meta-object of its own, so it is asked for under its base's name.
    if (className != QLatin1String("QAbstractButton"))
        return nullptr;
    if (auto* toggle = dynamic_cast<ToggleSwitch*>(object))
        return new AccessibleToggleSwitch(toggle);
    return nullptr;
}

} // namespace

ToggleSwitch::ToggleSwitch(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(toggleSwitchAccessible);
        return true;
    }();
    (void)factoryInstalled;
    setCheckable(true);
    setAccessibleName(accessibleName);
    ui::setPlainToolTip(this, accessibleName);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    SettingsTheme::follow(this, [this] { update(); });
}

QSize ToggleSwitch::sizeHint() const
{
    // The track, with a band around it where the focus ring is drawn over the page.
    return QSize(42, 26);
}

void ToggleSwitch::nextCheckState()
{
    if (onRequest)
        onRequest(!isChecked());
    else
        QAbstractButton::nextCheckState();
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    const auto colors = SettingsTheme::instance().colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(3, 3, -3, -3);
    // The track, off in the secondary colour and on in the accent, each deepened until it stands
    // out from the page and its cards (the secondary colour at a third drew 1.7:1 on the light
    // ones); the knob in whichever of the theme's text colours shows on it.
    const QColor trackColour =
        readableOnPage(SettingsTheme::color(isChecked() ? colors.accentColor : colors.secondaryTextColor),
                       ui::kDrawnMarkContrast);
    QColor fill = trackColour;
    QColor knob = ui::readableTextOn(trackColour, Qt::white, ui::kMarkContrast);
    if (!isEnabled()) {
        fill.setAlphaF(fill.alphaF() * 0.5f);
        knob.setAlphaF(knob.alphaF() * 0.5f);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal d = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(knob);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
    if (hasFocus()) {
        // Around the track, over the page: it stands out from the page and the cards.
        p.setPen(QPen(readableOnPage(SettingsTheme::color(colors.accentColor), ui::kTextContrast), 2));
        p.setBrush(Qt::NoBrush);
        const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
}

namespace {

// Assistive technology on Linux takes a drop-down's name from its current value and its label
// from a "labelled by" relation, which Qt draws from a sibling QLabel whose buddy it is. The
// hidden label stands for the picker's hidden one and moves along when the picker is reparented.
class PickerLabel final : public QObject {
public:
    PickerLabel(QComboBox* picker, const QString& text) : QObject(picker), picker_(picker), label_(new QLabel(text))
    {
        label_->setAccessibleName(text);
        label_->setBuddy(picker);
        label_->hide();
        follow();
        picker->installEventFilter(this);
    }
    ~PickerLabel() override
    {
        if (label_ && !label_->parent())
            delete label_.data();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == picker_ && event->type() == QEvent::ParentChange)
            follow();
        return false;
    }

private:
    void follow()
    {
        if (!label_ || label_->parentWidget() == picker_->parentWidget())
            return;
        label_->setParent(picker_->parentWidget());
        label_->hide();
    }

    QComboBox* picker_;
    QPointer<QLabel> label_;
};

} // namespace

QPushButton* prominentButton(const QString& text, const std::string& symbol)
{
    auto* button = new QPushButton(text);
    button->setAccessibleName(text);
    QPointer<QPushButton> guard(button);
    SettingsTheme::follow(button, [guard, symbol] {
        const QColor accent = SettingsTheme::color(SettingsTheme::instance().colors().accentColor);
        // White where it reads on the accent, else the theme's text colour that does; the focus
        // mark is a ring of the same colour inside the fill. Held down, the fill moves away from
        // the label, so the label still reads on it.
        const QColor label = ui::readableTextOn(accent, Qt::white, ui::kDrawnTextContrast);
        const QColor darker = accent.darker(120), lighter = accent.lighter(120);
        const QColor pressed = ui::contrastRatio(label, darker) >= ui::contrastRatio(label, lighter) ? darker : lighter;
        guard->setIcon(symbolIcon(symbol, label, 14));
        guard->setStyleSheet(QString("QPushButton { background: %1; color: %5; border: 2px solid %1; "
                                     "border-radius: 6px; padding: 4px 12px; }"
                                     "QPushButton:pressed { background: %2; border-color: %2; }"
                                     "QPushButton:focus { border-color: %3; }"
                                     "QPushButton:disabled { background: %4; border-color: %4; }")
                                 .arg(accent.name(), pressed.name(), label.name(),
                                      QString("rgba(%1, %2, %3, 0.45)").arg(accent.red()).arg(accent.green()).arg(accent.blue()),
                                      label.name()));
    });
    return button;
}

QComboBox* menuPicker(const QString& accessibleName, QWidget* parent)
{
    ui::nameDropDownsByLabel();
    auto* picker = new QComboBox(parent);
    picker->setAccessibleName(accessibleName);
    new PickerLabel(picker, accessibleName);
    ui::setPlainToolTip(picker, accessibleName);
    picker->setFixedWidth(180);
    picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return picker;
}

int selectValue(QComboBox* picker, const QString& value)
{
    const int index = picker->findData(value);
    const bool blocked = picker->blockSignals(true);
    picker->setCurrentIndex(index);
    picker->blockSignals(blocked);
    return index;
}

PageFrame makePageFrame(QWidget* page, bool clearBackground)
{
    PageFrame frame;
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    frame.scroll = new QScrollArea(page);
    // Named after the page by its header once shown.
    ui::reportScrolledOutWidgets();
    frame.scroll->setWidgetResizable(true);
    frame.scroll->setFrameShape(QFrame::NoFrame);
    frame.scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    frame.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frame.body = new QWidget;
    frame.body->setObjectName("SettingsPageBody");
    frame.column = new QVBoxLayout(frame.body);
    frame.column->setContentsMargins(32, 32, 32, 32);
    frame.column->setSpacing(32);
    frame.scroll->setWidget(frame.body);
    outer->addWidget(frame.scroll);
    QScrollArea* scroll = frame.scroll;
    QWidget* body = frame.body;
    scroll->viewport()->setAutoFillBackground(false);
    SettingsTheme::follow(page, [scroll, body, clearBackground] {
        // Clear: the pane's own colour shows through.
        body->setAutoFillBackground(!clearBackground);
        scroll->viewport()->setAutoFillBackground(false);
        QPalette palette = body->palette();
        palette.setColor(QPalette::Window, SettingsTheme::color(SettingsTheme::instance().colors().backgroundColor));
        body->setPalette(palette);
    });
    return frame;
}

QVBoxLayout* addSubColumn(QVBoxLayout* column, int spacing)
{
    auto* sub = new QVBoxLayout;
    sub->setSpacing(spacing);
    column->addLayout(sub);
    return sub;
}

} // namespace tarnwick::settings
