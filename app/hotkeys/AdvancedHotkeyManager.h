#pragma once
// The owner of every preset's advanced trigger (leader-key sequences and multi-press keys):
// the configurations, their hot-key registrations, the leader key and its scope mode, the
// multi-press timers and counters, the modifier-only monitors and the action callbacks, kept
// under the preset's identifier. The configurations are stored in the standard user defaults
// under "advancedHotkeyConfigurations_v1" (format in HotkeyModel.h) and every change is
// announced with "advancedHotkeyConfigurationsChanged". Main thread only; every timer runs on
// the main queue's clock.
//
// A trigger that fires runs the callback stored for its preset; the callbacks given at creation
// post "advancedHotkeySwitchRequest" with {"presetID": the UUID}, which the shortcut manager
// answers by switching. Scope mode is announced with "tarnwickScopeModeChanged" {"inScope"}.
#include "app/hotkeys/HotkeyModel.h"
#include "app/appsettings/AppSettingsServices.h"
#include "platform/dispatch/DelayedWork.h"
#include "platform/foundation/Uuid.h"
#include "platform/hotkeys/FlagsChangedSource.h"
#include "platform/hotkeys/HotkeyRegistrar.h"
#include "platform/notify/NotificationCenter.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

class AdvancedHotkeyManager {
public:
    static constexpr const char* kConfigurationsChangedNotification = "advancedHotkeyConfigurationsChanged";
    static constexpr const char* kSwitchRequestNotification = "advancedHotkeySwitchRequest";
    static constexpr const char* kScopeModeChangedNotification = "tarnwickScopeModeChanged";
    static constexpr const char* kUserDefaultsKey = "advancedHotkeyConfigurations_v1";
    static constexpr const char* kLeaderKeyUserDefaultsKey = "tarnwickLeaderKey_v1";
    // Where a stored value that is no array of configurations at all is kept before the first
    // save replaces it.
    static constexpr const char* kUnreadableCopyKey = "advancedHotkeyConfigurations_v1.unreadable";
    static constexpr const char* kScopeTimeoutKey = "scopeTimeoutSeconds";
    static constexpr const char* kMultiPressWindowKey = "multiPressWindowMs";

    using ActionCallback = std::function<void()>;

    // The flags-changed monitors the manager adds while a modifier key alone triggers a preset.
    struct FlagsChangedSources {
        std::shared_ptr<platform::FlagsChangedSource> global; // other applications' events
        std::shared_ptr<platform::FlagsChangedSource> local;  // this application's events
        // FlagsChangedSource::sharedGlobal() and sharedLocal().
        static FlagsChangedSources shared();
    };

    // The one instance of the process, over HotkeyRegistrar::shared() and the shared monitors,
    // made on first use. The application makes it at start-up.
    static AdvancedHotkeyManager& shared();
    // The timing properties of shared() as the settings assign them (shared() is made on the
    // first assignment).
    static std::shared_ptr<HotkeyTimings> sharedTimings();

    // Creation: reads the stored timing values, loads the configurations and the leader key,
    // registers the leader key and every multi-press trigger with callbacks that post
    // "advancedHotkeySwitchRequest". `registrar` nullptr: HotkeyRegistrar::shared().
    explicit AdvancedHotkeyManager(std::shared_ptr<platform::HotkeyRegistrar> registrar = nullptr,
                                   FlagsChangedSources sources = FlagsChangedSources::shared());
    virtual ~AdvancedHotkeyManager();
    AdvancedHotkeyManager(const AdvancedHotkeyManager&) = delete;
    AdvancedHotkeyManager& operator=(const AdvancedHotkeyManager&) = delete;

    const std::string userDefaultsKey = kUserDefaultsKey;
    const std::string leaderKeyUserDefaultsKey = kLeaderKeyUserDefaultsKey;

    platform::HotkeyRegistrar& registrar() const { return *registrar_; }

    // --- Published state: changes() hears "currentState" and "isInScopeMode" before each change.
    platform::NotificationCenter& changes() { return changes_; }
    const HotkeyState& currentState() const { return currentState_; }
    bool isInScopeMode() const { return isInScopeMode_; }

