#pragma once
// Points and rectangles in global display coordinates: the space of pointer locations, with y
// growing downward. On X11 that is the root window's space.
#include <cstdint>

namespace tarnwick::platform {

// A display's identifier while it is connected (CGDirectDisplayID).
using DisplayID = std::uint32_t;

struct DisplayPoint {
    double x = 0;
    double y = 0;
    bool operator==(const DisplayPoint&) const = default;
};

struct DisplayRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }

    // The minimum edges belong to the rectangle, the maximum edges do not (CGRectContainsPoint).
    bool contains(DisplayPoint p) const
    {
        return width > 0 && height > 0 && p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }

    bool operator==(const DisplayRect&) const = default;
};

} // namespace tarnwick::platform
