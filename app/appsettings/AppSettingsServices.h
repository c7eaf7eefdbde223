#pragma once
// What the settings' side effects reach in other components. Each component implements its own
// interface; the settings hold them as shared pointers, and an absent one is simply not called,
// so settings work before every component exists (and tests record the calls).
#include "core/pelloray/PellorayTransport.h"

#include <memory>
#include <string>

namespace tarnwick {

// Lock Dock, as the settings and the apply engine drive it.
class LockDockControl {
public:
    virtual ~LockDockControl() = default;
    virtual void startMonitoring() = 0;
    virtual void stopMonitoring() = 0;
    virtual void changeLockedDisplay(const std::string& uuid) = 0;
    virtual void relocateDockToLockedDisplay() = 0;
    // The monitor decides itself whether a relocation is due.
    virtual void scheduleAutoRelocateIfNeeded(const std::string& reason) = 0;

    // The process's LockDockMonitor, created on the first call that needs it.
    static std::shared_ptr<LockDockControl> sharedMonitor();
};

// The hotkey manager's two timing properties.
class HotkeyTimings {
public:
    virtual ~HotkeyTimings() = default;
    virtual void setScopeTimeoutSeconds(double seconds) = 0;
    virtual void setMultiPressWindowMs(double value) = 0;
};

// The companion-dock integration's transport.
class PellorayTransportControl {
public:
    virtual ~PellorayTransportControl() = default;
    virtual void stopPeriodicRefresh() = 0;
    virtual void setTransport(PellorayTransport transport) = 0;
};

// The application's presence: login item, app mode and the status item's look.
class AppPresenceControl {
public:
    virtual ~AppPresenceControl() = default;
    virtual void updateLoginItem(bool enabled) = 0;
    virtual void applyAppMode(const std::string& mode) = 0;
    // Called on the main queue.
    virtual void refreshMenuBarAppearance() = 0;
};

struct AppSettingsServices {
    std::shared_ptr<LockDockControl> lockDock;
    std::shared_ptr<HotkeyTimings> hotkeyTimings;
    std::shared_ptr<PellorayTransportControl> pelloray;
    std::shared_ptr<AppPresenceControl> presence;
};

} // namespace tarnwick
