/*
 * Turns a notification into a call of show in two stages. The observer works out the category
 * where the notification is delivered, then posts the call to the main queue with the result
 * copied in. Requests without a usable category still reach show, with an empty optional.
 * mainQueue is held by reference, so it must outlive the returned token.
 */
#include "app/settings/OpenSettingsRoute.h"

#include "core/pelloray/SharedConstants.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/UserInfo.h"

#include <map>

namespace tarnwick::settings {

std::optional<SettingsCategory> categoryOfOpenSettingsRequest(const std::any& object)
{
    // The editor posts a plain text-to-text dictionary; other senders a UserInfo.
    if (const auto* plain = std::any_cast<std::map<std::string, std::string>>(&object)) {
        const auto tab = plain->find("tab");
        return tab == plain->end() ? std::nullopt : fromTabName(tab->second);
    }
    // The pointer form of any_cast gives null on a type mismatch instead of throwing.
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