    // --- Timing values (seconds). Every assignment is written back to the user defaults under
    // the same name; multiPressWindowMs holds seconds despite its name.
    double scopeTimeoutSeconds() const { return scopeTimeoutSeconds_; }
    void setScopeTimeoutSeconds(double seconds);
    double multiPressWindowMs() const { return multiPressWindowMs_; }
    void setMultiPressWindowMs(double seconds);
    // Assigns the stored values that are numbers; others keep their defaults (3.0 and 0.5).
    virtual void loadTimingSettings();
    virtual void setTimingSettings(double scopeTimeout, double multiPressWindow);

    // --- Configurations
    // Stores or replaces the preset's trigger and the callback its firing runs; drops the
    // preset's earlier multi-press registration, registers a multi-press key, saves, announces.
    virtual void setConfiguration(const PresetHotkeyConfiguration& configuration, ActionCallback callback);
    // Forgets everything of one preset: releases its scope-action and multi-press hotkeys,
    // drops its modifier-only entry, cancels and drops its reset timer, drops its counter,
    // configuration and callback; then saves, and announces the change. For a preset without
    // anything stored it still saves and announces. Never fails.
    virtual void removeConfiguration(const platform::Uuid& presetID);
    virtual std::optional<PresetHotkeyConfiguration> configuration(const platform::Uuid& presetID) const;
    virtual HotkeyConfigurationMap allConfigurations() const { return configurations_; }
    virtual bool hasConfiguration(const platform::Uuid& presetID) const { return configurations_.contains(presetID); }
    // Stores the preset's callback; a multi-press trigger is registered again to use it.
    virtual void registerActionCallback(const platform::Uuid& presetID, ActionCallback callback);

    // --- Leader key and scope mode
    // Sets (registers and stores, printing "🔑 Leader key set to: <key>") or clears the leader
    // key. A key the registration library does not know is not registered and clears the
    // stored value.
    virtual void setLeaderKey(const std::optional<KeyCombination>& key);
    // The stored leader key (not the registered one).
    virtual std::optional<KeyCombination> leaderKey() const { return loadLeaderKey(); }
    virtual void saveLeaderKey(const std::optional<KeyCombination>& key);
    virtual std::optional<KeyCombination> loadLeaderKey() const;
    // The leader key's handler: when idle, enters scope mode later on the main queue.
    virtual void leaderKeyPressed();
    // Ends scope mode later on the main queue (nothing when idle by then).
    virtual void exitScopeMode();
    virtual void cancelScopeMode() { exitScopeMode(); }
    virtual void registerScopeActionKeys();
    virtual void scopeActionTriggered(const platform::Uuid& presetID);

    // --- Multi-press and modifier-only keys
    virtual void registerMultiPressKey(const PresetHotkeyConfiguration& configuration, ActionCallback callback);
    virtual void setupModifierOnlyMonitoring();
    virtual void handleFlagsChanged(const platform::FlagsChangedEvent& event);
    virtual void handleMultiPress(const platform::Uuid& presetID, std::int64_t requiredCount, ActionCallback callback);

    // --- Start-up, storage, diagnostics
    virtual void registerAll();
    // Stores configurations() (and the stored pairs no longer readable, unchanged) under
    // userDefaultsKey. An encoding failure prints "Error saving advanced hotkey configurations:
    // <error>" and stores nothing.
    virtual void saveConfigurations();
    // Reads userDefaultsKey pair by pair: nothing stored changes nothing; each pair that does not
    // decode prints "Error loading advanced hotkey configurations: <error>" and is kept for the
    // next saves; a value that is no array at all prints the same and keeps the current
    // configurations. Otherwise replaces them and prints "📥 Loaded <n> advanced hotkey
    // configurations".
    virtual void loadConfigurations();
    // Cancels every timer and removes the flags-changed monitors.
    virtual void stopAllTimersAndMonitors();
    virtual void printDebugInfo() const;

