#pragma once
// Restarting the application: the normal quit runs first (so the single-instance socket is
// closed and the Wyrlo services stop), then the bundle is started again through "/usr/bin/open"
// (our stand-in where the system has none) and the process exits 0.
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::AppRestart {

// Checks that "/usr/bin/open" can run, records the relaunch of `bundleURL` (the bundle's file
// URL text) for the end of the run, and returns nothing; otherwise returns why it cannot.
std::optional<std::string> requestRelaunch(const std::string& bundleURL);
bool isRequested();
// A folder removed once the relaunch has started (the old bundle an update set aside).
void removeAfterRelaunch(const std::filesystem::path& folder);
// At the end of the run, after the instance socket is closed: starts the recorded relaunch.
// Returns false (after printing "Failed to restart app: ...") when it could not be started.
bool launchIfRequested();
// Forgets a recorded relaunch (tests).
void reset();

} // namespace tarnwick::AppRestart
