#include "platform/dispatch/VirtualClock.h"

#include <map>
#include <utility>

namespace tarnwick::platform {

namespace {
// 2024-01-01T00:00:00Z.
constexpr std::chrono::seconds kDefaultWallStart{1704067200};
// Far enough from the epoch that "now minus a long cooldown" stays a valid time.
constexpr std::chrono::hours kSteadyStart{24 * 365};
// How often a thread waiting on someone else's condition variable looks at virtual time.
constexpr std::chrono::milliseconds kWaitPoll{1};
} // namespace

struct VirtualClock::State {
    mutable std::mutex mutex;
    std::condition_variable timeMoved;
    // Serialises advances; recursive so a timer may advance the clock itself.
    std::recursive_mutex advancing;
    TimePoint steadyStart{kSteadyStart};
    TimePoint now{kSteadyStart};
    WallTime wallStart;
    std::uint64_t nextSequence = 0;
    std::map<std::pair<TimePoint, std::uint64_t>, DelayedWork> timers;
};

VirtualClock::VirtualClock() : VirtualClock(WallTime(kDefaultWallStart)) {}

VirtualClock::VirtualClock(WallTime wallStart) : state_(std::make_unique<State>())
{
    state_->wallStart = wallStart;
}

VirtualClock::~VirtualClock() = default;

void VirtualClock::advance(Duration duration)
{
    advanceTo(now() + duration);
}

void VirtualClock::advanceTo(TimePoint time)
{
    std::lock_guard advancing(state_->advancing);
    for (;;) {
        DelayedWork due;
        {
            std::lock_guard lock(state_->mutex);
            while (!state_->timers.empty() && state_->timers.begin()->second.isCancelled())
                state_->timers.erase(state_->timers.begin());
            if (state_->timers.empty() || state_->timers.begin()->first.first > time) {
                if (time > state_->now)
                    state_->now = time;
                state_->timeMoved.notify_all();
                return;
            }
            auto first = state_->timers.begin();
            if (first->first.first > state_->now)
                state_->now = first->first.first;
            due = std::move(first->second);
            state_->timers.erase(first);
            state_->timeMoved.notify_all();
        }
        due.perform();
    }
}

std::size_t VirtualClock::pendingTimers() const
{
    std::lock_guard lock(state_->mutex);
    std::size_t count = 0;
    for (const auto& [key, work] : state_->timers) {
        if (!work.isCancelled())
            ++count;
    }
    return count;
}

Clock::TimePoint VirtualClock::now() const
{
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

Clock::WallTime VirtualClock::wallNow() const
{
    std::lock_guard lock(state_->mutex);
    return state_->wallStart
        + std::chrono::duration_cast<WallTime::duration>(state_->now - state_->steadyStart);
}

void VirtualClock::sleepUntil(TimePoint deadline)
{
    std::unique_lock lock(state_->mutex);
    state_->timeMoved.wait(lock, [&] { return state_->now >= deadline; });
}

DelayedWork VirtualClock::schedule(TimePoint deadline, Task task)
{
    DelayedWork work(std::move(task));
    std::lock_guard lock(state_->mutex);
    state_->timers.emplace(std::pair(deadline, state_->nextSequence++), work);
    return work;
}

std::cv_status VirtualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                       TimePoint deadline)
{
    // The caller's condition variable is notified by its own owner, never by this clock, so
    // poll virtual time while waiting on it.
    if (now() >= deadline)
        return std::cv_status::timeout;
    cv.wait_for(lock, kWaitPoll);
    return now() >= deadline ? std::cv_status::timeout : std::cv_status::no_timeout;
}

} // namespace tarnwick::platform
