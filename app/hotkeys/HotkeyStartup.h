#pragma once
// Global hotkeys from launch: the start-up calls this once the store is ready.

namespace tarnwick {

// Installs the X11 registrar as the shared one when $DISPLAY names an X server (else prints
// "Global hotkeys need an X11 session" and keeps the in-process registrar), and the modifier-key
// monitor (XInput 2 raw events; this application's own key events where the server lacks
// them); then creates ShortcutManager::shared() and AdvancedHotkeyManager::shared(), which
// restore and register the stored shortcuts, leader key and advanced triggers.
void startGlobalHotkeys();

} // namespace tarnwick
