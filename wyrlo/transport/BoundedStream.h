#pragma once
// A stream with one reader that keeps at most `capacity` unread elements: an offer is enqueued,
// dropped (full, the newest is refused) or terminated (the stream has ended). Safe from any
// thread; next() observes its cancellation slot.
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>

#include "wyrlo/transport/Completion.h"

namespace tarnwick::wyrlo {

enum class OfferResult { enqueued, dropped, terminated };

template<class T>
class BoundedStream {
public:
    explicit BoundedStream(std::size_t capacity) : capacity_(capacity) {}

    OfferResult offer(T value)
    {
        std::shared_ptr<Completion<>> wake;
        {
            std::lock_guard lock(mutex_);
            if (finished_)
                return OfferResult::terminated;
            if (items_.size() >= capacity_)
                return OfferResult::dropped;
            items_.push_back(std::move(value));
            wake = std::exchange(reader_, nullptr);
        }
        if (wake)
            wake->succeed();
        return OfferResult::enqueued;
    }

    // Ends the stream: the reader gets what is queued, then nullopt (or `error`, if given).
    void finish(std::exception_ptr error = nullptr)
    {
        std::shared_ptr<Completion<>> wake;
        {
            std::lock_guard lock(mutex_);
            if (finished_)
                return;
            finished_ = true;
            error_ = error;
            wake = std::exchange(reader_, nullptr);
        }
        if (wake)
            wake->succeed();
    }

    bool isFinished() const
    {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

    // The next element; nullopt once the stream has ended and is drained.
    asio::awaitable<std::optional<T>> next()
    {
        for (;;) {
            std::shared_ptr<Completion<>> wait;
            {
                std::lock_guard lock(mutex_);
                if (!items_.empty()) {
                    T value = std::move(items_.front());
                    items_.pop_front();
                    co_return std::optional<T>(std::move(value));
                }
                if (finished_) {
                    if (error_)
                        std::rethrow_exception(error_);
                    co_return std::nullopt;
                }
                reader_ = Completion<>::make();
                wait = reader_;
            }
            co_await wait->wait();
        }
    }

private:
    mutable std::mutex mutex_;
    std::size_t capacity_;
    std::deque<T> items_;
    bool finished_ = false;
    std::exception_ptr error_;
    std::shared_ptr<Completion<>> reader_;
};

} // namespace tarnwick::wyrlo
