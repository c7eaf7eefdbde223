// The running application (offscreen) follows launches of the installed applications through
// one watch on each bundle's executables, but never watches its own bundle: its command-line
// tool, which the user and scripts run as often as they like, lives there.
#include "platform/appinstance/AppInstance.h"
#include "platform/workspace/Workspace.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool eventuallyTrue(const std::function<bool()>& done, std::chrono::seconds limit = 60s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// The inodes (as fdinfo writes them, in hexadecimal) that the process's inotify watches are on.
std::set<std::string> watchedInodes(pid_t pid)
{
    std::set<std::string> inodes;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(proc / "fd", ec)) {
        if (fs::read_symlink(entry.path(), ec).string() != "anon_inode:inotify")
            continue;
        std::ifstream fdinfo(proc / "fdinfo" / entry.path().filename());
        for (std::string line; std::getline(fdinfo, line);)
            if (const auto at = line.find(" ino:"); line.starts_with("inotify ") && at != std::string::npos)
                inodes.insert(line.substr(at + 5, line.find(' ', at + 5) - at - 5));
    }
    return inodes;
}

std::string inodeOf(const fs::path& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return "missing";
    char text[32];
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(info.st_ino));
    return text;
}

TEST(LaunchWatchesEndToEnd, InstalledApplicationsAreWatchedAndTheApplicationsOwnBundleNever)
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus (run through scripts/with-services)";
    testing::EmulatedMac mac{{.startDock = false}};
    testing::ScopedEnv qpa{"QT_QPA_PLATFORM", "offscreen"};
    const fs::path bundle = testing::buildDir() / "Tarnwick.app";
    auto app = platform::Workspace::shared().openApplication(platform::Url::fileURL(bundle, true));
    ASSERT_TRUE(app) << app.error().message();
    struct End {
        platform::RunningApplication& app;
        ~End()
        {
            app.terminate();
            if (!app.waitUntilTerminated(5s))
                app.forceTerminate();
            app.waitUntilTerminated(5s);
        }
    } end{*app};

    // Following launches from the start (the companion-dock integration observes them): the
    // executables of an installed application and of the stand-in Pelloray are watched.
    const pid_t pid = app->processIdentifier();
    for (const fs::path& installed : {mac.appPath("Safari"), mac.systemRoot() / "Applications/Pelloray 5.app"})
        EXPECT_TRUE(eventuallyTrue([&] { return watchedInodes(pid).contains(inodeOf(installed / "Contents/MacOS")); }))
            << installed;
    // The application runs from its own bundle, which Launch Services would list as running and
    // registered; still its folder of executables is not watched.
    EXPECT_FALSE(watchedInodes(pid).contains(inodeOf(bundle / "Contents/MacOS")));
    EXPECT_FALSE(app->isTerminated());
}

} // namespace
} // namespace tarnwick
