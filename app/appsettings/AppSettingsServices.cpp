#include "app/appsettings/AppSettingsServices.h"

#include "core/lockdock/LockDockMonitor.h"
#include "platform/foundation/NoDestructor.h"

namespace tarnwick {

namespace {

// Reaches the monitor only when called, so holding this never creates the monitor.
class SharedLockDockMonitor final : public LockDockControl {
public:
    void startMonitoring() override { LockDockMonitor::shared().startMonitoring(); }
    void stopMonitoring() override { LockDockMonitor::shared().stopMonitoring(); }
    void changeLockedDisplay(const std::string& uuid) override { LockDockMonitor::shared().changeLockedDisplay(uuid); }
    void relocateDockToLockedDisplay() override { LockDockMonitor::shared().relocateDockToLockedDisplay(); }
    void scheduleAutoRelocateIfNeeded(const std::string& reason) override
    {
        LockDockMonitor::shared().scheduleAutoRelocateIfNeeded(reason);
    }
};

} // namespace

std::shared_ptr<LockDockControl> LockDockControl::sharedMonitor()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<std::shared_ptr<SharedLockDockMonitor>> monitor(std::make_shared<SharedLockDockMonitor>());
    return *monitor;
}

} // namespace tarnwick
