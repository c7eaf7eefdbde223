// `tarnwick apply` stopped midway, as a terminal stops it (Ctrl-C sends SIGINT to the whole
// foreground process group, a closed terminal SIGHUP) or as a system stops it (SIGTERM), and a Dock
// command that never ends: the Dock command is ended, the Dock's preferences are put back as a
// failed write puts them back, the in-progress mark is cleared, and the tool says so and fails.
#include "core/model/PresetApplyState.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/process/ChildSpawn.h"
#include "tests/cli/support/CliFixtures.h"
#include "tests/cli/support/PresetStore.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EmulatedMac;
using testing::lines;
using ::testing::Contains;
using ::testing::HasSubstr;

// The tool started as a shell starts a command in a terminal: in a process group of its own, which
// the terminal's signals go to.
class ForegroundCommand {
public:
    ForegroundCommand(std::vector<std::string> argv, const fs::path& output)
    {
        fd_ = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        platform::SpawnPlan plan;
        plan.program = args[0];
        plan.argv = args.data();
        plan.envp = environ;
        plan.streams[1].fd = fd_;
        plan.streams[2].fd = fd_;
        auto pid = platform::spawnChild(plan);
        pid_ = pid ? *pid : -1;
    }
    ~ForegroundCommand()
    {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            waitExit(10s);
        }
        ::close(fd_);
    }

    // The whole group, as a terminal signals its foreground job.
    void signalGroup(int signal) const { ::kill(-pid_, signal); }

    // The exit status once it has ended within `timeout` (128 + the signal that ended it).
    std::optional<int> waitExit(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return exit_;
    }

private:
    int fd_ = -1;
    pid_t pid_ = -1;
    std::optional<int> exit_;
};

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds timeout = 60s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Gone, or ended and waiting only to be reaped.
bool hasEnded(pid_t pid)
{
    const std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
}

class InterruptedApply : public ::testing::Test {
protected:
    InterruptedApply()
    {
        // The dockutil the tool finds first: the stand-in for the first two commands (clearing the
        // Dock, adding the first application), then one that never ends.
        const fs::path dockutil = mac.systemRoot() / "opt/homebrew/bin/dockutil";
        testing::writeFile(dockutil, "#!/bin/sh\n"
                                     "calls=$(( $(cat '" + calls().string() + "' 2>/dev/null || echo 0) + 1 ))\n"
                                     "echo $calls > '" + calls().string() + "'\n"
                                     "if [ $calls -ge 3 ]; then echo $$ > '" + hung().string() + ".new'; mv '"
                                     + hung().string() + ".new' '" + hung().string() + "'; exec sleep 600; fi\n"
                                     "exec '" + (testing::libexecDir() / "dockutil").string() + "' \"$@\"\n");
        fs::permissions(dockutil, fs::perms::owner_all);
        testing::writeStore({{.name = "Work", .apps = testing::appsJSON({mac.appURL("Slack"), mac.appURL("Spotify"),
                                                                          mac.appURL("Notes")})}});
    }

    // The hanging command is ended whatever the test saw.
    ~InterruptedApply() override
    {
        const std::string pid = testing::readFile(hung());
        if (!pid.empty() && !hasEnded(std::stoi(pid)))
            ::kill(std::stoi(pid), SIGKILL);
    }

    fs::path calls() const { return mac.dir() / "dockutil-calls"; }
    fs::path hung() const { return mac.dir() / "dockutil-hung"; }
    std::string dockPreferences() const { return mac.run("defaults", {"export", "com.apple.dock", "-"}).out; }
    PresetApplyState state() const { return PresetApplyState(platform::UserDefaults("com.ovrin.Tarnwick")); }

    EmulatedMac mac;
};

TEST_F(InterruptedApply, ASignalToTheTerminalsJobPutsTheDockBack)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
        SCOPED_TRACE(name);
        fs::remove(calls());
        fs::remove(hung());
        const std::string before = dockPreferences();
        ASSERT_THAT(before, HasSubstr("Safari.app"));

        const fs::path output = mac.dir() / "apply.out";
        ForegroundCommand apply({(testing::buildDir() / "Tarnwick.app/Contents/MacOS/TarnwickCLI").string(), "apply",
                                 "-n", "Work"},
                                output);
        ASSERT_TRUE(waitFor([&] { return fs::exists(hung()); })) << testing::readFile(output);
        // Half the preset is in the preferences now, and the apply is marked as under way.
        EXPECT_NE(dockPreferences(), before);
        EXPECT_TRUE(state().applyInProgress());
        const pid_t dockutil = std::stoi(testing::readFile(hung()));

        apply.signalGroup(signal);
        const auto status = apply.waitExit(30s);
        ASSERT_TRUE(status) << "the tool is still running";
        EXPECT_EQ(*status, 128 + signal);
        const auto shown = lines(testing::readFile(output));
        EXPECT_THAT(shown, Contains("❌ Stopped by " + name + " while the Dock was being written."));
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), "The Dock was left as it was.");
        EXPECT_TRUE(waitFor([&] { return hasEnded(dockutil); }, 10s)) << "the Dock command still runs";
        EXPECT_EQ(dockPreferences(), before);
        EXPECT_FALSE(state().applyInProgress());
        EXPECT_EQ(state().lastAppliedName(), std::nullopt);
    }
}

// A Dock command that never ends is stopped at the application's limit, and the write fails as a
// refused command does.
TEST_F(InterruptedApply, ADockCommandThatHangsIsStoppedAtItsLimit)
{
    const std::string before = dockPreferences();
    const auto started = std::chrono::steady_clock::now();
    auto result = mac.run((testing::buildDir() / "Tarnwick.app/Contents/MacOS/TarnwickCLI").string(),
                          {"apply", "-n", "Work"});
    EXPECT_GE(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(result.exitStatus, 64) << result.out;
    const auto shown = lines(result.out);
    EXPECT_THAT(result.out, HasSubstr("❌ Dock command failed: timed out after 5 seconds: "));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "The Dock was left as it was.");
    ASSERT_TRUE(fs::exists(hung()));
    EXPECT_TRUE(waitFor([&] { return hasEnded(std::stoi(testing::readFile(hung()))); }, 10s));
    EXPECT_EQ(dockPreferences(), before);
    EXPECT_FALSE(state().applyInProgress());
}

} // namespace
} // namespace tarnwick
