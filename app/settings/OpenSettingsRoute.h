#pragma once
// The open-settings request: anything in the application posts "OpenPelloraySettings" on the
// default notification centre with, as the notification's object, a dictionary (UserInfo)
// whose "tab" holds a category name. The route maps the name (fromTabName) and, on the main
// queue, opens the settings window there; an object that is not such a dictionary, or a name
// the mapping does not know, opens the window without a category.
#include "app/ui/SettingsCategory.h"
#include "platform/notify/NotificationCenter.h"

#include <any>
#include <functional>
#include <optional>

namespace tarnwick {
namespace platform {
class MainQueue;
}

namespace settings {

std::optional<SettingsCategory> categoryOfOpenSettingsRequest(const std::any& object);

// Keeps routing while the token lives. `show` gets the shell's category identifier.
platform::ObserverToken observeOpenSettingsRequests(
    platform::NotificationCenter& center, platform::MainQueue& mainQueue,
    std::function<void(const std::optional<tarnwick::SettingsCategory>&)> show);

} // namespace settings
} // namespace tarnwick
