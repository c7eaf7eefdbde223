/*
 * Draws one dock as a clickable row with its name, preview icons, a badge counting the items not
 * previewed, and a switch. Each preview resolves its icon source once, when it is built, and
 * paints from that; hovering over a preview or the badge shows a HoverBubble, a separate tool
 * window made on first use. The row doesn't decide the selection: a click or a switch request
 * calls onToggle_, and the owner sends the outcome back through setSelected. That handler can lead
 * to the row being replaced, so it is copied before it is called.
 */
#include "app/pelloray/views/PellorayRow.h"

#include "app/ui/SheetStyle.h"
#include "app/mainwindow/IconLoader.h"
#include "app/mainwindow/MainWindowStyle.h"
#include "app/ui/SettingsControls.h"
#include "app/ui/ImageResources.h"
#include "app/ui/PlainText.h"
#include "app/ui/ReadableColors.h"
#include "platform/workspace/Workspace.h"

#include <QEnterEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

using actionviews::TextStyle;

// Counts what the preview leaves out, measured against the dock's reported total when there is
// one. With a total of 14, 12 items sent and a limit of 10, the result is 14 - 10 = 4; without a
// total, 3 items under the same limit give 0.
std::int64_t hiddenItemCount(const PellorayInfo& dock, int previewLimit)
{
    const auto sent = static_cast<std::int64_t>(dock.items.size());
    const std::int64_t total = dock.itemCount.value_or(sent);
    // A negative limit counts as 0, and the preview can't exceed the items sent. The row's
    // constructor clamps in the same way, and the two must agree or the badge won't add up with
    // the icons.
    const std::int64_t previewed = std::min<std::int64_t>(std::max(previewLimit, 0), sent);
    const std::int64_t hidden = total - previewed;
    // A reported total below the number previewed would go negative: 2 reported with 5 previewed
    // gives -3, which becomes 0.
    return hidden < 1 ? 0 : hidden;
}

std::string_view fallbackSymbol(ItemKind kind)
{
    switch (kind) {
    case ItemKind::application: return "app.fill";
    case ItemKind::file: return "doc.fill";
    case ItemKind::folder: return "folder.fill";
    case ItemKind::widget: return "square.grid.2x2.fill";
    case ItemKind::system: return "gearshape.fill";
    }
    // Reached only by a value outside the listed kinds, which is then shown as an application.
    return "app.fill";
}

// Tries the sources in order and returns the first that can be found: the widget image, an
// installed application by bundle identifier, an existing path, a bundled symbol, and last the
// symbol for the item's kind. The last step has no condition, so there is always a result with
// something to draw.
DockItemIconSource lookupDockItemIcon(const PublishedItem& item)
{
    using Kind = DockItemIconSource::Kind;
    const bool widget = item.kind == ItemKind::widget;
    if (widget) {
        // If the image is missing, a widget still goes on to the bundle identifier and path steps
        // below.
        if (auto asset = imageResourcePath("PellorayWidget"))
            return {Kind::asset, *asset, {}};
    }
    if (item.bundleID && !item.bundleID->empty()) {
        if (auto url = platform::Workspace::shared().urlForApplication(*item.bundleID))
            return {Kind::application, url->path(), {}};
    }
    if (item.path && !item.path->empty()) {
        std::error_code ec;
        // The error code overload doesn't throw; a path that can't be examined counts as absent
        // and the search goes on.
        if (std::filesystem::exists(*item.path, ec))
            return {Kind::file, *item.path, {}};
    }
    // A symbol name is used only if the application has an image for it; otherwise the fallback
    // applies. Widgets skip this step, so one without an image, application or path gets
    // "square.grid.2x2.fill".
    if (!widget && item.iconSymbolName && !item.iconSymbolName->empty() && hasImageResource(*item.iconSymbolName))
        return {Kind::symbol, {}, *item.iconSymbolName};
    return {Kind::fallback, {}, std::string(fallbackSymbol(item.kind))};
}

