// A program this process starts holds none of its descriptors, not even a pipe or a file it opened
// without O_CLOEXEC (as libraries do), whichever way the program is started: an application the
// workspace opens would otherwise keep them open long after this process has ended.
#include "platform/process/ChildWait.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspace/Workspace.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

// What each open descriptor of a process refers to ("pipe:[123]", "/tmp/x"), from /proc/PID/fd.
std::set<std::string> openFilesOf(const std::string& pid)
{
    std::set<std::string> targets;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + pid + "/fd", error)) {
        auto target = fs::read_symlink(entry.path(), error);
        if (!error)
            targets.insert(target.string());
    }
    return targets;
}

// Descriptors of this process's that no child may hold, closed at the end of the test.
struct OwnDescriptors {
    int pipe[2] = {-1, -1};
    int file = -1;
    std::set<std::string> targets;

    explicit OwnDescriptors(const fs::path& path)
    {
        // Deliberately without O_CLOEXEC, as a library may leave them.
        EXPECT_EQ(::pipe(pipe), 0);
        file = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_GE(file, 3);
        for (int fd : {pipe[0], pipe[1], file})
            targets.insert(fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).string());
    }
    ~OwnDescriptors()
    {
        for (int fd : {pipe[0], pipe[1], file})
            ::close(fd);
    }
};

TEST(ChildDescriptors, NoWayOfStartingAProgramHandsItOurDescriptors)
{
    testing::EmulatedMac mac{{.startDock = false}};
    OwnDescriptors own(mac.dir() / "held-open.txt");
    ASSERT_EQ(own.targets.size(), 2u); // both ends of the pipe name one pipe

    struct Case {
        const char* how;
        std::function<std::set<std::string>()> childFiles;
    };
    const Case cases[] = {
        {"a program run to its end", [] {
             // The shell lists its own descriptors, each on a line.
             ProcessRequest request;
             request.program = "/bin/sh";
             request.args = {"-c", "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done"};
             auto listed = ProcessRunner().run(request).out;
             std::set<std::string> targets;
             std::istringstream lines(listed);
             for (std::string line; std::getline(lines, line);)
                 targets.insert(line);
             return targets;
         }},
        {"a watched child", [] {
             auto pid = startWatchedChild("/bin/sleep", {"30"}, [](ChildExit) {});
             if (!pid)
                 return std::set<std::string>{pid.error()};
             auto targets = openFilesOf(std::to_string(*pid));
             ::kill(*pid, SIGKILL);
             return targets;
         }},
        {"an application opened by the workspace", [&] {
             auto app = mac.launchApp("Notes");
             auto targets = openFilesOf(std::to_string(app.processIdentifier()));
             app.forceTerminate();
             return targets;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const auto held = c.childFiles();
        EXPECT_FALSE(held.empty()) << "no descriptor read";
        for (const auto& target : own.targets)
            EXPECT_EQ(held.count(target), 0u) << target;
    }
}

} // namespace
} // namespace tarnwick::platform
