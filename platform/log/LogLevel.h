#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// The unified log's levels with their numeric values; `notice` is the default level.
enum class LogLevel : int { undefined = 0, debug = 1, info = 2, notice = 3, error = 4, fault = 5 };

// "undefined", "debug", "info", "notice", "error", "fault"; any other value as "level(<n>)".
std::string logLevelName(LogLevel level);
// The level of a name written by logLevelName(), "level(<n>)" included.
std::optional<LogLevel> parseLogLevel(std::string_view name);

} // namespace tarnwick::platform
