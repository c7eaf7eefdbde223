#pragma once
// Pointer events as an event tap sees them, with the type numbers macOS uses (CGEventType), so
// filters written against those numbers read the same here.
#include "platform/displays/DisplayGeometry.h"

#include <cstdint>

namespace tarnwick::platform {

using PointerEventType = std::uint32_t;

namespace pointerevent {
inline constexpr PointerEventType leftMouseDown = 1;
inline constexpr PointerEventType leftMouseUp = 2;
inline constexpr PointerEventType mouseMoved = 5;
inline constexpr PointerEventType leftMouseDragged = 6;
inline constexpr PointerEventType rightMouseDragged = 7;
inline constexpr PointerEventType scrollWheel = 22;
inline constexpr PointerEventType otherMouseDragged = 27;
// Not events: notices that the system switched the tap off.
inline constexpr PointerEventType tapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr PointerEventType tapDisabledByUserInput = 0xFFFFFFFF;
} // namespace pointerevent

using PointerEventMask = std::uint64_t;

constexpr PointerEventMask pointerEventMaskBit(PointerEventType type)
{
    return type < 64 ? PointerEventMask{1} << type : 0;
}

struct PointerEvent {
    PointerEventType type = pointerevent::mouseMoved;
    // Where the pointer goes with this event, in global display coordinates.
    DisplayPoint location;
    // The source's user-data field (kCGEventSourceUserData): lets a program recognise the events
    // it posted itself.
    std::int64_t sourceUserData = 0;
};

} // namespace tarnwick::platform
