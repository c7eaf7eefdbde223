#pragma once
// The in-process notification centre. Posting calls every matching observer synchronously on
// the posting thread, in the order they were added. Observers may remove themselves or others and
// add new observers from inside a callback: a post calls the observers that were registered when
// it started and are still registered when their turn comes. Every member is thread-safe.
#include "platform/notify/Notification.h"
#include "platform/notify/UserInfo.h"

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::platform {

class NotificationCenter;

// Keeps an observer registered; destroying or resetting the token removes it. Removal from
// another thread waits until a callback of this observer that is running elsewhere has
// returned, so the callback never outlives what it captured. Removal from inside the callback
// itself returns at once.
class [[nodiscard]] ObserverToken {
public:
    ObserverToken() = default;
    ~ObserverToken();
    ObserverToken(ObserverToken&& other) noexcept;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;

    // Removes the observer now; later calls do nothing.
    void reset();
    explicit operator bool() const { return entry_ != nullptr; }

private:
    friend class NotificationCenter;
    struct Entry;
    explicit ObserverToken(std::shared_ptr<Entry> entry);
    std::shared_ptr<Entry> entry_;
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    // The process's default centre.
    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Observes notifications named `name`, or every notification when `name` is nullopt.
    ObserverToken addObserver(std::optional<std::string> name, Callback callback);

    void post(const Notification& notification);
    void post(std::string name, UserInfo userInfo = {});
    void post(std::string name, std::any object, UserInfo userInfo = {});

    // Whether a notification named `name` would reach an observer now.
    bool hasObservers(const std::string& name) const;
    // Called after each addition or removal of an observer, on the thread that made it and
    // outside the centre's lock, so that what posts here can work only while someone listens.
    // One handler at a time; an empty function removes it.
    void setObserversChangedHandler(std::function<void()> handler);

private:
    friend class ObserverToken;
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::platform
