#pragma once
// Ordering of names shown to the user. Kept apart from the foundation's text functions because it
// needs ICU's collation library, which programs that never sort for display (the command-line
// tool) should not load.
#include <compare>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// localizedCaseInsensitiveCompare: collation of the current locale at secondary strength, so
// letter case does not matter but accents do.
std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);
// A key whose byte order is that of localizedCaseInsensitiveCompare (equal keys for equal
// texts), for sorting many texts with one collation pass each.
std::string localizedCaseInsensitiveSortKey(std::string_view text);

} // namespace tarnwick::platform
