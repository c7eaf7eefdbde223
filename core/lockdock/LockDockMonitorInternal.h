#pragma once

// What the monitor's two source files share: its timings, small helpers and the templates that
// post work to the main queue on the monitor's behalf.

#include "core/lockdock/LockDockMonitor.h"

#include "core/lockdock/LockDockStatus.h"
#include "platform/defaults/UserDefaults.h"

#include <chrono>

namespace tarnwick {

namespace lockdockinternal {

using namespace std::chrono_literals;

constexpr auto kRefreshDelay = 150ms;
constexpr auto kPermissionCheckInterval = 2s;
constexpr auto kAutoRelocateDelay = 250ms;
constexpr int kAutoRelocateAttempts = 16;
constexpr auto kReconfigurationDelay = 100ms;
constexpr auto kShortStatus = 2s;
constexpr auto kLongStatus = 3s;
constexpr const char* kAccessibilityPaneURL = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

inline bool isPointerMove(platform::PointerEventType type)
{
    namespace pe = platform::pointerevent;
    return type == pe::mouseMoved || type == pe::leftMouseDragged || type == pe::rightMouseDragged
        || type == pe::otherMouseDragged;
}

inline bool lockDockSettingsAllowRelocation()
{
    auto defaults = platform::UserDefaults::standard();
    return defaults.boolForKey("lockDockEnabled") && defaults.boolForKey("lockDockAutoRelocate");
}

} // namespace lockdockinternal

template<class F>
void LockDockMonitor::onMain(F&& work)
{
    env_.mainQueue->post([weak = weak_from_this(), work = std::forward<F>(work)]() mutable {
        if (auto self = weak.lock())
            work(*self);
    });
}

template<class F>
void LockDockMonitor::onMainAfter(platform::Clock::Duration delay, F&& work)
{
    env_.mainQueue->postAfter(delay, [weak = weak_from_this(), work = std::forward<F>(work)]() mutable {
        if (auto self = weak.lock())
            work(*self);
    });
}

template<class F>
void LockDockMonitor::publish(F&& change)
{
    announce();
    std::lock_guard guard(publishedLock_);
    change();
}

} // namespace tarnwick
