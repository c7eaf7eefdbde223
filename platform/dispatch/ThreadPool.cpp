#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/NoDestructor.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::platform {

namespace {
// Threads blocked on a child process or a socket cost little; the cap only stops runaway growth.
constexpr std::size_t kMinimumThreadLimit = 64;
} // namespace

struct ThreadPool::State {
    std::mutex mutex;
    std::condition_variable workArrived;
    std::condition_variable becameIdle;
    std::deque<Task> queue;
    std::vector<std::thread> threads;
    std::size_t idleThreads = 0;
    std::size_t runningTasks = 0;
    std::size_t maxThreads = 0;
    bool stopping = false;
    bool joined = false;
    std::shared_ptr<Clock> clock;

    void post(Task task)
    {
        if (!task)
            return;
        {
            std::lock_guard lock(mutex);
            if (joined)
                return; // the pool is gone; a late timer's work is dropped
            queue.push_back(std::move(task));
            // Every queued task should find a free thread; grow while none is free.
            if (idleThreads < queue.size() && threads.size() < maxThreads)
                threads.emplace_back([this] { work(); });
        }
        workArrived.notify_one();
    }

    void work()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idleThreads;
            workArrived.wait(lock, [&] { return stopping || !queue.empty(); });
            --idleThreads;
            if (queue.empty())
                return; // stopping, and nothing left to run
            Task task = std::move(queue.front());
            queue.pop_front();
            ++runningTasks;
            lock.unlock();
            task();
            task = Task(); // release captures before the pool counts the task as done
            lock.lock();
            --runningTasks;
            if (queue.empty() && runningTasks == 0)
                becameIdle.notify_all();
        }
    }
};

ThreadPool& ThreadPool::shared()
{
    // Never destroyed: its threads may still run work while the process exits.
    static platform::NoDestructor<ThreadPool> pool;
    return *pool;
}

ThreadPool::ThreadPool(std::size_t maxThreads, std::shared_ptr<Clock> clock) : state_(std::make_shared<State>())
{
    state_->maxThreads = maxThreads != 0
        ? maxThreads
        : std::max<std::size_t>(kMinimumThreadLimit, 4 * std::thread::hardware_concurrency());
    state_->clock = std::move(clock);
}

ThreadPool::~ThreadPool()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->workArrived.notify_all();
    // Work still running may post more work (and so start threads); join until none are left.
    for (;;) {
        {
            std::lock_guard lock(state_->mutex);
            threads.swap(state_->threads);
            if (threads.empty()) {
                state_->joined = true;
                break;
            }
        }
        for (auto& thread : threads)
            thread.join();
        threads.clear();
    }
}

void ThreadPool::post(Task task)
{
    state_->post(std::move(task));
}

void ThreadPool::post(DelayedWork work)
{
    state_->post(work.asTask());
}

DelayedWork ThreadPool::postAfter(Clock::Duration delay, Task task)
{
    DelayedWork work(std::move(task));
    clock()->scheduleAfter(delay, [weak = std::weak_ptr<State>(state_), work]() mutable {
        if (auto state = weak.lock())
            state->post(work.asTask());
    });
    return work;
}

void ThreadPool::waitIdle()
{
    std::unique_lock lock(state_->mutex);
    state_->becameIdle.wait(lock, [&] { return state_->queue.empty() && state_->runningTasks == 0; });
}

std::size_t ThreadPool::maxThreads() const
{
    return state_->maxThreads;
}

std::shared_ptr<Clock> ThreadPool::clock() const
{
    return state_->clock ? state_->clock : Clock::shared();
}

} // namespace tarnwick::platform
