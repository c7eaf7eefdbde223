#pragma once
// Pointer facilities of the window system in the shape CoreGraphics and the accessibility API
// offer them: event taps, the pointer location, warps and synthetic moves, the cursor, and the
// positions of an application's windows. system() is the X11 implementation (XFixes barriers and
// XInput 2 barrier events for taps, XTest for synthetic moves); FakeInputServer is the test
// double. Every member may be called from any thread.
#include "platform/displays/DisplayGeometry.h"
#include "platform/input/EventTap.h"
#include "platform/input/PointerEvent.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace tarnwick::platform {

class InputServer {
public:
    virtual ~InputServer() = default;

    // CGEventTapCreate for the event types in `mask`: none when the window system offers no way
    // to build the tap. The callback runs on the tap's own thread and must not block. A new tap
    // starts enabled and watches no region.
    virtual std::unique_ptr<EventTap> createEventTap(PointerEventMask mask, EventTap::Callback callback) = 0;

    // The pointer location (CGEventGetLocation of a new event); none when it cannot be read.
    virtual std::optional<DisplayPoint> pointerLocation() = 0;
    // CGWarpMouseCursorPosition: moves the pointer without a motion event; taps never see it.
    virtual void warpPointer(DisplayPoint point) = 0;
    // Posts a synthetic mouse-moved event to `point` carrying `sourceUserData`; false when the
    // event cannot be made.
    virtual bool postMouseMoved(DisplayPoint point, std::int64_t sourceUserData) = 0;
    // NSCursor hide/unhide, counted: each hide needs one show.
    virtual void hideCursor() = 0;
    virtual void showCursor() = 0;

    // The positions (top-left corners, global display coordinates) of the process's windows,
    // front to back: the "AXWindows" of its accessibility element with each one's "AXPosition".
    // None when the windows cannot be asked for.
    virtual std::optional<std::vector<DisplayPoint>> windowPositions(pid_t pid) = 0;

    // The process's input server: the X11 one on $DISPLAY, created on first use.
    static std::shared_ptr<InputServer> system();
};

} // namespace tarnwick::platform
