#include "core/lockdock/DockPosition.h"

#include "platform/foundation/Text.h"

namespace tarnwick::lockdock {

DockPosition dockPositionFromOrientation(const std::optional<std::string>& orientation)
{
    if (!orientation)
        return DockPosition::bottom;
    std::string word = platform::lowercased(platform::trimmed(*orientation));
    if (word == "left")
        return DockPosition::left;
    if (word == "right")
        return DockPosition::right;
    return DockPosition::bottom;
}

} // namespace tarnwick::lockdock
