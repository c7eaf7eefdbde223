#pragma once
// Running programs (Foundation's Process): argv form without a shell, both output pipes read
// together, an optional time limit with escalating signals, and the exit taken through a pidfd.
#include "platform/dispatch/Clock.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

struct ProcessRequest {
    // An absolute path, or a bare name looked up on PATH (of the overridden environment).
    std::filesystem::path program;
    // The arguments after argv[0] (argv[0] is the program as given).
    std::vector<std::string> args;
    // Changes to this process's environment: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> environment;
    // Written to the program's standard input, which is then closed; without it stdin is /dev/null.
    std::optional<std::string> stdinText;
    std::optional<std::filesystem::path> workingDirectory;
    // Measured on `clock` from the start. On overrun: SIGTERM; SIGINT after interruptDelay if it
    // is still running; SIGKILL after killDelay more, so run() always returns.
    std::optional<std::chrono::milliseconds> timeLimit;
    std::chrono::milliseconds interruptDelay{1000};
    std::chrono::milliseconds killDelay{5000};
    // Once the program has ended, how long to go on reading pipes that programs it left running
    // still hold open; no signal is sent after its end, and output that has not arrived by then
    // is not part of the result. Without it reading goes on until the pipes close, or until the
    // time limit's signals end the programs of its group.
    std::optional<std::chrono::milliseconds> outputGrace;
    // A descriptor that turns readable when the caller wants the program stopped (a signal the
    // caller caught, say): the program's group is then signalled as on an overrun, without
    // waiting for the limit. Not read here; -1: none.
    int cancelFd = -1;
    // The program is killed should the calling thread end first (this process killed, say), as a
    // Dock command must not go on writing once its writer is gone.
    bool endWithCaller = false;
    // The clock the durations above are measured on; none: the machine's steady clock. With a
    // VirtualClock a time limit passes when the test advances it.
    std::shared_ptr<Clock> clock;
};

struct ProcessResult {
    // The exit code; when a signal ended the program, the signal number (terminationStatus of
    // an uncaught signal); -1 when it never started.
    int exitStatus = -1;
    // The signal that ended the program, 0 when it exited.
    int terminationSignal = 0;
    // The time limit ran out and the program was signalled.
    bool timedOut = false;
    // cancelFd turned readable before the program ended, and the program was signalled.
    bool cancelled = false;
    // Still running after SIGTERM and SIGINT, the program was ended by the last-resort SIGKILL.
    bool killed = false;
    std::string out;
    std::string err;
    // Why the program could not be started ("No such file or directory: /usr/bin/x").
    std::optional<std::string> startError;

    bool started() const { return !startError.has_value(); }
    // Exited by itself with status 0.
    bool succeeded() const { return started() && terminationSignal == 0 && exitStatus == 0; }
};

// The runner is a class so components can take one and tests can hand them a double.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs to completion. Never throws for a program that fails to start: startError says why.
    virtual ProcessResult run(const ProcessRequest& request) const;

    // Wall time spent inside run() calls of this process, from each program's start until run()
    // returns, summed over all threads: what a caller spent waiting for programs rather than
    // working itself.
    static std::chrono::nanoseconds timeInPrograms();
};

// The request for running `commandLine` through the user's shell, as the system does where it
// runs a shell by design: /bin/zsh -c "exec <commandLine>", zsh found through
// paths::systemProgram. Every value interpolated into commandLine must pass through shellQuote.
ProcessRequest shellCommand(const std::string& commandLine);

// Single-quotes a value for a POSIX shell: abc -> 'abc', it's -> 'it'\''s'.
std::string shellQuote(std::string_view value);

} // namespace tarnwick::platform
