#pragma once
// The running Dock of this user session: the application "com.apple.dock" when it runs from a
// bundle, else the process named exactly "Dock" (as `killall Dock` finds it) of this user with
// this session's home folder; the newest one when several are running.
#include <optional>
#include <sys/types.h>

namespace tarnwick {

std::optional<pid_t> runningDockProcess();

} // namespace tarnwick
