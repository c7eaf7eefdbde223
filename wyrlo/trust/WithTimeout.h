#pragma once
// withTimeout: one operation against one deadline. The operation and a sleeper run as two
// children of one parallel group on the caller's executor; the first to finish decides, the other
// is cancelled, and withTimeout returns only after that one has ended too, so an operation that
// ignores cancellation delays the result but never outlives the call.
#include <array>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/dispatch/Clock.h"
#include "wyrlo/transport/DeadlineTimer.h"
#include "wyrlo/transport/WyrloError.h"

namespace tarnwick::wyrlo {

namespace detail {
asio::awaitable<void> timeoutSleeper(double seconds, std::shared_ptr<platform::Clock> clock);
}

// invalidMessage, without running the operation, unless DeadlineTimer accepts the seconds;
// timedOut when the deadline passes first; otherwise the operation's value or error. A cancelled
// caller gets cancellationError() unless the operation's own outcome came first.
template<class T>
asio::awaitable<T> withTimeout(double seconds, asio::awaitable<T> operation,
                               std::shared_ptr<platform::Clock> clock = nullptr)
{
    if (!DeadlineTimer::acceptsSeconds(seconds))
        throw WyrloError(WyrloError::Case::invalidMessage);
    auto executor = co_await asio::this_coro::executor;
    auto sleeper = detail::timeoutSleeper(seconds, std::move(clock));
    auto group = asio::experimental::make_parallel_group(
        asio::co_spawn(executor, std::move(operation), asio::experimental::deferred),
        asio::co_spawn(executor, std::move(sleeper), asio::experimental::deferred));
    if constexpr (std::is_void_v<T>) {
        auto outcome = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        const std::array<std::size_t, 2> order = std::get<0>(outcome);
        std::exception_ptr first = order[0] == 0 ? std::get<1>(outcome) : std::get<2>(outcome);
        if (first)
            std::rethrow_exception(first);
        co_return;
    } else {
        auto outcome = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        const std::array<std::size_t, 2> order = std::get<0>(outcome);
        if (order[0] == 0) {
            if (std::get<1>(outcome))
                std::rethrow_exception(std::get<1>(outcome));
            co_return std::move(std::get<2>(outcome));
        }
        std::rethrow_exception(std::get<3>(outcome));
    }
}

} // namespace tarnwick::wyrlo
