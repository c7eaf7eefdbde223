#pragma once
// Global hotkeys from launch: the start-up calls this once the store is ready.

namespace tarnwick {

// Installs the X11 registrar as the shared one when $DISPLAY names an X server (else prints
// "Global hotkeys need an X11 session" and keeps the in-process registrar), then creates
// ShortcutManager::shared(), which restores the stored shortcuts.
void startGlobalHotkeys();

} // namespace tarnwick
