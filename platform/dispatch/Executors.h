#pragma once
// Asio executors over our queues, so coroutines (asio::awaitable) can run on the main queue,
// a serial queue (an actor's strand) or the shared pool:
//
//   asio::co_spawn(serialExecutor(queue), refresh(), asio::detached);  // runs on the strand
//   // inside the coroutine, continue on the main thread:
//   co_await asio::post(asio::bind_executor(mainQueueExecutor(), asio::use_awaitable));
//
// Work handed to these executors never runs inline: it is posted to the queue.
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/Task.h"
#include "platform/dispatch/ThreadPool.h"

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>

#include <utility>

namespace tarnwick::platform {

// The execution context every queue executor reports; it owns no threads.
asio::execution_context& queueExecutionContext();

template<class Queue>
class QueueExecutor {
public:
    explicit QueueExecutor(Queue& queue) noexcept : queue_(&queue) {}

    Queue& queue() const noexcept { return *queue_; }

    template<class F>
    void execute(F&& f) const
    {
        queue_->post(Task(std::forward<F>(f)));
    }

    asio::execution_context& query(asio::execution::context_t) const noexcept { return queueExecutionContext(); }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept
    {
        return asio::execution::blocking.never;
    }
    QueueExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    friend bool operator==(const QueueExecutor& a, const QueueExecutor& b) noexcept { return a.queue_ == b.queue_; }
    friend bool operator!=(const QueueExecutor& a, const QueueExecutor& b) noexcept { return a.queue_ != b.queue_; }

private:
    Queue* queue_;
};

using MainQueueExecutor = QueueExecutor<MainQueue>;
using SerialQueueExecutor = QueueExecutor<SerialQueue>;
using ThreadPoolExecutor = QueueExecutor<ThreadPool>;

inline MainQueueExecutor mainQueueExecutor(MainQueue& queue = MainQueue::shared())
{
    return MainQueueExecutor(queue);
}
inline SerialQueueExecutor serialExecutor(SerialQueue& queue)
{
    return SerialQueueExecutor(queue);
}
inline ThreadPoolExecutor poolExecutor(ThreadPool& pool = ThreadPool::shared())
{
    return ThreadPoolExecutor(pool);
}

} // namespace tarnwick::platform
