#pragma once
// The user-folder rule of transfer records and its reverse.
//
// Writing: the user's own home folder followed by a separator becomes "/Users/USERNAME/", in
// each form a record may hold it (a plain path, a percent-encoded file-URL path, and either of
// them with JSON-escaped "\/" separators); the separators keep the form found. Other users'
// folders and /Users/Shared stay as they are; a home of "/" changes nothing. Likewise a macOS
// system folder under the system root ($TARNWICK_ROOT/Applications/...) is written as the
// macOS path (/Applications/...), so files move between emulated and real Macs.
//
// Reading: "/Users/USERNAME/" (either separator form) becomes the importing user's home folder
// (percent-encoded inside a file URL), and a text that starts with a macOS system folder (plain
// or as a file URL) is put back under the system root. Replacements are literal.
#include <map>
#include <string>
#include <string_view>

namespace tarnwick {

struct SafariWebAppMetadata;

inline constexpr std::string_view kUserNamePlaceholder = "USERNAME";

std::string anonymizeUserPathsInText(std::string_view text);
// The rule on every key; values unchanged. On keys that become equal the first (in key order)
// survives.
std::map<std::string, SafariWebAppMetadata> anonymizeUserPaths(const std::map<std::string, SafariWebAppMetadata>& metadata);
std::string restoreUserPathsInText(std::string_view text);

} // namespace tarnwick
