#include "app/hotkeys/ShortcutManager.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/NotificationCenter.h"

namespace tarnwick {

using namespace platform;

ShortcutManager& ShortcutManager::shared()
{
    static ShortcutManager instance;
    return instance;
}

ShortcutManager::ShortcutManager(std::shared_ptr<HotkeyRegistrar> registrar)
    : registrar_(registrar ? std::move(registrar) : HotkeyRegistrar::shared())
{
}

ShortcutManager::~ShortcutManager() = default;

void ShortcutManager::savePresetShortcuts()
{
    PlistDictionary stored;
    for (const auto& [presetID, hotKey] : hotKeys_) {
        PlistDictionary record;
        record.emplace("modifiers", hotKey.modifiers());
        if (isKnownKeyCode(hotKey.keyCode()))
            record.emplace("key", hotKey.keyCode());
        stored.emplace(presetID.string(), std::move(record));
    }
    UserDefaults::standard().set(userDefaultsKey, stored);
}

void ShortcutManager::postShortcutsDidChange()
{
    MainQueue::shared().post([] { NotificationCenter::defaultCenter().post(kShortcutsDidChangeNotification); });
}

} // namespace tarnwick
