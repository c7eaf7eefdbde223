// The test tools that write state (presets, grants) write only into an emulated Mac: run from a
// normal shell, HOME is the user's own and they would change the user's own library.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::macstubs {

// An emulated Mac (scripts/macenv) lays out DIR/home as HOME and DIR/root as TARNWICK_ROOT.
inline bool homeIsInAnEmulatedMac()
{
    namespace fs = std::filesystem;
    const char* home = std::getenv("HOME");
    const char* root = std::getenv("TARNWICK_ROOT");
    if (!home || !*home || !root || !*root)
        return false;
    std::error_code ec;
    const fs::path rootPath = fs::weakly_canonical(root, ec);
    if (ec || !fs::is_directory(rootPath, ec))
        return false;
    const fs::path homePath = fs::weakly_canonical(home, ec);
    return !ec && homePath == rootPath.parent_path() / "home";
}

// With an explicit --home DIR the tool writes there; otherwise only inside an emulated Mac.
// Returns the message to fail with, or nothing.
inline std::optional<std::string> chooseHome(const std::optional<std::string>& explicitHome)
{
    if (explicitHome) {
        if (explicitHome->empty() || !std::filesystem::is_directory(*explicitHome))
            return "--home " + *explicitHome + " is not a folder";
        ::setenv("HOME", explicitHome->c_str(), 1);
        return std::nullopt;
    }
    if (homeIsInAnEmulatedMac())
        return std::nullopt;
    return "HOME (" + std::string(std::getenv("HOME") ? std::getenv("HOME") : "")
        + ") is not an emulated Mac's home: nothing written; run it inside one (scripts/macenv) or give --home DIR";
}

} // namespace tarnwick::macstubs
