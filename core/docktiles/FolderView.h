#pragma once
// A folder stack's view settings: the names presets and dockutil use ("stack", "grid",
// "date added", ...) and the integer codes the Dock stores under "displayas", "showas" and
// "arrangement".
//
//   code  displayas   showas  arrangement
//   0     stack       auto    name
//   1     folder      fan     name
//   2     folder      grid    date added
//   3     folder      list    date modified
//   4     folder      grid    date created
//   5     folder      grid    kind
//   else  folder      grid    name      (also when the key is absent)
#include "platform/plist/PlistValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::docktiles {

// Name to code, exact and case-sensitive; any other text gives the last value listed.
// displayAs: "stack" 0, else 1.
std::int64_t displayAsCode(std::string_view displayAs);
// showAs: "auto" 0, "fan" 1, "list" 3, else 2 (grid).
std::int64_t showAsCode(std::string_view showAs);
// arrangement: "date added" 2, "date modified" 3, "date created" 4, "kind" 5, else 1 (name).
std::int64_t arrangementCode(std::string_view arrangement);

// The values the codes stand for leave none; otherwise one line naming each value no code stands
// for and the default written instead ("Unknown folder view 'tiles' for Downloads; using grid").
std::optional<std::string> unknownFolderViewNote(std::string_view folder, std::string_view displayAs,
                                                 std::string_view showAs, std::string_view arrangement);

// A stored code as text: a text value unchanged, an integer as its decimal text, anything else
// (or no value) none. The Dock itself writes integers; hand-made domains sometimes hold text.
std::optional<std::string> viewCodeText(const platform::PlistValue* value);

// Code text to name, per the table above (none = the key was absent or unreadable).
std::string displayAsName(const std::optional<std::string>& code);
std::string showAsName(const std::optional<std::string>& code);
std::string arrangementName(const std::optional<std::string>& code);

} // namespace tarnwick::docktiles
