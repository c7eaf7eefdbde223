#include "app/hotkeys/AdvancedHotkeyManager.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/hotkeys/KeyCodes.h"
#include "platform/log/Console.h"
#include "platform/log/LogFormat.h"

#include <chrono>
#include <cmath>

namespace tarnwick {

using namespace platform;

namespace {

Clock::Duration secondsDuration(double seconds)
{
    // No range is enforced on the timings; a value no timer can take runs the timer at once.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    seconds = std::min(seconds, 1e9);
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

Date now()
{
    return MainQueue::shared().clock()->wallNow();
}

std::string_view dataText(const PlistData& data)
{
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// The settings assign the timing values of the shared manager, made on the first assignment.
class SharedManagerTimings final : public HotkeyTimings {
public:
    void setScopeTimeoutSeconds(double seconds) override { AdvancedHotkeyManager::shared().setScopeTimeoutSeconds(seconds); }
    void setMultiPressWindowMs(double value) override { AdvancedHotkeyManager::shared().setMultiPressWindowMs(value); }
};

} // namespace

AdvancedHotkeyManager::FlagsChangedSources AdvancedHotkeyManager::FlagsChangedSources::shared()
{
    return {FlagsChangedSource::sharedGlobal(), FlagsChangedSource::sharedLocal()};
}

AdvancedHotkeyManager& AdvancedHotkeyManager::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<AdvancedHotkeyManager> instance;
    return *instance;
}

std::shared_ptr<HotkeyTimings> AdvancedHotkeyManager::sharedTimings()
{
    return std::make_shared<SharedManagerTimings>();
}

AdvancedHotkeyManager::AdvancedHotkeyManager(std::shared_ptr<HotkeyRegistrar> registrar, FlagsChangedSources sources)
    : registrar_(registrar ? std::move(registrar) : HotkeyRegistrar::shared())
    , sources_(std::move(sources))
    , alive_(std::make_shared<AdvancedHotkeyManager*>(this))
{
    loadTimingSettings();
    loadConfigurations();
    if (auto key = loadLeaderKey())
        setLeaderKey(key);
    registerAll();
}

AdvancedHotkeyManager::~AdvancedHotkeyManager()
{
    alive_.reset();
    stopAllTimersAndMonitors();
}

// ---- Published state -------------------------------------------------------------------------

void AdvancedHotkeyManager::setCurrentState(HotkeyState state)
{
    changes_.post("currentState");
    currentState_ = state;
}

void AdvancedHotkeyManager::setInScopeMode(bool value)
{
    changes_.post("isInScopeMode");
    isInScopeMode_ = value;
}

// ---- Timing values ---------------------------------------------------------------------------

void AdvancedHotkeyManager::setScopeTimeoutSeconds(double seconds)
{
    scopeTimeoutSeconds_ = seconds;
    UserDefaults::standard().set(kScopeTimeoutKey, seconds);
}

void AdvancedHotkeyManager::setMultiPressWindowMs(double seconds)
{
    multiPressWindowMs_ = seconds;
    UserDefaults::standard().set(kMultiPressWindowKey, seconds);
}

void AdvancedHotkeyManager::loadTimingSettings()
{
    auto number = [](const char* key) -> std::optional<double> {
        auto value = UserDefaults::standard().objectForKey(key);
        if (!value || !value->isNumber())
            return std::nullopt;
        if (auto real = value->real())
            return *real;
        if (auto integer = value->integer())
            return static_cast<double>(*integer);
        if (auto large = value->unsignedInteger())
            return static_cast<double>(*large);
        if (auto flag = value->boolean())
            return *flag ? 1.0 : 0.0;
        return std::nullopt;
    };
    if (auto seconds = number(kScopeTimeoutKey))
        setScopeTimeoutSeconds(*seconds);
    if (auto seconds = number(kMultiPressWindowKey))
        setMultiPressWindowMs(*seconds);
}

void AdvancedHotkeyManager::setTimingSettings(double scopeTimeout, double multiPressWindow)
{
    setScopeTimeoutSeconds(scopeTimeout);
    setMultiPressWindowMs(multiPressWindow);
}

// ---- Configurations --------------------------------------------------------------------------

void AdvancedHotkeyManager::setConfiguration(const PresetHotkeyConfiguration& configuration, ActionCallback callback)
{
    const Uuid id = configuration.presetID;
    storedActionCallbacks_[id] = callback;
    configurations_.insert_or_assign(id, configuration);
    forgetKeptEntry(id);
    multiPressHotKeys_.erase(id);
    if (modifierOnlyConfigs_.erase(id) != 0)
        setupModifierOnlyMonitoring();
    switch (configuration.triggerType) {
    case HotkeyTriggerType::single:
        scopeActionHotKeys_.erase(id);
        break;
    case HotkeyTriggerType::sequence:
        break;
    case HotkeyTriggerType::multiPress:
        scopeActionHotKeys_.erase(id);
        registerMultiPressKey(configuration, std::move(callback));
        break;
    }
    saveConfigurations();
    postConfigurationsChanged();
}

void AdvancedHotkeyManager::removeConfiguration(const Uuid& presetID)
{
    scopeActionHotKeys_.erase(presetID);
    multiPressHotKeys_.erase(presetID);
    modifierOnlyConfigs_.erase(presetID);
    if (auto timer = multiPressResetTimers_.find(presetID); timer != multiPressResetTimers_.end()) {
        timer->second.cancel();
        multiPressResetTimers_.erase(timer);
    }
    multiPressCounters_.erase(presetID);
    configurations_.erase(presetID);
    storedActionCallbacks_.erase(presetID);
    forgetKeptEntry(presetID);
    saveConfigurations();
    postConfigurationsChanged();
    setupModifierOnlyMonitoring();
}

std::optional<PresetHotkeyConfiguration> AdvancedHotkeyManager::configuration(const Uuid& presetID) const
{
    auto found = configurations_.find(presetID);
    if (found == configurations_.end())
        return std::nullopt;
    return found->second;
}

void AdvancedHotkeyManager::registerActionCallback(const Uuid& presetID, ActionCallback callback)
{
    storedActionCallbacks_[presetID] = callback;
    auto found = configurations_.find(presetID);
    if (found != configurations_.end() && found->second.triggerType == HotkeyTriggerType::multiPress)
        registerMultiPressKey(PresetHotkeyConfiguration(found->second), std::move(callback));
}

AdvancedHotkeyManager::ActionCallback AdvancedHotkeyManager::defaultCallback(const Uuid& presetID)
{
    std::weak_ptr<AdvancedHotkeyManager*> weak = alive_;
    return [weak, presetID] {
        if (auto self = weak.lock())
            (*self)->postSwitchRequest(presetID);
    };
}

// ---- Leader key and scope mode ---------------------------------------------------------------

void AdvancedHotkeyManager::setLeaderKey(const std::optional<KeyCombination>& key)
{
    leaderHotKey_.reset();
    if (key && isKnownKeyCode(key->carbonKeyCode)) {
        std::weak_ptr<AdvancedHotkeyManager*> weak = alive_;
        leaderHotKey_ = registrar_->registerHotkey(key->carbonKeyCode, key->modifierRawValue, [weak] {
            if (auto self = weak.lock())
                (*self)->leaderKeyPressed();
        });
        saveLeaderKey(key);
        console("🔑 Leader key set to: " + key->displayString());
        return;
    }
    UserDefaults::standard().removeObject(leaderKeyUserDefaultsKey);
}

void AdvancedHotkeyManager::saveLeaderKey(const std::optional<KeyCombination>& key)
{
    if (!key) {
        UserDefaults::standard().removeObject(leaderKeyUserDefaultsKey);
        return;
    }
    auto text = json::encodeEscapingSlashes(key->toJson());
    if (!text) {
        console("Error saving leader key: " + text.error());
        return;
    }
    UserDefaults::standard().set(leaderKeyUserDefaultsKey, PlistData(text->begin(), text->end()));
}

std::optional<KeyCombination> AdvancedHotkeyManager::loadLeaderKey() const
{
    auto data = UserDefaults::standard().dataForKey(leaderKeyUserDefaultsKey);
    if (!data)
        return std::nullopt;
    auto key = json::decodeAs<KeyCombination>(dataText(*data));
    if (!key) {
        console("Error loading leader key: " + key.error().message());
        return std::nullopt;
    }
    return *key;
}

void AdvancedHotkeyManager::leaderKeyPressed()
{
    if (!currentState_.isIdle())
        return;
    std::weak_ptr<AdvancedHotkeyManager*> weak = alive_;
    MainQueue::shared().post([weak] {
        if (auto self = weak.lock())
            (*self)->enterScopeMode();
    });
}

void AdvancedHotkeyManager::enterScopeMode()
{
    setCurrentState(HotkeyState::inScope(now()));
    setInScopeMode(true);
    registerScopeActionKeys();
    scopeTimeoutTimer_.cancel();
    const double timeout = scopeTimeoutSeconds_;
    std::weak_ptr<AdvancedHotkeyManager*> weak = alive_;
    scopeTimeoutTimer_ = MainQueue::shared().postAfter(secondsDuration(timeout), [weak] {
        if (auto self = weak.lock())
            (*self)->exitScopeMode();
    });
    NotificationCenter::defaultCenter().post(kScopeModeChangedNotification, UserInfo{{"inScope", true}});
    console("🎯 Entered Tarnwick Scope Mode (timeout: " + logdetail::formatDouble(timeout) + "s)");
}

void AdvancedHotkeyManager::registerScopeActionKeys()
{
    std::weak_ptr<AdvancedHotkeyManager*> weak = alive_;
    for (const auto& [id, configuration] : configurations_) {
        if (configuration.triggerType != HotkeyTriggerType::sequence || !configuration.actionKey
            || !isKnownKeyCode(configuration.actionKey->carbonKeyCode))
            continue;
        // Released first: the same combination registered twice by one process is refused.
        scopeActionHotKeys_.erase(id);
        const Uuid presetID = id;
        scopeActionHotKeys_.insert_or_assign(
            id, registrar_->registerHotkey(configuration.actionKey->carbonKeyCode,
                                           configuration.actionKey->modifierRawValue, [weak, presetID] {
                                               if (auto self = weak.lock())
                                                   (*self)->scopeActionTriggered(presetID);
                                           }));
    }
}

void AdvancedHotkeyManager::scopeActionTriggered(const Uuid& presetID)
{
    if (!isInScopeMode_)
        return;
    console("✅ Scope action triggered for preset: " + presetID.string());
    if (auto found = storedActionCallbacks_.find(presetID); found != storedActionCallbacks_.end() && found->second) {
        ActionCallback callback = found->second;
        callback();
    } else {
        postSwitchRequest(presetID);
    }
    exitScopeMode();
}

void AdvancedHotkeyManager::exitScopeMode()
{
    std::weak_ptr<AdvancedHotkeyManager*> weak = alive_;
    MainQueue::shared().post([weak] {
        auto self = weak.lock();
        if (!self || !(*self)->isInScopeMode_)
            return;
        AdvancedHotkeyManager& manager = **self;
        manager.setCurrentState(HotkeyState::idle());
        manager.setInScopeMode(false);
        manager.scopeActionHotKeys_.clear();
        manager.scopeTimeoutTimer_.cancel();
        manager.scopeTimeoutTimer_ = DelayedWork();
        NotificationCenter::defaultCenter().post(kScopeModeChangedNotification, UserInfo{{"inScope", false}});
        console("❌ Exited Tarnwick Scope Mode");
    });
}

// ---- Multi-press and modifier-only keys ------------------------------------------------------

void AdvancedHotkeyManager::registerMultiPressKey(const PresetHotkeyConfiguration& configuration, ActionCallback callback)
{
    if (!configuration.multiPressKey || !configuration.multiPressCount)
        return;
    const Uuid id = configuration.presetID;
    const KeyCombination key = *configuration.multiPressKey;
    if (key.isModifierOnly()) {
        modifierOnlyConfigs_.insert_or_assign(id, configuration);
        setupModifierOnlyMonitoring();
        return;
    }
    if (!isKnownKeyCode(key.carbonKeyCode))
        return;
    // Released first: registering the same combination again while the old handle holds it
    // would be refused, leaving the key dead once the old handle goes.
    multiPressHotKeys_.erase(id);
    std::weak_ptr<AdvancedHotkeyManager*> weak = alive_;
    const std::int64_t count = *configuration.multiPressCount;
    multiPressHotKeys_.insert_or_assign(
        id, registrar_->registerHotkey(key.carbonKeyCode, key.modifierRawValue, [weak, id, count, callback] {
            if (auto self = weak.lock())
                (*self)->handleMultiPress(id, count, callback);
        }));
}

void AdvancedHotkeyManager::handleMultiPress(const Uuid& presetID, std::int64_t requiredCount, ActionCallback callback)
{
    const Date pressedAt = now();
    std::int64_t count = 1;
    if (auto counter = multiPressCounters_.find(presetID); counter != multiPressCounters_.end()) {
        const double elapsed = std::chrono::duration<double>(pressedAt - counter->second.lastPressAt).count();
        if (multiPressWindowMs_ > elapsed)
            count = counter->second.count + 1;
    }
    multiPressCounters_.insert_or_assign(presetID, MultiPressCounter{count, pressedAt});

    if (auto timer = multiPressResetTimers_.find(presetID); timer != multiPressResetTimers_.end())
        timer->second.cancel();
    std::weak_ptr<AdvancedHotkeyManager*> weak = alive_;
    multiPressResetTimers_.insert_or_assign(
        presetID, MainQueue::shared().postAfter(secondsDuration(multiPressWindowMs_), [weak, presetID] {
            if (auto self = weak.lock()) {
                (*self)->multiPressCounters_.erase(presetID);
                (*self)->multiPressResetTimers_.erase(presetID);
            }
        }));

    console("🔢 Multi-press count: " + std::to_string(count) + "/" + std::to_string(requiredCount)
            + " for preset: " + presetID.string());
    if (count >= requiredCount) {
        console("🔥 Multi-press (" + std::to_string(requiredCount) + "×) triggered for preset: " + presetID.string());
        if (callback)
            callback();
        multiPressCounters_.erase(presetID);
    }
}

void AdvancedHotkeyManager::setupModifierOnlyMonitoring()
{
    globalEventMonitor_.reset();
    localEventMonitor_.reset();
    if (modifierOnlyConfigs_.empty())
        return;
    std::weak_ptr<AdvancedHotkeyManager*> weak = alive_;
    auto handler = [weak](const FlagsChangedEvent& event) {
        if (auto self = weak.lock())
            (*self)->handleFlagsChanged(event);
    };
    if (sources_.global)
        globalEventMonitor_ = sources_.global->addMonitor(handler);
    if (sources_.local)
        localEventMonitor_ = sources_.local->addMonitor(handler);
    console("🔧 Set up modifier-only monitoring for " + std::to_string(modifierOnlyConfigs_.size()) + " configs");
}

void AdvancedHotkeyManager::handleFlagsChanged(const FlagsChangedEvent& event)
{
    // A modifier held for another key (Shift for a capital letter) was not tapped: the stretch
    // counts no tap when it ends.
    if (event.otherKeyDown)
        modifierStretchUsed_ = true;
    // Bits 16 to 31: a device-independent modifier is down (a locked Caps Lock among them).
    if ((event.modifierFlags & 0xFFFF0000u) != 0) {
        lastModifierKeyCode_ = event.keyCode;
        return;
    }
    const bool used = std::exchange(modifierStretchUsed_, false);
    if (!std::exchange(lastModifierKeyCode_, std::nullopt) || used)
        return;
    // The tap is the key whose release ended the stretch, not the key of the event before: with
    // left Shift let go while right Shift is still down (as xdotool types Shift_R), the tap is
    // right Shift's.
    const std::uint32_t released = event.keyCode;
    // A copy: a callback may change the configurations.
    const HotkeyConfigurationMap configs = modifierOnlyConfigs_;
    for (const auto& [id, configuration] : configs) {
        if (configuration.triggerType != HotkeyTriggerType::multiPress || !configuration.multiPressKey
            || !configuration.multiPressKey->isModifierOnly() || configuration.multiPressKey->carbonKeyCode != released
            || !configuration.multiPressCount)
            continue;
        auto callback = storedActionCallbacks_.find(id);
        if (callback == storedActionCallbacks_.end())
            continue;
        handleMultiPress(id, *configuration.multiPressCount, ActionCallback(callback->second));
    }
}

// ---- Start-up, storage, diagnostics ----------------------------------------------------------

void AdvancedHotkeyManager::registerAll()
{
    const HotkeyConfigurationMap configs = configurations_;
    for (const auto& [id, configuration] : configs) {
        ActionCallback callback = defaultCallback(id);
        storedActionCallbacks_[id] = callback;
        if (configuration.triggerType != HotkeyTriggerType::multiPress || !configuration.multiPressKey
            || !configuration.multiPressCount)
            continue;
        registerMultiPressKey(configuration, callback);
    }
}

void AdvancedHotkeyManager::saveConfigurations()
{
    if (unreadableStoredValue_) {
        UserDefaults::standard().set(kUnreadableCopyKey, PlistData(*unreadableStoredValue_));
        unreadableStoredValue_.reset();
    }
    Expected<std::string, std::string> text = makeUnexpected(std::string("not encoded"));
    try {
        text = json::encodeEscapingSlashes(encodeHotkeyConfigurations(configurations_, keptEntries_));
    } catch (const std::exception& e) {
        text = makeUnexpected(std::string(e.what()));
    }
    if (!text) {
        console("Error saving advanced hotkey configurations: " + text.error());
        return;
    }
    UserDefaults::standard().set(userDefaultsKey, PlistData(text->begin(), text->end()));
}

void AdvancedHotkeyManager::loadConfigurations()
{
    auto data = UserDefaults::standard().dataForKey(userDefaultsKey);
    if (!data)
        return;
    auto decoded = json::decode(dataText(*data),
                                [](const json::Value& v) { return decodeHotkeyConfigurationsByEntry(v); });
    if (!decoded) {
        console("Error loading advanced hotkey configurations: " + decoded.error().message());
        unreadableStoredValue_ = *data;
        return;
    }
    for (const auto& error : decoded->errors)
        console("Error loading advanced hotkey configurations: " + error);
    configurations_ = std::move(decoded->configurations);
    keptEntries_ = std::move(decoded->unreadable);
    unreadableStoredValue_.reset();
    console("📥 Loaded " + std::to_string(configurations_.size()) + " advanced hotkey configurations");
}

void AdvancedHotkeyManager::forgetKeptEntry(const Uuid& presetID)
{
    std::erase_if(keptEntries_, [&](const auto& entry) {
        if (!entry.first.is_string())
            return false;
        auto id = Uuid::parse(entry.first.template get<std::string>());
        return id && *id == presetID;
    });
}

void AdvancedHotkeyManager::stopAllTimersAndMonitors()
{
    scopeTimeoutTimer_.cancel();
    for (auto& [id, timer] : multiPressResetTimers_)
        timer.cancel();
    globalEventMonitor_.reset();
    localEventMonitor_.reset();
}

void AdvancedHotkeyManager::printDebugInfo() const
{
    console("=== AdvancedHotkeyManager Debug ===");
    console("Current State: " + currentState_.description());
    console(std::string("Is In Scope: ") + (isInScopeMode_ ? "true" : "false"));
    console("Scope Timeout: " + logdetail::formatDouble(scopeTimeoutSeconds_) + "s");
    console("Multi-Press Window: " + logdetail::formatDouble(multiPressWindowMs_) + "s");
    auto leader = loadLeaderKey();
    console("Leader Key: " + (leader ? leader->displayString() : std::string("Not set")));
    console("Configurations: " + std::to_string(configurations_.size()));
    for (const auto& [id, configuration] : configurations_)
        console("  - " + id.string() + ": " + std::string(displayName(configuration.triggerType)) + " - "
                + configuration.displayString());
    console("===================================");
}

void AdvancedHotkeyManager::postConfigurationsChanged()
{
    MainQueue::shared().post(
        [] { NotificationCenter::defaultCenter().post(kConfigurationsChangedNotification); });
}

void AdvancedHotkeyManager::postSwitchRequest(const Uuid& presetID)
{
    NotificationCenter::defaultCenter().post(kSwitchRequestNotification, UserInfo{{"presetID", presetID}});
}

} // namespace tarnwick
