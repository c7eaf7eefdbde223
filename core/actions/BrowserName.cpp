/*
 * Decides from an application's path which browser it is. The path is cut down to a bare name,
 * which is then compared with each browser's name in turn. A new browser needs both a case in the
 * switch and an entry in kAllBrowserKinds, since both lookups walk that array.
 */
#include "core/actions/BrowserName.h"

namespace tarnwick::core {

std::string_view browserRawValue(BrowserKind kind)
{
    switch (kind) {
    case BrowserKind::chrome:
        return "Google Chrome";
    case BrowserKind::edge:
        return "Microsoft Edge";
    case BrowserKind::brave:
        return "Brave Browser";
    case BrowserKind::vivaldi:
        return "Vivaldi";
    case BrowserKind::arc:
        return "Arc";
    case BrowserKind::firefox:
        return "Firefox";
    }
    return {};
}

std::optional<BrowserKind> browserKindFromRawValue(std::string_view rawValue)
{
    for (BrowserKind kind : kAllBrowserKinds)
        if (browserRawValue(kind) == rawValue)
            return kind;
    return std::nullopt;
}

std::string applicationName(std::string_view appPath)
{
    // Stops at one character, so "/" survives the loop and then yields an empty name.
    while (appPath.size() > 1 && appPath.back() == '/')
        appPath.remove_suffix(1);
    auto slash = appPath.rfind('/');
    std::string_view name = slash == std::string_view::npos ? appPath : appPath.substr(slash + 1);
    constexpr std::string_view suffix = ".app";
    // The strict comparison keeps a component that is just ".app" from becoming empty.
    if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
        name.remove_suffix(suffix.size());
    return std::string(name);
}

std::optional<BrowserKind> browserKindFromAppPath(std::string_view appPath)
{
    const std::string name = applicationName(appPath);
    for (BrowserKind kind : kAllBrowserKinds) {
        std::string_view raw = browserRawValue(kind);
        // The length is tested first, so the character after the prefix exists when it is read: in
        // "Brave Browser Nightly" it is the space at index 13.
        if (name.size() >= raw.size() && std::string_view(name).substr(0, raw.size()) == raw
            && (name.size() == raw.size() || name[raw.size()] == ' '))
            return kind;
    }
    return std::nullopt;
}

bool isChromiumFamily(BrowserKind kind) { return kind != BrowserKind::firefox; }

} // namespace tarnwick::core
