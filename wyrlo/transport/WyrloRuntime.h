#pragma once
// How every Wyrlo object runs (read this before touching the transport, the trust store, the
// client or the server):
//
// - Runtime. One Wyrlo io_context, run by one thread of its own (never the main thread).
//   Everything asynchronous is an Asio C++20 coroutine (asio::awaitable). Work moves between
//   strands on that thread without waking any other, so a call crosses threads only where its
//   caller's thread hands it over and takes the answer back.
// - Actors. Objects with mutable state are owned by shared_ptr and keep that state on their own
//   strand of the Wyrlo context. Every public operation is an awaitable that enters the strand
//   (enterStrand below) and re-reads its state after every co_await, since other operations of
//   the same actor may have run while it waited.
// - Tasks. Background loops are co_spawned with their own cancellation signal and hold their
//   owner through weak_ptr, so they never keep it alive. Bounded streams (BoundedStream) answer
//   every offer with enqueued, dropped or terminated.
// - Deadlines. withTimeout races an operation against DeadlineTimer::sleep in one parallel group
//   that waits for the first and drains the other. DeadlineTimer waits on platform::Clock, so
//   tests move deadlines with a VirtualClock.
// - Cancellation. Every wait observes its cancellation slot and wakes at once when cancelled,
//   ending with cancellationError(). An operation that cancels the network connection on the way
//   out reports its own case (disconnected) instead where the Parts say so.
// - Callers. Main-thread code and tests start work with spawnToMain: the coroutine runs on a
//   Wyrlo strand and its result comes back on the main queue. Nothing blocks a Wyrlo thread.
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <system_error>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_executor.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NoDestructor.h"

namespace tarnwick::wyrlo {

using WyrloExecutor = asio::io_context::executor_type;
using WyrloStrand = asio::strand<WyrloExecutor>;

class WyrloRuntime {
public:
    // The process's Wyrlo context, started on first use with its own threads.
    static WyrloRuntime& shared();

    asio::io_context& context() { return context_; }
    WyrloStrand makeStrand() { return asio::make_strand(context_); }

    ~WyrloRuntime();

private:
    friend class platform::NoDestructor<WyrloRuntime>;
    explicit WyrloRuntime(std::size_t threads);
    struct Threads;
    asio::io_context context_;
    std::unique_ptr<Threads> threads_;
};

// The cancellation error of a cancelled wait: asio's operation_aborted as a system_error, the same
// error Asio's own operations throw when a coroutine's wait is cancelled.
std::system_error cancellationError();
bool isCancellation(const std::exception_ptr& error);
bool isCancellation(const std::system_error& error);

// Throws cancellationError() when the calling coroutine has been cancelled.
asio::awaitable<void> throwIfCancelled();

template<class T>
struct CompletionSignature {
    using type = void(std::exception_ptr, T);
};
template<>
struct CompletionSignature<void> {
    using type = void(std::exception_ptr);
};

// Runs `work` on `executor` and returns its result to the calling coroutine, which stays on its
// own executor. The caller's cancellation reaches the work on the work's executor: Asio would
// deliver it on the cancelling thread, racing the work, and a cancellation landing just as the
// work starts escapes it and ends the process.
// Not a coroutine itself, so no argument of a co_await expression outlives its full-expression.
template<class T, class Executor>
asio::awaitable<T> enterExecutor(const Executor& executor, asio::awaitable<T> work)
{
    using Signature = typename CompletionSignature<T>::type;
    return asio::async_initiate<const asio::use_awaitable_t<>, Signature>(
        [executor](auto handler, asio::awaitable<T> w) {
            auto signal = std::make_shared<asio::cancellation_signal>();
            auto caller = asio::get_associated_cancellation_slot(handler);
            if (caller.is_connected())
                caller.assign([executor, signal](asio::cancellation_type type) {
                    asio::post(executor, [signal, type] { signal->emit(type); });
                });
            // The completion holds the signal, and resumes the caller on the caller's executor.
            auto resume = asio::get_associated_executor(handler);
            auto done = asio::bind_executor(resume, [signal, h = std::move(handler)](auto... results) mutable {
                std::move(h)(std::move(results)...);
            });
            auto slot = signal->slot();
            asio::co_spawn(executor, std::move(w), asio::bind_cancellation_slot(slot, std::move(done)));
        },
        asio::use_awaitable, std::move(work));
}

// Like enterExecutor, but the caller's cancellation never reaches `work`: for steps whose effect
// lands whether or not anyone still waits (a keychain write goes on once started), so the caller
// must hear what was done in order to take it back.
template<class T, class Executor>
asio::awaitable<T> enterExecutorToEnd(const Executor& executor, asio::awaitable<T> work)
{
    using Signature = typename CompletionSignature<T>::type;
    return asio::async_initiate<const asio::use_awaitable_t<>, Signature>(
        [executor](auto handler, asio::awaitable<T> w) {
            // A plain callable, so no cancellation slot of the caller's travels with it.
            auto resume = asio::get_associated_executor(handler);
            auto done = asio::bind_executor(resume, [h = std::move(handler)](auto... results) mutable {
                std::move(h)(std::move(results)...);
            });
            asio::co_spawn(executor, std::move(w), std::move(done));
        },
        asio::use_awaitable, std::move(work));
}

// Runs `work` on a new Wyrlo strand and blocks the calling thread until it ends: for programs and
// tests driving Wyrlo from a thread of their own. Never call it from a Wyrlo thread, nor while
// `work` needs the calling thread (the main queue, say).
template<class T>
T runOnWyrlo(asio::awaitable<T> work)
{
    std::promise<T> promise;
    auto future = promise.get_future();
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(WyrloRuntime::shared().makeStrand(), std::move(work),
                       [&](std::exception_ptr e) { e ? promise.set_exception(e) : promise.set_value(); });
    } else {
        asio::co_spawn(WyrloRuntime::shared().makeStrand(), std::move(work), [&](std::exception_ptr e, T v) {
            e ? promise.set_exception(e) : promise.set_value(std::move(v));
        });
    }
    return future.get();
}

