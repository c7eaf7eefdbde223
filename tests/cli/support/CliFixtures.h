#pragma once
// Small helpers of the command-line tool's tests.
#include "macstubs/dockstate/DockState.h"
#include "tests/support/mac/EmulatedMac.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

// The text split into lines (a closing line break ends the last line, it adds none).
std::vector<std::string> lines(const std::string& text);

// A fixture application bundle "<name>.app" in `folder` whose executable is a copy of the
// stand-in fakeapp; `uiElement` makes it an accessory application.
std::filesystem::path makeAppBundle(const std::filesystem::path& folder, const std::string& name,
                                    const std::string& bundleIdentifier, bool uiElement = false);

// The state of this Mac's Dock once it shows what `shows` expects; the last state seen when it
// does not within `timeout`. Every `killall Dock` on the machine restarts every emulated Mac's
// Dock, so a Dock may have started (and read a half-written domain) while a writer was still at
// work: waiting for what the Dock shows is what stays true.
std::optional<dockkit::DockState> waitForDock(const EmulatedMac& mac,
                                              const std::function<bool(const dockkit::DockState&)>& shows,
                                              std::chrono::seconds timeout = std::chrono::seconds(20));

} // namespace tarnwick::testing
