#pragma once
// Lock Dock keeps the Dock on one display that the user chooses. The Dock follows the pointer to
// whichever display's Dock edge the pointer pushes against; the monitor guards the Dock strips of
// every other display against pointer moves, and moves the Dock back to the locked display with
// a pointer walk when it is elsewhere.
//
// Threads: the published state is written on the main queue and read there by the views; the
// event filter runs on the event tap's thread and reads only an immutable snapshot of the
// displays, the locked display and the Dock edge, plus an atomic relocation flag. Display
// refreshes run on a serial queue, pointer walks on another, one at a time.
#include "core/lockdock/DisplayCatalogue.h"
#include "core/lockdock/DockGuard.h"
#include "core/lockdock/DockPosition.h"
#include "core/lockdock/LockDockDisplayInfo.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DelayedWork.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/displays/DisplayServer.h"
#include "platform/input/AccessibilityTrust.h"
#include "platform/input/InputServer.h"
#include "platform/notify/NotificationCenter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwick {

// What the monitor works with; system() gives the real facilities, tests swap them.
struct LockDockEnvironment {
    std::shared_ptr<platform::DisplayServer> displays;
    std::shared_ptr<platform::InputServer> input;
    platform::AccessibilityTrust trust{"com.ovrin.Tarnwick"};
    platform::MainQueue* mainQueue = nullptr;
    // The pool of the refresh and relocation queues; its clock times their delays.
    platform::ThreadPool* pool = nullptr;
    // Times the walk's pauses and the safety limit of the relocation flag.
    std::shared_ptr<platform::Clock> clock;
    // The running Dock (the application "com.apple.dock"), when there is one.
    std::function<std::optional<pid_t>()> dockProcess;
    // Opens a URL as NSWorkspace does.
    std::function<void(const std::string&)> openURL;

    static LockDockEnvironment system();
};

class LockDockMonitor : public std::enable_shared_from_this<LockDockMonitor> {
public:
    using DisplayInfo = LockDockDisplayInfo;
    using DisplayID = platform::DisplayID;

    // The value that the walk writes into its synthetic events and by which the filter lets
    // them pass.
    static constexpr std::int64_t syntheticEventMarker = 0x544E574B4C4F434B;
    static constexpr platform::PointerEventMask eventMask = 0x80000e0;
    // The relocation flag never outlives this, even when a walk stalls.
    static constexpr std::chrono::seconds relocatingSafetyLimit{2};

    // The one instance of the application, created on first use with the system's facilities.
    static LockDockMonitor& shared();
    // Whether shared() has created the instance.
    static bool isInitialized();

    // A separate monitor (tests). It refreshes its display list 0.15 s after creation.
    static std::shared_ptr<LockDockMonitor> create(LockDockEnvironment environment);
    ~LockDockMonitor();
    LockDockMonitor(const LockDockMonitor&) = delete;
    LockDockMonitor& operator=(const LockDockMonitor&) = delete;

    // --- Published state ---
    bool isActive() const;
    std::string lockedDisplayName() const;
    std::string statusMessage() const;
    std::vector<DisplayInfo> availableDisplays() const;
    bool needsPermissionReset() const;
    bool hasAccessibilityPermission() const;
    // Called just before a published value changes, and once more at the end of each display
    // refresh; on the main queue.
    [[nodiscard]] platform::ObserverToken observeChanges(std::function<void()> observer);

    std::string lockedDisplayUUID() const;
    lockdock::DockPosition dockPosition() const;
    bool isMonitoring() const;
    bool isRelocating() const;

    // --- Monitoring (main thread) ---
    void startMonitoring();
    void stopMonitoring();

    // --- Accessibility ---
    bool checkAccessibilityPermissions();
    void promptForAccessibilityPermissions();
    void openAccessibilityPreferences();

    // --- Displays ---
    // Refreshes the display list 0.15 s after the last of a burst of requests; the completion
    // runs on the main queue once the list is published.
    void updateAvailableDisplays(std::function<void()> completion = {});
    std::optional<std::string> getDisplayUUID(DisplayID id) const;
    void changeLockedDisplay(const std::string& uuid);
    void changeLockedDisplay(DisplayID id);
    std::optional<DisplayID> getDisplayID(const std::string& uuid) const;
    bool isDisplayAvailable(const std::string& uuid) const;

