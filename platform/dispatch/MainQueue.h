#pragma once
// The main thread's queue. Views, observable state and objects that belong to the main thread
// are touched only from work run here. The loop that runs the queue is pluggable: the CLI and
// tests call run()/runUntil()/drain() themselves, while the application lets Qt's event loop
// pump it through a wake handler that schedules runPending() on the main thread.
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DelayedWork.h"
#include "platform/dispatch/Task.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tarnwick::platform {

class MainQueue {
public:
    // The process-wide queue of the main thread.
    static MainQueue& shared();

    // The main thread is the process's initial thread.
    static bool isMainThread();

    // A separate queue (tests); it runs on whichever main-thread loop drives it.
    explicit MainQueue(std::shared_ptr<Clock> clock = nullptr);
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // Queues work to run on the main thread, in the order posted. Safe from any thread.
    void post(Task task);
    // Queues work to run once `delay` has passed on the queue's clock.
    DelayedWork postAfter(Clock::Duration delay, Task task);
    // Queues an existing work item; cancelling it before it runs keeps it from running.
    void post(DelayedWork work);

    // Runs `fn` on the main thread and returns its result (exceptions are passed on). On the
    // main thread it runs inline; elsewhere the caller blocks until the main loop has run it,
    // so never call it from work the main thread itself is waiting for.
    template<class F>
    std::invoke_result_t<F&> runSync(F&& fn)
    {
        if (isMainThread())
            return fn();
        return postAndWait([this](Task task) { post(std::move(task)); }, fn);
    }

    // The clock of postAfter() and of the loop's timeouts: the one given, else whatever
    // Clock::shared() is at the time (so a test that swaps the shared clock moves the shared
    // queue too). nullptr returns to following Clock::shared().
    std::shared_ptr<Clock> clock() const;
    void setClock(std::shared_ptr<Clock> clock);

    // --- Loop (main thread only) ---
    // An exception that escapes a task leaves the loop call that ran it.

    // Runs work as it arrives until stop() is called.
    void run();
    // Makes run() return after the work it is running; safe from any thread.
    void stop();
    // Runs work as it arrives until `predicate` holds or `timeout` has passed on the queue's
    // clock. The predicate is checked after every task and, while the queue is idle, every few
    // milliseconds (it may depend on other threads). Returns the final value of `predicate`.
    bool runUntil(const std::function<bool()>& predicate, Clock::Duration timeout);
    // Runs queued work, including work that it posts, until the queue is empty. Returns the
    // number of tasks run.
    std::size_t drain();
    // Runs only the work queued when called (an outside loop calls this once per wake, so work
    // that keeps re-posting itself cannot starve that loop). Returns the number of tasks run.
    std::size_t runPending();

    // Called, from the posting thread, whenever work is queued: lets an outside event loop
    // schedule runPending() on the main thread. Pass nullptr to remove it.
    void setWakeHandler(std::function<void()> wake);

    // --- Watching the main thread (any thread) ---

    // Whether the main thread has work of this queue: work is queued, or a task is running that
    // is not itself waiting for work in a nested run() or runUntil().
    bool hasWork() const;
    // Called, from the posting thread, when work is queued while the queue had none, so a
    // watchdog can sleep while the main thread is idle. Pass nullptr to remove it.
    void setWorkArrivedHandler(std::function<void()> handler);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::platform
