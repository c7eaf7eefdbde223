#include "core/lockdock/LockDockMonitor.h"
#include "core/lockdock/LockDockMonitorInternal.h"

// The guard that keeps the pointer from carrying the Dock to another display, and the moves that
// bring the Dock back to the locked display.

#include "core/lockdock/RunningDock.h"
#include "platform/foundation/Text.h"
#include "platform/log/Console.h"

#include <algorithm>

namespace tarnwick {

using namespace std::chrono_literals;
using platform::DisplayChangeFlags;
using platform::PointerEvent;
using platform::PointerEventType;
using lockdock::DockPosition;
namespace status = lockdockstatus;
namespace dc = platform::displaychange;

using namespace lockdockinternal;

// --- The guard ---

std::optional<PointerEvent> LockDockMonitor::monitorEventTapCallback(const PointerEvent& event)
{
    namespace pe = platform::pointerevent;
    if (event.type == pe::tapDisabledByTimeout || event.type == pe::tapDisabledByUserInput) {
        // The tap's thread never takes the tap lock, so the tap is enabled again from the main
        // queue.
        onMain([](LockDockMonitor& self) {
            bool recovered = false;
            {
                std::lock_guard guard(self.tapLock_);
                if (self.eventTap_) {
                    self.eventTap_->setEnabled(true);
                    recovered = true;
                }
            }
            if (recovered)
                self.setStatus(status::tapRecovered);
        });
        return event;
    }
    return filterMouseEvent(event.type, event);
}

std::optional<PointerEvent> LockDockMonitor::filterMouseEvent(PointerEventType type, const PointerEvent& event)
{
    if (type > platform::pointerevent::otherMouseDragged || !isPointerMove(type))
        return event;
    if (isRelocating_) {
        if (event.sourceUserData == syntheticEventMarker)
            return event;
        return std::nullopt;
    }
    auto state = guardState_.load();
    for (const auto& display : state->displays) {
        if (display.id == state->lockedID)
            continue;
        if (guardStrip(display.frame, state->position).contains(event.location)) {
            onMain([display](LockDockMonitor& self) { self.reportBlockedMove(display); });
            return std::nullopt;
        }
    }
    return event;
}

// One reset for a burst of blocked moves: the steady text returns 2 s after the last of them.
void LockDockMonitor::reportBlockedMove(const DisplayInfo& display)
{
    setStatus(status::blockedMovePrefix + display.name);
    blockedStatusReset_.cancel();
    blockedStatusReset_ = env_.mainQueue->postAfter(kShortStatus, [weak = weak_from_this()] {
        auto self = weak.lock();
        // "Active" only while the guard really runs.
        if (self && self->isMonitoring_ && self->env_.trust.isTrusted())
            self->setStatus(status::active);
    });
}

bool LockDockMonitor::installTemporaryEventTap()
{
    std::lock_guard guard(tapLock_);
    if (eventTap_)
        return false;
    auto tap = env_.input->createEventTap(eventMask,
                                          [this](const PointerEvent& e) { return filterMouseEvent(e.type, e); });
    if (!tap)
        return false;
    auto state = guardState_.load();
    tap->setWatchedRegions(guardedStrips(state->displays, state->lockedID, state->position));
    tap->setEnabled(true);
    eventTap_ = std::move(tap);
    return true;
}

void LockDockMonitor::removeTemporaryEventTap()
{
    if (isMonitoring_)
        return;
    std::unique_ptr<platform::EventTap> tap;
    {
        std::lock_guard guard(tapLock_);
        if (isMonitoring_)
            return;
        tap = std::move(eventTap_);
    }
    if (tap)
        tap->setEnabled(false);
}

// --- Relocation ---

std::optional<LockDockMonitor::DisplayID> LockDockMonitor::currentDockDisplayID()
{
    auto pid = env_.dockProcess ? env_.dockProcess() : std::nullopt;
    if (!pid)
        return std::nullopt;
    auto windows = env_.input->windowPositions(*pid);
    if (!windows || windows->empty())
        return std::nullopt;
    std::lock_guard guard(publishedLock_);
    for (const auto& d : availableDisplays_) {
        if (d.frame.contains(windows->front()))
            return d.id;
    }
    return std::nullopt;
}

void LockDockMonitor::relocateDockToLockedDisplay()
{
    auto locked = currentLockedDisplay();
    if (!locked) {
        setStatus(status::cannotRelocate);
        return;
    }
    if (availableDisplays().size() < 2)
        return;
    auto dockDisplay = currentDockDisplayID();
    if (dockDisplay == locked->id) {
        onMain([name = locked->name](LockDockMonitor& self) {
            self.setStatus(status::alreadyOnPrefix + name);
            self.restoreStatusAfter(kShortStatus);
        });
        return;
    }
    onMain([name = locked->name](LockDockMonitor& self) {
        self.setStatus(std::string(status::relocatingPrefix) + name + status::relocatingSuffix);
    });
    // Walks run one at a time on their own queue: a second request walks after the first.
    relocationQueue_.post([weak = weak_from_this(), display = *locked] {
        if (auto self = weak.lock())
            self->walkPointerToDockEdge(display);
    });
}

void LockDockMonitor::walkPointerToDockEdge(const DisplayInfo& display)
{
    auto& input = *env_.input;
    auto& clock = *env_.clock;
    // Without a known start point the pointer stays where the walk leaves it.
    auto startLocation = input.pointerLocation();
    bool createdTap = installTemporaryEventTap();

    std::uint64_t generation = ++walkGeneration_;
    isRelocating_ = true;
    // Should the walk stall, the user's pointer is not held captive for long.
    auto safetyReset = clock.scheduleAfter(relocatingSafetyLimit, [weak = weak_from_this(), generation] {
        if (auto self = weak.lock(); self && self->walkGeneration_ == generation)
            self->isRelocating_ = false;
    });
    // The input server is thread-safe, so the cursor calls need no hop to the main thread.
    input.hideCursor();

    auto walk = pointerWalk(display.frame, dockPosition());
    input.warpPointer(walk.start);
    clock.sleepFor(PointerWalk::approachPause);
    for (const auto& point : walk.pushes) {
        input.warpPointer(point);
        input.postMouseMoved(point, syntheticEventMarker);
        clock.sleepFor(PointerWalk::pushPause);
    }
    for (int i = 0; i < PointerWalk::holds; ++i) {
        input.warpPointer(walk.target);
        input.postMouseMoved(walk.target, syntheticEventMarker);
        clock.sleepFor(PointerWalk::holdPause);
    }
    if (startLocation)
        input.warpPointer(*startLocation);

    safetyReset.cancel();
    if (walkGeneration_ == generation)
        isRelocating_ = false;
    if (createdTap)
        removeTemporaryEventTap();
    input.showCursor();
    onMain([name = display.name](LockDockMonitor& self) {
        self.setStatus(status::relocatedPrefix + name);
        self.restoreStatusAfter(kShortStatus);
    });
}

// --- Automatic relocation ---

void LockDockMonitor::scheduleAutoRelocateIfNeeded(const std::string& reason)
{
    if (!lockDockSettingsAllowRelocation())
        return;
    scheduleDisplayRefresh(kRefreshDelay, [weak = weak_from_this(), reason] {
        if (auto self = weak.lock())
            self->scheduleAutoRelocateCheck(reason);
    });
}

void LockDockMonitor::scheduleAutoRelocateCheck(const std::string& reason)
{
    pendingAutoRelocateWorkItem_.cancel();
    if (availableDisplays().size() < 2)
        return;
    auto locked = currentLockedDisplay();
    if (!locked || locked->isPrimary)
        return;
    pendingAutoRelocateWorkItem_ = env_.mainQueue->postAfter(kAutoRelocateDelay, [weak = weak_from_this(), reason] {
        if (auto self = weak.lock())
            self->attemptAutoRelocate(reason, 1, kAutoRelocateAttempts, kAutoRelocateDelay);
    });
}

void LockDockMonitor::attemptAutoRelocate(const std::string& reason, int attempt, int maxAttempts,
                                          platform::Clock::Duration retryDelay)
{
    if (!lockDockSettingsAllowRelocation())
        return;
    if (availableDisplays().size() < 2)
        return;
    auto locked = currentLockedDisplay();
    if (!locked || locked->isPrimary)
        return;
    auto dockDisplay = currentDockDisplayID();
    if (!dockDisplay) {
        if (attempt >= maxAttempts) {
            platform::console("[LockDock] Dock readiness check timed out after " + platform::lowercased(reason)
                                  + " - attempting relocate anyway",
                              platform::ConsoleStream::standardOutput);
            relocateDockToLockedDisplay();
            return;
        }
        pendingAutoRelocateWorkItem_ = env_.mainQueue->postAfter(
            retryDelay, [weak = weak_from_this(), reason, attempt, maxAttempts, retryDelay] {
                if (auto self = weak.lock())
                    self->attemptAutoRelocate(reason, attempt + 1, maxAttempts, retryDelay);
            });
        return;
    }
    if (*dockDisplay == locked->id)
        return;
    relocateDockToLockedDisplay();
}

} // namespace tarnwick
