/*
 * Paints a capsule button by hand and animates two things, the hover look and the loading spinner.
 * Enter and leave events go through setHover(), whose animation moves hoverAmount_ between 0 and
 * 1; setLoading() runs a timer that turns spinnerAngle_. Both store the new value and ask for a
 * repaint, and paintEvent() works out the picture from that state and the current theme.
 * sizeHint() and paintEvent() measure with the same fonts and gaps, so they have to change
 * together.
 */
#include "app/exchange/views/ShareButtonView.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "app/exchange/views/PaletteColors.h"
#include "app/ui/FocusMarkStyle.h"
#include "app/ui/ReadableColors.h"
#include "platform/foundation/NoDestructor.h"

namespace tarnwick {

namespace {

const platform::NoDestructor<QString> kSymbol(QStringLiteral("⇪")); // share: an arrow up out of a tray
const platform::NoDestructor<QString> kTitle(QStringLiteral("Share"));
const QColor kSharePurple(0xaf, 0x52, 0xde);
const QColor kSharePink(0xff, 0x2d, 0x55);
const QColor kShareOrange(0xff, 0x95, 0x00);

QFont semibold(const QFont& base, int pointSize)
{
    QFont font = base;
    font.setPointSize(pointSize);
    font.setWeight(QFont::DemiBold);
    return font;
}

QLinearGradient brandGradient(const QRectF& rect, qreal opacity)
{
    // The gradient runs left to right. at() takes its colour by value and scales the copy's alpha,
    // so an opacity of 0.5 on an opaque stop gives alpha 0.5.
    QLinearGradient g(rect.topLeft(), rect.topRight());
    auto at = [&](QColor c) {
        c.setAlphaF(c.alphaF() * opacity);
        return c;
    };
    g.setColorAt(0, at(kSharePurple));
    g.setColorAt(0.5, at(kSharePink));
    g.setColorAt(1, at(kShareOrange));
    return g;
}

} // namespace

ShareButtonView::ShareButtonView(QWidget* parent) : QAbstractButton(parent)
{
    setText(*kTitle);
    setAccessibleName(*kTitle);
    setToolTip("Share preset on Quenlo or export as JSON");
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    hoverAnimation_.setDuration(150);
    hoverAnimation_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&hoverAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        hoverAmount_ = v.toReal();
        update();
    });
    spinnerTimer_.setInterval(80);
    connect(&spinnerTimer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 80 ms make one turn in 0.96 s; the remainder brings 330 +
        // 30 back to 0.
        spinnerAngle_ = (spinnerAngle_ + 30) % 360;
        update();
    });
}

void ShareButtonView::setLoading(bool loading)
{
    if (loading_ == loading)
        return;
    loading_ = loading;
    // Disabled while loading; an enclosing disabled view keeps it disabled afterwards too.
    QAbstractButton::setEnabled(!loading);
    if (loading)
        spinnerTimer_.start();
    else
        spinnerTimer_.stop();
    update();
}

// isDarkAppearance() ignores the palette passed here: the answer comes from the application
// theme's colour scheme.
bool ShareButtonView::drawsDarkLook() const { return exchange_views::isDarkAppearance(palette()); }

QSize ShareButtonView::sizeHint() const
{
    QFontMetrics symbol(semibold(font(), 12));
    QFontMetrics title(semibold(font(), 13));
    // With a 14 px symbol and a 36 px title the width is 12 + 14 + 6 + 36 + 12 = 80, and
    // paintEvent() then starts the symbol at (80 - 56) / 2 = 12.
    int width = 12 + symbol.horizontalAdvance(*kSymbol) + 6 + title.horizontalAdvance(*kTitle) + 12;
    int height = 6 + std::max(symbol.height(), title.height()) + 6;
    return {width, height};
}

void ShareButtonView::setHover(bool hover)
{
    if (hover_ == hover)
        return;
    hover_ = hover;
    hoverAnimation_.stop();
    // Starting from the present amount keeps a reversal halfway from jumping: leaving at 0.4 fades
    // from 0.4 to 0, over the full 150 ms.
    hoverAnimation_.setStartValue(hoverAmount_);
    hoverAnimation_.setEndValue(hover ? 1.0 : 0.0);
    hoverAnimation_.start();
}

void ShareButtonView::enterEvent(QEnterEvent* event)
{
    setHover(true);
    QAbstractButton::enterEvent(event);
}

