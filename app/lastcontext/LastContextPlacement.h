#pragma once
// Where the Last Context panel goes, in Qt's screen coordinates (y grows downwards): the first
// screen whose frame holds the pointer, else the primary one; then 18 points inside the top
// right corner of that screen's visible frame, or inside its bottom left corner when the frame
// is too small for the panel.
#include <cstddef>
#include <optional>
#include <vector>

namespace tarnwick {

struct PanelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

struct PanelPoint {
    int x = 0;
    int y = 0;
    bool operator==(const PanelPoint&) const = default;
};

inline constexpr int kLastContextPanelMargin = 18;

// The index of the chosen screen among `frames`; none when there is no screen to choose.
std::optional<std::size_t> chooseLastContextScreen(const std::vector<PanelRect>& frames, PanelPoint pointer,
                                                   std::optional<std::size_t> primary);

// The panel's top-left corner on a visible frame.
PanelPoint lastContextPanelOrigin(const PanelRect& visibleFrame, int width, int height);

} // namespace tarnwick
