#include "platform/log/LogLevel.h"

#include <charconv>

namespace tarnwick::platform {

namespace {
constexpr std::string_view kNames[] = {"undefined", "debug", "info", "notice", "error", "fault"};
constexpr std::string_view kOtherPrefix = "level(";
} // namespace

std::string logLevelName(LogLevel level)
{
    auto value = static_cast<int>(level);
    if (value >= 0 && value < static_cast<int>(std::size(kNames)))
        return std::string(kNames[value]);
    return std::string(kOtherPrefix) + std::to_string(value) + ")";
}

std::optional<LogLevel> parseLogLevel(std::string_view name)
{
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        if (name == kNames[i])
            return static_cast<LogLevel>(i);
    }
    if (name.starts_with(kOtherPrefix) && name.ends_with(")")) {
        auto digits = name.substr(kOtherPrefix.size(), name.size() - kOtherPrefix.size() - 1);
        int value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty())
            return static_cast<LogLevel>(value);
    }
    return std::nullopt;
}

} // namespace tarnwick::platform
