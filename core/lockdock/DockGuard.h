#pragma once
// The geometry and matching rules that the Dock movement guard, the relocation walk and the
// automatic relocation share.
#include "core/lockdock/DockPosition.h"
#include "core/lockdock/LockDockDisplayInfo.h"

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace tarnwick {

// The part of a display identifier before its first "-SN", else before its first "-V", else the
// whole identifier: what stays the same when only the serial or model suffix changed.
std::string identifierBase(const std::string& identifier);

// The listed display with exactly this identifier, else the first one with the same
// identifier base; none when neither.
const LockDockDisplayInfo* matchDisplay(const std::vector<LockDockDisplayInfo>& displays,
                                        const std::string& identifier);

// The id of the locked display: the display matched by matchDisplay(), else the main display.
// Every part of Lock Dock decides "which display is locked" with this one rule.
platform::DisplayID lockedDisplayID(const std::vector<LockDockDisplayInfo>& displays,
                                    const std::string& lockedIdentifier, platform::DisplayID mainDisplayID);

// The 10-point strip along the Dock edge of a display.
inline constexpr double kGuardStripWidth = 10.0;
platform::DisplayRect guardStrip(const platform::DisplayRect& frame, lockdock::DockPosition position);

// The strips of every display but the locked one, in list order.
std::vector<platform::DisplayRect> guardedStrips(const std::vector<LockDockDisplayInfo>& displays,
                                                 platform::DisplayID lockedID, lockdock::DockPosition position);

// The pointer walk that makes the Dock follow to a display: warp to a point 50 points inside the
// Dock edge, push to 1 point inside in 8 steps, hold there 8 times.
struct PointerWalk {
    platform::DisplayPoint start;
    platform::DisplayPoint target;
    std::array<platform::DisplayPoint, 8> pushes; // start + (target - start) * i / 7

    static constexpr int holds = 8;
    static constexpr std::chrono::milliseconds approachPause{30};
    static constexpr std::chrono::milliseconds pushPause{15};
    static constexpr std::chrono::milliseconds holdPause{25};
};
PointerWalk pointerWalk(const platform::DisplayRect& frame, lockdock::DockPosition position);

} // namespace tarnwick