// enterExecutor on an actor's strand.
template<class T, class Strand>
asio::awaitable<T> enterStrand(const Strand& strand, asio::awaitable<T> work)
{
    return enterExecutor(strand, std::move(work));
}

// A handle on work started with spawnToMain: cancel() reaches every wait of the work.
class SpawnedWork {
public:
    SpawnedWork() = default;
    SpawnedWork(WyrloStrand strand, std::shared_ptr<asio::cancellation_signal> signal)
        : strand_(std::move(strand)), signal_(std::move(signal))
    {
    }
    // Safe from any thread; the signal is emitted on the work's strand.
    void cancel(asio::cancellation_type type = asio::cancellation_type::terminal) const
    {
        if (!signal_ || !strand_)
            return;
        asio::post(*strand_, [signal = signal_, type] { signal->emit(type); });
    }

private:
    std::optional<WyrloStrand> strand_;
    std::shared_ptr<asio::cancellation_signal> signal_;
};

// Starts `work` on `on` (a new Wyrlo strand when nullopt); `done` runs on `queue` (the main queue
// unless given) with the failure, if any, and the result.
template<class T, class Done>
SpawnedWork spawnToMain(asio::awaitable<T> work, std::optional<WyrloStrand> on, Done done,
                        platform::MainQueue& queue = platform::MainQueue::shared())
{
    auto strand = on ? *on : WyrloRuntime::shared().makeStrand();
    auto signal = std::make_shared<asio::cancellation_signal>();
    auto slot = signal->slot();
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(strand, std::move(work),
                       asio::bind_cancellation_slot(slot, [signal, done = std::move(done), q = &queue](std::exception_ptr e) mutable {
                           q->post([done = std::move(done), e]() mutable { done(e); });
                       }));
    } else {
        asio::co_spawn(strand, std::move(work),
                       asio::bind_cancellation_slot(slot, [signal, done = std::move(done), q = &queue](std::exception_ptr e, T value) mutable {
                           q->post([done = std::move(done), e, value = std::move(value)]() mutable { done(e, std::move(value)); });
                       }));
    }
    return SpawnedWork(strand, signal);
}

// Starts `work` as a task of its own on `strand` (a new Wyrlo strand when nullopt); the handle
// cancels it. Its outcome is dropped: a task reports what it must through its owner.
// The start is posted, never dispatched: co_spawn alone may run the task inline, inside the
// caller's own actor step, and the task's first report to that actor would then overtake the
// rest of the step.
inline SpawnedWork spawnTask(asio::awaitable<void> work, std::optional<WyrloStrand> on = std::nullopt)
{
    auto strand = on ? *on : WyrloRuntime::shared().makeStrand();
    auto signal = std::make_shared<asio::cancellation_signal>();
    asio::post(strand, [strand, signal, work = std::move(work)]() mutable {
        auto slot = signal->slot();
        asio::co_spawn(strand, std::move(work), asio::bind_cancellation_slot(slot, [signal](std::exception_ptr) {}));
    });
    return SpawnedWork(strand, signal);
}

// `work` with its owner held from now on. A member coroutine's frame holds only `this` until its
// first step takes `shared_from_this()`; a task started after its owner's last reference went
// would take it from freed memory.
template <class Owner>
asio::awaitable<void> keepingAlive(std::shared_ptr<Owner> owner, asio::awaitable<void> work)
{
    co_await std::move(work);
}

} // namespace tarnwick::wyrlo
