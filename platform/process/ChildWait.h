#pragma once
// Waiting for a child process without holding a thread: the child is started with its three
// standard streams on /dev/null, and a callback hears of its end from one shared watcher thread
// that polls the children's pidfds. Whenever the child ends it is reaped, also after the caller
// stopped caring (a time limit that passed first sends no signal and leaves the child running).
#include "platform/foundation/Expected.h"

#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwick::platform {

// How a watched child ended: the exit code, or the signal number when a signal ended it (the
// terminationStatus of Foundation's Process).
struct ChildExit {
    pid_t pid = 0;
    int status = 0;
    int signal = 0; // the signal that ended it, 0 when it exited
};

// Starts `program` (an absolute path; a bare name is looked up on PATH) with `args` after
// argv[0], stdin, stdout and stderr on /dev/null, in a process group of its own. Calls `onExit`
// once, on the watcher thread, when the child has ended and has been reaped. Answers the pid, or
// why the program could not be started ("cannot run /x: No such file or directory"); then
// `onExit` is never called.
Expected<pid_t, std::string> startWatchedChild(const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               std::function<void(ChildExit)> onExit);

} // namespace tarnwick::platform
