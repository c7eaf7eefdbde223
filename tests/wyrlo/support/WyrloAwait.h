#pragma once
// Runs Wyrlo coroutines from a test's main thread: the work runs on a Wyrlo strand, its result
// comes back on the main queue, and the main queue turns until it has (60 s at most, so a hung
// wait fails the test instead of the whole run).
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/transport/WyrloRuntime.h"

namespace tarnwick::wyrlo::testing {

// Work started from the test; result() turns the main queue until it has ended.
template<class T>
class Pending {
public:
    explicit Pending(asio::awaitable<T> work, std::optional<WyrloStrand> strand = std::nullopt)
        : state_(std::make_shared<State>())
    {
        auto state = state_;
        if constexpr (std::is_void_v<T>) {
            handle_ = spawnToMain(std::move(work), strand, [state](std::exception_ptr e) {
                state->error = e;
                state->done = true;
            });
        } else {
            // Asio passes results as default-constructible values; not every T is one.
            auto wrapped = [](asio::awaitable<T> w) -> asio::awaitable<std::optional<T>> {
                co_return co_await std::move(w);
            }(std::move(work));
            handle_ = spawnToMain(std::move(wrapped), strand, [state](std::exception_ptr e, std::optional<T> value) {
                state->error = e;
                if (!e)
                    state->value = std::move(value);
                state->done = true;
            });
        }
    }

    void cancel() const { handle_.cancel(); }
    // Turns the main queue for at most `limit`; true when the work has ended.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) const
    {
        return platform::MainQueue::shared().runUntil([this] { return state_->done; }, limit);
    }
    bool isDone() const
    {
        platform::MainQueue::shared().drain();
        return state_->done;
    }
    // The work's value, or its failure rethrown.
    auto get() const
    {
        if (!wait())
            throw std::runtime_error("Wyrlo work did not end within 60 s");
        if (state_->error)
            std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>)
            return *state_->value;
    }
    std::exception_ptr error() const
    {
        if (!wait())
            throw std::runtime_error("Wyrlo work did not end within 60 s");
        return state_->error;
    }

private:
    struct Empty {};
    struct State {
        bool done = false;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, Empty, T>> value;
    };
    std::shared_ptr<State> state_;
    SpawnedWork handle_;
};

template<class T>
auto await(asio::awaitable<T> work)
{
    return Pending<T>(std::move(work)).get();
}

// A short text for a failure: a WyrloError's raw value, "cancelled", or "other: <what>".
inline std::string describe(std::exception_ptr error)
{
    if (!error)
        return "success";
    try {
        std::rethrow_exception(error);
    } catch (const WyrloError& e) {
        return std::string(e.rawValue());
    } catch (const std::system_error& e) {
        if (isCancellation(e))
            return "cancelled";
        return std::string("other: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

template<class T>
std::string outcomeOf(asio::awaitable<T> work)
{
    return describe(Pending<T>(std::move(work)).error());
}

} // namespace tarnwick::wyrlo::testing