void ShareButtonView::leaveEvent(QEvent* event)
{
    setHover(false);
    QAbstractButton::leaveEvent(event);
}

void ShareButtonView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        update();
    QAbstractButton::changeEvent(event);
}

void ShareButtonView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half the 1.25 pen width, so the outline's outer edge meets the widget's edge and is
    // not cut off.
    const QRectF outer = QRectF(rect()).adjusted(0.625, 0.625, -0.625, -0.625);
    QPainterPath capsule;
    capsule.addRoundedRect(outer, outer.height() / 2, outer.height() / 2);
    const auto colors = exchange_views::paletteColors(palette());
    QColor foreground;
    if (!drawsDarkLook()) {
        QColor fill = colors.surface;
        fill.setAlphaF(0.85 * hoverAmount_);
        p.fillPath(capsule, fill);
        QColor outline = colors.secondaryText;
        outline.setAlphaF(0.35);
        p.setPen(QPen(outline, 1.25));
        p.drawPath(capsule);
        foreground = colors.secondaryText;
    } else {
        if (hoverAmount_ > 0) {
            // The pink glow under the hovered capsule.
            QPainterPath glow;
            glow.addRoundedRect(outer.translated(0, 2), outer.height() / 2, outer.height() / 2);
            QColor pink = kSharePink;
            pink.setAlphaF(0.3 * hoverAmount_);
            p.fillPath(glow, pink);
            p.fillPath(capsule, brandGradient(outer, hoverAmount_));
        }
        // The outline keeps full opacity whatever the hover amount; with no brush set, drawPath()
        // strokes without filling.
        p.setPen(QPen(QBrush(brandGradient(outer, 1)), 1.25));
        p.drawPath(capsule);
        QColor label = palette().color(QPalette::WindowText);
        QColor white = Qt::white;
        // Mixes each channel from the label colour towards white: a channel of 0.6 at half hover
        // becomes 0.6 + 0.4 * 0.5 = 0.8.
        foreground = QColor::fromRgbF(label.redF() + (white.redF() - label.redF()) * hoverAmount_,
                                      label.greenF() + (white.greenF() - label.greenF()) * hoverAmount_,
                                      label.blueF() + (white.blueF() - label.blueF()) * hoverAmount_);
    }
    // setLoading() disables the button, so the spinner and title are dimmed while loading too.
    if (!isEnabled())
        foreground.setAlphaF(foreground.alphaF() * 0.6);

    const QFont symbolFont = semibold(font(), 12);
    const QFont titleFont = semibold(font(), 13);
    const int symbolWidth = QFontMetrics(symbolFont).horizontalAdvance(*kSymbol);
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(*kTitle);
    int x = (width() - (symbolWidth + 6 + titleWidth)) / 2;
    const QRect symbolRect(x, 0, symbolWidth, height());
    p.setPen(foreground);
    if (loading_) {
        // A small spinner (0.7 of the symbol) in the symbol's place.
        const qreal side = std::min(symbolWidth, height() - 12) * 0.7;
        QRectF arc(symbolRect.center().x() - side / 2, symbolRect.center().y() - side / 2, side, side);
        p.setPen(QPen(foreground, 1.5, Qt::SolidLine, Qt::RoundCap));
        // Angles are in sixteenths of a degree and grow counter-clockwise, so the negated start
        // turns the spinner clockwise; the 270 degree arc leaves a quarter open.
        p.drawArc(arc, -spinnerAngle_ * 16, 270 * 16);
        p.setPen(foreground);
    } else {
        p.setFont(symbolFont);
        p.drawText(symbolRect, Qt::AlignCenter, *kSymbol);
    }
    p.setFont(titleFont);
    p.drawText(QRect(x + symbolWidth + 6, 0, titleWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, *kTitle);
    if (ui::showsFocusMark(this)) {
        // Just inside the capsule's outline, on the editor's ground.
        p.setPen(QPen(ui::focusMarkColor(colors.background), 2));
        p.setBrush(Qt::NoBrush);
        // The 2 px pen covers 2 to 4 px from the edge, clear of the outline, which ends at 1.25
        // px.
        const QRectF ring = QRectF(rect()).adjusted(3, 3, -3, -3);
        p.drawRoundedRect(ring, ring.height() / 2, ring.height() / 2);
    }
}

} // namespace tarnwick
