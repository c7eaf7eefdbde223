#include "app/ui/FocusMarkStyle.h"

#include "app/ui/ControlStyle.h"
#include "app/ui/ReadableColors.h"

#include <QApplication>
#include <QCheckBox>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <vector>

namespace tarnwick::ui {

namespace {

// The band around a bare box that its focus ring takes.
constexpr int kRingBand = 4;

bool isBareBox(const QStyleOption* option)
{
    auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    return button && button->text.isEmpty() && button->icon.isNull();
}

class FocusMarkStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        // A held button's label stays where it is, drawn as crisply as at rest (shifted a pixel,
        // a thin glyph's strokes fell between pixels).
        if (metric == PM_ButtonShiftHorizontal || metric == PM_ButtonShiftVertical)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        // A menu too tall for the screen scrolls, as the Mac's do, rather than spreading into
        // columns wider than the screen.
        if (hint == SH_Menu_Scrollable)
            return 1;
        // Disabled text is drawn once, in its own colour: etched, it gets a copy in the palette's
        // light colour a pixel below, which on a dark appearance reads as a doubled, blurred word.
        if (hint == SH_EtchDisabledText)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    // A check box or a radio button without a text of its own (its label stands beside it) keeps a
    // band around its box, where its focus ring is drawn over the ground rather than over the box.
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
        if ((type == CT_CheckBox || type == CT_RadioButton) && isBareBox(option)) {
            const int side = pixelMetric(type == CT_CheckBox ? PM_IndicatorWidth : PM_ExclusiveIndicatorWidth, option,
                                         widget) + 2 * kRingBand;
            result = result.expandedTo(QSize(side, side));
        }
        return result;
    }

    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override
    {
        QRect rect = QProxyStyle::subElementRect(element, option, widget);
        if ((element == SE_CheckBoxIndicator || element == SE_RadioButtonIndicator) && isBareBox(option))
            rect.moveCenter(option->rect.center());
        return rect;
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        // The platform style keeps a push button's drawn panel in Qt's pixmap cache under a key
        // that holds its palette's identity, and the cache never forgets a key. Every widget below
        // a set palette or a style sheet has a palette of its own, so each button built anew (an
        // editor's, at every selection) would add keys for good: equal palettes are drawn as one.
        if (element == CE_PushButton || element == CE_PushButtonBevel) {
            if (auto* push = qstyleoption_cast<const QStyleOptionButton*>(option)) {
                if (const QPalette& shared = sharedPalette(push->palette); !push->palette.isCopyOf(shared)) {
                    QStyleOptionButton copy(*push);
                    copy.palette = shared;
                    copy.palette.setCurrentColorGroup(push->palette.currentColorGroup());
                    drawControl(element, &copy, painter, widget);
                    return;
                }
            }
        }
        // A chosen segment's label in the colour that reads on its chosen fill.
        if (const QColor label = chosenButtonLabel(option, widget);
            label.isValid() && (element == CE_PushButtonLabel || element == CE_ToolButtonLabel)) {
            if (auto* push = qstyleoption_cast<const QStyleOptionButton*>(option)) {
                QStyleOptionButton copy(*push);
                copy.palette.setColor(QPalette::ButtonText, label);
                QProxyStyle::drawControl(element, &copy, painter, widget);
                return;
            }
            if (auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
                QStyleOptionToolButton copy(*tool);
                copy.palette.setColor(QPalette::ButtonText, label);
                QProxyStyle::drawControl(element, &copy, painter, widget);
                return;
            }
        }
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

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        // As for push buttons: the platform style keeps drop-downs, number fields and sliders in
        // the pixmap cache under their palette's identity too, and the settings' pages build
        // theirs anew at every opening.
        if (control == CC_ComboBox || control == CC_SpinBox || control == CC_Slider) {
            if (const QPalette& shared = sharedPalette(option->palette); !option->palette.isCopyOf(shared)) {
                const auto redraw = [&](auto copy) {
                    copy.palette = shared;
                    copy.palette.setCurrentColorGroup(option->palette.currentColorGroup());
                    drawComplexControl(control, &copy, painter, widget);
                };
                if (auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option))
                    return redraw(QStyleOptionComboBox(*combo));
                if (auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option))
                    return redraw(QStyleOptionSpinBox(*spin));
                if (auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option))
                    return redraw(QStyleOptionSlider(*slider));
            }
        }
        if (control != CC_Slider || !drawSlider(*this, option, painter, widget))
            QProxyStyle::drawComplexControl(control, option, painter, widget);
        // A drop-down and a slider show keyboard focus, and a number field the focus its typing
        // goes to, by a ring inside their edge (the platform style tints an edge or the handle
        // only, about 1.5:1).
        const bool focused = option->state & State_HasFocus;
        const bool keyboard = option->state & State_KeyboardFocusChange;
        if (!(control == CC_SpinBox && focused) &&
            !((control == CC_ComboBox || control == CC_Slider) && focused && keyboard))
            return;
        const QColor window =
            over(option->palette.color(QPalette::Window), QApplication::palette().color(QPalette::Window));
        const QColor fill = control == CC_Slider ? window
                            : over(option->palette.color(control == CC_SpinBox ? QPalette::Base : QPalette::Button), window);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(focusMarkColor({fill, window}), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(2, 2, -2, -2), 3, 3);
        painter->restore();
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element != PE_FrameFocusRect) {
            if (!drawControlPrimitive(element, option, painter, widget))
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
        const bool chosen = isChosenButton(option, widget);
        const QColor fill = chosen ? chosenButtonFill(option) : over(option->palette.color(QPalette::Button), window);
        // Inside a chosen segment, on its fill; elsewhere also against the cards a control may lie
        // on (the theme's base colour over the window).
        const QColor mark =
            chosen ? focusMarkColor(fill) : focusMarkColor({fill, window, over(option->palette.color(QPalette::Base), window)});
        // A push button is marked just inside its own edge, not around its text (a style sheet's
        // button gives its contents as the focus frame): the mark outlines the whole control, on
        // its fill rather than over an outline it may draw itself (a default button's).
        QRectF ring = QRectF(option->rect).adjusted(1, 1, -1, -1);
        if (auto* button = qobject_cast<const QPushButton*>(widget); button && painter->device() == button)
        {
            // Small glyph buttons have no room inside: their ring lies along their edge.
            const qreal inset = std::min(button->width(), button->height()) >= 20 ? 3 : 1;
            ring = QRectF(button->rect()).adjusted(inset, inset, -inset, -inset);
        }
        // Around a bare box, in the band left for it.
        if (auto* box = qobject_cast<const QAbstractButton*>(widget);
            box && painter->device() == box && box->text().isEmpty() && box->icon().isNull() &&
            (qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget))) {
            const int side = std::min(box->width(), box->height());
            QRect square(0, 0, side, side);
            square.moveCenter(box->rect().center());
            ring = QRectF(square).adjusted(1, 1, -1, -1);
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(mark, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(ring, 4, 4);
        painter->restore();
    }

private:
    // The first palette drawn with these colours, the recent ones kept (a theme's few).
    const QPalette& sharedPalette(const QPalette& palette) const
    {
        auto it = std::find_if(palettes_.begin(), palettes_.end(),
                               [&](const QPalette& shared) { return shared.isCopyOf(palette) || shared == palette; });
        if (it == palettes_.end()) {
            if (palettes_.size() >= kSharedPalettes)
                palettes_.pop_back();
            palettes_.insert(palettes_.begin(), palette);
        } else if (it != palettes_.begin()) {
            std::rotate(palettes_.begin(), it, it + 1);
        }
        return palettes_.front();
    }

    static constexpr std::size_t kSharedPalettes = 32;
    mutable std::vector<QPalette> palettes_;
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
