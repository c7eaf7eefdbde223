#include "app/hotkeys/AdvancedHotkeyManager.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Console.h"
#include "platform/notify/NotificationCenter.h"

namespace tarnwick {

using namespace platform;

AdvancedHotkeyManager& AdvancedHotkeyManager::shared()
{
    static AdvancedHotkeyManager instance;
    return instance;
}

AdvancedHotkeyManager::AdvancedHotkeyManager(std::shared_ptr<HotkeyRegistrar> registrar)
    : registrar_(registrar ? std::move(registrar) : HotkeyRegistrar::shared())
{
    loadConfigurations();
}

AdvancedHotkeyManager::~AdvancedHotkeyManager()
{
    for (auto& [id, timer] : multiPressResetTimers_)
        timer.cancel();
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
    saveConfigurations();
    postConfigurationsChanged();
}

void AdvancedHotkeyManager::saveConfigurations()
{
    std::string text;
    try {
        text = encodeHotkeyConfigurations(configurations_).dump();
    } catch (const std::exception& e) {
        console(std::string("Error saving advanced hotkey configurations: ") + e.what());
        return;
    }
    UserDefaults::standard().set(userDefaultsKey, PlistData(text.begin(), text.end()));
}

void AdvancedHotkeyManager::loadConfigurations()
{
    auto data = UserDefaults::standard().dataForKey(userDefaultsKey);
    if (!data)
        return;
    auto decoded = json::decode(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()),
                                [](const json::Value& v) { return decodeHotkeyConfigurations(v); });
    if (!decoded) {
        console("Error loading advanced hotkey configurations: " + decoded.error().message());
        return;
    }
    configurations_ = std::move(*decoded);
    console("📥 Loaded " + std::to_string(configurations_.size()) + " advanced hotkey configurations");
}

void AdvancedHotkeyManager::postConfigurationsChanged()
{
    MainQueue::shared().post(
        [] { NotificationCenter::defaultCenter().post(kConfigurationsChangedNotification); });
}

} // namespace tarnwick
