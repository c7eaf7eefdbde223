#pragma once
// The running applications that announced themselves to the Dock: one JSON file per process in
// ~/Library/Caches/com.apple.dock/running/<pid>.json
//   {"pid", "bundleURL", "bundleIdentifier", "name", "endpoint"}
// An entry counts only while its process runs an executable of that bundle (Contents/MacOS), so
// files left by ended or impostor processes, and malformed ones, are skipped.
#include "macstubs/dockstate/DockState.h"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwick::dockkit {

struct RunningApp {
    pid_t pid = 0;
    std::string bundleURL;
    std::string bundleIdentifier;
    std::string name;
    std::filesystem::path endpoint;
};

std::filesystem::path runningAppsFolder();

// The valid entries, in pid order.
std::vector<RunningApp> readRunningApps(const std::filesystem::path& folder = runningAppsFolder());

// Those without a persistent tile (same bundle identifier, or same bundle URL, as a tile).
std::vector<RunningApp> withoutPersistentTile(const std::vector<RunningApp>& apps, const DockState& state);

} // namespace tarnwick::dockkit
