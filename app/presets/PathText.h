#pragma once
// Path text as NSString reads it.
#include <string>
#include <string_view>

namespace tarnwick {

// lastPathComponent: the text after the last "/", trailing slashes ignored; "/" for a path of
// slashes only, "" for "".
inline std::string lastPathComponent(std::string_view path)
{
    std::size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos)
        return path.empty() ? std::string() : std::string("/");
    std::string_view trimmed = path.substr(0, end + 1);
    std::size_t slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

} // namespace tarnwick
