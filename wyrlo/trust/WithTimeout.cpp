/*
 * Sleeps out the deadline and then throws timedOut, so the sleeper never ends with a normal
 * completion.
 */
#include "wyrlo/trust/WithTimeout.h"

namespace tarnwick::wyrlo::detail {

asio::awaitable<void> timeoutSleeper(double seconds, std::shared_ptr<platform::Clock> clock)
{
    auto sleeping = DeadlineTimer::sleep(seconds, std::move(clock));
    co_await std::move(sleeping);
    throw WyrloError(WyrloError::Case::timedOut);
}

} // namespace tarnwick::wyrlo::detail
