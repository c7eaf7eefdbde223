#pragma once
// The session-bus face of an AppIntentsHost, for the Shortcuts app and Spotlight:
//
//   bus name  com.ovrin.Tarnwick
//   /com/ovrin/Tarnwick/AppIntents      com.ovrin.AppIntents1
//       Describe() → s, SuggestedEntities(s type) → a(ss), Entities(s type, as ids) → a(ss),
//       Perform(s intent, s parameters) → s
//   /com/ovrin/Tarnwick/UserActivities  com.ovrin.UserActivities1
//       Continue(s type, s userInfoJSON) → b, Current() → s
//
// Calls arrive on the bus connection's own thread and run on the main queue; their replies are
// sent when the host answers, which for Perform may be much later. An intent's failure is the bus
// error "com.ovrin.AppIntents1.Error.<Case>" carrying its description; a caller of another uid gets
// org.freedesktop.DBus.Error.AccessDenied.
#include "platform/appintents/AppIntents.h"
#include "platform/foundation/Expected.h"

#include <memory>
#include <string>

namespace tarnwick::platform {

class MainQueue;

namespace appintents {
inline constexpr const char* kBusName = "com.ovrin.Tarnwick";
inline constexpr const char* kIntentsPath = "/com/ovrin/Tarnwick/AppIntents";
inline constexpr const char* kIntentsInterface = "com.ovrin.AppIntents1";
inline constexpr const char* kActivitiesPath = "/com/ovrin/Tarnwick/UserActivities";
inline constexpr const char* kActivitiesInterface = "com.ovrin.UserActivities1";
inline constexpr const char* kErrorPrefix = "com.ovrin.AppIntents1.Error.";
inline constexpr const char* kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
} // namespace appintents

class AppIntentsBusService {
public:
    // Takes the bus name and exports `host`, which must outlive the service. The error text says
    // why the service is unavailable (no session bus, the name taken by someone else).
    static Expected<std::unique_ptr<AppIntentsBusService>, std::string> start(AppIntentsHost& host, MainQueue& queue);
    ~AppIntentsBusService();
    AppIntentsBusService(const AppIntentsBusService&) = delete;
    AppIntentsBusService& operator=(const AppIntentsBusService&) = delete;

    // The connection and what its handlers reach, shared with calls still on their way.
    struct State;

private:
    explicit AppIntentsBusService(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::platform
