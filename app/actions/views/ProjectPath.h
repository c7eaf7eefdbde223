#pragma once
// What counts as a project for the "Open with Project" action: an existing plain folder, or an
// item whose extension is one of the supported project extensions (Xcode projects and
// workspaces are packages, VS Code workspaces are files). The chooser enables items by this rule
// and the sheet checks it again on Save, so a project deleted since it was chosen is caught.
#include "platform/foundation/Url.h"

#include <filesystem>
#include <set>
#include <string>

namespace tarnwick {

// "xcodeproj", "xcworkspace", "code-workspace": lower-case, without the dot.
const std::set<std::string>& supportedProjectExtensions();

bool isValidProjectURL(const platform::Url& url, const std::set<std::string>& extensions);
bool isValidProjectPath(const std::filesystem::path& path, const std::set<std::string>& extensions);

// The file URL of a project path, with a final "/" when a folder lies there.
platform::Url projectFileURL(const std::string& projectPath);

// What the project field shows: empty for no path, else the path's last component (the whole
// path when that component is empty).
std::string projectDisplayName(const std::string& projectPath);

} // namespace tarnwick