namespace {

QString plain(const std::string& text)
{
    return QString::fromStdString(text);
}

// Plain text only: names come from another application.
QLabel* plainLabel(const QString& text, TextStyle style, const QColor& color, QFont::Weight weight = QFont::Normal)
{
    auto* label = actionviews::textLabel(text, style, color, nullptr, weight);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Turns a resolved source into an icon for the kinds that have one. The two symbol kinds return an
// empty icon, because DockPreviewIcon::paintEvent draws them itself in a palette colour and at the
// screen's pixel ratio.
QIcon iconFor(const DockItemIconSource& source, int size)
{
    using Kind = DockItemIconSource::Kind;
    switch (source.kind) {
    case Kind::asset:
        return QIcon(plain(source.path.string()));
    case Kind::application: {
        // Asks for twice the drawn size, so that the image stays sharp on a display with two
        // pixels per point: a 24-point icon loads 48 pixels. A null image falls through to the
        // generic icon.
        QImage image = IconLoader::bundleIcon(source.path, size * 2);
        if (!image.isNull())
            return QIcon(QPixmap::fromImage(image));
        return IconLoader::genericIcon(source.path);
    }
    case Kind::file:
        return QFileIconProvider().icon(QFileInfo(plain(source.path.string())));
    case Kind::symbol:
    case Kind::fallback:
        return {};
    }
    return {};
}

} // namespace

// ---- HoverBubble --------------------------------------------------------------------------------

HoverBubble::HoverBubble(const QString& text, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
      text_(ui::withBidiControlsVisible(text))
{
    // The bubble can overlap the widget it belongs to, so it must not take the mouse or the focus.
    // If it did, the widget would get a leave event as soon as the bubble appeared, and the two
    // would flicker.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(text);
    QFont f = actionviews::styledFont(font(), TextStyle::caption2, QFont::DemiBold);
    // The font has to be set before the resize below, because sizeHint measures the text with it.
    setFont(f);
    fade_ = new QPropertyAnimation(this, "windowOpacity", this);
    fade_->setDuration(kEaseMilliseconds);
    fade_->setEasingCurve(QEasingCurve::OutCubic);
    resize(sizeHint());
}

QSize HoverBubble::sizeHint() const
{
    // Text inset 10 left and right, 6 top and bottom, plus room for the shadow below.
    const QFontMetrics metrics(font());
    // Text 50 wide and 14 high gives 74 by 34. paintEvent trims 4 from the width and 8 from the
    // height to get the 70 by 26 body, so these numbers and the ones there must change together.
    return {metrics.horizontalAdvance(text_) + 20 + 4, metrics.height() + 12 + 8};
}

// Centres the bubble under the anchor, with its lower edge drop pixels below the anchor's. For an
// anchor ending at y 200, a height of 34 and a drop of 40, it spans 206 to 240; with a drop of 18
// it would start at 184 and overlap the anchor.
void HoverBubble::showUnder(QWidget* anchor, int drop)
{
    visible_ = true;
    resize(sizeHint());
    const QPoint bottomCentre = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
    move(bottomCentre.x() - width() / 2, bottomCentre.y() - height() + drop);
    fade_->stop();
    // Only a hidden bubble starts from nothing. One that is already visible keeps its opacity, and
    // the fade continues from there without a blink.
    if (!isVisible())
        setWindowOpacity(0.0);
    show();
    fade_->setStartValue(windowOpacity());
    fade_->setEndValue(1.0);
    fade_->start();
}

// Disappears at once, without a fade. The animation is stopped first, as it would otherwise go on
// raising the opacity after it is reset here.
void HoverBubble::hideBubble()
{
    visible_ = false;
    fade_->stop();
    hide();
    setWindowOpacity(0.0);
}

void HoverBubble::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The margin left outside the body is room for the shadow: in a window 34 high the body ends
    // at 27 and the shadow, 4 lower, at 31.
    const QRectF body = QRectF(rect()).adjusted(2, 1, -2, -7);
    // Shadow: black at 22 %, 4 down.
    QPainterPath shadow;
    shadow.addRoundedRect(body.translated(0, 4), 10, 10);
    painter.fillPath(shadow, QColor(0, 0, 0, static_cast<int>(0.22 * 255)));
    QPainterPath shape;
    shape.addRoundedRect(body, 10, 10);
    // The theme's text colour as the bubble and its page colour as the words: the bubble stands
    // apart from the page under it, in every theme and appearance.
    const auto colors = currentThemeColors();
    const QColor fill = themeColor(colors.textColor);
    painter.fillPath(shape, fill);
    painter.setPen(ui::readableTextOn(fill, themeColor(colors.backgroundColor), ui::kDrawnTextContrast));
    painter.drawText(body, Qt::AlignCenter | Qt::TextSingleLine, text_);
}

// ---- DockPreviewIcon ----------------------------------------------------------------------------

DockPreviewIcon::DockPreviewIcon(PublishedItem item, int iconSize, QWidget* parent)
    : QWidget(parent), item_(std::move(item)), iconSize_(iconSize), source_(lookupDockItemIcon(item_)),
      icon_(iconFor(source_, iconSize))
{
    setFixedSize(iconSize, iconSize);
    setAccessibleName(plain(item_.name));
    setAttribute(Qt::WA_Hover);
}

DockPreviewIcon::~DockPreviewIcon()
{
    // The bubble is a child of the window and not of this icon, so Qt wouldn't delete it together
    // with the icon. Rows are replaced whenever the dock list changes, and their bubbles would
    // pile up.
    if (bubble_)
        bubble_->deleteLater();
}

void DockPreviewIcon::setHovering(bool hovering)
{
    hovering_ = hovering;
    if (hovering) {
        // Puts the hovered icon above its siblings in the stacking order.
        raise();
        // Made on first hover, which spares a window for each icon never pointed at. By then the
        // icon sits in its final window, so window() gives the right parent; in the constructor it
        // might not.
        if (!bubble_)
            bubble_ = new HoverBubble(plain(item_.name), window());
        bubble_->showUnder(this, 40);
    } else if (bubble_) {
        bubble_->hideBubble();
    }
}

void DockPreviewIcon::enterEvent(QEnterEvent*)
{
    setHovering(true);
}

void DockPreviewIcon::leaveEvent(QEvent*)
{
    setHovering(false);
}

void DockPreviewIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    // The clip applies to both drawing paths below, so full-size images get rounded corners too.
    painter.setClipPath(clip);
    using Kind = DockItemIconSource::Kind;
    if (source_.kind == Kind::symbol || source_.kind == Kind::fallback) {
        const bool fallback = source_.kind == Kind::fallback;
        // Fallback symbols are drawn smaller and in the placeholder colour, to set them apart from
        // an item's own symbol. At an icon size of 32 the inset of 5 on each side leaves 22.
        const int inset = fallback ? 5 : 0;
        const int side = iconSize_ - 2 * inset;
        const QColor color = fallback ? palette().color(QPalette::PlaceholderText) : palette().color(QPalette::Text);
        // The pixmap is rendered for this widget's pixel ratio at paint time, so it stays sharp
        // after a move to another display.
        painter.drawPixmap(QRect(inset, inset, side, side),
                           actionviews::symbolPixmap(source_.symbol, side, color, devicePixelRatioF()));
        return;
    }
    icon_.paint(&painter, rect(), Qt::AlignCenter);
}

