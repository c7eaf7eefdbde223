#pragma once
// The Hotkeys settings page without its widgets: the listed presets and their shortcuts, the
// leader key, which row is expanded, the single-press recorder and the advanced recorder's
// target, and every operation the page's buttons and recorders call. The widgets draw this
// state and call these operations; tests drive it without a screen. Main thread only.
#include "app/hotkeys/HotkeyModel.h"
#include "app/hotkeys/ShortcutManager.h"
#include "platform/foundation/Uuid.h"
#include "platform/notify/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick {

class AdvancedHotkeyManager;
class AppSettings;
class DockPreset;

namespace hotkeys_page {

// A single-press shortcut: a key of the registration library's table and NSEvent modifier flags.
struct Shortcut {
    std::uint32_t key = 0;
    std::uint64_t modifiers = 0;
    bool operator==(const Shortcut&) const = default;
};

// One key press as the recorders see it: the key code (Carbon numbering) and the NSEvent
// modifier flags (device-independent part only).
struct KeyPress {
    std::uint32_t keyCode = 0;
    std::uint64_t modifierFlags = 0;
};

inline constexpr std::uint32_t kEscapeKeyCode = 53;
inline constexpr std::uint64_t kDeviceIndependentFlagsMask = 0xFFFF0000;

// A key monitor installed while something records; removed when destroyed.
class KeyMonitor {
public:
    virtual ~KeyMonitor() = default;
};
// Installs a monitor whose handler sees every key-down of this application's windows whose
// key is in the table; a handler returning true swallows the key.
using KeyDownHandler = std::function<bool(const KeyPress&)>;
using KeyMonitorInstaller = std::function<std::unique_ptr<KeyMonitor>(KeyDownHandler)>;

struct PresetEntry {
    platform::Uuid id;
    std::string name;
};

// What the advanced recorder records.
struct SequenceActionTarget {
    platform::Uuid presetID;
    bool operator==(const SequenceActionTarget&) const = default;
};
struct MultiPressTarget {
    platform::Uuid presetID;
    std::int64_t count = 2;
    bool operator==(const MultiPressTarget&) const = default;
};
struct LeaderTarget {
    bool operator==(const LeaderTarget&) const = default;
};
using AdvancedRecordingTarget = std::variant<SequenceActionTarget, MultiPressTarget, LeaderTarget>;

// The advanced recorder's card for a target.
struct AdvancedRecorderTexts {
    std::string title;
    std::string description;
    bool allowModifierOnly = false;
};
AdvancedRecorderTexts recorderTexts(const AdvancedRecordingTarget& target);

// ---- Texts and rules of the rows, panels and behaviour controls --------------------------------

// "3.0s".
std::string scopeTimeoutText(double seconds);
// The window in milliseconds, truncated: "500ms"; "—" when the value × 1000 is not a finite
// number that fits a whole number.
std::string multiPressWindowText(double seconds);
// The same number alone ("500"), or "—".
std::string multiPressWindowMillis(double seconds);
// Key caps of a single-press shortcut: ⌘ ⌥ ⇧ ⌃ then the key's name upper-cased.
std::vector<std::string> shortcutKeyCaps(const Shortcut& shortcut);
// Key caps of a key combination: ⌘ ⌥ ⌃ ⇧ then the key's name upper-cased (none for a key
// without a name); private-use characters dropped.
std::vector<std::string> combinationKeyCaps(const KeyCombination& combination);
// `text` without characters of the private-use area (the function keys' joiner).
std::string withoutPrivateUse(const std::string& text);
bool isShowable(const PresetHotkeyConfiguration& configuration);
bool isRemovable(const PresetHotkeyConfiguration& configuration);

// What one preset row shows.
struct PresetRowContent {
    std::string triggerLabel;           // "Single Press", "Key Sequence", "Multi-Press"
    bool triggerIsBadge = false;        // drawn as a capsule (an advanced configuration exists)
    bool triggerIsBlue = false;
    std::optional<std::string> configurationText; // the showable configuration's text
    std::vector<std::string> keyCaps;   // the shortcut's caps, when no configuration text
    bool showsRemove = false;
    bool showsSetHotkey = false;
};
PresetRowContent presetRowContent(const std::optional<Shortcut>& shortcut,
                                  const std::optional<PresetHotkeyConfiguration>& configuration);

// "Press any key combination for "<name>"": the preset's name, else the action's, else "Unknown".
std::string recordingSubtitle(const std::optional<std::string>& presetName, const std::optional<std::string>& actionName);

inline constexpr const char* kActionTitle = "Save Current Dock to Last Applied Preset";

// What the page works with; an absent member means the process's shared one.
struct PageEnvironment {
    ShortcutManager* shortcuts = nullptr;
    AdvancedHotkeyManager* advanced = nullptr;
    AppSettings* settings = nullptr;
    // All presets in list order (DockPresetManager::fetchAllPresets).
    std::function<std::vector<std::shared_ptr<DockPreset>>()> fetchPresets;
    // The local key monitor (LocalKeyMonitor in the application).
    KeyMonitorInstaller installKeyMonitor;
    // Tells the user a recorded key cannot be used (title, message).
    std::function<void(const std::string&, const std::string&)> alert;
};

// The configuration panel of one expanded row.
class ConfigPanelModel {
public:
    ConfigPanelModel(platform::Uuid presetID, AdvancedHotkeyManager& manager, ShortcutManager& shortcuts);
    // Coming on screen: takes the stored configuration's type and count.
    void appear();
    HotkeyTriggerType selectedTriggerType() const { return selectedTriggerType_; }
    std::int64_t multiPressCount() const { return multiPressCount_; }
    // Choosing single removes the stored configuration at once; the others store nothing.
    void setTriggerType(HotkeyTriggerType type);
    // A new count re-stores a stored multi-press configuration with it.
    void setMultiPressCount(std::int64_t count);
    std::optional<PresetHotkeyConfiguration> storedConfiguration() const;
    bool showsSequencePreview(const std::optional<KeyCombination>& leaderKey) const;
    bool showsMultiPressPreview() const;
    // "within 500ms" (or "within —ms" is never shown: "within —").
    std::string multiPressPreviewText(double windowSeconds) const;

private:
    platform::Uuid presetID_;
    AdvancedHotkeyManager& manager_;
    ShortcutManager& shortcuts_;
    HotkeyTriggerType selectedTriggerType_ = HotkeyTriggerType::single;
    std::int64_t multiPressCount_ = 2;
};

class HotkeysPageModel {
public:
    static constexpr const char* kUnavailableTitle = "Shortcut Unavailable";

