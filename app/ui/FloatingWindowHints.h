#pragma once
// Floating windows (the Last Context panel, the consent window) stay above other windows and on
// every desktop. Qt's stays-on-top flag covers the first only while the window is mapped by Qt;
// this writes both states into the window's _NET_WM_STATE and asks a running window manager for
// them too. Nothing happens off X11.
class QWidget;

namespace tarnwick {

// Call after the window was shown (it needs its native window).
void keepAboveOnEveryDesktop(QWidget* window);

} // namespace tarnwick
