// The engine's command runners against real programs: statuses, output, logging, time limits
// (on the virtual clock, and once on the real one) and launch failures.
#include "app/dock/DockManager.h"
#include "platform/dispatch/VirtualClock.h"
#include "tests/app/dock/ConsoleCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <future>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

class DockCommandRunnerTest : public ::testing::Test {
protected:
    TempDir dir{"dock-runner"};
    ScopedEnv home{"HOME", dir.path().string()}; // the log store lives under HOME
    ConsoleCapture console;

    bool logged(const std::string& line) const
    {
        auto lines = engineLogLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool loggedStartingWith(const std::string& prefix) const
    {
        for (const auto& line : engineLogLines())
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
};

TEST_F(DockCommandRunnerTest, CommandsThatEndByThemselves)
{
    const std::string ys(2000, 'y');
    struct Case {
        std::string command;
        int exitStatus;
        std::string out;
        std::string err;
        std::string failure; // console line of runDockCommand, empty when it succeeds
        std::string logLine; // the log entry the run leaves besides "shell run", empty for none
    };
    const Case cases[] = {
        {"true", 0, "", "", "", ""},
        {"sh -c 'echo oops >&2; exit 1'", 1, "", "oops\n",
         "Dock command failed: sh -c 'echo oops >&2; exit 1' — exit 1: oops\n",
         "error: shell EXIT 1: sh -c 'echo oops >&2; exit 1' output=oops"},
        {"printf 'hello\\n'", 0, "hello\n", "", "", "debug: shell output: printf 'hello\\n' output=hello"},
        {"sh -c 'printf \"  only errors\\n\" >&2'", 0, "", "  only errors\n", "",
         "debug: shell output: sh -c 'printf \"  only errors\\n\" >&2' output=only errors"},
        // The excerpt is cut after trimming; the result keeps everything.
        {"sh -c 'printf \"  \\n\"; printf \"y%.0s\" $(seq 2000); exit 4'", 4, "  \n" + ys, "",
         "Dock command failed: sh -c 'printf \"  \\n\"; printf \"y%.0s\" $(seq 2000); exit 4' — exit 4: ",
         "error: shell EXIT 4: sh -c 'printf \"  \\n\"; printf \"y%.0s\" $(seq 2000); exit 4' output="
             + ys.substr(0, 500)},
        // Output that is not UTF-8 reads as empty.
        {"printf '\\377abc'", 0, "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        console.clear();
        auto result = DockManager::runShellCommand(c.command, 5.0);
        EXPECT_EQ(result, (DockCommandResult{c.out, c.err, c.exitStatus, false, std::nullopt}));
        if (c.logLine.empty())
            EXPECT_FALSE(loggedStartingWith("debug: shell output: " + c.command + " "));
        else
            EXPECT_TRUE(logged(c.logLine));
        EXPECT_TRUE(logged("debug: shell run: " + c.command));

        EXPECT_EQ(DockManager::runDockCommand(c.command), c.failure.empty());
        if (c.failure.empty())
            EXPECT_TRUE(console.lines().empty());
        else
            EXPECT_EQ(console.lines(), std::vector<std::string>{c.failure});
    }
    EXPECT_TRUE(logged("error: Dock command FAILED: sh -c 'echo oops >&2; exit 1' — exit 1: oops\n"));
}

// How long a step waits for the programs to react before taking another step: long where one
// step too many would change the outcome (a handler that has yet to run), short where it cannot.
enum class Patience { reaction, none };

// Moves the virtual clock on by `step` until `done` holds. With Patience::reaction a further step
// is taken only when the runner took its deadline after the previous one.
template<class Done>
void advanceUntil(platform::VirtualClock& clock, platform::Clock::Duration step, Patience patience, Done done)
{
    const int polls = patience == Patience::reaction ? 2000 : 4;
    while (!done()) {
        clock.advance(step);
        for (int i = 0; i < polls && !done(); ++i)
            std::this_thread::sleep_for(5ms);
    }
}

bool fileExists(const std::filesystem::path& file)
{
    return std::filesystem::exists(file);
}

template<class T>
bool finished(std::future<T>& run)
{
    return run.wait_for(0s) == std::future_status::ready;
}

// A perl program that writes its pid into `ready` once its signal `handlers` are set, then
// sleeps forever.
std::string perlProgram(const std::filesystem::path& ready, const std::string& handlers)
{
    return "perl -e '" + handlers + " open(my $f, \">\", \"" + ready.string()
        + "\"); print $f $$; close $f; sleep 1 while 1'";
}

std::string touching(const std::filesystem::path& file)
{
    return "sub { open(my $f, \">\", \"" + file.string() + "\"); close $f }";
}

bool processExists(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

TEST_F(DockCommandRunnerTest, CommandPastItsLimitIsStoppedOnTheVirtualClock)
{
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::Clock::setShared(clock);
    const auto ready = dir / "ready";
    const auto gotTerm = dir / "got-term";
    const auto gotInt = dir / "got-int";

    auto start = [&](const std::string& command) {
        for (const auto& f : {ready, gotTerm, gotInt})
            std::filesystem::remove(f);
        console.clear();
        auto run = std::async(std::launch::async, [command] { return DockManager::runShellCommand(command, 5.0); });
        while (!fileExists(ready) && !finished(run))
            std::this_thread::sleep_for(5ms);
        return run;
    };
    auto expectTimedOut = [&](const std::string& command, const DockCommandResult& result,
                              std::optional<std::int32_t> exitStatus) {
        EXPECT_TRUE(result.timedOut);
        EXPECT_EQ(result.exitStatus, exitStatus);
        EXPECT_FALSE(result.launchError);
        EXPECT_EQ(console.lines(), std::vector<std::string>{"Warning: shell command timed out: " + command});
        EXPECT_TRUE(logged("error: shell TIMED OUT after 5.000000s: " + command));
    };

    {
        SCOPED_TRACE("ends at the terminate request");
        std::string command = "sh -c \"touch '" + ready.string() + "'; exec sleep 30\"";
        auto run = start(command);
        advanceUntil(*clock, 5s, Patience::reaction, [&] { return finished(run); });
        expectTimedOut(command, run.get(), SIGTERM);
    }
    {
        SCOPED_TRACE("ends with 0 when asked to terminate");
        std::string command = perlProgram(ready, "$SIG{TERM} = sub { exit 0 };");
        auto run = start(command);
        advanceUntil(*clock, 5s, Patience::reaction, [&] { return finished(run); });
        expectTimedOut(command, run.get(), 0);
    }
    {
        SCOPED_TRACE("ignores the terminate request");
        std::string command = perlProgram(ready, "$SIG{TERM} = " + touching(gotTerm) + ";");
        auto run = start(command);
        advanceUntil(*clock, 5s, Patience::reaction, [&] { return fileExists(gotTerm); });
        advanceUntil(*clock, 1s, Patience::reaction, [&] { return finished(run); });
        expectTimedOut(command, run.get(), SIGINT);
    }
    {
        SCOPED_TRACE("ignores both requests");
        std::string command = perlProgram(ready, "$SIG{TERM} = " + touching(gotTerm) + "; $SIG{INT} = "
                                                     + touching(gotInt) + ";");
        auto run = start(command);
        advanceUntil(*clock, 5s, Patience::reaction, [&] { return fileExists(gotTerm); });
        advanceUntil(*clock, 1s, Patience::reaction, [&] { return fileExists(gotInt) || finished(run); });
        advanceUntil(*clock, 1s, Patience::none, [&] { return finished(run); });
        expectTimedOut(command, run.get(), std::nullopt);
        // It is not left running.
        EXPECT_FALSE(processExists(std::stoi(readFile(ready))));
    }
    {
        SCOPED_TRACE("a Dock command fails as timed out, even when it then ends with 0");
        std::string command = perlProgram(ready, "$SIG{TERM} = sub { exit 0 };");
        std::filesystem::remove(ready);
        console.clear();
        auto run = std::async(std::launch::async, [&] { return DockManager::runDockCommand(command); });
        while (!fileExists(ready) && !finished(run))
            std::this_thread::sleep_for(5ms);
        advanceUntil(*clock, 5s, Patience::reaction, [&] { return finished(run); });
        EXPECT_FALSE(run.get());
        EXPECT_TRUE(console.contains("Dock command failed: " + command + " — timed out"));
        EXPECT_TRUE(logged("error: Dock command FAILED: " + command + " — timed out"));
    }
    platform::Clock::setShared(nullptr);
}

TEST_F(DockCommandRunnerTest, DockCommandPastFiveRealSeconds)
{
    EXPECT_FALSE(DockManager::runDockCommand("sleep 30"));
    EXPECT_TRUE(console.contains("Warning: shell command timed out: sleep 30"));
    EXPECT_TRUE(console.contains("Dock command failed: sleep 30 — timed out"));
}

TEST_F(DockCommandRunnerTest, ShellThatCannotBeStarted)
{
    // No zsh under the system root, among the stand-ins or on PATH.
    auto empty = dir / "empty";
    std::filesystem::create_directories(empty);
    ScopedEnv root("TARNWICK_ROOT", dir.path().string());
    ScopedEnv libexec("TARNWICK_LIBEXEC", empty.string());
    ScopedEnv path("PATH", empty.string());

    auto result = DockManager::runShellCommand("true", 5.0);
    ASSERT_TRUE(result.launchError);
    EXPECT_FALSE(result.launchError->empty());
    EXPECT_EQ(result.exitStatus, std::nullopt);
    EXPECT_FALSE(result.timedOut);

    EXPECT_FALSE(DockManager::runDockCommand("true"));
    EXPECT_EQ(console.lines(),
              std::vector<std::string>{"Dock command failed: true — launch failed: " + *result.launchError});
}

TEST_F(DockCommandRunnerTest, RunProcessReadsBothStreamsAndReportsLaunchFailures)
{
    auto missing = DockManager::runProcess(dir / "no-such-program", {});
    EXPECT_EQ(missing.exitStatus, -1);
    EXPECT_EQ(missing.standardOutput, "");
    EXPECT_EQ(missing.standardError.rfind("Failed to launch " + (dir / "no-such-program").string() + ": ", 0), 0u);

    // More standard error than a pipe holds, written before standard output closes.
    auto both = DockManager::runProcess("/bin/sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; echo done"});
    EXPECT_EQ(both.exitStatus, 0);
    EXPECT_EQ(both.standardOutput, "done\n");
    EXPECT_EQ(both.standardError, std::string(300000, 'e'));
}

} // namespace

// Console lines are lines on standard output, like the application's other prints.
TEST(DockConsoleLines, GoToStandardOutput)
{
    TempDir dir{"dock-runner"};
    ScopedEnv home{"HOME", dir.path().string()};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(DockManager::runDockCommand("exit 3"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.rfind("Dock command failed: exit 3 — exit 3", 0), 0u) << out;
    EXPECT_EQ(err, "");
}
