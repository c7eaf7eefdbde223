#include "platform/dispatch/SerialQueue.h"

#include <deque>
#include <mutex>

namespace tarnwick::platform {

struct SerialQueue::State : std::enable_shared_from_this<SerialQueue::State> {
    std::string label;
    ThreadPool* pool = nullptr;
    std::mutex mutex;
    std::deque<Task> queue;
    bool scheduled = false;

    static thread_local const State* current;

    void post(Task task)
    {
        if (!task)
            return;
        bool start = false;
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(task));
            start = !scheduled;
            scheduled = true;
        }
        // One pool task at a time runs this queue's work, which keeps it serial and in order.
        if (start)
            pool->post([self = shared_from_this()] { self->runQueued(); });
    }

    void runQueued()
    {
        const State* outer = current;
        current = this;
        for (;;) {
            Task task;
            {
                std::lock_guard lock(mutex);
                if (queue.empty()) {
                    scheduled = false;
                    break;
                }
                task = std::move(queue.front());
                queue.pop_front();
            }
            task();
        }
        current = outer;
    }
};

thread_local const SerialQueue::State* SerialQueue::State::current = nullptr;

SerialQueue::SerialQueue(std::string label, ThreadPool& pool) : state_(std::make_shared<State>())
{
    state_->label = std::move(label);
    state_->pool = &pool;
}

SerialQueue::~SerialQueue() = default;

void SerialQueue::post(Task task)
{
    state_->post(std::move(task));
}

void SerialQueue::post(DelayedWork work)
{
    state_->post(work.asTask());
}

DelayedWork SerialQueue::postAfter(Clock::Duration delay, Task task)
{
    DelayedWork work(std::move(task));
    state_->pool->clock()->scheduleAfter(delay, [state = state_, work]() mutable {
        state->post(work.asTask());
    });
    return work;
}

bool SerialQueue::isCurrent() const
{
    return State::current == state_.get();
}

const std::string& SerialQueue::label() const
{
    return state_->label;
}

} // namespace tarnwick::platform
