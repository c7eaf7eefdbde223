#pragma once
// A running application (NSRunningApplication): a process of this user whose executable lies in
// an application bundle's Contents/MacOS. It holds a pidfd taken when it was listed, so its
// signals can only ever reach that very process, even after the pid has been reused.
#include "platform/foundation/Url.h"
#include "platform/workspace/Bundle.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tarnwick::platform {

enum class ActivationPolicy {
    Regular,    // an ordinary application with a Dock tile
    Accessory,  // LSUIElement: no Dock tile, may show windows
    Prohibited, // LSBackgroundOnly: no user interface at all
};

class RunningApplication {
public:
    // The application with this pid; none when no such process of this user exists or it does
    // not run from a bundle.
    static std::optional<RunningApplication> withProcessIdentifier(pid_t pid);

    pid_t processIdentifier() const;
    std::optional<std::string> bundleIdentifier() const;
    Url bundleURL() const;
    Url executableURL() const;
    const Bundle& bundle() const;
    // The bundle's localized name.
    std::string localizedName() const;
    ActivationPolicy activationPolicy() const;
    // When the process started (its start time in /proc/<pid>/stat plus the boot time); none
    // when the system does not tell.
    std::optional<std::chrono::system_clock::time_point> launchDate() const;

    // True once the process has ended (it may still wait to be reaped by its parent).
    bool isTerminated() const;
    // SIGTERM, the polite request to quit. False when the process has already ended or the
    // signal could not be sent.
    bool terminate() const;
    // SIGKILL. False as for terminate().
    bool forceTerminate() const;
    // Waits up to `timeout` for the process to end; true when it has.
    bool waitUntilTerminated(std::chrono::milliseconds timeout) const;

    // The same process (pid and start time), not merely the same pid.
    friend bool operator==(const RunningApplication& a, const RunningApplication& b);

    struct Process;

private:
    friend class Workspace;
    friend class LaunchMonitor;
    explicit RunningApplication(std::shared_ptr<const Process> process);
    bool sendSignal(int signal) const;
    // The pidfd taken when it was listed (the workspace waits on it for the end).
    int pidfd() const;

    std::shared_ptr<const Process> process_;
};

} // namespace tarnwick::platform
