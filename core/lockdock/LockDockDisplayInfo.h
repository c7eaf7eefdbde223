#pragma once
// One active display as Lock Dock knows it. Records compare by identifier and frame only, so a
// display whose name changed (another system language) is still the same display.
#include "platform/displays/DisplayGeometry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarnwick {

struct LockDockDisplayInfo {
    platform::DisplayID id = 0;
    std::string uuid; // stable identifier, see DisplayCatalogue::displayUUID
    std::optional<std::uint32_t> serialNumber;
    platform::DisplayRect frame; // global display coordinates
    std::string name;
    bool isPrimary = false;

    friend bool operator==(const LockDockDisplayInfo& a, const LockDockDisplayInfo& b)
    {
        return a.uuid == b.uuid && a.frame == b.frame;
    }
};

} // namespace tarnwick

template<>
struct std::hash<tarnwick::LockDockDisplayInfo> {
    std::size_t operator()(const tarnwick::LockDockDisplayInfo& display) const noexcept;
};
