#include "platform/notify/dbus/DBusDistributedNotificationCenter.h"

#include "platform/foundation/NoDestructor.h"
#include "platform/log/Logger.h"

#include <sdbus-c++/sdbus-c++.h>

#include <map>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace tarnwick::platform {

namespace {
const Logger& logger()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<Logger> log("DistributedNotifications", LogPrivacy::publicValues);
    return *log;
}
} // namespace

struct DBusDistributedNotificationCenter::Bus {
    // Sending and the sender checks share one connection without an event loop, guarded by a
    // mutex; receiving has its own connection whose loop runs on a thread of its own.
    std::mutex sendMutex;
    std::unique_ptr<sdbus::IConnection> sendConnection;
    std::unique_ptr<sdbus::IObject> object;
    std::unique_ptr<sdbus::IProxy> daemon;
    std::map<std::string, bool> senderIsOurs; // unique names are never reused on a bus

    std::unique_ptr<sdbus::IConnection> receiveConnection;
    sdbus::Slot match;

    enum class Sender { thisUser, otherUser, unknown };

    Sender whoSent(const std::string& sender)
    {
        std::lock_guard lock(sendMutex);
        if (auto it = senderIsOurs.find(sender); it != senderIsOurs.end())
            return it->second ? Sender::thisUser : Sender::otherUser;
        std::uint32_t uid = 0;
        try {
            daemon->callMethod("GetConnectionUnixUser")
                .onInterface("org.freedesktop.DBus")
                .withArguments(sender)
                .withTimeout(std::chrono::seconds(2))
                .storeResultsTo(uid);
        } catch (const sdbus::Error& e) {
            // Mostly a sender that posted and left before the bus was asked; not remembered.
            logger().debug("Cannot tell who sent a distributed notification: {}", e.getMessage());
            return Sender::unknown;
        }
        const bool ours = uid == ::getuid();
        senderIsOurs.emplace(sender, ours);
        return ours ? Sender::thisUser : Sender::otherUser;
    }
};

DBusDistributedNotificationCenter::DBusDistributedNotificationCenter(MainQueue* queue)
    : DistributedNotificationCenter(queue)
{
    try {
        auto bus = std::make_unique<Bus>();
        bus->sendConnection = sdbus::createSessionBusConnection();
        bus->object = sdbus::createObject(*bus->sendConnection, kObjectPath);
        bus->daemon = sdbus::createProxy(*bus->sendConnection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
        bus->receiveConnection = sdbus::createSessionBusConnection();
        const std::string rule = std::string("type='signal',path='") + kObjectPath + "',interface='" + kInterface
            + "',member='" + kMember + "'";
        Bus* raw = bus.get();
        bus->match = bus->receiveConnection->addMatch(rule, [this, raw](sdbus::Message& message) {
            DistributedNotification received;
            try {
                message >> received.name >> received.object >> received.userInfo;
            } catch (const sdbus::Error&) {
                return; // not our signature
            }
            const auto sender = raw->whoSent(message.getSender());
            if (sender == Bus::Sender::otherUser)
                return;
            received.senderIdentified = sender == Bus::Sender::thisUser;
            deliver(std::move(received));
        });
        bus->receiveConnection->enterEventLoopAsync();
        bus_ = std::move(bus);
    } catch (const sdbus::Error& e) {
        logger().error("No session bus, distributed notifications are off: {}", e.getMessage());
    }
}

DBusDistributedNotificationCenter::~DBusDistributedNotificationCenter()
{
    if (!bus_)
        return;
    // Stop receiving before anything the handler reaches goes away.
    bus_->receiveConnection->leaveEventLoop();
    bus_->match.reset();
    bus_.reset();
}

bool DBusDistributedNotificationCenter::isConnected() const { return bus_ != nullptr; }

void DBusDistributedNotificationCenter::post(const DistributedNotification& notification)
{
    if (!bus_)
        return;
    std::lock_guard lock(bus_->sendMutex);
    try {
        auto signal = bus_->object->createSignal(kInterface, kMember);
        signal << notification.name << notification.object << notification.userInfo;
        bus_->object->emitSignal(signal);
    } catch (const sdbus::Error& e) {
        logger().error("Cannot post the distributed notification {}: {}", notification.name, e.getMessage());
    }
}

std::shared_ptr<DistributedNotificationCenter> DistributedNotificationCenter::defaultCenter()
{
    // Made once and kept to the end of the process, as observers of process-wide objects are.
    static platform::NoDestructor<std::shared_ptr<DistributedNotificationCenter>> center(
        std::make_shared<DBusDistributedNotificationCenter>());
    return *center;
}

} // namespace tarnwick::platform
