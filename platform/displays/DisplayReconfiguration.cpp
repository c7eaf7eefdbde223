#include "platform/displays/DisplayReconfiguration.h"

#include <algorithm>

namespace tarnwick::platform {

namespace {
const DisplayLayoutEntry* find(const std::vector<DisplayLayoutEntry>& list, DisplayID id)
{
    auto it = std::find_if(list.begin(), list.end(), [id](const auto& e) { return e.id == id; });
    return it == list.end() ? nullptr : &*it;
}

DisplayRect unionOf(const std::vector<DisplayLayoutEntry>& list)
{
    if (list.empty())
        return {};
    double minX = list.front().bounds.minX(), minY = list.front().bounds.minY();
    double maxX = list.front().bounds.maxX(), maxY = list.front().bounds.maxY();
    for (const auto& e : list) {
        minX = std::min(minX, e.bounds.minX());
        minY = std::min(minY, e.bounds.minY());
        maxX = std::max(maxX, e.bounds.maxX());
        maxY = std::max(maxY, e.bounds.maxY());
    }
    return {minX, minY, maxX - minX, maxY - minY};
}
} // namespace

std::vector<DisplayReconfigurationCall> reconfigurationCalls(const std::vector<DisplayLayoutEntry>& before,
                                                             const std::vector<DisplayLayoutEntry>& after)
{
    std::vector<DisplayReconfigurationCall> changes;
    for (const auto& old : before) {
        const auto* now = find(after, old.id);
        if (!now) {
            changes.push_back({old.id, displaychange::remove});
            continue;
        }
        DisplayChangeFlags flags = 0;
        if (now->bounds.x != old.bounds.x || now->bounds.y != old.bounds.y)
            flags |= displaychange::moved;
        if (now->bounds.width != old.bounds.width || now->bounds.height != old.bounds.height)
            flags |= displaychange::setMode;
        if (now->isMain && !old.isMain)
            flags |= displaychange::setMain;
        if (flags)
            changes.push_back({old.id, flags});
    }
    for (const auto& now : after) {
        if (!find(before, now.id))
            changes.push_back({now.id, displaychange::add | (now.isMain ? displaychange::setMain : 0)});
    }
    if (changes.empty())
        return {};
    if (unionOf(before) != unionOf(after)) {
        for (auto& c : changes)
            c.flags |= displaychange::desktopShapeChanged;
    }

    std::vector<DisplayReconfigurationCall> calls;
    calls.reserve(changes.size() * 2);
    for (const auto& c : changes)
        calls.push_back({c.id, displaychange::beginConfiguration});
    calls.insert(calls.end(), changes.begin(), changes.end());
    return calls;
}

} // namespace tarnwick::platform
