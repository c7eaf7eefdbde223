#pragma once
// The update feed (an appcast): an RSS 2.0 channel whose items each describe one release, with
// the release details (build number, displayed version, minimum system version, archive
// signature) in the feed's release namespace. An item's build number comes from its version
// element or, failing that, from its enclosure's version attribute; partial (delta) archives are
// ignored.
#include "platform/foundation/Expected.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::update {

struct Enclosure {
    std::string url;
    std::uint64_t length = 0;
    std::string type;
    std::optional<std::string> edSignature;  // Base64 Ed25519 signature of the archive
    std::optional<std::string> dsaSignature; // old DSA signature; never enough on its own
    bool operator==(const Enclosure&) const = default;
};

struct AppcastItem {
    std::string title;
    std::string version;                     // the build number (CFBundleVersion)
    std::optional<std::string> shortVersion; // the displayed version
    std::optional<std::string> minimumSystemVersion;
    std::optional<std::string> releaseNotesURL;
    std::optional<std::string> itemDescription; // inline release notes (HTML)
    std::optional<std::string> infoURL;         // the item's <link>
    std::optional<std::string> pubDate;
    std::optional<Enclosure> enclosure;

    // The short version, else the build number.
    std::string displayVersion() const { return shortVersion.value_or(version); }
    bool operator==(const AppcastItem&) const = default;
};

// The items in feed order; an error text when the text is not an RSS feed.
Expected<std::vector<AppcastItem>, std::string> parseAppcast(std::string_view xml);

// The newest item (highest build) that is newer than `currentVersion`, has an enclosure, and
// whose minimum system version `systemVersion` meets (an unknown system version meets every
// minimum). None when there is no such item.
std::optional<AppcastItem> bestUpdate(const std::vector<AppcastItem>& items, std::string_view currentVersion,
                                      const std::optional<std::string>& systemVersion);

} // namespace tarnwick::update