    explicit HotkeysPageModel(PageEnvironment environment = {});
    ~HotkeysPageModel();
    HotkeysPageModel(const HotkeysPageModel&) = delete;
    HotkeysPageModel& operator=(const HotkeysPageModel&) = delete;

    // Runs after every change of what the page shows.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    ShortcutManager& shortcutManager() const { return *shortcuts_; }
    AdvancedHotkeyManager& advancedManager() const { return *advanced_; }
    AppSettings& settings() const { return *settings_; }

    // ---- Lifecycle
    // Coming on screen: loads, reads the leader key, observes the three notifications.
    void appear();
    // Leaving the screen: stops listening, removes the observers.
    void disappear();
    bool isObserving() const { return !observers_.empty(); }

    void reloadPresetsAndShortcuts();
    void reloadShortcuts();
    void reloadActionShortcuts();

    // ---- State
    const std::vector<PresetEntry>& presets() const { return presets_; }
    const std::map<platform::Uuid, Shortcut>& shortcuts() const { return shortcuts_map_; }
    const std::map<ShortcutAction, Shortcut>& actionShortcuts() const { return actionShortcuts_; }
    std::optional<PresetHotkeyConfiguration> configuration(const platform::Uuid& presetID) const;
    const std::optional<KeyCombination>& leaderKey() const { return leaderKey_; }
    const std::optional<platform::Uuid>& expandedPresetID() const { return expandedPresetID_; }
    bool isListeningForKey() const { return isListeningForKey_; }
    const std::optional<platform::Uuid>& editingPresetID() const { return editingPresetID_; }
    const std::optional<std::string>& editingPresetName() const { return editingPresetName_; }
    const std::optional<ShortcutAction>& editingAction() const { return editingAction_; }
    bool isRecordingAdvancedKey() const { return isRecordingAdvancedKey_; }
    const std::optional<AdvancedRecordingTarget>& advancedRecordingTarget() const { return advancedRecordingTarget_; }
    bool showsAdvancedRecorder() const { return isRecordingAdvancedKey_ && advancedRecordingTarget_.has_value(); }

    void toggleExpanded(const platform::Uuid& presetID);

    // ---- Single-press and action recording
    void startListeningForPreset(const platform::Uuid& presetID, const std::string& name);
    void startListeningForAction(ShortcutAction action);
    void startListening();
    void stopListening();
    // The local monitor's handler: true when the key was taken (swallowed).
    bool handleListenedKeyEvent(const KeyPress& press);
    void assignRecordedShortcut(const Shortcut& shortcut);
    void finishListening();

    // ---- Removing and clearing
    void removePresetHotkeys(const platform::Uuid& presetID);
    void removeActionShortcut(ShortcutAction action);
    void clearLeaderKey();

    // ---- Advanced recording
    void recordLeaderKey();
    void recordSequenceActionKey(const platform::Uuid& presetID);
    void recordMultiPressKey(const platform::Uuid& presetID, std::int64_t count);
    void cancelAdvancedRecording();
    void completeAdvancedRecording(const KeyCombination& combination, const AdvancedRecordingTarget& target);

private:
    void changed();
    void unavailable(const std::string& keyText);
    // While a recorder is open the app's own global hotkeys are held back, so that a key they
    // hold reaches the recorder (and is refused there) instead of switching presets.
    std::vector<std::unique_ptr<platform::HotkeyRegistrar::GrabSuspension>> suspendGrabs() const;
    std::function<void()> switchAction(const platform::Uuid& presetID);

    ShortcutManager* shortcuts_;
    AdvancedHotkeyManager* advanced_;
    AppSettings* settings_;
    PageEnvironment environment_;
    std::function<void()> onChange_;

    std::vector<PresetEntry> presets_;
    std::map<platform::Uuid, Shortcut> shortcuts_map_;
    std::map<ShortcutAction, Shortcut> actionShortcuts_;
    std::optional<KeyCombination> leaderKey_;
    std::optional<platform::Uuid> expandedPresetID_;

    std::unique_ptr<KeyMonitor> currentEventMonitor_;
    std::vector<std::unique_ptr<platform::HotkeyRegistrar::GrabSuspension>> listeningSuspension_;
    std::vector<std::unique_ptr<platform::HotkeyRegistrar::GrabSuspension>> advancedSuspension_;
    bool isListeningForKey_ = false;
    std::optional<platform::Uuid> editingPresetID_;
    std::optional<std::string> editingPresetName_;
    std::optional<ShortcutAction> editingAction_;

    bool isRecordingAdvancedKey_ = false;
    std::optional<AdvancedRecordingTarget> advancedRecordingTarget_;

    std::vector<platform::ObserverToken> observers_;
    // Queued work checks it: the page may be gone by then.
    std::shared_ptr<HotkeysPageModel*> alive_;
};

} // namespace hotkeys_page
} // namespace tarnwick
