#pragma once
// The process-wide registry of single-press preset hotkeys: one registered hot key per preset,
// kept under the preset's identifier, stored in the standard user defaults under
// "presetShortcuts_v2_byID" and announced with "shortcutsDidChange". Used on the main thread.
#include "platform/foundation/Uuid.h"
#include "platform/hotkeys/HotkeyRegistrar.h"

#include <map>
#include <memory>
#include <string>

namespace tarnwick {

class ShortcutManager {
public:
    static constexpr const char* kShortcutsDidChangeNotification = "shortcutsDidChange";
    static constexpr const char* kUserDefaultsKey = "presetShortcuts_v2_byID";

    // The one instance of the process, over HotkeyRegistrar::shared(), made on first use.
    static ShortcutManager& shared();

    // A manager over `registrar` (nullptr: HotkeyRegistrar::shared()).
    explicit ShortcutManager(std::shared_ptr<platform::HotkeyRegistrar> registrar = nullptr);
    virtual ~ShortcutManager();
    ShortcutManager(const ShortcutManager&) = delete;
    ShortcutManager& operator=(const ShortcutManager&) = delete;

    // The registered single-press hotkeys by preset identifier. Dropping an entry releases its
    // registration, which unregisters the key.
    std::map<platform::Uuid, platform::HotkeyRegistration>& hotKeys() { return hotKeys_; }
    const std::map<platform::Uuid, platform::HotkeyRegistration>& hotKeys() const { return hotKeys_; }

    const std::string userDefaultsKey = kUserDefaultsKey;

    platform::HotkeyRegistrar& registrar() const { return *registrar_; }

    // Writes every entry of hotKeys() to the standard user defaults under userDefaultsKey,
    // replacing the stored value: preset identifier (upper-case text) -> {"key": Carbon key
    // code, written only for a key the library knows; "modifiers": modifier-flag raw value}.
    virtual void savePresetShortcuts();

    // Posts "shortcutsDidChange" (no object, no user info) later on the main queue.
    void postShortcutsDidChange();

private:
    std::shared_ptr<platform::HotkeyRegistrar> registrar_;
    std::map<platform::Uuid, platform::HotkeyRegistration> hotKeys_;
};

} // namespace tarnwick
