#pragma once
// The owner of every preset's advanced trigger (leader-key sequences and multi-press keys):
// the configurations, their hot-key registrations, the multi-press timers and counters and the
// action callbacks, kept under the preset's identifier. The configurations are stored in the
// standard user defaults under "advancedHotkeyConfigurations_v1" (format in HotkeyModel.h)
// and every change is announced with "advancedHotkeyConfigurationsChanged". Used on the main
// thread.
#include "app/hotkeys/HotkeyModel.h"
#include "platform/dispatch/DelayedWork.h"
#include "platform/foundation/Uuid.h"
#include "platform/hotkeys/HotkeyRegistrar.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tarnwick {

class AdvancedHotkeyManager {
public:
    static constexpr const char* kConfigurationsChangedNotification = "advancedHotkeyConfigurationsChanged";
    static constexpr const char* kUserDefaultsKey = "advancedHotkeyConfigurations_v1";

    using ActionCallback = std::function<void()>;

    // The one instance of the process, over HotkeyRegistrar::shared(), made on first use.
    static AdvancedHotkeyManager& shared();

    // A manager over `registrar` (nullptr: HotkeyRegistrar::shared()); loads the stored
    // configurations, so that a later save keeps every preset's trigger.
    explicit AdvancedHotkeyManager(std::shared_ptr<platform::HotkeyRegistrar> registrar = nullptr);
    virtual ~AdvancedHotkeyManager();
    AdvancedHotkeyManager(const AdvancedHotkeyManager&) = delete;
    AdvancedHotkeyManager& operator=(const AdvancedHotkeyManager&) = delete;

    const std::string userDefaultsKey = kUserDefaultsKey;

    platform::HotkeyRegistrar& registrar() const { return *registrar_; }

    // Every preset's advanced trigger.
    HotkeyConfigurationMap& configurations() { return configurations_; }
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

    // Forgets everything of one preset: releases its scope-action and multi-press hotkeys,
    // drops its modifier-only entry, cancels and drops its reset timer, drops its counter,
    // configuration and callback; then saves, and announces the change. For a preset without
    // anything stored it still saves and announces. Never fails.
    virtual void removeConfiguration(const platform::Uuid& presetID);

    // Stores configurations() under userDefaultsKey. An encoding failure prints "Error saving
    // advanced hotkey configurations: <error>" and stores nothing.
    virtual void saveConfigurations();
    // Reads userDefaultsKey: nothing stored changes nothing; a value that does not decode
    // prints "Error loading advanced hotkey configurations: <error>" and keeps the current
    // configurations; otherwise replaces them and prints "📥 Loaded <n> advanced hotkey
    // configurations".
    virtual void loadConfigurations();

    // Posts "advancedHotkeyConfigurationsChanged" (no object, no user info) later on the main
    // queue.
    void postConfigurationsChanged();

private:
    std::shared_ptr<platform::HotkeyRegistrar> registrar_;
    HotkeyConfigurationMap configurations_;
    std::map<platform::Uuid, platform::HotkeyRegistration> scopeActionHotKeys_;
    std::map<platform::Uuid, platform::HotkeyRegistration> multiPressHotKeys_;
    std::map<platform::Uuid, ActionCallback> storedActionCallbacks_;
    std::map<platform::Uuid, platform::DelayedWork> multiPressResetTimers_;
    std::map<platform::Uuid, MultiPressCounter> multiPressCounters_;
    HotkeyConfigurationMap modifierOnlyConfigs_;
};

} // namespace tarnwick
