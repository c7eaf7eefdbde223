#pragma once
// Runs blocking work on a queue (a serial queue, the pool) and lets a coroutine await its result
// without blocking its own thread. The coroutine resumes on its own executor; an exception of
// the work is rethrown there. The work is posted when the result is awaited, so the queue must
// live until then (work that owns its queue's owner keeps it alive). A coroutine cancelled while
// the work still waits for its turn resumes at once with operation_aborted, and the work is then
// skipped; work already running runs to its end and is awaited.
//
//   std::string data = co_await awaitOnQueue(strand, [&] { return readItem(); });
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/dispatch/Task.h"

namespace tarnwick::platform {

namespace detail {
template<class R>
struct QueueAwaitSignature {
    using type = void(std::exception_ptr, R);
};
template<>
struct QueueAwaitSignature<void> {
    using type = void(std::exception_ptr);
};
} // namespace detail

template<class Queue, class F>
auto awaitOnQueue(Queue& queue, F work)
{
    using R = std::invoke_result_t<F&>;
    return asio::async_initiate<const asio::use_awaitable_t<>&, typename detail::QueueAwaitSignature<R>::type>(
        [queue = &queue](auto handler, F work) {
            using Handler = decltype(handler);
            // Whoever takes the handler completes it: the work when its turn comes, or the
            // caller's cancellation while the work still waits, which then never runs.
            struct Waiting {
                std::mutex mutex;
                std::optional<Handler> handler;
                std::optional<Handler> take()
                {
                    std::optional<Handler> taken;
                    std::lock_guard lock(mutex);
                    if (handler) {
                        taken.emplace(std::move(*handler));
                        handler.reset();
                    }
                    return taken;
                }
            };
            auto waiting = std::make_shared<Waiting>();
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto executor = asio::get_associated_executor(handler);
            waiting->handler.emplace(std::move(handler));
            // Completes on the caller's executor, where its cancellation slot may be cleared.
            auto complete = [executor](Handler h, auto... results) {
                asio::post(executor, [h = std::move(h), ... results = std::move(results)]() mutable {
                    asio::get_associated_cancellation_slot(h).clear();
                    std::move(h)(std::move(results)...);
                });
            };
            if (slot.is_connected())
                slot.assign([waiting, complete](asio::cancellation_type type) {
                    if (type == asio::cancellation_type::none)
                        return;
                    auto taken = waiting->take();
                    if (!taken)
                        return; // the work runs already, or has run
                    auto aborted = std::make_exception_ptr(std::system_error(asio::error::operation_aborted));
                    if constexpr (std::is_void_v<R>)
                        complete(std::move(*taken), aborted);
                    else
                        complete(std::move(*taken), aborted, R{});
                });
            queue->post(Task([waiting, complete, work = std::move(work)]() mutable {
                auto taken = waiting->take();
                if (!taken)
                    return; // cut off while it waited
                std::exception_ptr error;
                if constexpr (std::is_void_v<R>) {
                    try {
                        work();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    complete(std::move(*taken), error);
                } else {
                    R result{};
                    try {
                        result = work();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    complete(std::move(*taken), error, std::move(result));
                }
            }));
        },
        asio::use_awaitable, std::move(work));
}

} // namespace tarnwick::platform
