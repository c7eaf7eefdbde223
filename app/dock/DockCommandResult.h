#pragma once
// The outcome of one command line run by DockManager::runShellCommand.
#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

struct DockCommandResult {
    // Both streams decoded as UTF-8; empty when a stream is not valid UTF-8.
    std::string standardOutput;
    std::string standardError;
    // The termination status (the signal number for a program ended by a signal); absent when
    // the program could not be started or was still running when the runner gave up on it.
    std::optional<std::int32_t> exitStatus;
    // The command did not end within its time limit, even if it ended after being stopped.
    bool timedOut = false;
    // Why the program could not be started.
    std::optional<std::string> launchError;

    bool operator==(const DockCommandResult&) const = default;
};

} // namespace tarnwick
