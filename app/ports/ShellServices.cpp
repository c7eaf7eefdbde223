/*
 * Gives the shell's service interfaces their do-nothing answers and connects Lock Dock requests to
 * the real monitor. The connecting object keeps no state of its own: it fetches
 * LockDockMonitor::shared() inside each request, so holding it costs nothing until a request is
 * made.
 */
#include "app/ports/ShellServices.h"

#include "core/lockdock/LockDockMonitor.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NoDestructor.h"

namespace tarnwick {

void LockDockStartup::updateAvailableDisplays(std::function<void()> completion)
{
    // Queued rather than called here, which keeps the promise that completions run on the main
    // queue. An empty function is skipped.
    if (completion)
        platform::MainQueue::shared().post(std::move(completion));
}

namespace {

class SharedLockDockStartup final : public LockDockStartup {
public:
    void updateAvailableDisplays(std::function<void()> completion) override
    {
        LockDockMonitor::shared().updateAvailableDisplays(std::move(completion));
    }
    void changeLockedDisplay(const std::string& uuid) override { LockDockMonitor::shared().changeLockedDisplay(uuid); }
    bool checkAccessibilityPermissions() override { return LockDockMonitor::shared().checkAccessibilityPermissions(); }
    void startMonitoring() override { LockDockMonitor::shared().startMonitoring(); }
    void stopMonitoring() override { LockDockMonitor::shared().stopMonitoring(); }
    void relocateDockToLockedDisplay() override { LockDockMonitor::shared().relocateDockToLockedDisplay(); }
    // Asks the class, not shared(), so that the question cannot bring the monitor into being.
    bool isInitialized() const override { return LockDockMonitor::isInitialized(); }
};

} // namespace

std::shared_ptr<LockDockStartup> LockDockStartup::sharedMonitor()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<std::shared_ptr<SharedLockDockStartup>> monitor(std::make_shared<SharedLockDockStartup>());
    // The caller gets a copy of the pointer; the static one keeps the object alive after callers
    // drop theirs.
    return *monitor;
}

void PellorayDocks::applyPellorayIntegration(const std::string& presetName)
{
    (void)presetName;
}

std::optional<PresetShortcut> ShortcutLookup::shortcutForPreset(const platform::Uuid& presetID)
{
    (void)presetID;
    return std::nullopt;
}

} // namespace tarnwick
