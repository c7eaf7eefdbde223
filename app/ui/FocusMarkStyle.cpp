#include "app/ui/FocusMarkStyle.h"

#include "app/ui/ReadableColors.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace tarnwick::ui {

namespace {

class FocusMarkStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        // Disabled text is drawn once, in its own colour: etched, it gets a copy in the palette's
        // light colour a pixel below, which on a dark appearance reads as a doubled, blurred word.
        if (hint == SH_EtchDisabledText)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        // The platform style marks a focused push button by a tint of its outline only, and a
        // flat one not at all: it gets the focus frame every other control has.
        if (element == CE_PushButton && (option->state & State_HasFocus)) {
            QStyleOptionFocusRect frame;
            frame.QStyleOption::operator=(*option);
            frame.rect = subElementRect(SE_PushButtonFocusRect, option, widget);
            drawPrimitive(PE_FrameFocusRect, &frame, painter, widget);
        }
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element != PE_FrameFocusRect) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // As the platform does, only after focus moved by the keyboard.
        if (!(option->state & State_KeyboardFocusChange))
            return;
        // The ring lies on the control's own fill (a style sheet's background is its button
        // colour), which may be translucent over its window colour, itself translucent (rows of
        // a list) over the application's.
        const QColor window =
            over(option->palette.color(QPalette::Window), QApplication::palette().color(QPalette::Window));
        const QColor fill = over(option->palette.color(QPalette::Button), window);
        const QColor mark = focusMarkColor(fill);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(mark, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), 4, 4);
        painter->restore();
    }
};

} // namespace

bool showsFocusMark(const QWidget* widget)
{
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void installFocusMarkStyle()
{
    if (!qApp || dynamic_cast<FocusMarkStyle*>(QApplication::style()))
        return;
    // A fresh copy of the current style: the proxy owns its base, the application its style.
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    QApplication::setStyle(new FocusMarkStyle(base));
}

} // namespace tarnwick::ui
