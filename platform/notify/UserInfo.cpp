#include "platform/notify/UserInfo.h"

namespace tarnwick::platform {

std::optional<std::string> UserInfo::string(const std::string& key) const
{
    if (const auto* value = get<std::string>(key))
        return *value;
    return std::nullopt;
}

std::optional<bool> UserInfo::boolean(const std::string& key) const
{
    if (const auto* value = get<bool>(key))
        return *value;
    return std::nullopt;
}

std::optional<std::int64_t> UserInfo::integer(const std::string& key) const
{
    if (const auto* value = get<std::int64_t>(key))
        return *value;
    return std::nullopt;
}

std::optional<double> UserInfo::number(const std::string& key) const
{
    if (const auto* value = get<double>(key))
        return *value;
    if (const auto* value = get<std::int64_t>(key))
        return static_cast<double>(*value);
    return std::nullopt;
}

std::optional<std::vector<std::string>> UserInfo::strings(const std::string& key) const
{
    if (const auto* value = get<std::vector<std::string>>(key))
        return *value;
    return std::nullopt;
}

} // namespace tarnwick::platform
