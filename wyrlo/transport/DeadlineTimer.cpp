/*
 * Lets a coroutine wait on the clock by having a scheduled callback complete a Completion that
 * sleep() awaits.
 */
#include "wyrlo/transport/DeadlineTimer.h"

#include <chrono>
#include <cmath>

#include "wyrlo/transport/Completion.h"
#include "wyrlo/transport/WyrloError.h"

namespace tarnwick::wyrlo {

bool DeadlineTimer::acceptsSeconds(double seconds)
{
    return std::isfinite(seconds) && seconds > 0 && seconds <= 86400.0;
}

platform::Clock::Duration DeadlineTimer::duration(double seconds)
{
    return std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds));
}

asio::awaitable<void> DeadlineTimer::sleep(double seconds, std::shared_ptr<platform::Clock> clock)
{
    if (!acceptsSeconds(seconds))
        throw WyrloError(WyrloError::Case::invalidMessage);
    // Comes before scheduling, so a caller that is already cancelled creates no timer.
    co_await throwIfCancelled();
    if (!clock)
        clock = platform::Clock::shared();
    auto fired = Completion<>::make();
    // The timer holds the completion weakly: a timer that fires after the wait ended wakes nobody.
    std::weak_ptr<Completion<>> weak = fired;
    auto work = clock->scheduleAfter(duration(seconds), [weak] {
        if (auto c = weak.lock())
            c->succeed();
    });
    try {
        co_await fired->wait();
    } catch (...) {
        // A cancelled wait leaves its work scheduled. The weak pointer makes a late firing
        // harmless, but without this the clock would keep the entry until its time came.
        work.cancel();
        throw;
    }
}

} // namespace tarnwick::wyrlo
