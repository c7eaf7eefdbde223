#pragma once
// Drop-downs named by their labels for assistive technology. On Linux Qt gives a QComboBox its
// current value as its name ("None", "Light"), so a screen reader announces the value twice and
// never what it chooses; every drop-down here carries its label as its accessible name, and
// the value stays its value.

namespace tarnwick::ui {

// Installs, once, the accessibility factory that names every QComboBox (and subclass) by its
// accessible name, falling back to the current value when it has none. Safe to call often.
void nameDropDownsByLabel();

} // namespace tarnwick::ui
