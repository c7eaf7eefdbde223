#include "platform/usernotifications/UserNotificationCenter.h"

#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Text.h"

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

namespace tarnwick::platform {

namespace {

constexpr auto kCallTimeout = std::chrono::seconds(2);

std::string describe(const sdbus::Error& error)
{
    return error.getMessage().empty() ? error.getName() : error.getName() + ": " + error.getMessage();
}

std::unique_ptr<sdbus::IConnection> sessionBus()
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return nullptr;
    return sdbus::createSessionBusConnection();
}

// Whether the service reads markup in what it is sent; a service that does not say is taken to,
// so nothing it is sent can become a tag or a link.
bool readsMarkup(sdbus::IProxy& proxy)
{
    try {
        std::vector<std::string> capabilities;
        proxy.callMethod("GetCapabilities").onInterface(UserNotificationCenter::kService).withTimeout(kCallTimeout).storeResultsTo(capabilities);
        return std::find(capabilities.begin(), capabilities.end(), "body-markup") != capabilities.end();
    } catch (const sdbus::Error&) {
        return true;
    }
}

// A body as the service is sent it: spelled as names are, its line breaks kept. The summary is
// plain text to every service (markup is the body's alone) and one line, so it is sent spelled
// as a name and nothing else changed.
std::string plainNoticeBody(std::string_view text, bool serverReadsMarkup)
{
    std::string shown = spelledName(text, true);
    if (!serverReadsMarkup)
        return shown;
    std::string escaped;
    escaped.reserve(shown.size());
    for (char c : shown) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

} // namespace

UserNotificationCenter& UserNotificationCenter::current()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<UserNotificationCenter> center;
    return *center;
}

std::optional<std::string> UserNotificationCenter::checkAuthorization()
{
    try {
        auto connection = sessionBus();
        if (!connection)
            return std::string("No session bus to reach the notification service");
        auto proxy = sdbus::createProxy(*connection, kService, kObjectPath);
        std::vector<std::string> capabilities;
        proxy->callMethod("GetCapabilities")
            .onInterface(kService)
            .withTimeout(kCallTimeout)
            .storeResultsTo(capabilities);
        return std::nullopt;
    } catch (const sdbus::Error& error) {
        return describe(error);
    }
}

std::optional<std::string> UserNotificationCenter::deliver(const UserNotificationRequest& request)
{
    try {
        auto connection = sessionBus();
        if (!connection)
            return std::string("No session bus to reach the notification service");
        auto proxy = sdbus::createProxy(*connection, kService, kObjectPath);
        std::map<std::string, sdbus::Variant> hints;
        if (request.content.defaultSound)
            hints.emplace("sound-name", sdbus::Variant(std::string("message-new-instant")));
        if (!request.identifier.empty())
            hints.emplace("x-tarnwick-identifier", sdbus::Variant(request.identifier));
        // Every notice's text comes from here: what came from data (a preset's name, a link) is
        // shown as it stands.
        const bool markup = readsMarkup(*proxy);
        std::uint32_t id = 0;
        proxy->callMethod("Notify")
            .onInterface(kService)
            .withArguments(std::string(kApplicationName), std::uint32_t{0}, request.content.iconName,
                           spelledName(request.content.title), plainNoticeBody(request.content.body, markup),
                           std::vector<std::string>{}, hints, std::int32_t{-1})
            .withTimeout(kCallTimeout)
            .storeResultsTo(id);
        return std::nullopt;
    } catch (const sdbus::Error& error) {
        return describe(error);
    }
}

void UserNotificationCenter::requestAuthorization(AuthorizationCompletion completion)
{
    ThreadPool::shared().post([this, completion = std::move(completion)] {
        auto error = checkAuthorization();
        if (completion)
            completion(!error, error);
    });
}

void UserNotificationCenter::add(UserNotificationRequest request, Completion completion)
{
    ThreadPool::shared().post([this, request = std::move(request), completion = std::move(completion)] {
        auto error = deliver(request);
        if (completion)
            completion(error);
    });
}

} // namespace tarnwick::platform
