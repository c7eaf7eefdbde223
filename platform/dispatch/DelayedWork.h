#pragma once
// A unit of work that may be cancelled before it starts, like a DispatchWorkItem. Copies share
// one item: any copy can cancel it. Destroying a handle does not cancel the work.
#include "platform/dispatch/Task.h"

#include <memory>

namespace tarnwick::platform {

class DelayedWork {
public:
    // An empty handle: cancel() does nothing, isCancelled() is false.
    DelayedWork() = default;
    explicit DelayedWork(Task task);

    // Once cancel() has returned the work never starts; the task (and what it captured) is
    // released at once. Work that is already running finishes.
    void cancel();
    bool isCancelled() const;
    // True once the work has run to its end.
    bool isFinished() const;

    // Runs the work unless it was cancelled or has already run. Queues call this when the item
    // comes due; running it twice runs it once.
    void perform();

    // A task that performs this item, for queueing it.
    Task asTask() const
    {
        return [work = *this]() mutable { work.perform(); };
    }

    explicit operator bool() const { return state_ != nullptr; }

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::platform
