#pragma once
// Keys that close windows, for users without a mouse or a window manager: Ctrl+W closes the
// window that has the keyboard (a sheet or dialog as its Escape would), as Escape closes a sheet;
// a window that closes while it has the keyboard gives it back to the window it took it from.

namespace tarnwick::ui {

// Installs the application-wide Ctrl+W and the keyboard's return to the opening window once
// (later calls do nothing). An open popup (a menu, a drop-down's list) keeps the key.
void closeWindowsWithCtrlW();

} // namespace tarnwick::ui
