#pragma once
// A clock that moves only when told to, for deterministic tests: a 4-second cooldown passes with
// one advance(4s) call and no real waiting.
#include "platform/dispatch/Clock.h"

#include <cstddef>
#include <memory>

namespace tarnwick::platform {

class VirtualClock final : public Clock {
public:
    // Steady time starts at an arbitrary fixed point; wall time starts at `wallStart`
    // (2024-01-01T00:00:00Z unless given) and moves with it.
    VirtualClock();
    explicit VirtualClock(WallTime wallStart);
    ~VirtualClock() override;
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    // Moves time forward by `duration`. Every timer that comes due runs on the calling thread,
    // earliest deadline first (equal deadlines in the order they were scheduled), with now()
    // equal to its deadline while it runs; timers scheduled by those timers run too when they
    // fall inside the step. Threads sleeping or waiting on this clock wake as their deadlines
    // pass.
    void advance(Duration duration);
    void advanceTo(TimePoint time);

    // Number of scheduled timers that have neither run nor been cancelled.
    std::size_t pendingTimers() const;

    TimePoint now() const override;
    WallTime wallNow() const override;
    void sleepUntil(TimePoint deadline) override;
    DelayedWork schedule(TimePoint deadline, Task task) override;
    std::cv_status waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             TimePoint deadline) override;
    using Clock::waitUntil;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tarnwick::platform
