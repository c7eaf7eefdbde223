/*
 * Builds small, separately usable widgets and layouts for sheets and wizards, with their margins,
 * colours and accessible names already set. Widgets made without a parent belong to the caller
 * until a layout or scroll area takes them. Besides the builders there is a widget that paints a
 * rounded picture, and an event filter that keeps a fixed-size window within its screen. That
 * filter fits the window once when installed and again on each show or screen change.
 */
#include "app/ui/WidgetBuilders.h"

#include "app/ui/ScrolledAccessibility.h"
#include "app/ui/SheetStyle.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick::ui {

using actionviews::css;
using actionviews::withAlpha;

QVBoxLayout* paddedColumn(QWidget* owner, int spacing, int padding)
{
    // Installs the layout on the owner, which must not have one yet: Qt refuses a second.
    auto* layout = new QVBoxLayout(owner);
    layout->setSpacing(spacing);
    layout->setContentsMargins(padding, padding, padding, padding);
    return layout;
}

QScrollArea* verticalScroll(const QString& name, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    nameScrollArea(scroll, name);
    // The content follows the viewport's width, which matters because there is no horizontal bar
    // to reach anything wider.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

QWidget* clearContent(const QString& objectName)
{
    auto* content = new QWidget;
    content->setObjectName(objectName);
    // QScrollArea::setWidget turns on the content's background fill, so a style rule is used to
    // clear it. The name selector keeps the rule off child widgets.
    content->setStyleSheet(QString("QWidget#%1 { background: transparent; }").arg(objectName));
    return content;
}

void addShadow(QWidget* widget, double radius)
{
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setColor(QColor(0, 0, 0, 84));
    // The blur radius is twice the requested reach: a radius of 10 gives a blur of 20.
    shadow->setBlurRadius(radius * 2);
    shadow->setOffset(0, 0);
    // A widget holds one graphics effect, so this replaces and deletes an earlier one.
    widget->setGraphicsEffect(shadow);
}

QFrame* divider(QWidget* parent, bool sunken)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    // A hairline in the theme's border colour, not the text colour (white in dark mode).
    line->setForegroundRole(QPalette::Mid);
    if (sunken)
        line->setFrameShadow(QFrame::Sunken);
    return line;
}

QWidget* tintedNote(const std::string& symbolName, const QColor& tint, const QString& message, const QColor& textColor)
{
    auto* box = new QFrame;
    box->setObjectName("note");
    // QLabel derives from QFrame, so a rule without the object name would tint labels inside the
    // box as well.
    box->setStyleSheet(QString("QFrame#note { background: %1; border-radius: 8px; }").arg(css(withAlpha(tint, 0.1))));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    row->addWidget(actionviews::symbolLabel(symbolName, 14, tint));
    auto* label = actionviews::textLabel(message, actionviews::TextStyle::caption, textColor);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(label, 1);
    box->setAccessibleName(message);
    return box;
}

RoundedPicture::RoundedPicture(QImage image, int side, double radius, const QString& accessibleName, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), side_(side), radius_(radius)
{
    setFixedSize(side, side);
    setAccessibleName(accessibleName);
}

void RoundedPicture::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 200 × 100 image with a side of 50 is fitted to 50 × 25 and drawn 12.5 from the top.
    const QSizeF fitted = QSizeF(image_.size()).scaled(side_, side_, Qt::KeepAspectRatio);
    const QRectF target((side_ - fitted.width()) / 2, (side_ - fitted.height()) / 2, fitted.width(), fitted.height());
    // The clip rounds the whole square, so a picture that leaves wide margins can keep square
    // corners.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side_, side_), radius_, radius_);
    p.setClipPath(clip);
    p.drawImage(target, image_);
}

namespace {

// Refits the window whenever it is shown or its screen changes.
class ScreenFit final : public QObject {
public:
    ScreenFit(QWidget* window, QSize size) : QObject(window), window_(window), size_(size) { fit(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Returning false lets the window handle the event as usual.
        if (watched == window_ && (event->type() == QEvent::Show || event->type() == QEvent::ScreenChangeInternal))
            fit();
        return false;
    }

private:
    void fit()
    {
        // Before the window is shown its own screen may not be the final one, so the screen of its
        // parent's window is used.
        const QWidget* host = window_->parentWidget() ? window_->parentWidget()->window() : window_;
        QScreen* screen = window_->isVisible() ? window_->screen() : host->screen();
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        int height = size_.height();
        if (screen) {
            // The frame (a title bar) is known once the window is shown.
            const int frame = window_->isVisible() ? window_->frameGeometry().height() - window_->height() : 0;
            // With 700 requested, 580 available and a 30 high title bar, the height becomes 550.
            // Without a screen the requested height stays.
            height = std::min(height, screen->availableGeometry().height() - std::max(0, frame));
        }
        // Computed from the requested size, not the current one, so a move to a taller screen
        // gives the height back. The width is never reduced.
        window_->setFixedSize(size_.width(), height);
        if (window_->isVisible()) {
            // Moved on screen where it would hang over an edge.
            const QRect area = screen ? screen->availableGeometry() : QRect();
            QRect frame = window_->frameGeometry();
            if (!area.isNull() && !area.contains(frame)) {
                // QRect::bottom() is the last row inside, hence the + 1: in an area of rows 0 to
                // 599, a frame 400 high at 300 moves up to 200. The outer max wins when the frame
                // is larger than the area, keeping its top edge and title bar visible.
                frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
                frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())));
                window_->move(frame.topLeft());
            }
        }
    }

    QWidget* window_;
    QSize size_;
};

} // namespace

void fixSizeWithinScreen(QWidget* window, QSize size)
{
    // The window owns the filter, so both go together. Call this once per window, since each call
    // adds another filter with its own size.
    window->installEventFilter(new ScreenFit(window, size));
}

} // namespace tarnwick::ui
