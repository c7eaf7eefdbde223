#include "core/docktiles/FolderView.h"

#include <initializer_list>

namespace tarnwick::docktiles {

std::int64_t displayAsCode(std::string_view displayAs)
{
    return displayAs == "stack" ? 0 : 1;
}

std::int64_t showAsCode(std::string_view showAs)
{
    if (showAs == "auto")
        return 0;
    if (showAs == "fan")
        return 1;
    if (showAs == "list")
        return 3;
    return 2;
}

std::optional<std::string> unknownFolderViewNote(std::string_view folder, std::string_view displayAs,
                                                 std::string_view showAs, std::string_view arrangement)
{
    std::string unknown;
    auto check = [&](const char* what, std::string_view value, std::initializer_list<std::string_view> known,
                     const char* fallback) {
        for (auto name : known)
            if (value == name)
                return;
        unknown += unknown.empty() ? "" : ", ";
        unknown += std::string(what) + " '" + std::string(value) + "' (using " + fallback + ")";
    };
    check("display", displayAs, {"stack", "folder"}, "folder");
    check("view", showAs, {"auto", "fan", "grid", "list"}, "grid");
    check("sort", arrangement, {"name", "date added", "date modified", "date created", "kind"}, "name");
    if (unknown.empty())
        return std::nullopt;
    return "WARNING: Unknown folder " + unknown + " for " + std::string(folder);
}

std::int64_t arrangementCode(std::string_view arrangement)
{
    if (arrangement == "date added")
        return 2;
    if (arrangement == "date modified")
        return 3;
    if (arrangement == "date created")
        return 4;
    if (arrangement == "kind")
        return 5;
    return 1;
}

std::optional<std::string> viewCodeText(const platform::PlistValue* value)
{
    if (!value)
        return std::nullopt;
    if (const std::string* text = value->string())
        return *text;
    if (auto number = value->integer())
        return std::to_string(*number);
    if (auto number = value->unsignedInteger())
        return std::to_string(*number);
    return std::nullopt;
}

std::string displayAsName(const std::optional<std::string>& code)
{
    return code == "0" ? "stack" : "folder";
}

std::string showAsName(const std::optional<std::string>& code)
{
    if (code == "0")
        return "auto";
    if (code == "1")
        return "fan";
    if (code == "3")
        return "list";
    return "grid";
}

std::string arrangementName(const std::optional<std::string>& code)
{
    if (code == "2")
        return "date added";
    if (code == "3")
        return "date modified";
    if (code == "4")
        return "date created";
    if (code == "5")
        return "kind";
    return "name";
}

} // namespace tarnwick::docktiles
