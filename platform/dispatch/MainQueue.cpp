#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NoDestructor.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <unistd.h>

namespace tarnwick::platform {

namespace {
constexpr std::chrono::milliseconds kPredicatePoll{10};
} // namespace

struct MainQueue::State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Task> queue;
    bool stopRequested = false;
    std::shared_ptr<Clock> clock;
    std::function<void()> wake;
    std::function<void()> workArrived;
    // Tasks running on the main thread (nested loops run tasks inside tasks), and whether the
    // innermost loop is waiting for work.
    int running = 0;
    bool waiting = false;

    bool hasWork() const { return !queue.empty() || (running > 0 && !waiting); }

    void post(Task task)
    {
        if (!task)
            return;
        std::function<void()> wakeHandler;
        std::function<void()> arrivedHandler;
        {
            std::lock_guard lock(mutex);
            if (!hasWork())
                arrivedHandler = workArrived;
            queue.push_back(std::move(task));
            wakeHandler = wake;
        }
        arrived.notify_all();
        if (wakeHandler)
            wakeHandler();
        if (arrivedHandler)
            arrivedHandler();
    }

    // Takes the next task, or an empty one when the queue is empty. A task taken counts as
    // running until runTaken() has run it.
    Task take()
    {
        std::lock_guard lock(mutex);
        if (queue.empty())
            return {};
        Task task = std::move(queue.front());
        queue.pop_front();
        ++running;
        return task;
    }

    // Runs a taken task; it stops counting as running when it returns or throws.
    void runTaken(Task& task)
    {
        struct Done {
            State& state;
            ~Done()
            {
                std::lock_guard lock(state.mutex);
                --state.running;
            }
        } done{*this};
        task();
    }
};

MainQueue& MainQueue::shared()
{
    // Never destroyed: timers and pool threads may post to it while the process exits.
    static platform::NoDestructor<MainQueue> queue;
    return *queue;
}

bool MainQueue::isMainThread()
{
    static thread_local const bool isMain = ::gettid() == ::getpid();
    return isMain;
}

MainQueue::MainQueue(std::shared_ptr<Clock> clock) : state_(std::make_shared<State>())
{
    state_->clock = std::move(clock);
}

MainQueue::~MainQueue() = default;

void MainQueue::post(Task task)
{
    state_->post(std::move(task));
}

void MainQueue::post(DelayedWork work)
{
    state_->post(work.asTask());
}

DelayedWork MainQueue::postAfter(Clock::Duration delay, Task task)
{
    DelayedWork work(std::move(task));
    // The timer holds the queue weakly: a queue destroyed meanwhile drops the work.
    clock()->scheduleAfter(delay, [weak = std::weak_ptr<State>(state_), work]() mutable {
        if (auto state = weak.lock())
            state->post(work.asTask());
    });
    return work;
}

std::shared_ptr<Clock> MainQueue::clock() const
{
    std::lock_guard lock(state_->mutex);
    return state_->clock ? state_->clock : Clock::shared();
}

void MainQueue::setClock(std::shared_ptr<Clock> clock)
{
    std::lock_guard lock(state_->mutex);
    state_->clock = std::move(clock);
}

void MainQueue::run()
{
    for (;;) {
        Task task;
        {
            std::unique_lock lock(state_->mutex);
            state_->waiting = true;
            state_->arrived.wait(lock, [&] { return state_->stopRequested || !state_->queue.empty(); });
            state_->waiting = false;
            if (state_->stopRequested) {
                state_->stopRequested = false;
                return;
            }
            task = std::move(state_->queue.front());
            state_->queue.pop_front();
            ++state_->running;
        }
        state_->runTaken(task);
    }
}

void MainQueue::stop()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopRequested = true;
    }
    state_->arrived.notify_all();
}

bool MainQueue::runUntil(const std::function<bool()>& predicate, Clock::Duration timeout)
{
    auto clock = this->clock();
    auto deadline = clock->now() + timeout;
    for (;;) {
        if (predicate())
            return true;
        Task task;
        {
            std::unique_lock lock(state_->mutex);
            if (state_->queue.empty()) {
                auto now = clock->now();
                if (now >= deadline) {
                    lock.unlock();
                    return predicate();
                }
                // The predicate may turn true on another thread without posting anything, so
                // look at it again now and then.
                state_->waiting = true;
                clock->waitUntil(lock, state_->arrived, std::min(deadline, now + kPredicatePoll));
                state_->waiting = false;
                continue;
            }
            task = std::move(state_->queue.front());
            state_->queue.pop_front();
            ++state_->running;
        }
        state_->runTaken(task);
    }
}

std::size_t MainQueue::drain()
{
    std::size_t count = 0;
    while (Task task = state_->take()) {
        state_->runTaken(task);
        ++count;
    }
    return count;
}

std::size_t MainQueue::runPending()
{
    std::size_t pending;
    {
        std::lock_guard lock(state_->mutex);
        pending = state_->queue.size();
    }
    std::size_t count = 0;
    for (; count < pending; ++count) {
        Task task = state_->take();
        if (!task)
            break;
        state_->runTaken(task);
    }
    return count;
}

void MainQueue::setWakeHandler(std::function<void()> wake)
{
    std::lock_guard lock(state_->mutex);
    state_->wake = std::move(wake);
}

bool MainQueue::hasWork() const
{
    std::lock_guard lock(state_->mutex);
    return state_->hasWork();
}

void MainQueue::setWorkArrivedHandler(std::function<void()> handler)
{
    std::lock_guard lock(state_->mutex);
    state_->workArrived = std::move(handler);
}

} // namespace tarnwick::platform
