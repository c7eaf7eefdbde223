#pragma once
// Dock domains that once made every reader abort or overflow its stack: the cases the Dock readers
// must answer with "cannot read" rather than with an empty Dock or a crash.
#include "core/docktiles/DockTiles.h"
#include "platform/plist/Plist.h"
#include "tests/support/HostilePlists.h"

#include <string>
#include <utility>
#include <vector>

namespace tarnwick::testing::hostile {

// A real-shaped Dock domain with 28 bytes overwritten from its "tile-data" key on: the key becomes
// a UTF-16 string of NUL characters.
inline std::string damagedDockDomain(const std::string& appURL)
{
    platform::PlistArray apps{docktiles::applicationTile(appURL, "Safari", "com.apple.Safari", 7)};
    std::string bytes =
        platform::Plist::toBinary(platform::PlistValue(platform::PlistDictionary{{"persistent-apps", apps}}));
    const auto at = bytes.find("\x59tile-data");
    if (at != std::string::npos)
        bytes.replace(at, 28, "\x6D" + std::string(27, '\0'));
    return bytes;
}

inline std::vector<std::pair<std::string, std::string>> damagedDockDomains(const std::string& appURL)
{
    return {{"NUL in a key", nulKeyBinary()},
            {"28 damaged bytes", damagedDockDomain(appURL)},
            {"XML nested 200,000 levels", deepXML(200'000)},
            {"binary nested 300,000 levels", deepBinary(300'000)}};
}

} // namespace tarnwick::testing::hostile
