#include "app/settings/OpenSettingsRoute.h"

#include "core/pelloray/SharedConstants.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/UserInfo.h"

namespace tarnwick::settings {

std::optional<SettingsCategory> categoryOfOpenSettingsRequest(const std::any& object)
{
    const auto* dictionary = std::any_cast<platform::UserInfo>(&object);
    if (!dictionary)
        return std::nullopt;
    const auto tab = dictionary->string("tab");
    if (!tab)
        return std::nullopt;
    return fromTabName(*tab);
}

platform::ObserverToken observeOpenSettingsRequests(
    platform::NotificationCenter& center, platform::MainQueue& mainQueue,
    std::function<void(const std::optional<tarnwick::SettingsCategory>&)> show)
{
    return center.addObserver(SharedConstants::openPelloraySettingsNotification,
                              [&mainQueue, show](const platform::Notification& notification) {
                                  std::optional<tarnwick::SettingsCategory> identifier;
                                  if (auto category = categoryOfOpenSettingsRequest(notification.object))
                                      identifier = std::string(caseName(*category));
                                  mainQueue.post([show, identifier] { show(identifier); });
                              });
}

} // namespace tarnwick::settings
