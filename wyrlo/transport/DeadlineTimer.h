#pragma once
// The library's only way to wait for a span of time: a one-shot wait on platform::Clock that ends
// when its deadline passes or, at once, when the waiting coroutine is cancelled.
#include <memory>

#include <asio/awaitable.hpp>

#include "platform/dispatch/Clock.h"

namespace tarnwick::wyrlo {

class DeadlineTimer {
public:
    // Seconds accepted by sleep and withTimeout: finite, above 0, at most one day.
    static bool acceptsSeconds(double seconds);
    // invalidMessage for seconds out of range (before any timer exists); cancellationError() when
    // the caller is cancelled before the time has passed, also when it already was at the call.
    // The clock is Clock::shared() unless given.
    static asio::awaitable<void> sleep(double seconds, std::shared_ptr<platform::Clock> clock = nullptr);
    static platform::Clock::Duration duration(double seconds);
};

} // namespace tarnwick::wyrlo
