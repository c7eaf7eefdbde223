#pragma once
// Which browser an application is, by its name. Both browser types (the launcher's and the
// profile manager's) and every caller that offers browser actions use this one rule: the
// application's name (the last path component, a trailing "/" and ".app" dropped) must be a
// browser's name exactly, or begin with it followed by a space. "Google Chrome Canary" and
// "Firefox Developer Edition" are browsers; "Archive Utility" is not Arc.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core {

enum class BrowserKind { chrome, edge, brave, vivaldi, arc, firefox };

// In declaration order, which is also the order names are tried in.
inline constexpr std::array<BrowserKind, 6> kAllBrowserKinds{BrowserKind::chrome, BrowserKind::edge,
                                                             BrowserKind::brave, BrowserKind::vivaldi,
                                                             BrowserKind::arc, BrowserKind::firefox};

// "Google Chrome", "Microsoft Edge", "Brave Browser", "Vivaldi", "Arc", "Firefox".
std::string_view browserRawValue(BrowserKind kind);
// Exact raw value, else none.
std::optional<BrowserKind> browserKindFromRawValue(std::string_view rawValue);
// The browser an application path names, by the rule above; none for any other application.
std::optional<BrowserKind> browserKindFromAppPath(std::string_view appPath);
// The application's name: the last path component without a trailing "/" and ".app".
std::string applicationName(std::string_view appPath);
bool isChromiumFamily(BrowserKind kind);

} // namespace tarnwick::core
