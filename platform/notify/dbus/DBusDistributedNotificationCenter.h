#pragma once
// Distributed notifications over the D-Bus session bus. A post is one signal
//   path /com/ovrin/DistributedNotifications, interface com.ovrin.DistributedNotifications,
//   member Posted, arguments (s name, s object or "", s user info as compact JSON or "").
// Every process of the session sees it; a signal whose sender runs as another user is dropped,
// since the session bus may be shared with other accounts' services. One whose sender left the
// bus before it could be asked is delivered unidentified (see UnidentifiedSenders).
#include "platform/notify/DistributedNotificationCenter.h"

#include <memory>

namespace tarnwick::platform {

class DBusDistributedNotificationCenter final : public DistributedNotificationCenter {
public:
    static constexpr const char* kObjectPath = "/com/ovrin/DistributedNotifications";
    static constexpr const char* kInterface = "com.ovrin.DistributedNotifications";
    static constexpr const char* kMember = "Posted";

    // Connects to the session bus ($DBUS_SESSION_BUS_ADDRESS). Without one, logs one line and
    // stays inert: posts and observers do nothing.
    explicit DBusDistributedNotificationCenter(MainQueue* queue = nullptr);
    ~DBusDistributedNotificationCenter() override;

    using DistributedNotificationCenter::post;
    void post(const DistributedNotification& notification) override;

    bool isConnected() const;

private:
    struct Bus;
    std::unique_ptr<Bus> bus_;
};

} // namespace tarnwick::platform
