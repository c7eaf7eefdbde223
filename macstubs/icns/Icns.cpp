/*
 * Packs typed images into an icns container, takes such a container apart again, and reads the
 * pixel size from a PNG header. Writer and reader share one framing, four letters and a length
 * that counts its own eight header bytes, for the whole file and for each entry. The reader
 * demands that the entries fill the buffer exactly, so a damaged file yields nothing rather than a
 * partial list.
 */
#include "macstubs/icns/Icns.h"

namespace tarnwick::icns {

namespace {

void putBigEndian(std::string& out, std::uint32_t value)
{
    out.push_back(static_cast<char>((value >> 24) & 0xFF));
    out.push_back(static_cast<char>((value >> 16) & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

// The caller must have checked that four bytes exist from `at` on. Without the unsigned cast, a
// byte of 0x80 or more could sign-extend over the bytes already gathered.
std::uint32_t getBigEndian(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

bool isTypeCode(std::string_view type)
{
    for (char c : type) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return type.size() == 4;
}

} // namespace

std::string writeIcns(const std::vector<IcnsEntry>& entries)
{
    std::string body;
    for (const auto& entry : entries) {
        body += entry.type.substr(0, 4);
        // Five image bytes give a length of 13.
        putBigEndian(body, static_cast<std::uint32_t>(entry.bytes.size() + 8));
        body += entry.bytes;
    }
    std::string out = "icns";
    putBigEndian(out, static_cast<std::uint32_t>(body.size() + 8));
    return out + body;
}

std::optional<std::vector<IcnsEntry>> readIcns(std::string_view bytes)
{
    if (bytes.size() < 8 || bytes.substr(0, 4) != "icns" || getBigEndian(bytes, 4) != bytes.size())
        return std::nullopt;
    std::vector<IcnsEntry> entries;
    std::size_t at = 8;
    while (at < bytes.size()) {
        if (bytes.size() - at < 8)
            return std::nullopt;
        std::string_view type = bytes.substr(at, 4);
        std::uint32_t length = getBigEndian(bytes, at + 4);
        // A length below 8 would wrap `length - 8` around, and a zero would keep the loop on the
        // same entry.
        if (!isTypeCode(type) || length < 8 || length > bytes.size() - at)
            return std::nullopt;
        entries.push_back({std::string(type), std::string(bytes.substr(at + 8, length - 8))});
        at += length;
    }
    return entries;
}

std::optional<PngSize> pngSize(std::string_view bytes)
{
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    // 24 bytes reach the end of the height: signature 8, chunk length 4, chunk type 4, width 4,
    // height 4.
    if (bytes.size() < 24 || bytes.substr(0, 8) != kSignature || getBigEndian(bytes, 8) != 13
        || bytes.substr(12, 4) != "IHDR")
        return std::nullopt;
    return PngSize{getBigEndian(bytes, 16), getBigEndian(bytes, 20)};
}

const std::vector<IconsetSlot>& iconsetSlots()
{
    static const std::vector<IconsetSlot> slots{
        {"icon_16x16", 16, "icp4"},         {"icon_16x16@2x", 32, "ic11"},   {"icon_32x32", 32, "icp5"},
        {"icon_32x32@2x", 64, "ic12"},      {"icon_128x128", 128, "ic07"},   {"icon_128x128@2x", 256, "ic13"},
        {"icon_256x256", 256, "ic08"},      {"icon_256x256@2x", 512, "ic14"}, {"icon_512x512", 512, "ic09"},
        {"icon_512x512@2x", 1024, "ic10"},
    };
    return slots;
}

} // namespace tarnwick::icns
