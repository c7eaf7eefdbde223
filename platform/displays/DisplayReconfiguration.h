#pragma once
// Turns two successive views of the displays into the reconfiguration calls macOS would make:
// a begin-configuration call for every affected display, then one call per affected display
// with what changed. The window system only says "something changed"; the flags come from
// comparing before and after.
#include "platform/displays/DisplayChangeFlags.h"
#include "platform/displays/DisplayGeometry.h"

#include <vector>

namespace tarnwick::platform {

struct DisplayLayoutEntry {
    DisplayID id = 0;
    DisplayRect bounds;
    bool isMain = false;
    bool operator==(const DisplayLayoutEntry&) const = default;
};

struct DisplayReconfigurationCall {
    DisplayID id = 0;
    DisplayChangeFlags flags = 0;
    bool operator==(const DisplayReconfigurationCall&) const = default;
};

// Added displays get `add`, removed ones `remove`, a new origin `moved`, a new size `setMode`,
// a display that became main `setMain`; when the union of all bounds changed, every affected
// display also gets `desktopShapeChanged`. No change gives no calls.
std::vector<DisplayReconfigurationCall> reconfigurationCalls(const std::vector<DisplayLayoutEntry>& before,
                                                             const std::vector<DisplayLayoutEntry>& after);

} // namespace tarnwick::platform
