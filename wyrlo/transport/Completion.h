#pragma once
// A one-shot result that one coroutine awaits and any thread delivers: the building block of every
// Wyrlo wait that is not an Asio I/O operation (timers, send completions, stream reads). The wait
// observes its cancellation slot: a cancelled wait ends at once with cancellationError(), and a
// later complete() then finds nobody waiting.
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "wyrlo/transport/WyrloRuntime.h"

namespace tarnwick::wyrlo {

template<class T = std::monostate>
class Completion : public std::enable_shared_from_this<Completion<T>> {
public:
    static std::shared_ptr<Completion> make() { return std::shared_ptr<Completion>(new Completion()); }

    // The first call decides; later calls do nothing. Returns whether this call decided.
    bool complete(std::exception_ptr error, T value = T{})
    {
        std::unique_ptr<Waiter> waiter;
        {
            std::lock_guard lock(mutex_);
            if (result_)
                return false;
            result_.emplace(error, std::move(value));
            waiter = std::move(waiter_);
        }
        if (waiter)
            waiter->resume(result_->first, result_->second);
        return true;
    }
    bool succeed(T value = T{}) { return complete(nullptr, std::move(value)); }
    bool fail(std::exception_ptr error) { return complete(error); }

    bool isCompleted() const
    {
        std::lock_guard lock(mutex_);
        return result_.has_value();
    }

    // Waits for the result (one waiter at a time); rethrows a delivered failure.
    // Not a coroutine itself: the initiation (holding the completion) lives in Asio's frame.
    asio::awaitable<T> wait()
    {
        return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, T)>(
            Initiation{this->shared_from_this()}, asio::use_awaitable);
    }

private:
    Completion() = default;

    struct Initiation {
        std::shared_ptr<Completion> self;
        template<class Handler>
        void operator()(Handler handler) const
        {
            self->arm(std::move(handler));
        }
    };

    struct Waiter {
        virtual ~Waiter() = default;
        virtual void resume(std::exception_ptr error, T value) = 0;
    };
    template<class Handler>
    struct HandlerWaiter final : Waiter {
        explicit HandlerWaiter(Handler h) : handler(std::move(h)) {}
        void resume(std::exception_ptr error, T value) override
        {
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor, [h = std::move(handler), error, value = std::move(value)]() mutable {
                std::move(h)(error, std::move(value));
            });
        }
        Handler handler;
    };

    template<class Handler>
    void arm(Handler handler)
    {
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::unique_lock lock(mutex_);
        if (result_) {
            auto result = *result_;
            lock.unlock();
            HandlerWaiter<Handler>(std::move(handler)).resume(result.first, std::move(result.second));
            return;
        }
        ++generation_;
        auto generation = generation_;
        if (slot.is_connected()) {
            std::weak_ptr<Completion> weak = this->shared_from_this();
            slot.assign([weak, generation](asio::cancellation_type) {
                if (auto self = weak.lock())
                    self->abandon(generation);
            });
        }
        waiter_ = std::make_unique<HandlerWaiter<Handler>>(std::move(handler));
    }

    // The waiter of `generation` was cancelled: wake it, leaving the result open.
    void abandon(unsigned generation)
    {
        std::unique_ptr<Waiter> waiter;
        {
            std::lock_guard lock(mutex_);
            if (generation != generation_ || !waiter_)
                return;
            waiter = std::move(waiter_);
        }
        waiter->resume(std::make_exception_ptr(cancellationError()), T{});
    }

    mutable std::mutex mutex_;
    std::optional<std::pair<std::exception_ptr, T>> result_;
    std::unique_ptr<Waiter> waiter_;
    unsigned generation_ = 0;
};

} // namespace tarnwick::wyrlo
