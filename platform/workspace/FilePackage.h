#pragma once
// File packages: folders that the Finder and the open panels show as one item (application and
// plug-in bundles, Xcode projects, rich-text bundles, ...). Linux has no such flag, so a folder
// is a package when its extension names one of the bundle types the system registers.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// The extensions, lower-case and without the dot.
const std::set<std::string, std::less<>>& packageExtensions();
// Compared without regard to ASCII case ("Proj.XCODEPROJ" is a package).
bool isPackageExtension(std::string_view extension);
// A folder (links followed) whose extension is a package extension.
bool isPackage(const std::filesystem::path& path);

} // namespace tarnwick::platform
