#pragma once
// The identity a display reports in its EDID base block: the numbers macOS calls the vendor,
// model and serial numbers, and the monitor name descriptor.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarnwick::platform {

struct EdidIdentity {
    std::uint32_t vendor = 0;  // packed manufacturer id, bytes 8-9 big-endian
    std::uint32_t product = 0; // product code, bytes 10-11 little-endian
    std::uint32_t serial = 0;  // serial number, bytes 12-15 little-endian
    std::optional<std::string> name; // monitor name descriptor (0xFC), trimmed

    bool operator==(const EdidIdentity&) const = default;
};

// None for a block shorter than 128 bytes or without the fixed EDID header.
std::optional<EdidIdentity> parseEdid(std::span<const std::uint8_t> edid);

} // namespace tarnwick::platform
