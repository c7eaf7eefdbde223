// The workspace's watches under a small limit of the user's inotify watches: it keeps to its
// share, so the application's own appearance watch and another program's watches are never
// refused, and a launch of a bundle it could not watch is still announced. Run in a user
// namespace of its own, where the limit can be lowered for this test alone.
#include "platform/dispatch/MainQueue.h"
#include "platform/plist/Plist.h"
#include "platform/workspace/ApplicationIndex.h"
#include "platform/workspace/BundleWatches.h"
#include "platform/workspace/Workspace.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kLimit = 400;
constexpr int kBundles = 500;
constexpr const char* kInside = "TW_WATCH_BUDGET_INSIDE";

// Whether this process has an inotify watch on the folder (/proc/self/fdinfo lists each
// watch's inode).
bool watched(const fs::path& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return false;
    char inode[32];
    std::snprintf(inode, sizeof inode, " ino:%lx ", static_cast<unsigned long>(info.st_ino));
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        if (fs::read_symlink(entry.path(), ec).string() != "anon_inode:inotify")
            continue;
        std::ifstream fdinfo("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(fdinfo, line);)
            if (line.starts_with("inotify ") && line.find(inode) != std::string::npos)
                return true;
    }
    return false;
}

// Another program: a child that takes `count` watches of its own, one a folder; its exit status
// says how many it could not take.
int otherProgramsMissingWatches(const fs::path& scratch, int count)
{
    for (int i = 0; i < count; ++i)
        fs::create_directories(scratch / std::to_string(i));
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::inotify_init1(IN_CLOEXEC);
        int missing = 0;
        for (int i = 0; i < count; ++i)
            if (fd < 0 || ::inotify_add_watch(fd, (scratch / std::to_string(i)).c_str(), IN_CREATE) < 0)
                ++missing;
        ::_exit(std::min(missing, 255));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

void insideTheNamespace()
{
    ASSERT_EQ(BundleWatches::userLimit(), kLimit);
    testing::EmulatedMac mac{{.startDock = false}};
    Workspace& workspace = Workspace::shared();
    const fs::path many = mac.systemRoot() / "Applications/Many";
    for (int i = 0; i < kBundles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "App %03d.app", i);
        fs::create_directories(many / name / "Contents/MacOS");
        testing::writeFile(many / name / "Contents/Info.plist",
                           Plist::toXML(PlistDictionary{{"CFBundleIdentifier", "com.example.many." + std::to_string(i)},
                                                        {"CFBundleExecutable", "App"}}));
        fs::copy_file(mac.appPath("Notes") / "Contents/MacOS/Notes", many / name / "Contents/MacOS/App");
    }

    std::vector<pid_t> launched;
    auto token = workspace.notificationCenter().addObserver(
        Workspace::didLaunchApplicationNotification, [&](const Notification& n) {
            if (const auto* app = n.userInfo.get<RunningApplication>(Workspace::applicationUserInfoKey))
                launched.push_back(app->processIdentifier());
        });
    auto& index = ApplicationIndex::shared();
    // Following has set up every watch it may: the first bundles' executables are watched.
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return watched(many / "App 000.app/Contents/MacOS"); }, 60s));
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return !index.launchesWatched(); }, 60s));
    const std::size_t budget = index.watchBudgetForTesting();
    EXPECT_EQ(budget, kLimit / BundleWatches::kShareOfLimit);
    EXPECT_LE(index.watchCountForTesting(), budget);

    // The appearance watch (the preferences folder and file) and another program's many watches.
    const fs::path preferences = mac.home() / "Library/Preferences";
    testing::writeFile(preferences / ".GlobalPreferences.plist", Plist::toXML(PlistDictionary{}));
    const int appearance = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(appearance, 0);
    EXPECT_GE(::inotify_add_watch(appearance, preferences.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    EXPECT_GE(::inotify_add_watch(appearance, (preferences / ".GlobalPreferences.plist").c_str(), IN_MODIFY), 0);
    EXPECT_EQ(otherProgramsMissingWatches(mac.runDir() / "other", static_cast<int>(kLimit - budget - 10)), 0);
    ::close(appearance);

    // A bundle left without a watch: its launch by another program comes to a timed look.
    const fs::path last = many / "App 499.app";
    ASSERT_FALSE(watched(last / "Contents/MacOS"));
    const std::string executable = (last / "Contents/MacOS/App").string();
    char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, environ), 0);
    EXPECT_TRUE(MainQueue::shared().runUntil(
        [&] { return std::find(launched.begin(), launched.end(), pid) != launched.end(); }, 30s));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // And lookups still see every bundle.
    EXPECT_EQ(workspace.urlForApplication("com.example.many.499")->filePath().lexically_normal(), last);
}

TEST(WorkspaceWatchBudget, KeepsToItsShareOfASmallLimitAndLeavesWatchesToOthers)
{
    if (std::getenv(kInside)) {
        insideTheNamespace();
        return;
    }
    // This test again, as root of a new user namespace whose watch limit is lowered first.
    const auto run = [](std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string limit = "/proc/sys/user/max_inotify_watches";
    if (run({"unshare", "--user", "--map-root-user", "--", "/bin/sh", "-c", "echo 100 >" + limit}) != 0)
        GTEST_SKIP() << "no user namespace with a watch limit of its own here";
    testing::ScopedEnv inside(kInside, "1");
    const int status = run({"unshare", "--user", "--map-root-user", "--", "/bin/sh", "-c",
                            "echo " + std::to_string(kLimit) + " >" + limit + " && exec \"$0\" --gtest_filter="
                                + ::testing::UnitTest::GetInstance()->current_test_suite()->name() + "."
                                + ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                            fs::read_symlink("/proc/self/exe").string()});
    EXPECT_EQ(status, 0) << "the test failed inside its user namespace (its output is above)";
}

} // namespace
} // namespace tarnwick::platform
