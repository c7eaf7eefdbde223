#include "platform/dispatch/DelayedWork.h"

#include <mutex>

namespace tarnwick::platform {

struct DelayedWork::State {
    std::mutex mutex;
    Task task;
    bool cancelled = false;
    bool started = false;
    bool finished = false;
};

DelayedWork::DelayedWork(Task task) : state_(std::make_shared<State>())
{
    state_->task = std::move(task);
}

void DelayedWork::cancel()
{
    if (!state_)
        return;
    Task released;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->started)
            return;
        state_->cancelled = true;
        released = std::move(state_->task);
    }
    // `released` is destroyed here, outside the lock: its captures may do anything.
}

bool DelayedWork::isCancelled() const
{
    if (!state_)
        return false;
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

bool DelayedWork::isFinished() const
{
    if (!state_)
        return false;
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

void DelayedWork::perform()
{
    if (!state_)
        return;
    Task task;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled || state_->started)
            return;
        state_->started = true;
        task = std::move(state_->task);
    }
    struct MarkFinished {
        State& state;
        ~MarkFinished()
        {
            std::lock_guard lock(state.mutex);
            state.finished = true;
        }
    } mark{*state_};
    task();
}

} // namespace tarnwick::platform
