#include "app/dock/ApplyWait.h"

#include "app/dock/DockManager.h"
#include "core/model/DockWrite.h"
#include "core/model/PresetApplyState.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Uuid.h"
#include "platform/foundation/UserFiles.h"
#include "platform/log/Console.h"
#include "platform/usernotifications/UserNotificationCenter.h"

namespace tarnwick {

namespace {

using namespace std::chrono_literals;

struct Wait {
    std::weak_ptr<void> owner;
    std::function<void()> then;
    // A capture to be stored: taken under the Dock-write lock.
    std::function<std::function<void()>()> read;
    ApplyWait::Handlers handlers;
    long attemptsLeft = ApplyWait::kLimit / ApplyWait::kInterval;
    bool announced = false;
};

PresetApplyState applyState() { return PresetApplyState(platform::UserDefaults::standard()); }

// As the apply engine tells what it found of a write cut short.
void reportRecovery(const DockWrite::Recovery& recovery)
{
    platform::console(recovery.text());
    DockManager::logger().log("Dock write of '{}' found cut short: {}", recovery.owner.name, recovery.text());
    if (recovery.outcome == DockWrite::Recovery::Outcome::committed)
        return; // the Dock shows what the user chose: nothing to tell
    platform::UserNotificationRequest request;
    request.identifier = "tarnwick-apply-put-back-" + platform::Uuid::generate().string();
    request.content.title = "Tarnwick put the Dock back";
    request.content.body = recovery.text();
    request.content.defaultSound = true;
    platform::UserNotificationCenter::current().add(std::move(request), [](std::optional<std::string> error) {
        if (error)
            platform::console("Error showing notification: " + *error);
    });
}

// Under the Dock-write lock, taken without waiting: false when another writer holds it.
bool captureUnderLock(const Wait& wait)
{
    std::optional<DockWrite::Recovery> recovered;
    auto write = DockWrite::acquire({{}, applyState, DockWrite::systemHooks(), 0ms, -1}, &recovered);
    if (recovered)
        reportRecovery(*recovered);
    if (!write)
        return false;
    if (platform::kindOfFile(DockWrite::journalFile()) != platform::FileKind::absent) {
        // A write cut short whose preferences could not be put back: the Dock holds part of it.
        const auto unfinished = applyState().applyInProgress();
        write->reset();
        const std::string what = unfinished ? "the apply of '" + unfinished->name + "'" : std::string("an apply");
        const std::string why = "The Dock's preferences still hold part of " + what
            + ", which was cut short and could not be put back; Tarnwick tries again at its next start.";
        platform::console(why);
        if (wait.handlers.refused)
            wait.handlers.refused(why);
        return true;
    }
    auto then = wait.read();
    write->reset();
    if (then)
        then();
    return true;
}

void poll(std::shared_ptr<Wait> wait)
{
    if (wait->owner.expired())
        return;
    const auto running = ApplyWait::applyUnderWay();
    if (!wait->read && !running) {
        wait->then();
        return;
    }
    // A writer may hold the lock before it marks its apply, or after: the capture waits for the lock.
    if (wait->read && !DockWrite::writeUnderWay() && captureUnderLock(*wait))
        return;
    if (wait->attemptsLeft-- <= 0) {
        if (wait->handlers.gaveUp)
            wait->handlers.gaveUp(running.value_or("another preset"));
        return;
    }
    if (!wait->announced && running) {
        wait->announced = true;
        if (wait->handlers.waiting)
            wait->handlers.waiting(*running);
    }
    platform::MainQueue::shared().postAfter(ApplyWait::kInterval, [wait] { poll(wait); });
}

} // namespace

void ApplyWait::whenNoApplyRuns(std::weak_ptr<void> owner, std::function<void()> then, Handlers handlers)
{
    poll(std::make_shared<Wait>(Wait{std::move(owner), std::move(then), {}, std::move(handlers)}));
}

void ApplyWait::readDockToStore(std::weak_ptr<void> owner, std::function<std::function<void()>()> read,
                                Handlers handlers)
{
    poll(std::make_shared<Wait>(Wait{std::move(owner), {}, std::move(read), std::move(handlers)}));
}

std::optional<std::string> ApplyWait::applyUnderWay()
{
    auto running = applyState().applyInProgress();
    if (!running)
        return std::nullopt;
    return running->name;
}

} // namespace tarnwick
