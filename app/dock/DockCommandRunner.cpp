// DockManager's three ways of running the external programs that drive the Dock.
#include "app/dock/DockManager.h"

#include "core/model/DockWrite.h"

#include "platform/dispatch/Clock.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Text.h"
#include "platform/log/Console.h"
#include "platform/process/ProcessRunner.h"
#include "platform/process/QuitDeadline.h"

#include <cstdio>
#include <string_view>

namespace tarnwick {

namespace {

using namespace std::chrono_literals;

// How long a stopped command gets after each signal, and how long the runner waits for the
// last of its output once it has ended.
constexpr auto kSignalGrace = 1s;
constexpr auto kReaderGrace = 1s;
constexpr std::size_t kExcerptLength = 500;

std::string decoded(std::string bytes)
{
    return platform::isValidUtf8(bytes) ? std::move(bytes) : std::string();
}

// The first `count` characters (code points) of UTF-8 text.
std::string prefixCharacters(const std::string& text, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool startsCharacter = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (startsCharacter && seen++ == count)
            return text.substr(0, i);
    }
    return text;
}

std::string secondsText(double seconds)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", seconds);
    return buffer;
}

} // namespace

const platform::Logger& DockManager::logger()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<platform::Logger> log("DockManager", platform::LogPrivacy::publicValues);
    return *log;
}

DockManager::ProcessResult DockManager::runProcess(const std::filesystem::path& executable,
                                                   const std::vector<std::string>& arguments)
{
    platform::ProcessRequest request;
    request.program = executable;
    request.args = arguments;
    request.timeLimit = std::chrono::duration_cast<std::chrono::milliseconds>(kProcessTimeLimit);
    auto result = platform::ProcessRunner().run(request);

    ProcessResult out;
    if (!result.started()) {
        out.standardError = "Failed to launch " + executable.string() + ": " + *result.startError;
        out.exitStatus = -1;
        return out;
    }
    out.standardOutput = std::move(result.out);
    out.standardError = std::move(result.err);
    if (result.timedOut) {
        if (!out.standardError.empty() && out.standardError.back() != '\n')
            out.standardError += '\n';
        out.standardError += "Timed out after " + std::to_string(kProcessTimeLimit.count())
            + " seconds: " + executable.string();
        out.exitStatus = -1;
        return out;
    }
    out.exitStatus = result.exitStatus;
    return out;
}

DockCommandResult DockManager::runShellCommand(const std::string& command, double timeoutSeconds)
{
    auto request = platform::shellCommand(command);
    request.clock = platform::Clock::shared();
    request.timeLimit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(timeoutSeconds));
    request.interruptDelay = kSignalGrace;
    request.killDelay = kSignalGrace;
    // A program the command left running may hold the pipes open: take what has arrived.
    request.outputGrace = kReaderGrace;
    // A signal to quit ends the command at once (the write is then put back), and the command
    // ends with the application should it be killed.
    request.cancelFd = platform::QuitDeadline::quitDescriptor();
    request.endWithCaller = true;
    logger().debug("shell run: {}", command);

    DockCommandResult result;
    auto run = platform::ProcessRunner().run(request);
    if (!run.started()) {
        result.launchError = *run.startError;
        return result;
    }
    if (run.timedOut) {
        result.timedOut = true;
        platform::console("Warning: shell command timed out: " + command);
        logger().error("shell TIMED OUT after {}s: {}", secondsText(timeoutSeconds), command);
    }
    result.standardOutput = decoded(std::move(run.out));
    result.standardError = decoded(std::move(run.err));
    // A command that ignored both requests was still running when the runner gave up on it (and
    // killed it, so it is not left behind): its status is absent.
    if (!run.killed)
        result.exitStatus = run.exitStatus;

    std::string excerpt = prefixCharacters(
        platform::trimmed(result.standardOutput.empty() ? result.standardError : result.standardOutput),
        kExcerptLength);
    if (result.exitStatus && *result.exitStatus != 0)
        logger().error("shell EXIT {}: {} output={}", *result.exitStatus, command, excerpt);
    else if (!excerpt.empty())
        logger().debug("shell output: {} output={}", command, excerpt);
    return result;
}

namespace {

// What the system's killall says when no process of the user has the name.
constexpr std::string_view kNoneRunning = "No matching processes belonging to you were found";

// "Dock command failed" for a command that did not end by itself with status 0; true when it did.
bool judged(const std::string& command, const DockCommandResult& result)
{
    std::string reason;
    if (result.timedOut)
        reason = "timed out";
    else if (result.launchError)
        reason = "launch failed: " + *result.launchError;
    else if (result.exitStatus == 0)
        return true;
    else
        reason = "exit " + (result.exitStatus ? std::to_string(*result.exitStatus) : std::string("unknown")) + ": "
            + result.standardError;
    platform::console("Dock command failed: " + command + " — " + reason);
    DockManager::logger().error("Dock command FAILED: {} — {}", command, reason);
    return false;
}

} // namespace

bool DockManager::runDockCommand(const std::string& command)
{
    auto result = runShellCommand(command, kDockCommandTimeout);
    // Also a failed or timed-out command may have written: the journal learns what it left.
    if (!DockWrite::stepWritten()) {
        platform::console("Could not write " + DockWrite::journalFile().string()
                          + ": the Dock write stopped before its next step");
        logger().error("Dock write STOPPED: the journal could not be written");
        return false;
    }
    return judged(command, result);
}

bool DockManager::killallDockAfterWrite()
{
    const std::string command = "killall Dock";
    auto result = runShellCommand(command, kDockCommandTimeout);
    // No Dock between one that just ended (or crashed) and the one the system starts in its
    // place: that one reads the preferences after this write, so the preset shows all the same.
    if (!result.timedOut && !result.launchError && result.exitStatus == 1
        && result.standardError.find(kNoneRunning) != std::string::npos) {
        platform::console("No Dock was running to restart; the next Dock to start reads the new preferences");
        logger().info("killall Dock found no Dock running; the next Dock reads the written preferences");
        return true;
    }
    return judged(command, result);
}

} // namespace tarnwick
