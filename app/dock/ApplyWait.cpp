#include "app/dock/ApplyWait.h"

#include "core/model/PresetApplyState.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"

namespace tarnwick {

namespace {

struct Wait {
    std::weak_ptr<void> owner;
    std::function<void()> then;
    ApplyWait::Handlers handlers;
    long attemptsLeft = ApplyWait::kLimit / ApplyWait::kInterval;
    bool announced = false;
};

void poll(std::shared_ptr<Wait> wait)
{
    if (wait->owner.expired())
        return;
    const auto running = ApplyWait::applyUnderWay();
    if (!running) {
        wait->then();
        return;
    }
    if (wait->attemptsLeft-- <= 0) {
        if (wait->handlers.gaveUp)
            wait->handlers.gaveUp(*running);
        return;
    }
    if (!wait->announced) {
        wait->announced = true;
        if (wait->handlers.waiting)
            wait->handlers.waiting(*running);
    }
    platform::MainQueue::shared().postAfter(ApplyWait::kInterval, [wait] { poll(wait); });
}

} // namespace

void ApplyWait::whenNoApplyRuns(std::weak_ptr<void> owner, std::function<void()> then, Handlers handlers)
{
    poll(std::make_shared<Wait>(Wait{std::move(owner), std::move(then), std::move(handlers)}));
}

std::optional<std::string> ApplyWait::applyUnderWay()
{
    auto running = PresetApplyState(platform::UserDefaults::standard()).applyInProgress();
    if (!running)
        return std::nullopt;
    return running->name;
}

} // namespace tarnwick
