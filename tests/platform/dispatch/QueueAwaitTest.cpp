// Awaiting work on a queue: the result comes back to the awaiting coroutine, and a coroutine cut
// off while the work still waits for its turn resumes at once, the work then skipped; work that
// has begun is awaited to its end.
#include "platform/dispatch/QueueAwait.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>

using namespace std::chrono_literals;
using namespace tarnwick::platform;

namespace {

// The outcome of one awaitOnQueue, run as a coroutine on `io` that `signal` may cancel.
struct Awaiting {
    std::optional<std::string> outcome; // the value, or "aborted" / "failed"
};

template<class Queue, class Work>
void start(asio::io_context& io, asio::cancellation_signal& signal, Queue& queue, Work work, Awaiting& awaiting)
{
    auto body = [](Queue& q, Work w) -> asio::awaitable<std::string> { co_return co_await awaitOnQueue(q, std::move(w)); };
    asio::co_spawn(io, body(queue, std::move(work)),
                   asio::bind_cancellation_slot(signal.slot(), [&awaiting](std::exception_ptr error, std::string value) {
                       if (!error) {
                           awaiting.outcome = value;
                           return;
                       }
                       try {
                           std::rethrow_exception(error);
                       } catch (const std::system_error& e) {
                           awaiting.outcome = e.code() == asio::error::operation_aborted ? "aborted" : "failed";
                       } catch (...) {
                           awaiting.outcome = "failed";
                       }
                   }));
}

TEST(QueueAwait, TheWorksResultReachesTheCoroutine)
{
    asio::io_context io;
    asio::cancellation_signal signal;
    MainQueue queue;
    Awaiting awaiting;
    start(io, signal, queue, [] { return std::string("done"); }, awaiting);
    io.poll(); // the coroutine starts and waits: its work guard keeps run() from returning
    io.restart();
    EXPECT_FALSE(awaiting.outcome) << "resumed before the work ran";
    ASSERT_TRUE(queue.runUntil([&] {
        io.poll();
        return awaiting.outcome.has_value();
    }, 10s));
    EXPECT_EQ(*awaiting.outcome, "done");
}

TEST(QueueAwait, ACoroutineCutOffWhileTheWorkWaitsResumesAtOnceAndTheWorkIsSkipped)
{
    asio::io_context io;
    asio::cancellation_signal signal;
    MainQueue queue; // not turned until the end: the work waits for its turn all along
    bool ran = false;
    Awaiting awaiting;
    start(io, signal, queue, [&] {
        ran = true;
        return std::string("done");
    }, awaiting);
    io.poll(); // the coroutine starts and waits: its work guard keeps run() from returning
    io.restart();
    ASSERT_FALSE(awaiting.outcome);
    signal.emit(asio::cancellation_type::terminal);
    io.poll();
    EXPECT_EQ(awaiting.outcome, std::optional<std::string>("aborted"));
    queue.drain();
    EXPECT_FALSE(ran) << "the work of a coroutine that was cut off ran";
}

TEST(QueueAwait, WorkThatHasBegunIsAwaitedToItsEnd)
{
    asio::io_context io;
    asio::cancellation_signal signal;
    SerialQueue queue("test.queue-await");
    std::promise<void> begun;
    std::promise<void> release;
    auto released = release.get_future().share();
    Awaiting awaiting;
    start(io, signal, queue, [&begun, released] {
        begun.set_value();
        released.wait();
        return std::string("done");
    }, awaiting);
    io.poll(); // the coroutine starts and waits: its work guard keeps run() from returning
    io.restart();
    ASSERT_EQ(begun.get_future().wait_for(10s), std::future_status::ready);
    signal.emit(asio::cancellation_type::terminal);
    io.poll();
    io.restart();
    EXPECT_FALSE(awaiting.outcome) << "resumed while its work still ran";
    release.set_value();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!awaiting.outcome && std::chrono::steady_clock::now() < deadline) {
        io.run_for(10ms);
        io.restart();
    }
    EXPECT_EQ(awaiting.outcome, std::optional<std::string>("done"));
}

} // namespace
