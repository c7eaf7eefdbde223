#include "core/lockdock/DockGuard.h"

namespace tarnwick {

using platform::DisplayPoint;
using platform::DisplayRect;
using lockdock::DockPosition;

std::string identifierBase(const std::string& identifier)
{
    if (auto sn = identifier.find("-SN"); sn != std::string::npos)
        return identifier.substr(0, sn);
    if (auto v = identifier.find("-V"); v != std::string::npos)
        return identifier.substr(0, v);
    return identifier;
}

const LockDockDisplayInfo* matchDisplay(const std::vector<LockDockDisplayInfo>& displays,
                                        const std::string& identifier)
{
    for (const auto& d : displays) {
        if (d.uuid == identifier)
            return &d;
    }
    std::string base = identifierBase(identifier);
    for (const auto& d : displays) {
        if (identifierBase(d.uuid) == base)
            return &d;
    }
    return nullptr;
}

platform::DisplayID lockedDisplayID(const std::vector<LockDockDisplayInfo>& displays,
                                    const std::string& lockedIdentifier, platform::DisplayID mainDisplayID)
{
    const auto* locked = matchDisplay(displays, lockedIdentifier);
    return locked ? locked->id : mainDisplayID;
}

DisplayRect guardStrip(const DisplayRect& f, DockPosition position)
{
    switch (position) {
    case DockPosition::left:
        return {f.minX(), f.minY(), kGuardStripWidth, f.height};
    case DockPosition::right:
        return {f.maxX() - kGuardStripWidth, f.minY(), kGuardStripWidth, f.height};
    case DockPosition::bottom:
        break;
    }
    return {f.minX(), f.maxY() - kGuardStripWidth, f.width, kGuardStripWidth};
}

std::vector<DisplayRect> guardedStrips(const std::vector<LockDockDisplayInfo>& displays, platform::DisplayID lockedID,
                                       DockPosition position)
{
    std::vector<DisplayRect> strips;
    for (const auto& d : displays) {
        if (d.id != lockedID)
            strips.push_back(guardStrip(d.frame, position));
    }
    return strips;
}

PointerWalk pointerWalk(const DisplayRect& f, DockPosition position)
{
    PointerWalk walk;
    switch (position) {
    case DockPosition::bottom:
        walk.start = {f.midX(), f.maxY() - 50};
        walk.target = {f.midX(), f.maxY() - 1};
        break;
    case DockPosition::left:
        walk.start = {f.minX() + 50, f.midY()};
        walk.target = {f.minX() + 1, f.midY()};
        break;
    case DockPosition::right:
        walk.start = {f.maxX() - 50, f.midY()};
        walk.target = {f.maxX() - 1, f.midY()};
        break;
    }
    for (int i = 0; i < 8; ++i) {
        walk.pushes[i] = {walk.start.x + (walk.target.x - walk.start.x) * i / 7,
                          walk.start.y + (walk.target.y - walk.start.y) * i / 7};
    }
    walk.pushes[7] = walk.target;
    return walk;
}

} // namespace tarnwick
