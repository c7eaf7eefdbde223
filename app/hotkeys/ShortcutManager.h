#pragma once
// The process-wide registry of single-press global hotkeys: one hotkey per preset (pressing it
// switches to that preset) and one per ShortcutAction (saving the live Dock into the last
// applied preset). Stored in the standard user defaults under "presetShortcuts_v2_byID" and
// "actionShortcuts_v1" (property-list dictionaries: key -> {"key": Carbon key code, "modifiers":
// modifier-flag raw value}), restored at creation and announced with "shortcutsDidChange".
// Every operation runs on the main thread.
//
// A combination the system refuses stays in the registry and in storage as an inert
// registration: it keeps the user's key and modifiers and never fires.
#include "app/dock/ApplyRequest.h"
#include "app/dock/ApplyWait.h"
#include "app/dock/CurrentDockSnapshot.h"
#include "app/dock/DockReadError.h"
#include "platform/foundation/Expected.h"
#include "platform/foundation/Uuid.h"
#include "platform/hotkeys/HotkeyRegistrar.h"
#include "platform/notify/NotificationCenter.h"

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick {

class AppNoteManager;
class AppSettings;
class DockPreset;
class DockPresetManager;
namespace platform {
class UserNotificationCenter;
}

enum class ShortcutAction { updateLastAppliedPreset };

// "updateLastAppliedPreset".
std::string_view rawValue(ShortcutAction action);
std::optional<ShortcutAction> shortcutAction(std::string_view rawValue);
inline constexpr std::array<ShortcutAction, 1> kAllShortcutActions{ShortcutAction::updateLastAppliedPreset};

// The texts of the alert that confirms a switch from a hotkey.
struct HotkeyPresetSwitchConfirmationContent {
    std::string messageText;
    std::string informativeText;
    std::string confirmButtonTitle = "Switch";
    std::string cancelButtonTitle = "Cancel";

    explicit HotkeyPresetSwitchConfirmationContent(const std::string& presetName);
    bool operator==(const HotkeyPresetSwitchConfirmationContent&) const = default;
};

using PresetSwitchConfirmation = std::function<bool(const HotkeyPresetSwitchConfirmationContent&)>;
// The confirmation a manager without one of its own shows (the application installs its alert at
// start-up); without any, a switch that needs confirming is not made.
void setDefaultPresetSwitchConfirmation(PresetSwitchConfirmation confirmation);

// A preset's single-press shortcut as menus and the main window show it.
struct PresetShortcutInfo {
    std::uint32_t key = 0;
    std::uint64_t modifiers = 0; // modifier_flags bits (Command, Option, Control, Shift)
    std::optional<std::string> presetName;
};

// What the manager works with; an absent member means the process's shared one.
struct ShortcutManagerEnvironment {
    DockPresetManager* presets = nullptr;
    AppNoteManager* notes = nullptr;
    AppSettings* settings = nullptr;
    platform::UserNotificationCenter* notices = nullptr;
    // Reads the live Dock (DockManager::readCurrentDock).
    std::function<Expected<CurrentDockSnapshot, DockReadError>()> readDock;
    // Runs an apply away from the main thread (DockManager::applyPreset on the shared pool).
    std::function<void(ApplyRequest)> apply;
    // Whether this process's last apply could not be recorded (DockManager::lastApplyUnrecorded).
    std::function<bool()> lastApplyUnrecorded;
    // The modal confirmation (else the default one); true for "Switch".
    PresetSwitchConfirmation confirm;
    // At creation, restore the stored shortcuts on a later turn of the main queue, and ask for
    // notification authorization (its answer arrives on another thread and is only logged). The
    // shared instance does both; a manager made for one job (tests) opts in.
    bool restoreStoredShortcuts = false;
    bool requestAuthorization = false;
};

class ShortcutManager {
public:
    static constexpr const char* kShortcutsDidChangeNotification = "shortcutsDidChange";
    static constexpr const char* kUserDefaultsKey = "presetShortcuts_v2_byID";
    static constexpr const char* kActionShortcutsKey = "actionShortcuts_v1";
    static constexpr const char* kAdvancedHotkeySwitchRequestNotification = "advancedHotkeySwitchRequest";
    static constexpr const char* kNoticeIdentifierPrefix = "tarnwick-preset-update-";
    static constexpr std::chrono::milliseconds kUpdateDelay{3500};
    // How long the update waits for an apply that is writing the Dock, and how often it looks.
    static constexpr std::chrono::seconds kApplyWaitLimit = ApplyWait::kLimit;
    static constexpr std::chrono::milliseconds kApplyWaitInterval = ApplyWait::kInterval;

    // The one instance of the process, over HotkeyRegistrar::shared(), made on first use.
    static ShortcutManager& shared();

    // A manager over `registrar` (nullptr: HotkeyRegistrar::shared()) that observes
    // "advancedHotkeySwitchRequest"; see the environment for what else creation starts.
    explicit ShortcutManager(std::shared_ptr<platform::HotkeyRegistrar> registrar = nullptr,
                             ShortcutManagerEnvironment environment = {});
    virtual ~ShortcutManager();
    ShortcutManager(const ShortcutManager&) = delete;
    ShortcutManager& operator=(const ShortcutManager&) = delete;

    // The registered hotkeys. Dropping an entry releases its registration, which unregisters the key.
    std::map<platform::Uuid, platform::HotkeyRegistration>& hotKeys() { return hotKeys_; }
    const std::map<platform::Uuid, platform::HotkeyRegistration>& hotKeys() const { return hotKeys_; }
    std::map<ShortcutAction, platform::HotkeyRegistration>& actionHotKeys() { return actionHotKeys_; }
    const std::map<ShortcutAction, platform::HotkeyRegistration>& actionHotKeys() const { return actionHotKeys_; }
    // The preset whose switch confirmation is on screen.
    std::optional<platform::Uuid> confirmationAlertPresetID() const { return confirmationAlertPresetID_; }
    void setConfirmationAlertPresetID(std::optional<platform::Uuid> id) { confirmationAlertPresetID_ = id; }

    const std::string userDefaultsKey = kUserDefaultsKey;
    const std::string actionShortcutsKey = kActionShortcutsKey;

    platform::HotkeyRegistrar& registrar() const { return *registrar_; }

    // Gives the preset its hotkey, replacing any previous one; saves and announces. True when the
    // key is live (false: the system refused it; it is kept, stored and inert).
    bool setPresetShortcut(const platform::Uuid& presetID, std::uint32_t key, std::uint64_t modifiers);
    // Drops the preset's hotkey; saves and announces only when there was one.
    void removePresetShortcut(const platform::Uuid& presetID);
    bool setActionShortcut(ShortcutAction action, std::uint32_t key, std::uint64_t modifiers);
    void removeActionShortcut(ShortcutAction action);

    // The preset's shortcut, with the preset's current name (none while the preset is missing);
    // nothing when none is registered or its key is not one of the library's.
    virtual std::optional<PresetShortcutInfo> shortcutForPreset(const platform::Uuid& presetID);

    // ---- Switching ---------------------------------------------------------------------------

    virtual void handleAdvancedHotkeySwitchRequest(const platform::Notification& notification);
    virtual void switchToPreset(const platform::Uuid& presetID);
    // Shows the confirmation on a later turn of the main queue; one alert at a time, requests
    // meanwhile are dropped.
    virtual void confirmPresetSwitch(const std::string& presetName, const platform::Uuid& presetID);
    // Reads the preset's contents now and applies them, by id, off the main thread.
    void applyPresetFromHotkey(const std::string& presetName, const platform::Uuid& presetID);

    // ---- Saving the Dock into the last applied preset ----------------------------------------

    // The preset to update is chosen when the press is taken and again when the save happens,
    // each time once no apply is writing the Dock (the record names the preset the Dock shows
    // only once its apply has ended); the save reads the record and the Dock under the Dock-write
    // lock (ApplyWait::readDockToStore). An apply still marked after kApplyWaitLimit saves
    // nothing and says so in a notice, as does a last apply that could not be recorded.
    virtual void updateLastAppliedPresetFromDock();
    void rebuildPresetFromDock(const std::shared_ptr<DockPreset>& preset, const std::string& presetName);
    // Logs "Notification permissions granted" or "Error requesting notification permissions: <error>".
    void requestNotificationAuthorization();
    // Posts one notice ("tarnwick-preset-update-<UUID>", default sound); an error is logged.
    void showUserNotice(const std::string& title, const std::string& body);

    // ---- Storage -----------------------------------------------------------------------------

    virtual void savePresetShortcuts();
    virtual void saveActionShortcuts();
    virtual void loadPresetShortcuts();
    virtual void loadActionShortcuts();

    // Posts "shortcutsDidChange" (no object, no user info) later on the main queue.
    void postShortcutsDidChange();

private:
    DockPresetManager& presets() const;
    AppNoteManager& notes() const;
    AppSettings& settings() const;
    platform::UserNotificationCenter& notices() const;
    platform::HotkeyRegistration registerFor(std::uint32_t key, std::uint64_t modifiers, std::function<void()> onPress);
    // The recorded last applied preset and its name; none (after its notice) when there is no
    // record or its preset is gone.
    std::optional<std::pair<std::shared_ptr<DockPreset>, std::string>> lastAppliedPreset();
    // A notice, and true, when the last apply could not be recorded: the record may name a
    // preset the Dock does not show.
    bool refuseUnrecordedApply();
    // The delayed half of an update: the record and the Dock read again under the Dock-write
    // lock, then stored as rebuildPresetFromDock stores them.
    void saveDockIntoLastAppliedPreset();
    // The Dock read for the preset, stored into it (applications and items in one save).
    void storeDockInPreset(const std::shared_ptr<DockPreset>& preset, const std::string& presetName,
                           const Expected<CurrentDockSnapshot, DockReadError>& dock);
    // Runs `then` once no apply is marked as writing the Dock (ApplyWait); a notice when the
    // apply does not end.
    void whenNoApplyRuns(std::function<void()> then);
    ApplyWait::Handlers applyWaitHandlers();

    std::shared_ptr<platform::HotkeyRegistrar> registrar_;
    ShortcutManagerEnvironment environment_;
    std::map<platform::Uuid, platform::HotkeyRegistration> hotKeys_;
    std::map<ShortcutAction, platform::HotkeyRegistration> actionHotKeys_;
    std::optional<platform::Uuid> confirmationAlertPresetID_;
    platform::ObserverToken switchRequestObserver_;
    // Handed weakly to key handlers and queued work, which do nothing once the manager is gone.
    std::shared_ptr<ShortcutManager*> alive_;
};

} // namespace tarnwick
