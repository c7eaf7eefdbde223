#include "platform/notify/DistributedNotificationCenter.h"

#include "platform/dispatch/MainQueue.h"

namespace tarnwick::platform {

DistributedNotificationCenter::DistributedNotificationCenter(MainQueue* queue)
    : queue_(queue), observers_(std::make_shared<NotificationCenter>())
{
}

DistributedNotificationCenter::~DistributedNotificationCenter() = default;

ObserverToken DistributedNotificationCenter::addObserver(std::string name, Callback callback,
                                                       UnidentifiedSenders unidentified)
{
    return observers_->addObserver(std::move(name), [callback = std::move(callback), unidentified](const Notification& n) {
        const auto* received = std::any_cast<DistributedNotification>(&n.object);
        if (!received || (!received->senderIdentified && unidentified == UnidentifiedSenders::ignored))
            return;
        callback(*received);
    });
}

void DistributedNotificationCenter::deliver(DistributedNotification notification)
{
    MainQueue& queue = queue_ ? *queue_ : MainQueue::shared();
    // The observers outlive a centre that is gone before the queue runs; its posts just find none.
    queue.post([observers = observers_, notification = std::move(notification)]() mutable {
        std::string name = notification.name;
        observers->post(Notification{std::move(name), std::move(notification), {}});
    });
}

void LocalDistributedNotificationCenter::post(const DistributedNotification& notification)
{
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(notification);
    }
    deliver(notification);
}

std::vector<DistributedNotification> LocalDistributedNotificationCenter::posted() const
{
    std::lock_guard lock(mutex_);
    return posted_;
}

void LocalDistributedNotificationCenter::clearPosted()
{
    std::lock_guard lock(mutex_);
    posted_.clear();
}

} // namespace tarnwick::platform
