/*
 * Turns window frames into autosave text and back, and adjusts them to a screen. Text that does
 * not parse gives no frame, so callers need a fallback.
 */
#include "app/shell/WindowFrame.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace tarnwick {

std::string frameAutosaveKey(const std::string& name)
{
    return "NSWindow Frame " + name;
}

std::string formatWindowFrame(const SavedWindowFrame& f)
{
    std::ostringstream out;
    // Rounds to whole points, halves away from zero: 100.5 is written as 101, so fractions do not
    // survive a round trip.
    auto put = [&](double v) { out << static_cast<long long>(std::lround(v)); };
    put(f.frame.x), out << ' ', put(f.frame.y), out << ' ', put(f.frame.width), out << ' ', put(f.frame.height);
    out << ' ';
    put(f.screenVisibleFrame.x), out << ' ', put(f.screenVisibleFrame.y), out << ' ';
    put(f.screenVisibleFrame.width), out << ' ', put(f.screenVisibleFrame.height);
    return out.str();
}

std::optional<SavedWindowFrame> parseWindowFrame(const std::string& text)
{
    std::istringstream in(text);
    double v[8];
    for (double& value : v) {
        if (!(in >> value) || !std::isfinite(value))
            return std::nullopt;
    }
    std::string rest;
    if (in >> rest)
        return std::nullopt;
    SavedWindowFrame frame{{v[0], v[1], v[2], v[3]}, {v[4], v[5], v[6], v[7]}};
    // Only the window's size is checked; the screen's frame is passed on as read.
    if (frame.frame.width <= 0 || frame.frame.height <= 0)
        return std::nullopt;
    return frame;
}

WindowRect fitFrameInVisibleFrame(const WindowRect& f, const WindowRect& v)
{
    WindowRect out;
    out.width = std::min(f.width, v.width);
    out.height = std::min(f.height, v.height);
    // The size is clamped first, as this limit uses it: x 1800 and width 400 on a screen from 0 to
    // 1920 give x 1520.
    out.x = std::min(std::max(f.x, v.x), v.x + v.width - out.width);
    out.y = std::min(std::max(f.y, v.y), v.y + v.height - out.height);
    return out;
}

WindowRect flipVertically(const WindowRect& rect, double primaryHeight)
{
    // With height 1000, y 100 and height 300 become y 600, and 600 becomes 100 again.
    return {rect.x, primaryHeight - (rect.y + rect.height), rect.width, rect.height};
}

} // namespace tarnwick
