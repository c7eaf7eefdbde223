#pragma once
// Keys that close windows, for users without a mouse or a window manager: Ctrl+W closes the
// window that has the keyboard (a sheet or dialog as its Cancel would), as Escape closes a sheet.

namespace tarnwick::ui {

// Installs the application-wide Ctrl+W once (later calls do nothing). An open popup (a menu, a
// drop-down's list) keeps the key.
void closeWindowsWithCtrlW();

} // namespace tarnwick::ui
