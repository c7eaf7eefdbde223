#include "app/ui/ControlStyle.h"

#include "app/ui/ReadableColors.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOption>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>

namespace tarnwick::ui {

namespace {

// What a control is drawn on: its window colour (a style sheet's background, or a translucent
// row's) over the application's.
QColor groundOf(const QStyleOption* option)
{
    return over(option->palette.color(QPalette::Window), QApplication::palette().color(QPalette::Window));
}

QColor faded(const QColor& colour, const QColor& ground, bool enabled)
{
    if (enabled)
        return colour;
    QColor half = colour;
    half.setAlphaF(0.5f);
    return over(half, ground);
}

// `tint` deepened until it stands out from the window and from the cards a control may lie on
// (the theme's surface and base colours over the window): a style learns its control's window
// colour, not the card that a page paints under it.
QColor markOnGrounds(const QColor& tint, const QStyleOption* option, const QColor& ground)
{
    return readableTint(tint,
                        {ground, over(option->palette.color(QPalette::Button), ground),
                         over(option->palette.color(QPalette::Base), ground)},
                        kDrawnMarkContrast);
}

// The edge of a box or a field: the theme's border colour where it stands out, else deeper.
QColor edgeOn(const QStyleOption* option, const QColor& ground)
{
    return markOnGrounds(option->palette.color(QPalette::Mid), option, ground);
}

// The fill of a chosen box: the theme's accent where it stands out, else deeper.
QColor chosenBoxFill(const QStyleOption* option, const QColor& ground)
{
    return markOnGrounds(option->palette.color(QPalette::Highlight), option, ground);
}

bool isTextEditor(const QWidget* widget)
{
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return !plain->isReadOnly();
    if (auto* rich = qobject_cast<const QTextEdit*>(widget))
        return !rich->isReadOnly();
    return false;
}

void drawCheckBox(const QStyleOption* option, QPainter* painter)
{
    const QColor ground = groundOf(option);
    const bool enabled = option->state & QStyle::State_Enabled;
    const bool on = option->state & QStyle::State_On;
    const bool partly = option->state & QStyle::State_NoChange;
    const QColor fill = faded(on || partly ? chosenBoxFill(option, ground) : over(option->palette.color(QPalette::Base), ground),
                              ground, enabled);
    const QColor edge = faded(on || partly ? fill : edgeOn(option, ground), ground, enabled);
    const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(edge, 1));
    painter->setBrush(fill);
    painter->drawRoundedRect(box, 3, 3);
    if (on || partly) {
        QPen mark(faded(readableTextOn(fill, Qt::white, kDrawnMarkContrast), fill, enabled), 1.8);
        mark.setCapStyle(Qt::RoundCap);
        mark.setJoinStyle(Qt::RoundJoin);
        painter->setPen(mark);
        painter->setBrush(Qt::NoBrush);
        const qreal w = box.width(), h = box.height();
        if (on) {
            QPainterPath tick;
            tick.moveTo(box.left() + 0.24 * w, box.top() + 0.52 * h);
            tick.lineTo(box.left() + 0.43 * w, box.top() + 0.72 * h);
            tick.lineTo(box.left() + 0.77 * w, box.top() + 0.30 * h);
            painter->drawPath(tick);
        } else {
            painter->drawLine(QPointF(box.left() + 0.25 * w, box.center().y()),
                              QPointF(box.right() - 0.25 * w, box.center().y()));
        }
    }
    painter->restore();
}

void drawRadioButton(const QStyleOption* option, QPainter* painter)
{
    const QColor ground = groundOf(option);
    const bool enabled = option->state & QStyle::State_Enabled;
    const bool on = option->state & QStyle::State_On;
    const QColor fill =
        faded(on ? chosenBoxFill(option, ground) : over(option->palette.color(QPalette::Base), ground), ground, enabled);
    const QColor edge = faded(on ? fill : edgeOn(option, ground), ground, enabled);
    const QRectF circle = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(edge, 1));
    painter->setBrush(fill);
    painter->drawEllipse(circle);
    if (on) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(faded(readableTextOn(fill, Qt::white, kDrawnMarkContrast), fill, enabled));
        const qreal d = circle.width() * 0.4;
        painter->drawEllipse(QRectF(circle.center().x() - d / 2, circle.center().y() - d / 2, d, d));
    }
    painter->restore();
}

// A field's frame: its edge, and while it has the focus a ring inside the edge in the focus
// colour, over pixels that were the field's own fill (so it stands out from what was there).
void drawFieldFrame(const QStyleOption* option, QPainter* painter)
{
    const QColor ground = groundOf(option);
    const QColor fill = over(option->palette.color(QPalette::Base), ground);
    const bool enabled = option->state & QStyle::State_Enabled;
    const QRectF frame = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(faded(edgeOn(option, ground), ground, enabled), 1));
    painter->drawRoundedRect(frame, 3, 3);
    if ((option->state & QStyle::State_HasFocus) && enabled) {
        painter->setPen(QPen(focusMarkColor({fill, ground}), 2));
        painter->drawRoundedRect(frame.adjusted(1.5, 1.5, -1.5, -1.5), 2, 2);
    }
    painter->restore();
}

bool isHeldFlatButton(QStyle::PrimitiveElement element, const QStyleOption* option)
{
    auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    return element == QStyle::PE_PanelButtonCommand && button && (button->features & QStyleOptionButton::Flat) &&
           (option->state & QStyle::State_Sunken) && !(option->state & QStyle::State_On);
}

} // namespace

