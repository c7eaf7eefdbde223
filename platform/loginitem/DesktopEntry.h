#pragma once
// The few things this folder reads and writes in desktop entry files.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform::desktopentry {

// The largest desktop entry or mimeapps.list read here; such files hold a few lines.
inline constexpr std::size_t kMaxFileBytes = 1024 * 1024;

// A value of the "[Desktop Entry]" group; none when the key is absent.
std::optional<std::string> value(std::string_view text, std::string_view key);
// An argument quoted for an Exec line: in double quotes, with `"`, `` ` ``, `$` and `\` escaped
// and "%" doubled, as the Desktop Entry rules ask.
std::string quotedExecArgument(std::string_view argument);
// The program of an Exec line: its first argument with the quoting removed.
std::string execProgram(std::string_view exec);

} // namespace tarnwick::platform::desktopentry
