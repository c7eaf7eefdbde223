#pragma once
// Starting a child process, the one way this code base does it, and the resource limits children
// start with.
//
// The application raises its own soft descriptor limit at start; the programs it starts must get
// the limit it was given, as programs built on select() rely on a limit of at most FD_SETSIZE
// (past it they abort instead of failing cleanly). posix_spawn cannot set a limit in the child,
// so spawnChild does what it does (a child sharing the parent's memory until it runs the program,
// the parent waiting meanwhile) and puts the limit back in the child before exec: no other thread
// ever sees a lowered limit, and no child ever starts with the raised one.
#include "platform/foundation/Expected.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <optional>

namespace tarnwick::platform {

// Raises this process's soft RLIMIT_NOFILE to its hard limit and keeps the soft limit it had as
// the one every child starts with. Call it once, at start, before any thread is started.
void raiseDescriptorLimit();
// The soft descriptor limit children start with; none when this process never raised its own.
std::optional<rlim_t> childDescriptorLimit();
// For a child between fork and exec (async-signal-safe): the soft descriptor limit the process
// had before raiseDescriptorLimit, put back. `limit` is childDescriptorLimit() read in the parent
// before the fork.
void restoreDescriptorLimitInChild(std::optional<rlim_t> limit) noexcept;

// What a child starts with.
struct SpawnPlan {
    // An absolute path: no search on PATH.
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    // The child's standard input, output and error, in that order: a descriptor of this process
    // (duplicated into place), or, with `fd` below 0, `openPath` opened with `openFlags`.
    struct Stream {
        int fd = -1;
        const char* openPath = "/dev/null";
        int openFlags = 0;
    };
    Stream streams[3] = {{-1, "/dev/null", O_RDONLY}, {-1, "/dev/null", O_WRONLY}, {-1, "/dev/null", O_WRONLY}};
    // None: this process's working folder.
    const char* workingDirectory = nullptr;
    // In a process group of its own, whose id is its pid.
    bool newProcessGroup = true;
    // Killed (SIGKILL) when the thread that started it ends, this process killed included: a
    // command whose caller is gone must not go on writing what the next start puts back.
    bool endWithParent = false;
};

// Starts the child: every signal at its default action and none blocked, descriptors from 3 up
// closed, the working folder and process group as planned, the limits of childDescriptorLimit.
// Answers its pid once it runs the program, or the errno of the step that failed (the child is
// then already reaped).
Expected<pid_t, int> spawnChild(const SpawnPlan& plan);

// Starts the program as a grandchild in a session of its own, so it outlives this process and is
// never its zombie, with the same streams, signals, descriptors and limits as spawnChild (the
// working folder "/" unless planned; newProcessGroup is implied by the new session; endWithParent
// is not looked at). Every signal is blocked across the forks, so no handler of this process runs
// in a child. Answers the grandchild's pid once it runs the program, or the errno of the step
// that failed.
Expected<pid_t, int> spawnDetached(const SpawnPlan& plan);

} // namespace tarnwick::platform
