#pragma once
// Runs an awaitable of the services client to its end on the shared pool and gives its result
// (or rethrows its failure) to the calling test.
#include <exception>
#include <future>

#include <asio/co_spawn.hpp>

#include "platform/dispatch/Executors.h"

namespace tarnwick::testing {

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
    future.get();
}

} // namespace tarnwick::testing
