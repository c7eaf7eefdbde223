#include "platform/dispatch/Clock.h"
#include "platform/foundation/NoDestructor.h"

#include <queue>
#include <thread>
#include <vector>

namespace tarnwick::platform {

namespace {

struct SharedClock {
    std::mutex mutex;
    std::shared_ptr<Clock> clock;
};

SharedClock& sharedClock()
{
    // Never destroyed: timers and queues may still use it while the process exits.
    static platform::NoDestructor<SharedClock> shared;
    return *shared;
}

} // namespace

std::shared_ptr<Clock> Clock::system()
{
    static platform::NoDestructor<std::shared_ptr<Clock>> clock(std::make_shared<SystemClock>());
    return *clock;
}

std::shared_ptr<Clock> Clock::shared()
{
    auto& shared = sharedClock();
    std::lock_guard lock(shared.mutex);
    if (!shared.clock)
        shared.clock = system();
    return shared.clock;
}

void Clock::setShared(std::shared_ptr<Clock> clock)
{
    auto& shared = sharedClock();
    std::lock_guard lock(shared.mutex);
    shared.clock = clock ? std::move(clock) : system();
}

// One thread that sleeps until the earliest deadline. Cancelled timers stay queued until their
// deadline and are skipped then; cancelling has already released what they captured.
struct SystemClock::Timers {
    struct Timer {
        TimePoint deadline;
        std::uint64_t sequence;
        DelayedWork work;
        bool operator>(const Timer& other) const
        {
            return deadline != other.deadline ? deadline > other.deadline : sequence > other.sequence;
        }
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> queue;
    std::uint64_t nextSequence = 0;
    bool stopping = false;
    std::thread thread;

    void loop()
    {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (queue.empty()) {
                changed.wait(lock);
                continue;
            }
            auto deadline = queue.top().deadline;
            if (std::chrono::steady_clock::now() < deadline) {
                changed.wait_until(lock, deadline);
                continue;
            }
            DelayedWork work = queue.top().work;
            queue.pop();
            lock.unlock();
            work.perform();
            lock.lock();
        }
    }
};

SystemClock::SystemClock() : timers_(std::make_unique<Timers>()) {}

SystemClock::~SystemClock()
{
    {
        std::lock_guard lock(timers_->mutex);
        timers_->stopping = true;
    }
    timers_->changed.notify_all();
    if (timers_->thread.joinable())
        timers_->thread.join();
}

Clock::TimePoint SystemClock::now() const
{
    return std::chrono::steady_clock::now();
}

Clock::WallTime SystemClock::wallNow() const
{
    return std::chrono::system_clock::now();
}

void SystemClock::sleepUntil(TimePoint deadline)
{
    std::this_thread::sleep_until(deadline);
}

DelayedWork SystemClock::schedule(TimePoint deadline, Task task)
{
    DelayedWork work(std::move(task));
    {
        std::lock_guard lock(timers_->mutex);
        if (!timers_->thread.joinable())
            timers_->thread = std::thread([timers = timers_.get()] { timers->loop(); });
        timers_->queue.push({deadline, timers_->nextSequence++, work});
    }
    timers_->changed.notify_all();
    return work;
}

std::cv_status SystemClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                      TimePoint deadline)
{
    return cv.wait_until(lock, deadline);
}

} // namespace tarnwick::platform
