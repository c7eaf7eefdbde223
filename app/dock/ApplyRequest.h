#pragma once
// One Dock mutation as the apply engine queues it.
#include "core/model/DockItemDescriptor.h"
#include "platform/foundation/Uuid.h"

#include <optional>

#include <string>
#include <vector>

namespace tarnwick {

struct ApplyRequest {
    // The application half in Dock order: Dock URL strings and spacer entries.
    std::vector<std::string> apps;
    // The other half (folders, files, links) in order.
    std::vector<DockItemDescriptor> dockItems;
    // The preset's name as the caller knows it.
    std::string presetName;
    // Run even when the cooldown has not run out.
    bool bypassCooldown = false;
    // The preset itself, when the caller knows it (names are not unique); without it the apply
    // takes the first preset of that name.
    std::optional<platform::Uuid> presetId;

    // Every field, the lists element by element in order.
    friend bool operator==(const ApplyRequest&, const ApplyRequest&) = default;
};

} // namespace tarnwick
