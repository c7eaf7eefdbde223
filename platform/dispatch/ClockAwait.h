#pragma once
// Pauses inside coroutines, measured on a platform::Clock (so tests pass them in virtual time)
// without holding a thread:
//
//   bool full = co_await pauseFor(clock, std::chrono::milliseconds(300));
//
// A cancellation emitted on the awaiting coroutine's Asio cancellation slot ends the pause early;
// the pause then answers false instead of failing, and callers decide what cancellation means.
#include "platform/dispatch/Clock.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace tarnwick::platform {

// Completes with an empty error code when `delay` has passed on `clock`, or with
// asio::error::operation_aborted when cancelled first. The handler runs on its own executor.
template<class CompletionToken>
auto asyncPause(std::shared_ptr<Clock> clock, Clock::Duration delay, CompletionToken&& token)
{
    return asio::async_initiate<CompletionToken, void(std::error_code)>(
        [](auto handler, std::shared_ptr<Clock> clock, Clock::Duration delay) {
            using Handler = decltype(handler);
            struct State {
                std::mutex mutex;
                std::optional<Handler> handler;
                DelayedWork work;
            };
            auto state = std::make_shared<State>();
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto executor = asio::get_associated_executor(handler);
            state->handler.emplace(std::move(handler));
            // Whichever comes first, the deadline or the cancellation, completes; the other finds
            // the handler gone.
            auto complete = [state, executor](std::error_code ec) {
                std::optional<Handler> h;
                {
                    std::lock_guard lock(state->mutex);
                    if (!state->handler)
                        return;
                    h.emplace(std::move(*state->handler));
                    state->handler.reset();
                }
                asio::post(executor, [h = std::move(*h), ec]() mutable { std::move(h)(ec); });
            };
            if (slot.is_connected()) {
                slot.assign([state, complete](asio::cancellation_type) {
                    DelayedWork work;
                    {
                        std::lock_guard lock(state->mutex);
                        work = state->work;
                    }
                    work.cancel();
                    complete(asio::error::operation_aborted);
                });
            }
            DelayedWork work = clock->scheduleAfter(delay, [complete] { complete({}); });
            std::lock_guard lock(state->mutex);
            state->work = work;
        },
        token, std::move(clock), delay);
}

// The coroutine form: true when the whole pause passed, false when it was cut short by a
// cancellation. Never throws for a cancellation.
inline asio::awaitable<bool> pauseFor(std::shared_ptr<Clock> clock, Clock::Duration delay)
{
    std::error_code ec;
    co_await asyncPause(std::move(clock), delay, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

} // namespace tarnwick::platform
