#pragma once
// An active pointer-event filter (the stand-in of a CGEventTap): its callback sees pointer
// events before they take effect and returns the event to let it pass or nothing to drop it.
//
// X11 cannot hand a program every pointer move to drop. The X11 tap therefore watches regions:
// it fences each watched rectangle with pointer barriers, so relative motion (a mouse, a
// touchpad, `xdotool mousemove_relative`) that would enter it stops at its edge, and each such
// stop reaches the callback as a move to the point the pointer was heading for. When the
// callback lets the move pass, the pointer is released through the fence. Absolute moves
// (warps, tablets, XTest absolute motion) pass barriers, as warps pass event taps on macOS.
#include "platform/displays/DisplayGeometry.h"
#include "platform/input/PointerEvent.h"

#include <functional>
#include <optional>
#include <vector>

namespace tarnwick::platform {

class EventTap {
public:
    using Callback = std::function<std::optional<PointerEvent>(const PointerEvent&)>;

    // Destroying the tap removes it.
    virtual ~EventTap() = default;

    // CGEventTapEnable: a disabled tap filters nothing.
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    // CFMachPortIsValid: false once the tap can no longer work (its connection to the window
    // system is gone).
    virtual bool isValid() const = 0;

    // The rectangles where moves reach the callback (see above). Replaces the earlier set.
    virtual void setWatchedRegions(std::vector<DisplayRect> regions) = 0;
};

} // namespace tarnwick::platform
