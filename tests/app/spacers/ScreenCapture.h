#pragma once
// Counting pixels on an X display (kept apart from the tests: Xlib's macros clash with GoogleTest).
#include <QColor>

#include <string>

namespace tarnwick::testing {

// Pixels of the display's whole screen within 8 of `colour` in each component; -1 when the
// display cannot be opened.
int screenPixelsNear(const std::string& display, QColor colour);

} // namespace tarnwick::testing
