#include "platform/foundation/NoDestructor.h"
#include "platform/notify/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::platform {

struct NotificationCenter::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<ObserverToken::Entry>> entries;
    std::function<void()> observersChanged;

    // Runs the handler with the lock released.
    void noteObserversChanged()
    {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex);
            handler = observersChanged;
        }
        if (handler)
            handler();
    }
};

struct ObserverToken::Entry {
    std::optional<std::string> name;
    NotificationCenter::Callback callback;
    std::weak_ptr<NotificationCenter::State> center;

    std::mutex mutex;
    std::condition_variable callbackReturned;
    bool removed = false;
    // Threads inside the callback right now (a thread appears once per nested post).
    std::vector<std::thread::id> callers;

    bool matches(const std::string& posted) const { return !name || *name == posted; }

    // Calls the callback unless the observer is gone; keeps removal waiting meanwhile.
    void deliver(const Notification& notification)
    {
        auto self = std::this_thread::get_id();
        {
            std::lock_guard lock(mutex);
            if (removed)
                return;
            callers.push_back(self);
        }
        struct Leave {
            Entry& entry;
            std::thread::id self;
            ~Leave()
            {
                std::lock_guard lock(entry.mutex);
                entry.callers.erase(std::find(entry.callers.begin(), entry.callers.end(), self));
                entry.callbackReturned.notify_all();
            }
        } leave{*this, self};
        callback(notification);
    }

    void remove()
    {
        auto self = std::this_thread::get_id();
        NotificationCenter::Callback released;
        {
            std::unique_lock lock(mutex);
            removed = true;
            // Wait for calls on other threads; a call on this thread is the caller itself.
            callbackReturned.wait(lock, [&] {
                return std::all_of(callers.begin(), callers.end(), [&](auto id) { return id == self; });
            });
            // Release what the callback captured now, unless it is still running on this thread.
            if (callers.empty())
                released = std::move(callback);
        }
        if (auto state = center.lock()) {
            {
                std::lock_guard lock(state->mutex);
                std::erase_if(state->entries, [this](const auto& entry) { return entry.get() == this; });
            }
            state->noteObserversChanged();
        }
    }
};

ObserverToken::ObserverToken(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}

ObserverToken::~ObserverToken()
{
    reset();
}

ObserverToken::ObserverToken(ObserverToken&& other) noexcept : entry_(std::move(other.entry_)) {}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept
{
    if (this != &other) {
        reset();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void ObserverToken::reset()
{
    if (auto entry = std::move(entry_))
        entry->remove();
}

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Never destroyed: observers held by other process-wide objects may be removed at exit.
    static platform::NoDestructor<NotificationCenter> center;
    return *center;
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() = default;

ObserverToken NotificationCenter::addObserver(std::optional<std::string> name, Callback callback)
{
    auto entry = std::make_shared<ObserverToken::Entry>();
    entry->name = std::move(name);
    entry->callback = std::move(callback);
    entry->center = state_;
    {
        std::lock_guard lock(state_->mutex);
        state_->entries.push_back(entry);
    }
    state_->noteObserversChanged();
    return ObserverToken(std::move(entry));
}

void NotificationCenter::post(const Notification& notification)
{
    std::vector<std::shared_ptr<ObserverToken::Entry>> observers;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& entry : state_->entries) {
            if (entry->matches(notification.name))
                observers.push_back(entry);
        }
    }
    for (const auto& observer : observers)
        observer->deliver(notification);
}

bool NotificationCenter::hasObservers(const std::string& name) const
{
    std::lock_guard lock(state_->mutex);
    return std::any_of(state_->entries.begin(), state_->entries.end(),
                       [&](const auto& entry) { return entry->matches(name); });
}

void NotificationCenter::setObserversChangedHandler(std::function<void()> handler)
{
    std::lock_guard lock(state_->mutex);
    state_->observersChanged = std::move(handler);
}

void NotificationCenter::post(std::string name, UserInfo userInfo)
{
    post(Notification{std::move(name), {}, std::move(userInfo)});
}

void NotificationCenter::post(std::string name, std::any object, UserInfo userInfo)
{
    post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

} // namespace tarnwick::platform
