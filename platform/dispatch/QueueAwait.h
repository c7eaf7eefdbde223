#pragma once
// Runs blocking work on a queue (a serial queue, the pool) and lets a coroutine await its result
// without blocking its own thread. The coroutine resumes on its own executor; an exception of
// the work is rethrown there. The work is posted when the result is awaited, so the queue must
// live until then (work that owns its queue's owner keeps it alive).
//
//   std::string data = co_await awaitOnQueue(strand, [&] { return readItem(); });
#include <exception>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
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
            queue->post(Task([handler = std::move(handler), work = std::move(work)]() mutable {
                auto executor = asio::get_associated_executor(handler);
                if constexpr (std::is_void_v<R>) {
                    std::exception_ptr error;
                    try {
                        work();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    asio::post(executor, [handler = std::move(handler), error]() mutable { handler(error); });
                } else {
                    std::exception_ptr error;
                    R result{};
                    try {
                        result = work();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    asio::post(executor, [handler = std::move(handler), error, result = std::move(result)]() mutable {
                        handler(error, std::move(result));
                    });
                }
            }));
        },
        asio::use_awaitable, std::move(work));
}

} // namespace tarnwick::platform
