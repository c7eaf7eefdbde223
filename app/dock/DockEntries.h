#pragma once
// What both Dock writers read the same way from a preset's entries and item locations.
#include "platform/foundation/Url.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

enum class SpacerKind { none, spacer, smallSpacer };

// A spacer pseudo-entry is recognised by its marker alone; its number means nothing.
SpacerKind spacerKindOf(std::string_view entry);

// The URL's path with its escapes removed and without a closing "/" (except for "/" itself);
// none when an escape does not decode.
std::optional<std::string> unescapedPath(const platform::Url& url);

// The last component of an item's location, a URL string or a plain path ("Downloads" for
// "file:///Users/me/Downloads/" and for "/Users/me/Downloads").
std::string lastComponentOfLocation(const std::string& location);

} // namespace tarnwick
