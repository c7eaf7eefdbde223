#pragma once
// One Dock mutation as the apply engine queues it.
#include "core/model/DockItemDescriptor.h"

#include <string>
#include <vector>

namespace tarnwick {

struct ApplyRequest {
    // The application half in Dock order: Dock URL strings and spacer entries.
    std::vector<std::string> apps;
    // The other half (folders, files, links) in order.
    std::vector<DockItemDescriptor> dockItems;
    // The preset is identified by name throughout the apply.
    std::string presetName;
    // Run even when the cooldown has not run out.
    bool bypassCooldown = false;

    // All four fields, the lists element by element in order.
    friend bool operator==(const ApplyRequest&, const ApplyRequest&) = default;
};

} // namespace tarnwick
