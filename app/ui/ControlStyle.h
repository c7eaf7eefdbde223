#pragma once
// The parts of standard controls a user has to see, drawn in the theme's colours so that each
// stands out from what lies around it: a check box's or a radio button's box (empty or chosen),
// the edge of a field, the chosen one of a row of exclusive buttons. The platform style draws them
// in tints of the window's colour (about 1.1:1 on Neon's dark ground, 1.7:1 on the light ones);
// here each takes the theme's border or accent colour, deepened until it reaches the floor for
// marks (3:1) with a margin for the antialiased edges. The application's style asks these first.
#include <QColor>
#include <QString>
#include <QStyle>

class QPainter;
class QStyleOption;
class QStyleOptionComplex;
class QWidget;

namespace tarnwick::ui {

// Draws `element` as above and says so; false leaves it to the platform style.
bool drawControlPrimitive(QStyle::PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                          const QWidget* widget);

// The edge of a field or a box drawn on `ground`: `border` where it stands out, else deeper.
QColor fieldEdge(const QColor& border, const QColor& ground);
// Style-sheet rules for a field that a style sheet draws (`selector`, as "QLineEdit"), with `fill`
// inside on `ground`: its edge from `border`, and while it has the focus a ring in the focus
// colour over the edge and the two pixels within (its text does not move while `padding` allows).
QString fieldStyleRules(const QString& selector, const QColor& fill, const QColor& border, const QColor& ground,
                        int radius, int padding);

// Draws a slider (groove, the part up to its handle, and the handle) so each part stands out
// from the ground; false leaves it to the platform style.
bool drawSlider(const QStyle& style, const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget);

// Whether `widget` is a checkable button drawn chosen (a segment that is on).
bool isChosenButton(const QStyleOption* option, const QWidget* widget);
// The fill of a chosen button: the theme's accent, deepened until it stands apart from the buttons
// beside it and a text reads on it.
QColor chosenButtonFill(const QStyleOption* option);
// The colour of a chosen button's label on that fill; invalid for any other button.
QColor chosenButtonLabel(const QStyleOption* option, const QWidget* widget);

} // namespace tarnwick::ui