// ---- MoreItemsBadge -----------------------------------------------------------------------------

MoreItemsBadge::MoreItemsBadge(std::int64_t count, QWidget* parent) : QLabel(parent), count_(count)
{
    setText(QString("+%1").arg(count));
    setTextFormat(Qt::PlainText);
    setFont(actionviews::styledFont(font(), TextStyle::caption, QFont::DemiBold));
    setContentsMargins(2, 0, 0, 0);
    setForegroundRole(QPalette::PlaceholderText);
    setAccessibleName(QString("%1 more items").arg(count));
    setAttribute(Qt::WA_Hover);
}

MoreItemsBadge::~MoreItemsBadge()
{
    // As with the preview icons, the bubble belongs to the window and has to be released here.
    if (bubble_)
        bubble_->deleteLater();
}

void MoreItemsBadge::setHovering(bool hovering)
{
    hovering_ = hovering;
    if (hovering) {
        raise();
        if (!bubble_)
            bubble_ = new HoverBubble(QString("%1 more items").arg(count_), window());
        // A smaller drop than the icons use, which keeps the bubble close to the badge's single
        // line of text.
        bubble_->showUnder(this, 18);
    } else if (bubble_) {
        bubble_->hideBubble();
    }
}

void MoreItemsBadge::enterEvent(QEnterEvent*)
{
    setHovering(true);
}

void MoreItemsBadge::leaveEvent(QEvent*)
{
    setHovering(false);
}

// ---- PellorayRow --------------------------------------------------------------------------------

