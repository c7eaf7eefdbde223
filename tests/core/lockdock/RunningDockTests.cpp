#include "core/lockdock/RunningDock.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

using namespace tarnwick;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::TempDir;

namespace {

// A process named "Dock" (a copy of sleep) living in the session whose home is `home`.
class NamedProcess {
public:
    NamedProcess(const TempDir& dir, const std::string& folder, const std::string& home)
    {
        auto program = dir / folder / "Dock";
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file("/bin/sleep", program);
        std::string path = program.string(), seconds = "30", homeEntry = "HOME=" + home;
        char* argv[] = {path.data(), seconds.data(), nullptr};
        char* envp[] = {homeEntry.data(), nullptr};
        posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, envp);
    }
    ~NamedProcess()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

TEST(RunningDock, IsTheProcessNamedDockOfThisSession)
{
    TempDir dir;
    auto home = (dir / "home").string();
    ScopedEnv homeEnv("HOME", home);
    EXPECT_EQ(runningDockProcess(), std::nullopt);

    NamedProcess otherSession(dir, "other", (dir / "elsewhere").string());
    NamedProcess older(dir, "older", home);
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // a later start time, in clock ticks
    NamedProcess newer(dir, "newer", home);
    ASSERT_GT(newer.pid(), 0);
    EXPECT_EQ(runningDockProcess(), newer.pid());
}

} // namespace
