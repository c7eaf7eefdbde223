#pragma once
// Window frames as the frame autosave keeps them: "x y w h sx sy sw sh" (the window's frame, then
// the visible frame of its screen) in screen points with the origin at the bottom left of the
// primary screen, stored in the standard defaults under "NSWindow Frame <name>".
#include <optional>
#include <string>

namespace tarnwick {

struct WindowRect {
    double x = 0;      // left edge
    double y = 0;      // bottom edge (origin bottom left, y up)
    double width = 0;
    double height = 0;
    bool operator==(const WindowRect&) const = default;
};

struct SavedWindowFrame {
    WindowRect frame;
    WindowRect screenVisibleFrame;
    bool operator==(const SavedWindowFrame&) const = default;
};

// "NSWindow Frame <name>".
std::string frameAutosaveKey(const std::string& name);
std::string formatWindowFrame(const SavedWindowFrame& frame);
// None for anything but eight numbers with a positive window size.
std::optional<SavedWindowFrame> parseWindowFrame(const std::string& text);

// Fits `frame` into `visible`: no wider or taller than it, its left and bottom edges pulled in
// so that it lies inside.
WindowRect fitFrameInVisibleFrame(const WindowRect& frame, const WindowRect& visible);

// Converts between the autosave's bottom-left coordinates and the top-left ones of the window
// system, for a primary screen `primaryHeight` points high. The conversion is its own inverse.
WindowRect flipVertically(const WindowRect& rect, double primaryHeight);

} // namespace tarnwick
