#pragma once
// What CLIInstaller finds at the link's place and what an install attempt achieved.
#include <string>

namespace tarnwick {

struct InstallationStatus {
    enum class Kind {
        installed,          // a working link, or the path a login shell finds for tarnwick
        installedButBroken, // a file named tarnwick in an install folder that is not a usable link
        notInstalled,
    };

    Kind kind = Kind::notInstalled;
    std::string path;
    // For installedButBroken: "Invalid symlink", "Target file not found or not executable" or
    // "Points to different application".
    std::string reason;

    static InstallationStatus installed(std::string path) { return {Kind::installed, std::move(path), {}}; }
    static InstallationStatus installedButBroken(std::string path, std::string reason)
    {
        return {Kind::installedButBroken, std::move(path), std::move(reason)};
    }
    static InstallationStatus notInstalled() { return {}; }

    bool operator==(const InstallationStatus&) const = default;
};

struct InstallationResult {
    enum class Kind {
        success,       // the link now exists at path
        requiresAdmin, // the link cannot be made without administrator rights; path is where it goes
        failed,        // error is a message for the user
        cancelled,     // the user dismissed the administrator authentication; nothing changed
    };

    Kind kind = Kind::failed;
    std::string path;
    std::string error;

    static InstallationResult success(std::string path) { return {Kind::success, std::move(path), {}}; }
    static InstallationResult requiresAdmin(std::string path) { return {Kind::requiresAdmin, std::move(path), {}}; }
    static InstallationResult failed(std::string error) { return {Kind::failed, {}, std::move(error)}; }
    static InstallationResult cancelled() { return {Kind::cancelled, {}, {}}; }

    bool operator==(const InstallationResult&) const = default;
};

} // namespace tarnwick
