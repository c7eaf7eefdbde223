#include "core/model/PresetLinks.h"

#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"

#include <algorithm>
#include <array>

namespace tarnwick {

namespace {

constexpr std::array<std::string_view, 3> kRefusedSchemes{"javascript", "data", "file"};

// How much of a refused link its message shows.
constexpr std::size_t kShownBytes = 60;

} // namespace

bool isAllowedPresetLink(std::string_view link)
{
    // Browsers drop tabs and line breaks inside a link and blanks around it, so "java\tscript:"
    // would open as "javascript:": no such character is taken anywhere in a link.
    if (std::any_of(link.begin(), link.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
        }))
        return false;
    const auto url = platform::Url::parse(link);
    if (!url || url->scheme().empty())
        return false;
    const std::string scheme = url->scheme();
    if (link.substr(scheme.size(), 3) != "://")
        return false;
    const std::string lower = platform::lowercased(scheme);
    return std::find(kRefusedSchemes.begin(), kRefusedSchemes.end(), lower) == kRefusedSchemes.end();
}

std::string refusedLinkText(std::string_view link)
{
    std::string shown(link);
    if (link.size() > kShownBytes) {
        // Cut before a character's first byte, never inside one.
        std::size_t cut = kShownBytes;
        while (cut > 0 && (static_cast<unsigned char>(link[cut]) & 0xC0) == 0x80)
            --cut;
        shown = std::string(link.substr(0, cut)) + "\u2026";
    }
    return "the link '" + shown + "' is not allowed";
}

} // namespace tarnwick