PellorayRow::PellorayRow(PellorayInfo dock, bool isSelected, std::function<void()> onToggle, int previewLimit,
                         QWidget* parent)
    : QWidget(parent), dock_(std::move(dock)), selected_(isSelected), onToggle_(std::move(onToggle))
{
    const auto colors = currentThemeColors();
    setAccessibleName(plain(dock_.name));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    name_ = plainLabel(plain(dock_.name), TextStyle::body, themeColor(colors.textColor), QFont::Medium);
    nameLine->addWidget(name_);
    if (!dock_.isEnabledOrUnknown()) {
        disabledBadge_ = plainLabel("Disabled in Pelloray", TextStyle::caption2, themeColor(colors.secondaryTextColor),
                                    QFont::DemiBold);
        disabledBadge_->setToolTip(
            "This dock is turned off in Pelloray. Enable it there before a preset can show or hide it.");
        disabledBadge_->setContentsMargins(6, 2, 6, 2);
        disabledBadge_->setStyleSheet(QString("QLabel { background: %1; border-radius: 8px; color: %2; }")
                                          .arg(cssColor(QColor(128, 128, 128, static_cast<int>(0.15 * 255))),
                                               cssColor(themeColor(colors.secondaryTextColor))));
        nameLine->addWidget(disabledBadge_);
    }
    nameLine->addStretch();
    column->addLayout(nameLine);

    if (!dock_.items.empty()) {
        auto* strip = new QHBoxLayout;
        strip->setSpacing(8);
        // Uses the same limits as hiddenItemCount: with 12 items sent, a total of 14 and a limit
        // of 10, the row shows ten icons and "+4".
        const auto previewed = std::min<std::size_t>(static_cast<std::size_t>(std::max(previewLimit, 0)),
                                                     dock_.items.size());
        for (std::size_t i = 0; i < previewed; ++i)
            strip->addWidget(new DockPreviewIcon(dock_.items[i], kIconSize));
        // The badge is left out at zero, so badge_ is set only when something is hidden.
        if (auto hidden = hiddenItemCount(dock_, previewLimit); hidden >= 1) {
            badge_ = new MoreItemsBadge(hidden);
            strip->addWidget(badge_);
        }
        strip->addStretch();
        column->addLayout(strip);
    } else {
        emptyCaption_ = plainLabel("Empty dock", TextStyle::caption, themeColor(colors.secondaryTextColor));
        column->addWidget(emptyCaption_);
    }
    // The column takes all spare width, which keeps the switches lined up at the right edge.
    row->addLayout(column, 1);

    switch_ = new settings::ToggleSwitch(plain(dock_.name));
    switch_->setCheckable(true);
    switch_->setChecked(selected_);
    // The row takes the mouse's click, so the switch toggles exactly as the rest of the row does.
    // Space with the focus on it and an assistive technology's toggle or press ask the same
    // handler, which stores the choice and sets the switch through setSelected.
    switch_->setAttribute(Qt::WA_TransparentForMouseEvents);
    switch_->setFocusPolicy(Qt::StrongFocus);
    // The requested value is ignored, because the handler flips the stored choice by itself.
    // Calling a copy keeps the function alive even if the handler ends up replacing this row.
    switch_->onRequest = [this](bool) {
        if (onToggle_) {
            auto toggle = onToggle_;
            toggle();
        }
    };
    row->addWidget(switch_, 0, Qt::AlignVCenter);
}

// Takes the state from the owner and never calls onToggle_, so passing a selection down can't
// start another toggle. The owner calls it for every row on each redraw, and the early return
// saves the repaint when nothing changed.
void PellorayRow::setSelected(bool selected)
{
    if (selected_ == selected)
        return;
    selected_ = selected;
    switch_->setChecked(selected);
    update();
}

std::vector<DockPreviewIcon*> PellorayRow::previewIcons() const
{
    std::vector<DockPreviewIcon*> icons;
    // The icons are added through nested layouts, but Qt makes them direct children of the widget
    // that holds the outer layout, so a direct search finds them.
    for (auto* icon : findChildren<DockPreviewIcon*>(QString(), Qt::FindDirectChildrenOnly))
        icons.push_back(icon);
    return icons;
}

void PellorayRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Acts on release inside the row, so pressing and then dragging out cancels the click. Clicks
    // on the labels and icons arrive here too, as those widgets leave mouse events to their
    // parent.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onToggle_) {
        // The handler may rebuild the list that holds this row.
        auto toggle = onToggle_;
        toggle();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PellorayRow::paintEvent(QPaintEvent*)
{
    const auto colors = currentThemeColors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // A pen 1 wide is centred on its path, so the half-pixel inset keeps the outline inside the
    // row and on whole pixels.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(shape, selected_ ? themeColor(colors.accentColor, 0.1) : themeColor(colors.surfaceColor));
    if (selected_) {
        painter.setPen(QPen(themeColor(colors.accentColor, 0.3), 1));
        painter.drawPath(shape);
    }
}

} // namespace tarnwick
