#pragma once
// A serial queue (strand) on a thread pool: its work runs one item at a time, first in, first
// out, so state touched only from the queue needs no lock. Work already posted keeps the queue
// alive after the handle is destroyed.
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DelayedWork.h"
#include "platform/dispatch/Task.h"
#include "platform/dispatch/ThreadPool.h"

#include <memory>
#include <string>
#include <type_traits>

namespace tarnwick::platform {

class SerialQueue {
public:
    explicit SerialQueue(std::string label, ThreadPool& pool = ThreadPool::shared());
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(Task task);
    // Queues work once `delay` has passed on the pool's clock.
    DelayedWork postAfter(Clock::Duration delay, Task task);
    void post(DelayedWork work);

    // Runs `fn` on the queue, after the work posted before it, and returns its result
    // (exceptions are passed on). Called from work running on this queue it runs inline instead
    // of waiting for itself.
    template<class F>
    std::invoke_result_t<F&> runSync(F&& fn)
    {
        if (isCurrent())
            return fn();
        return postAndWait([this](Task task) { post(std::move(task)); }, fn);
    }

    // True while the calling thread runs work of this queue.
    bool isCurrent() const;
    const std::string& label() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::platform
