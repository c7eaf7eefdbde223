#include "platform/displays/Edid.h"

#include <array>

namespace tarnwick::platform {

namespace {
constexpr std::array<std::uint8_t, 8> kHeader{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kBaseBlockSize = 128;
constexpr std::size_t kDescriptorOffsets[] = {54, 72, 90, 108};
constexpr std::size_t kDescriptorSize = 18;
constexpr std::uint8_t kMonitorNameTag = 0xFC;

std::optional<std::string> monitorName(std::span<const std::uint8_t> edid)
{
    for (std::size_t offset : kDescriptorOffsets) {
        auto d = edid.subspan(offset, kDescriptorSize);
        // Display descriptors start with a zero pixel clock; detailed timings never do.
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != kMonitorNameTag)
            continue;
        std::string name;
        for (std::size_t i = 5; i < kDescriptorSize && d[i] != 0x0A; ++i)
            name.push_back(static_cast<char>(d[i]));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
            name.pop_back();
        if (!name.empty())
            return name;
    }
    return std::nullopt;
}
} // namespace

std::optional<EdidIdentity> parseEdid(std::span<const std::uint8_t> edid)
{
    if (edid.size() < kBaseBlockSize)
        return std::nullopt;
    for (std::size_t i = 0; i < kHeader.size(); ++i) {
        if (edid[i] != kHeader[i])
            return std::nullopt;
    }
    EdidIdentity id;
    id.vendor = (std::uint32_t{edid[8]} << 8) | edid[9];
    id.product = std::uint32_t{edid[10]} | (std::uint32_t{edid[11]} << 8);
    id.serial = std::uint32_t{edid[12]} | (std::uint32_t{edid[13]} << 8) | (std::uint32_t{edid[14]} << 16)
        | (std::uint32_t{edid[15]} << 24);
    id.name = monitorName(edid);
    return id;
}

} // namespace tarnwick::platform
