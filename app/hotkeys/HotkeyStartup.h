#pragma once
// Global hotkeys from launch, and what the hotkeys keep in step with the preset store.
#include "app/hotkeys/ShortcutManager.h"
#include "app/presets/DockPresetManager.h"

#include <functional>

namespace tarnwick {

class AdvancedHotkeyManager;
class ShortcutManager;

// The start-up calls this once the store is ready. Moves shortcuts that older versions keyed by
// preset name to the presets' identifiers (once), installs the X11 registrar as the shared one
// when $DISPLAY names an X server (else prints "Global hotkeys need an X11 session" and keeps the
// in-process registrar), and the modifier-key monitor (XInput 2 raw events; this application's own
// key events where the server lacks them); then installs `confirmation` as the switch
// confirmation and creates ShortcutManager::shared() and
// AdvancedHotkeyManager::shared(), which restore and register the stored shortcuts, leader key and
// advanced triggers, and has the shared preset manager remove a deleted preset's keys.
void startGlobalHotkeys(PresetSwitchConfirmation confirmation);

// A deleted preset's single-press shortcut and advanced triggers leave both managers (and so
// their stores).
void removePresetHotkeys(ShortcutManager& shortcuts, AdvancedHotkeyManager& advanced, const platform::Uuid& id);
// The handler the preset manager calls after a stored deletion.
DockPresetManager::PresetDeletedHandler presetHotkeysRemover(ShortcutManager& shortcuts, AdvancedHotkeyManager& advanced);

// The one-shot move of name-keyed shortcuts to identifier keys.
struct ShortcutMigration {
    static constexpr const char* kFlag = "shortcutUserDefaultsMigrationToUUID_v1.1";
    // The older, name-keyed shortcut store that the migration reads (never writes).
    static constexpr const char* kLegacyShortcutsKey = "presetShortcuts";

    // Runs the migration unless its flag is set; sets the flag once it succeeded, so a failed
    // migration is tried again at the next start.
    static void runOnce(DockPresetManager& presets);
    // False when it failed.
    static bool migrate(DockPresetManager& presets);
};

} // namespace tarnwick
