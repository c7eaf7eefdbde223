#include "cli/core/DockEntryText.h"

#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Url.h"
#include "platform/process/ProcessRunner.h"

namespace tarnwick::cli {

EntryKind entryKind(std::string_view entry)
{
    if (entry.find("tarnwick-small-spacer") != std::string_view::npos)
        return EntryKind::smallSpacer;
    if (entry.find("tarnwick-spacer") != std::string_view::npos)
        return EntryKind::spacer;
    return EntryKind::application;
}

std::optional<std::string> twiceDecodedPath(std::string_view text)
{
    auto url = platform::Url::parse(text);
    if (!url)
        return std::nullopt;
    return platform::percentDecode(url->path());
}

std::optional<std::string> decodedPathOrOnce(std::string_view text)
{
    auto url = platform::Url::parse(text);
    if (!url)
        return std::nullopt;
    std::string once = url->path();
    return platform::percentDecode(once).value_or(once);
}

static std::string_view withoutClosingSlashes(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

std::string lastPathComponent(std::string_view path)
{
    path = withoutClosingSlashes(path);
    if (path == "/")
        return "/";
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string deletingLastPathComponent(std::string_view path)
{
    path = withoutClosingSlashes(path);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    if (slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

std::string withoutAppSuffixes(std::string text)
{
    for (auto at = text.find(".app"); at != std::string::npos; at = text.find(".app", at))
        text.erase(at, 4);
    return text;
}

std::string quoteEscaped(std::string_view value)
{
    std::string quoted = platform::shellQuote(value);
    return quoted.substr(1, quoted.size() - 2);
}

} // namespace tarnwick::cli
