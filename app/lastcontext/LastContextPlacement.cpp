/*
 * Picks a screen by pointer position and computes the panel's corner on it, using plain integer
 * geometry.
 */
#include "app/lastcontext/LastContextPlacement.h"

#include <algorithm>

namespace tarnwick {

std::optional<std::size_t> chooseLastContextScreen(const std::vector<PanelRect>& frames, PanelPoint pointer,
                                                   std::optional<std::size_t> primary)
{
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].contains(pointer.x, pointer.y))
            return i;
    if (primary && *primary < frames.size())
        return primary;
    return std::nullopt;
}

PanelPoint lastContextPanelOrigin(const PanelRect& visible, int width, int height)
{
    const int m = kLastContextPanelMargin;
    // Each axis is settled separately. On a 1440-wide frame at x 0 a 360-wide panel gets max(18,
    // 1062) = 1062; on a 300-wide one, max(18, -78) = 18.
    const int left = std::max(visible.x + m, visible.x + visible.width - width - m);
    const int top = std::min(visible.y + m, visible.y + visible.height - height - m);
    return {left, top};
}

} // namespace tarnwick