    // Posts "advancedHotkeyConfigurationsChanged" (no object, no user info) later on the main
    // queue.
    void postConfigurationsChanged();
    // Posts "advancedHotkeySwitchRequest" with {"presetID": presetID} now.
    void postSwitchRequest(const platform::Uuid& presetID);

    // --- Internals the Hotkeys page and tests read.
    // Every preset's advanced trigger.
    HotkeyConfigurationMap& configurations() { return configurations_; }
    // The registered leader key, if any.
    const std::optional<platform::HotkeyRegistration>& leaderHotKey() const { return leaderHotKey_; }
    // Action keys, registered while scope mode is active.
    std::map<platform::Uuid, platform::HotkeyRegistration>& scopeActionHotKeys() { return scopeActionHotKeys_; }
    // Registered multi-press keys.
    std::map<platform::Uuid, platform::HotkeyRegistration>& multiPressHotKeys() { return multiPressHotKeys_; }
    // Multi-press configurations whose key is a modifier key alone.
    HotkeyConfigurationMap& modifierOnlyConfigs() { return modifierOnlyConfigs_; }
    // What runs when a preset's trigger fires.
    std::map<platform::Uuid, ActionCallback>& storedActionCallbacks() { return storedActionCallbacks_; }
    // One-shot timers that forget a preset's multi-press count.
    std::map<platform::Uuid, platform::DelayedWork>& multiPressResetTimers() { return multiPressResetTimers_; }
    std::map<platform::Uuid, MultiPressCounter>& multiPressCounters() { return multiPressCounters_; }
    bool hasScopeTimeoutTimer() const { return static_cast<bool>(scopeTimeoutTimer_); }
    bool isMonitoringModifierKeys() const { return globalEventMonitor_ || localEventMonitor_; }
    std::optional<std::uint32_t> lastModifierKeyCode() const { return lastModifierKeyCode_; }

private:
    void setCurrentState(HotkeyState state);
    void setInScopeMode(bool value);
    void enterScopeMode();
    void forgetKeptEntry(const platform::Uuid& presetID);
    ActionCallback defaultCallback(const platform::Uuid& presetID);

    std::shared_ptr<platform::HotkeyRegistrar> registrar_;
    FlagsChangedSources sources_;
    // Handlers and timers hold it weakly: "while the manager exists".
    std::shared_ptr<AdvancedHotkeyManager*> alive_;
    platform::NotificationCenter changes_;

    HotkeyState currentState_;
    bool isInScopeMode_ = false;
    HotkeyConfigurationMap configurations_;
    std::optional<platform::HotkeyRegistration> leaderHotKey_;
    std::map<platform::Uuid, platform::HotkeyRegistration> scopeActionHotKeys_;
    std::map<platform::Uuid, platform::HotkeyRegistration> multiPressHotKeys_;
    std::map<platform::Uuid, ActionCallback> storedActionCallbacks_;
    platform::DelayedWork scopeTimeoutTimer_;
    std::map<platform::Uuid, platform::DelayedWork> multiPressResetTimers_;
    std::map<platform::Uuid, MultiPressCounter> multiPressCounters_;
    double scopeTimeoutSeconds_ = 3.0;
    double multiPressWindowMs_ = 0.5;
    std::unique_ptr<platform::FlagsChangedSource::Monitor> globalEventMonitor_;
    std::unique_ptr<platform::FlagsChangedSource::Monitor> localEventMonitor_;
    HotkeyConfigurationMap modifierOnlyConfigs_;
    std::optional<std::uint32_t> lastModifierKeyCode_;
    // Another key went down during the current stretch of held modifiers.
    bool modifierStretchUsed_ = false;

    // Stored pairs that did not decode, written back unchanged until their preset is set or
    // removed.
    std::vector<std::pair<platform::json::Value, platform::json::Value>> keptEntries_;
    // The stored value, when it was no array of configurations: copied aside at the first save.
    std::optional<std::vector<std::uint8_t>> unreadableStoredValue_;
};

} // namespace tarnwick
