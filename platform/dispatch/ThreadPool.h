#pragma once
// Background threads for work that may block (running programs, reading files, network). The
// pool grows while every thread is busy, up to its limit, so work that waits on other pool work
// does not starve the pool. Work must not throw: an exception that escapes it ends the process,
// as it would on the system's queues.
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DelayedWork.h"
#include "platform/dispatch/Task.h"

#include <cstddef>
#include <memory>

namespace tarnwick::platform {

class ThreadPool {
public:
    // The process-wide pool.
    static ThreadPool& shared();

    // `maxThreads` 0 chooses a limit from the number of processors. Without a clock the pool
    // follows Clock::shared().
    explicit ThreadPool(std::size_t maxThreads = 0, std::shared_ptr<Clock> clock = nullptr);
    // Runs the work already queued, then joins the threads.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(Task task);
    // Queues work once `delay` has passed on the pool's clock.
    DelayedWork postAfter(Clock::Duration delay, Task task);
    void post(DelayedWork work);

    // Blocks until no work is queued or running (work posted meanwhile included).
    void waitIdle();

    std::size_t maxThreads() const;
    std::shared_ptr<Clock> clock() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::platform
