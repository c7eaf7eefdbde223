#pragma once
// Launch Services' registry of the bundles launched or registered outside the folders it
// searches: a list of bundle paths in ~/Library/Caches/com.apple.LaunchServices.
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::platform::registry {

std::filesystem::path file();
// The paths listed; none when the file is missing or damaged.
std::vector<std::string> read();
// Adds the bundle (a normalised path, without a closing "/"); bundles that are gone leave.
void add(const std::filesystem::path& bundle);

} // namespace tarnwick::platform::registry
