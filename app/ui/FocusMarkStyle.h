#pragma once
// Keyboard focus drawn so it can be seen: the platform style's focus frame (a faint wash over the
// control, about 1.1:1 on the theme's grounds) becomes a solid ring in the theme's accent, deepened
// where the accent would not stand out by 3:1 from the control's fill. Every control that asks the
// style for its focus frame gets it, style sheets included. The same style draws the parts of
// standard controls a user has to see in the theme's colours (ControlStyle).
class QWidget;

namespace tarnwick::ui {

// Makes the application's style draw focus marks this way (once; later calls do nothing).
void installFocusMarkStyle();

// Whether a control that draws itself should show its focus mark now: it has focus, and focus last
// moved by the keyboard (as the platform shows the focus frame).
bool showsFocusMark(const QWidget* widget);

} // namespace tarnwick::ui
