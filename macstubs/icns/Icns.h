#pragma once
// The Apple icon container: "icns", the file's big-endian length, then per image a four-letter
// type, the entry's big-endian length (header included) and the image bytes (PNG here).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::icns {

struct IcnsEntry {
    std::string type;  // four ASCII characters: "ic10"
    std::string bytes; // the image data
    bool operator==(const IcnsEntry&) const = default;
};

// The file's bytes.
std::string writeIcns(const std::vector<IcnsEntry>& entries);
// The entries of a well-formed file; none when the magic, a length or a type is wrong.
std::optional<std::vector<IcnsEntry>> readIcns(std::string_view bytes);

struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PngSize&) const = default;
};
// The size in a PNG's IHDR chunk; none unless the bytes start with the PNG signature and IHDR.
std::optional<PngSize> pngSize(std::string_view bytes);

// The icon set of an .icns file: file name (without ".png") and pixel size per entry type, in
// the order iconutil writes them.
struct IconsetSlot {
    std::string_view fileName; // "icon_16x16@2x"
    std::uint32_t pixels;      // 32
    std::string_view type;     // "ic11"
};
const std::vector<IconsetSlot>& iconsetSlots();

} // namespace tarnwick::icns
