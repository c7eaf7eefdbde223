#pragma once
// Time as components see it. Durations (cooldowns, time limits, timers) use the steady clock;
// dates that are shown or stored use the wall clock. Components take a Clock so tests run
// seconds-long waits in virtual time (see VirtualClock).
#include "platform/dispatch/DelayedWork.h"
#include "platform/dispatch/Task.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tarnwick::platform {

// A duration given in seconds, as the steady clock counts it.
inline std::chrono::steady_clock::duration durationOfSeconds(double seconds)
{
    return std::chrono::round<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    // Steady time, for measuring durations.
    virtual TimePoint now() const = 0;
    // Wall-clock time, for dates.
    virtual WallTime wallNow() const = 0;

    // Blocks the calling thread until the time has come on this clock.
    virtual void sleepUntil(TimePoint deadline) = 0;
    void sleepFor(Duration duration) { sleepUntil(now() + duration); }

    // Runs `task` once `deadline` has come. The task runs on the clock's timer thread (or inside
    // VirtualClock::advance), so it must be short: hand real work to a queue. Cancelling the
    // returned handle before the deadline keeps the task from running.
    virtual DelayedWork schedule(TimePoint deadline, Task task) = 0;
    DelayedWork scheduleAfter(Duration delay, Task task) { return schedule(now() + delay, std::move(task)); }

    // Waits on `cv` (with `lock` held on entry and on return) until it is notified or `deadline`
    // has come on this clock. Returns std::cv_status::timeout once the deadline has passed;
    // wakes may be spurious, so callers re-check their condition.
    virtual std::cv_status waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                     TimePoint deadline) = 0;

    // Waits until `pred` holds or the deadline has come; returns the final value of `pred`.
    template<class Predicate>
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                   Predicate pred)
    {
        while (!pred()) {
            if (waitUntil(lock, cv, deadline) == std::cv_status::timeout)
                return pred();
        }
        return true;
    }

    // The real clocks of the machine.
    static std::shared_ptr<Clock> system();
    // The clock used by components that are not handed one: the system clock unless a test
    // replaced it. Passing nullptr restores the system clock.
    static std::shared_ptr<Clock> shared();
    static void setShared(std::shared_ptr<Clock> clock);
};

// The machine's steady and system clocks, with one timer thread started on first use.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    TimePoint now() const override;
    WallTime wallNow() const override;
    void sleepUntil(TimePoint deadline) override;
    DelayedWork schedule(TimePoint deadline, Task task) override;
    std::cv_status waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             TimePoint deadline) override;
    using Clock::waitUntil;

private:
    struct Timers;
    std::unique_ptr<Timers> timers_;
};

// A wall-clock time as seconds since 1970, the form dates take in messages.
inline double secondsSince1970(Clock::WallTime time)
{
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

} // namespace tarnwick::platform