    // --- Relocation ---
    void relocateDockToLockedDisplay();
    void scheduleAutoRelocateIfNeeded(const std::string& reason);
    std::optional<DisplayID> currentDockDisplayID();

    // The event filter: the event to let it pass, none to drop it. Runs on the tap's thread.
    std::optional<platform::PointerEvent> filterMouseEvent(platform::PointerEventType type,
                                                           const platform::PointerEvent& event);
    // The Dock edge as the Dock's preferences name it.
    static lockdock::DockPosition readDockPosition();

private:
    explicit LockDockMonitor(LockDockEnvironment environment);
    void start();

    struct GuardState {
        std::vector<DisplayInfo> displays;
        DisplayID lockedID = 0;
        lockdock::DockPosition position = lockdock::DockPosition::bottom;
    };

    template<class F>
    void onMain(F&& work);
    template<class F>
    void onMainAfter(platform::Clock::Duration delay, F&& work);
    template<class F>
    void publish(F&& change);
    void announce();
    void setStatus(std::string text);
    void restoreStatusMessage();
    void restoreStatusAfter(platform::Clock::Duration delay);

    DisplayID mainDisplayID() const;
    DisplayID currentLockedDisplayID() const;
    std::optional<DisplayInfo> currentLockedDisplay() const;
    void updateGuard();

    void scheduleDisplayRefresh(platform::Clock::Duration delay, std::function<void()> completion);
    void performDisplayRefresh();
    void publishDisplays(std::vector<DisplayInfo> displays, lockdock::DockPosition position,
                         std::vector<std::function<void()>> completions);
    void validateLockedDisplay();
    void handleDisplayReconfiguration(platform::DisplayChangeFlags flags);

    std::optional<platform::PointerEvent> monitorEventTapCallback(const platform::PointerEvent& event);
    void reportBlockedMove(const DisplayInfo& display);
    bool installTemporaryEventTap();
    void removeTemporaryEventTap();
    void walkPointerToDockEdge(const DisplayInfo& display);

    void scheduleAutoRelocateCheck(const std::string& reason);
    void attemptAutoRelocate(const std::string& reason, int attempt, int maxAttempts,
                             platform::Clock::Duration retryDelay);

    void startPermissionMonitoring();
    void schedulePermissionCheck(std::uint64_t generation);
    void stopPermissionMonitoring();
    void checkPermissionStatus();

    LockDockEnvironment env_;
    DisplayCatalogue catalogue_;

    // Published state.
    mutable std::mutex publishedLock_;
    bool isActive_ = false;
    std::string lockedDisplayName_ = "Primary";
    std::string statusMessage_ = "Lock Dock Ready";
    std::vector<DisplayInfo> availableDisplays_;
    bool needsPermissionReset_ = false;
    bool hasAccessibilityPermission_ = false;
    platform::NotificationCenter changes_;

    // Main-thread state (read elsewhere under publishedLock_).
    std::string lockedDisplayUUID_;
    lockdock::DockPosition dockPosition_ = lockdock::DockPosition::bottom;
    platform::DelayedWork permissionCheckTimer_;
    std::uint64_t permissionTimerGeneration_ = 0;
    platform::DelayedWork pendingAutoRelocateWorkItem_;
    platform::DelayedWork blockedStatusReset_;

    // The tap, monitoring or temporary. The tap's own thread never takes this lock.
    std::mutex tapLock_;
    std::unique_ptr<platform::EventTap> eventTap_;
    std::atomic<bool> isMonitoring_{false};

    // What the filter reads.
    std::atomic<std::shared_ptr<const GuardState>> guardState_;
    std::atomic<bool> isRelocating_{false};
    std::atomic<std::uint64_t> walkGeneration_{0};

    // Only touched on displayRefreshQueue_.
    platform::SerialQueue displayRefreshQueue_;
    platform::DelayedWork pendingDisplayRefresh_;
    std::vector<std::function<void()>> pendingDisplayRefreshCompletions_;

    platform::SerialQueue relocationQueue_;
    platform::DisplayCallbackRegistration reconfiguration_;
};

} // namespace tarnwick
