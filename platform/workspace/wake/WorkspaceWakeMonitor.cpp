/*
 * Turns logind's resume signal into a wake notification on the main queue. The constructor opens a
 * bus connection, adds a match and starts sdbus-c++'s own event loop thread; that thread decodes
 * the signal and hands the posting to the queue. The destructor takes these steps back in reverse.
 */
#include "platform/workspace/wake/WorkspaceWakeMonitor.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/log/Logger.h"
#include "platform/workspace/Workspace.h"

#include <sdbus-c++/sdbus-c++.h>

#include <cstdlib>
#include <string_view>

namespace tarnwick::platform {

namespace {
const Logger& logger()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<Logger> log("Workspace", LogPrivacy::publicValues);
    return *log;
}
} // namespace

struct WorkspaceWakeMonitor::Bus {
    std::unique_ptr<sdbus::IConnection> connection;
    // Declared after the connection so that it is destroyed first: the slot belongs to that
    // connection.
    sdbus::Slot match;
};

void WorkspaceWakeMonitor::startShared()
{
    // Kept to the end of the process, like the workspace it posts to.
    static platform::NoDestructor<WorkspaceWakeMonitor> monitor(Workspace::shared().notificationCenter());
    (void)monitor;
}

WorkspaceWakeMonitor::WorkspaceWakeMonitor(NotificationCenter& center, MainQueue* queue)
{
    const char* which = std::getenv(kSleepBusVariable);
    const bool session = which && std::string_view(which) == "session";
    MainQueue* target = queue ? queue : &MainQueue::shared();
    try {
        auto bus = std::make_unique<Bus>();
        bus->connection = session ? sdbus::createSessionBusConnection() : sdbus::createSystemBusConnection();
        const std::string rule = "type='signal',interface='org.freedesktop.login1.Manager',member='PrepareForSleep',"
                                 "path='/org/freedesktop/login1'";
        bus->match = bus->connection->addMatch(rule, [&center, target](sdbus::Message& message) {
            bool sleeping = true;
            try {
                message >> sleeping;
            } catch (const sdbus::Error&) {
                return;
            }
            // The signal carries true before sleep and false after resume, so false alone goes on
            // to a post.
            if (sleeping)
                return;
            // The block holds the centre by reference, so the centre must outlive blocks still
            // queued.
            target->post([&center] { center.post(Workspace::didWakeNotification); });
        });
        bus->connection->enterEventLoopAsync();
        // Stored last: an sdbus error in an earlier step leaves bus_ null, which isConnected() and
        // the destructor test.
        bus_ = std::move(bus);
    } catch (const sdbus::Error& e) {
        logger().error("No {} bus, wake notifications are off: {}", session ? "session" : "system", e.getMessage());
    }
}

WorkspaceWakeMonitor::~WorkspaceWakeMonitor()
{
    if (!bus_)
        return;
    // Ends the loop thread first, so that no handler runs while the slot and the connection go
    // away.
    bus_->connection->leaveEventLoop();
    bus_->match.reset();
    bus_.reset();
}

bool WorkspaceWakeMonitor::isConnected() const { return bus_ != nullptr; }

} // namespace tarnwick::platform
