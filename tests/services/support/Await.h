#pragma once
// Runs an awaitable of the services client to its end on the shared pool and gives its result
// (or rethrows its failure) to the calling test. On the main thread the main queue turns
// meanwhile, as the session's updates run there.
#include <chrono>
#include <exception>
#include <future>
#include <optional>

#include <asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include "platform/dispatch/Executors.h"
#include "platform/dispatch/MainQueue.h"

namespace tarnwick::testing {

namespace detail {
template<class Future>
void wait(Future& future)
{
    if (platform::MainQueue::isMainThread()) {
        platform::MainQueue::shared().runUntil(
            [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(120));
    }
}
} // namespace detail

template<class T>
T await(asio::awaitable<T> work)
{
    std::promise<T> promise;
    auto future = promise.get_future();
    asio::co_spawn(platform::poolExecutor(), std::move(work), [&promise](std::exception_ptr e, T value) {
        if (e)
            promise.set_exception(e);
        else
            promise.set_value(std::move(value));
    });
    detail::wait(future);
    return future.get();
}

inline void await(asio::awaitable<void> work)
{
    std::promise<void> promise;
    auto future = promise.get_future();
    asio::co_spawn(platform::poolExecutor(), std::move(work), [&promise](std::exception_ptr e) {
        if (e)
            promise.set_exception(e);
        else
            promise.set_value();
    });
    detail::wait(future);
    future.get();
}

// The error an awaitable fails with, as E; fails the test when it succeeds or fails otherwise.
template<class E, class T>
std::optional<E> failureOf(asio::awaitable<T> work)
{
    try {
        await(std::move(work));
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "failed otherwise: " << e.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "succeeded";
    return std::nullopt;
}

} // namespace tarnwick::testing
