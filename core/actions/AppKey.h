#pragma once
// The key an application entry of a preset is filed under, in the preset's action map and in
// the notes maps. It comes from the entry alone, never from the disk or the current folder:
// spacer entries ("tarnwick-spacer-<n>", "tarnwick-small-spacer-<n>") and text that is no URL
// are their own key; otherwise the file URL of the entry's path, percent-decoded twice, ending
// in "/" exactly when the entry's path does.
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core {

std::string normalizedAppKey(std::string_view appURL);
// The key earlier versions may have filed the entry under (they added or dropped the final "/"
// by whether the path named a folder on disk); none for entries without one.
std::optional<std::string> olderAppKey(std::string_view appURL);

} // namespace tarnwick::core
