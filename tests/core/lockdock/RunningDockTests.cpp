#include "core/lockdock/RunningDock.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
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
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, envp) != 0) {
            pid_ = -1;
            return;
        }
        // posix_spawn returns while the child is still inside exec: its name can already be set
        // while its environment is not yet readable. Wait for both.
        const auto proc = "/proc/" + std::to_string(pid_);
        for (int i = 0; i < 1000; ++i) {
            std::ifstream comm(proc + "/comm"), environ(proc + "/environ");
            std::string name, environment;
            std::getline(comm, name);
            std::getline(environ, environment, '\0');
            if (name == "Dock" && environment == homeEntry)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~NamedProcess()
    {
        if (pid_ <= 0)
            return;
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
