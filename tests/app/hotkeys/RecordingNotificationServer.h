/*
 * Plays the desktop's notification service for a test. The constructor points
 * DBUS_SESSION_BUS_ADDRESS at its own bus, claims the service name there and answers calls on the
 * connection's event loop thread. Each Notify call becomes a ReceivedNotice, and notices() hands
 * the test a copy under the same mutex. Create it before the code under test sends anything, and
 * check started() first.
 */
#pragma once
// A desktop notification service on a private session bus of the test's own, recording every
// notice it is sent.
#include "platform/usernotifications/UserNotificationCenter.h"
#include "tests/support/TempDir.h"
#include "tests/support/servers/PrivateServers.h"

#include <sdbus-c++/sdbus-c++.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwick::testing {

struct ReceivedNotice {
    std::string appName;
    std::string summary;
    std::string body;
    std::map<std::string, std::string> hints; // text hints only
};

class RecordingNotificationServer {
public:
    // With `serve` false the bus has no notification service (an absent server). `capabilities`
    // is what GetCapabilities answers ("body-markup": a service that reads markup).
    explicit RecordingNotificationServer(bool serve = true,
                                         std::vector<std::string> capabilities = {"body", "sound"})
    {
        if (bus_.address().empty())
            return;
        busEnv_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_.address());
        if (!serve)
            return;
        const char* interface = platform::UserNotificationCenter::kService;
        connection_ = sdbus::createSessionBusConnection(interface);
        object_ = sdbus::createObject(*connection_, platform::UserNotificationCenter::kObjectPath);
        object_->registerMethod("GetCapabilities").onInterface(interface).implementedAs(
            [capabilities = std::move(capabilities)] { return capabilities; });
        object_->registerMethod("Notify").onInterface(interface).implementedAs(
            [this](const std::string& app, std::uint32_t, const std::string&, const std::string& summary,
                   const std::string& body, const std::vector<std::string>&,
                   const std::map<std::string, sdbus::Variant>& hints, std::int32_t) {
                ReceivedNotice notice{app, summary, body, {}};
                for (const auto& [key, value] : hints)
                    if (value.containsValueOfType<std::string>())
                        notice.hints[key] = value.get<std::string>();
                std::lock_guard lock(mutex_);
                notices_.push_back(std::move(notice));
                // The id is the count after the push, so the first notice gets 1 and an id of 0 is
                // not given out.
                return std::uint32_t(notices_.size());
            });
        // Registration ends before the loop starts, so no call is handled while a method is
        // missing.
        object_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    ~RecordingNotificationServer()
    {
        // The loop thread writes notices_ through `this`, so it stops before anything it uses is
        // destroyed. Both pointers are null after an early return.
        if (connection_)
            connection_->leaveEventLoop();
        object_.reset();
        connection_.reset();
    }

    bool started() const { return !bus_.address().empty(); }
    std::vector<ReceivedNotice> notices() const
    {
        std::lock_guard lock(mutex_);
        return notices_;
    }

private:
    // Declared first, so destroyed last: the bus outlives the connection made to it.
    PrivateSessionBus bus_;
    std::unique_ptr<ScopedEnv> busEnv_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    mutable std::mutex mutex_;
    std::vector<ReceivedNotice> notices_;
};

} // namespace tarnwick::testing
