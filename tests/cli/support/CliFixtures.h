#pragma once
// Small helpers of the command-line tool's tests.
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::testing {

// The text split into lines (a closing line break ends the last line, it adds none).
std::vector<std::string> lines(const std::string& text);

// A fixture application bundle "<name>.app" in `folder` whose executable is a copy of the
// stand-in fakeapp; `uiElement` makes it an accessory application.
std::filesystem::path makeAppBundle(const std::filesystem::path& folder, const std::string& name,
                                    const std::string& bundleIdentifier, bool uiElement = false);

} // namespace tarnwick::testing
