// A process that raised its soft descriptor limit for itself starts every program with the limit
// it was given: a select()-based program started with a larger one aborts once it holds more than
// FD_SETSIZE descriptors, where with its own limit it would fail cleanly.
#include "platform/process/ChildSpawn.h"
#include "platform/process/ChildWait.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspace/Workspace.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;

// Soft and hard "Max open files" of a /proc/<pid>/limits text.
std::pair<std::string, std::string> openFiles(const std::string& limits)
{
    std::istringstream lines(limits);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Max open files")) {
            std::istringstream fields(line.substr(std::string("Max open files").size()));
            std::string soft, hard;
            fields >> soft >> hard;
            return {soft, hard};
        }
    return {};
}

std::string limitsOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ChildLimits, EveryWayOfStartingAProgramGivesItTheDescriptorLimitThisProcessWasGiven)
{
    testing::EmulatedMac mac{{.startDock = false}};
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 128)
        GTEST_SKIP() << "the hard descriptor limit is too low to tell two limits apart";
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};
    const rlim_t given = saved.rlim_max == RLIM_INFINITY ? 1024 : std::min<rlim_t>(1024, saved.rlim_max / 2);
    rlimit lowered{given, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    raiseDescriptorLimit();
    rlimit raised{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
    ASSERT_EQ(raised.rlim_cur, saved.rlim_max) << "this process took its whole allowance";

    const std::string hard = saved.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(saved.rlim_max);
    const std::pair<std::string, std::string> expected{std::to_string(given), hard};
    struct Case {
        const char* how;
        std::function<std::string()> childLimits;
    };
    const Case cases[] = {
        {"a program run to its end", [] {
             ProcessRequest request;
             request.program = "/bin/cat";
             request.args = {"/proc/self/limits"};
             return ProcessRunner().run(request).out;
         }},
        {"a shell command", [] { return ProcessRunner().run(shellCommand("cat /proc/self/limits")).out; }},
        {"a watched child", [] {
             auto pid = startWatchedChild("/bin/sleep", {"30"}, [](ChildExit) {});
             if (!pid)
                 return pid.error();
             std::string limits = limitsOf(*pid);
             ::kill(*pid, SIGKILL);
             return limits;
         }},
        {"an application opened by the workspace", [&] {
             auto app = mac.launchApp("Notes");
             std::string limits = limitsOf(app.processIdentifier());
             app.forceTerminate();
             return limits;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string limits = c.childLimits();
        EXPECT_EQ(openFiles(limits), expected) << limits;
    }
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
    EXPECT_EQ(raised.rlim_cur, saved.rlim_max) << "this process keeps its own";
}

} // namespace
} // namespace tarnwick::platform
