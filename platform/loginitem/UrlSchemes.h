#pragma once
// The application's URL schemes as the desktop knows them (Launch Services on Linux): the desktop
// entry $XDG_DATA_HOME/applications/com.ovrin.Tarnwick.desktop, whose Exec runs the bundle's
// executable with the URL, and the default handler of each scheme in
// $XDG_CONFIG_HOME/mimeapps.list ("[Default Applications]", x-scheme-handler/<scheme>). GIO and
// xdg-open find the application through those two files.
#include "platform/foundation/Expected.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::platform {

struct UrlSchemeRegistration {
    std::string desktopFileName = "com.ovrin.Tarnwick.desktop";
    std::string name = "Tarnwick";
    std::filesystem::path executable;
    std::vector<std::string> schemes;
};

// The schemes of the main bundle's Info.plist (CFBundleURLTypes) and its executable.
UrlSchemeRegistration mainBundleUrlSchemes();

// Writes the desktop entry and makes it the default handler of every scheme, keeping every
// other line of mimeapps.list. Both files are replaced in one step each. The error names the
// file that could not be written.
Expected<void, std::string> registerUrlSchemes(const UrlSchemeRegistration& registration);

// The text of mimeapps.list with `desktopFile` as the default of each scheme's handler type;
// other lines and groups are kept as they were.
std::string mimeAppsWithDefaults(const std::string& existing, const std::vector<std::string>& schemes,
                                 const std::string& desktopFile);

// LSRegisterURL(url, update: true) for an application bundle: registers the main bundle's schemes
// again. 0 on success, else a Launch Services error code.
int launchServicesRegisterURL(const std::filesystem::path& bundle);

} // namespace tarnwick::platform