QColor fieldEdge(const QColor& border, const QColor& ground)
{
    return readableTint(border, over(ground, QApplication::palette().color(QPalette::Window)), kDrawnMarkContrast);
}

QString fieldStyleRules(const QString& selector, const QColor& fill, const QColor& border, const QColor& ground,
                        int radius, int padding)
{
    auto css = [](const QColor& c) {
        return QString("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
    };
    const QColor opaqueGround = over(ground, QApplication::palette().color(QPalette::Window));
    const QColor ring = focusMarkColor({over(fill, opaqueGround), opaqueGround});
    // Three pixels wide: two of them lie where the field's own fill was.
    return QString("%1 { background: %2; border: 1px solid %3; border-radius: %4px; padding: %5px; }"
                   " %1:focus { border: 3px solid %6; padding: %7px; }")
        .arg(selector, css(fill), css(fieldEdge(border, opaqueGround)))
        .arg(radius)
        .arg(padding)
        .arg(css(ring))
        .arg(std::max(0, padding - 2));
}

bool isChosenButton(const QStyleOption* option, const QWidget* widget)
{
    // Push and tool buttons only: a check box or a radio button shows its state in its box.
    auto* button = qobject_cast<const QAbstractButton*>(widget);
    return button && (qobject_cast<const QPushButton*>(widget) || qobject_cast<const QToolButton*>(widget)) &&
           button->isCheckable() && (option->state & QStyle::State_On);
}

QColor chosenButtonFill(const QStyleOption* option)
{
    const QColor ground = groundOf(option);
    const QColor rest = over(option->palette.color(QPalette::Button), ground);
    // Against the buttons beside it, and dark or light enough that a text reads on it.
    return readableTint(option->palette.color(QPalette::Highlight), {rest, ground}, kDrawnTextContrast);
}

bool drawControlPrimitive(QStyle::PrimitiveElement element, const QStyleOption* option,
                          QPainter* painter, const QWidget* widget)
{
    switch (element) {
    case QStyle::PE_IndicatorCheckBox:
    case QStyle::PE_IndicatorItemViewItemCheck:
        drawCheckBox(option, painter);
        return true;
    case QStyle::PE_IndicatorRadioButton:
        drawRadioButton(option, painter);
        return true;
    case QStyle::PE_FrameLineEdit:
        drawFieldFrame(option, painter);
        return true;
    case QStyle::PE_Frame:
        if (!isTextEditor(widget))
            return false;
        drawFieldFrame(option, painter);
        return true;
    case QStyle::PE_PanelButtonCommand:
    case QStyle::PE_PanelButtonTool:
    case QStyle::PE_PanelButtonBevel: {
        if (isHeldFlatButton(element, option)) {
            // A flat button held down: a faint wash of its text colour, on which that text still
            // reads (the platform style's dark bevel took its symbol below 3.5:1).
            const QColor ground = groundOf(option);
            QColor wash = option->palette.color(QPalette::ButtonText);
            wash.setAlphaF(0.06f);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(over(wash, ground));
            painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            painter->restore();
            return true;
        }
        if (!isChosenButton(option, widget))
            return false;
        QColor fill = chosenButtonFill(option);
        fill = faded(fill, groundOf(option), option->state & QStyle::State_Enabled);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(fill, 1));
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        painter->restore();
        return true;
    }
    default:
        return false;
    }
}

bool drawSlider(const QStyle& style, const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget)
{
    auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (!slider || slider->orientation != Qt::Horizontal)
        return false;
    const QColor ground = groundOf(option);
    const bool enabled = option->state & QStyle::State_Enabled;
    const QRect groove = style.subControlRect(QStyle::CC_Slider, slider, QStyle::SC_SliderGroove, widget);
    const QRect handle = style.subControlRect(QStyle::CC_Slider, slider, QStyle::SC_SliderHandle, widget);
    const QColor rail = faded(edgeOn(option, ground), ground, enabled);
    const QColor done = faded(chosenBoxFill(option, ground), ground, enabled);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    const qreal thickness = 4;
    const QRectF bar(groove.left() + 1, groove.center().y() - thickness / 2 + 0.5, groove.width() - 2, thickness);
    painter->setBrush(rail);
    painter->drawRoundedRect(bar, thickness / 2, thickness / 2);
    QRectF filled = bar;
    filled.setRight(std::max(bar.left(), qreal(handle.center().x())));
    painter->setBrush(done);
    painter->drawRoundedRect(filled, thickness / 2, thickness / 2);
    // The handle: a disc of the field colour with the edge around it.
    const qreal d = std::min(handle.width(), handle.height()) - 2;
    const QRectF knob(handle.center().x() - d / 2 + 0.5, handle.center().y() - d / 2 + 0.5, d, d);
    painter->setPen(QPen(faded(edgeOn(option, ground), ground, enabled), 1.5));
    painter->setBrush(over(option->palette.color(QPalette::Base), ground));
    painter->drawEllipse(knob);
    painter->restore();
    return true;
}

QColor chosenButtonLabel(const QStyleOption* option, const QWidget* widget)
{
    return isChosenButton(option, widget) ? readableTextOn(chosenButtonFill(option)) : QColor();
}

} // namespace tarnwick::ui
