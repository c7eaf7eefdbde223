#pragma once
// DistributedNotificationCenter: notifications between the processes of this user's session.
// A post reaches every observer of that name in every process (this one included); observers
// are called on the main queue. The default centre carries each post as one D-Bus signal on the
// session bus (platform/notify/dbus); LocalDistributedNotificationCenter keeps posts inside the
// process, for tests.
#include "platform/notify/NotificationCenter.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwick::platform {

class MainQueue;

struct DistributedNotification {
    std::string name;
    // The posting object's text; "" when none was given.
    std::string object;
    // The user info as compact JSON text; "" when none was given.
    std::string userInfo;
    // False when the bus could not say who posted it: the sender had left before it was asked
    // (a process that posts and exits at once). Such a post reaches only the observers that
    // accept unidentified senders.
    bool senderIdentified = true;
    friend bool operator==(const DistributedNotification&, const DistributedNotification&) = default;
};

// Whether an observer hears posts whose sender could not be identified. Accept them only where
// the notification is a mere nudge to re-read something that is trustworthy by itself.
enum class UnidentifiedSenders { ignored, accepted };

class DistributedNotificationCenter {
public:
    using Callback = std::function<void(const DistributedNotification&)>;

    // The session bus centre of this process, made on first use. Without a session bus it logs
    // one line and its posts and observers do nothing.
    static std::shared_ptr<DistributedNotificationCenter> defaultCenter();

    // Observers are called on `queue` (the process's main queue when nullptr).
    explicit DistributedNotificationCenter(MainQueue* queue = nullptr);
    virtual ~DistributedNotificationCenter();
    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

    // Sends the notification and returns at once (every post is delivered immediately, also to
    // suspended observers, as deliverImmediately asks on macOS).
    virtual void post(const DistributedNotification& notification) = 0;
    void post(std::string name, std::string object = {}, std::string userInfo = {})
    {
        post(DistributedNotification{std::move(name), std::move(object), std::move(userInfo)});
    }

    // Observes notifications named `name` from any sender of this user (and, when `unidentified`
    // says so, from senders that could not be identified).
    ObserverToken addObserver(std::string name, Callback callback,
                              UnidentifiedSenders unidentified = UnidentifiedSenders::ignored);

protected:
    // Hands a received notification to the observers, on the queue; safe from any thread.
    void deliver(DistributedNotification notification);

private:
    MainQueue* queue_;
    std::shared_ptr<NotificationCenter> observers_;
};

// Posts travel only inside this process: every post is recorded and delivered to this centre's
// observers through the queue.
class LocalDistributedNotificationCenter final : public DistributedNotificationCenter {
public:
    using DistributedNotificationCenter::DistributedNotificationCenter;
    using DistributedNotificationCenter::post;

    void post(const DistributedNotification& notification) override;
    // Delivers a notification as if another process had posted it; not recorded.
    void receive(DistributedNotification notification) { deliver(std::move(notification)); }

    std::vector<DistributedNotification> posted() const;
    void clearPosted();

private:
    mutable std::mutex mutex_;
    std::vector<DistributedNotification> posted_;
};

} // namespace tarnwick::platform
