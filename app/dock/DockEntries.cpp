#include "app/dock/DockEntries.h"

#include "platform/foundation/PercentEncoding.h"

#include <filesystem>

namespace tarnwick {

SpacerKind spacerKindOf(std::string_view entry)
{
    if (entry.find("tarnwick-small-spacer") != std::string_view::npos)
        return SpacerKind::smallSpacer;
    if (entry.find("tarnwick-spacer") != std::string_view::npos)
        return SpacerKind::spacer;
    return SpacerKind::none;
}

std::optional<std::string> unescapedPath(const platform::Url& url)
{
    auto path = platform::percentDecode(url.percentEncodedPath());
    if (path && path->size() > 1 && path->back() == '/')
        path->pop_back();
    return path;
}

std::string lastComponentOfLocation(const std::string& location)
{
    if (auto url = platform::Url::parse(location); url && !url->scheme().empty())
        return url->lastPathComponent();
    std::filesystem::path path(location);
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path())
        path = path.parent_path();
    return path.filename().string();
}

} // namespace tarnwick
