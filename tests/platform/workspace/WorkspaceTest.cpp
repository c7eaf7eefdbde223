// Running applications, lookup and opening, with fixture applications in an emulated Mac.
#include "platform/dispatch/MainQueue.h"
#include "platform/paths/Paths.h"
#include "platform/plist/Plist.h"
#include "platform/workspace/ApplicationIndex.h"
#include "platform/workspace/LookSchedule.h"
#include "platform/workspace/ProcessTable.h"
#include "platform/workspace/Workspace.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <linux/userfaultfd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarnwick::platform {
namespace {

// Kills and reaps, when the test ends however it ends, the processes it started.
struct KillsAtEnd {
    std::vector<pid_t>& pids;
    ~KillsAtEnd()
    {
        for (pid_t pid : pids)
            if (::kill(pid, SIGKILL) == 0)
                ::waitpid(pid, nullptr, 0);
    }
};

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EmulatedMac;
using testing::FakeAppEvent;

class WorkspaceTest : public ::testing::Test {
protected:
    EmulatedMac mac{{.startDock = false}};
    Workspace& workspace = Workspace::shared();

    // Other tests run fixture applications of their own Macs at the same time: look at ours.
    bool ours(const RunningApplication& app) const
    {
        return app.bundle().bundlePath().string().starts_with(mac.systemRoot().string() + "/");
    }
    // The pids of our applications whose launches and ends a workspace announces.
    struct Heard {
        Heard(const WorkspaceTest& test, NotificationCenter& center)
            : launches(center.addObserver(Workspace::didLaunchApplicationNotification, into(test, launched))),
              ends(center.addObserver(Workspace::didTerminateApplicationNotification, into(test, ended)))
        {
        }
        Heard(const Heard&) = delete;
        Heard& operator=(const Heard&) = delete;

        std::set<pid_t> launched;
        std::set<pid_t> ended;

    private:
        static std::function<void(const Notification&)> into(const WorkspaceTest& test, std::set<pid_t>& heard)
        {
            return [&test, &heard](const Notification& n) {
                if (const auto* app = n.userInfo.get<RunningApplication>(Workspace::applicationUserInfoKey); app && test.ours(*app))
                    heard.insert(app->processIdentifier());
            };
        }
        ObserverToken launches;
        ObserverToken ends;
    };
    std::optional<FakeAppEvent> signalRecord(pid_t pid, const std::string& signal) const
    {
        return mac.waitForFakeAppEvent(
            [&](const FakeAppEvent& e) { return e.event == "signal" && e.pid == pid && e.signal == signal; });
    }

    // Observes the workspace's launches and ends of this Mac's applications while it exists.
    struct Announcements {
        explicit Announcements(WorkspaceTest& test)
        {
            auto record = [this, &test](const Notification& n) {
                const auto* app = n.userInfo.get<RunningApplication>(Workspace::applicationUserInfoKey);
                if (app && test.ours(*app))
                    seen.emplace_back(n.name, app->processIdentifier());
            };
            NotificationCenter& center = test.workspace.notificationCenter();
            launched = center.addObserver(Workspace::didLaunchApplicationNotification, record);
            terminated = center.addObserver(Workspace::didTerminateApplicationNotification, record);
        }
        // Runs the main queue until the notification arrives.
        bool saw(const std::string& name, pid_t pid)
        {
            return MainQueue::shared().runUntil([&] { return count(name, pid) > 0; }, 20s);
        }
        long count(const std::string& name, pid_t pid) const
        {
            return std::count(seen.begin(), seen.end(), std::make_pair(name, pid));
        }

        std::vector<std::pair<std::string, pid_t>> seen;
        ObserverToken launched;
        ObserverToken terminated;
    };

    // The application's executable started by a child that waits to be released before it
    // execs (`home` stands for another user's session when given). However the test ends, the
    // child ends with it: killed and reaped here, and told by the pipe's end (or by this
    // process's death) should it still wait, so no child is left holding the test's output.
    struct HeldApplication {
        HeldApplication(const fs::path& executable, std::optional<fs::path> home = std::nullopt)
        {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0)
                return;
            const std::string name = executable.filename().string();
            pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::close(fds[1]);
                char go = 0;
                if (::read(fds[0], &go, 1) != 1)
                    ::_exit(126);
                if (home)
                    ::setenv("HOME", home->c_str(), 1);
                ::execl(executable.c_str(), name.c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(fds[0]);
            release_ = fds[1];
        }
        ~HeldApplication()
        {
            if (release_ >= 0)
                ::close(release_);
            end();
        }
        HeldApplication(const HeldApplication&) = delete;
        HeldApplication& operator=(const HeldApplication&) = delete;

        bool release()
        {
            const bool released = release_ >= 0 && ::write(release_, "x", 1) == 1;
            if (release_ >= 0)
                ::close(release_);
            release_ = -1;
            return released;
        }
        void end()
        {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            pid = -1;
        }

        pid_t pid = -1;

    private:
        int release_ = -1;
    };
};

TEST_F(WorkspaceTest, ListsTerminatesAndForcesApplications)
{
    testing::ScopedEnv hung("TARNWICK_FAKEAPP_IGNORE_SIGTERM", "Slack");
    const RunningApplication safari = mac.launchApp("Safari");
    const RunningApplication notes = mac.launchApp("Notes");
    const RunningApplication slack = mac.launchApp("Slack");

    struct Expected {
        const RunningApplication* app;
        const char* name;
        const char* identifier;
    };
    for (const auto& e : {Expected{&safari, "Safari", "com.apple.Safari"}, Expected{&notes, "Notes", "com.apple.Notes"},
                          Expected{&slack, "Slack", "com.tinyspeck.slackmacgap"}}) {
        SCOPED_TRACE(e.name);
        auto listed = workspace.runningApplications(e.identifier);
        std::erase_if(listed, [&](const RunningApplication& a) { return !ours(a); });
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0], *e.app);
        EXPECT_EQ(listed[0].processIdentifier(), e.app->processIdentifier());
        EXPECT_EQ(listed[0].bundleIdentifier(), e.identifier);
        EXPECT_EQ(listed[0].localizedName(), e.name);
        EXPECT_EQ(listed[0].bundleURL().string(), mac.appURL(e.name));
        EXPECT_EQ(listed[0].activationPolicy(), ActivationPolicy::Regular);
        EXPECT_FALSE(listed[0].isTerminated());
    }
    auto all = workspace.runningApplications();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const RunningApplication& a) { return ours(a); }), 3);

    // terminate() asks politely; the application records SIGTERM and quits.
    ASSERT_TRUE(safari.terminate());
    ASSERT_TRUE(safari.waitUntilTerminated(20s));
    EXPECT_TRUE(signalRecord(safari.processIdentifier(), "SIGTERM"));
    EXPECT_TRUE(safari.isTerminated());
    EXPECT_FALSE(safari.terminate());
    auto safaris = workspace.runningApplications("com.apple.Safari");
    EXPECT_EQ(std::find(safaris.begin(), safaris.end(), safari), safaris.end());

    // A hung application ignores SIGTERM and is still there; forceTerminate() ends it.
    ASSERT_TRUE(slack.terminate());
    auto ignored = signalRecord(slack.processIdentifier(), "SIGTERM");
    ASSERT_TRUE(ignored);
    EXPECT_TRUE(ignored->ignored);
    EXPECT_FALSE(slack.isTerminated());
    ASSERT_TRUE(slack.forceTerminate());
    EXPECT_TRUE(slack.waitUntilTerminated(20s));

    // An application that ended behind our back is never signalled again through its pid.
    ::kill(notes.processIdentifier(), SIGKILL);
    ASSERT_TRUE(notes.waitUntilTerminated(20s));
    EXPECT_FALSE(notes.terminate());
    EXPECT_FALSE(notes.forceTerminate());
}

// Another emulated Mac (another HOME) stands for another user: its applications are not ours to
// list or close, even from the same bundle.
TEST_F(WorkspaceTest, ListsOnlyApplicationsOfThisSession)
{
    const RunningApplication safari = mac.launchApp("Safari");
    const fs::path executable = mac.appPath("Safari") / "Contents/MacOS/Safari";
    const pid_t stranger = ::fork();
    ASSERT_GE(stranger, 0);
    if (stranger == 0) {
        ::setenv("HOME", (mac.runDir() / "another-user").c_str(), 1);
        ::execl(executable.c_str(), "Safari", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(mac.waitForFakeAppEvent([&](const FakeAppEvent& e) { return e.pid == stranger; }));

    std::vector<pid_t> listed;
    for (const auto& app : workspace.runningApplications("com.apple.Safari"))
        listed.push_back(app.processIdentifier());
    EXPECT_NE(std::find(listed.begin(), listed.end(), safari.processIdentifier()), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), stranger), listed.end());

    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, nullptr, 0);
}

TEST_F(WorkspaceTest, OpensURLsWithAnApplication)
{
    testing::writeFile(mac.home() / "Documents/Read me.txt", "x");
    const std::vector<Url> urls = {*Url::parse("https://example.com/path?q=1&r=2"),
                                   Url::fileURL(mac.home() / "Documents/Read me.txt", false)};
    auto app = workspace.open(urls, *Url::parse(mac.appURL("Firefox")));
    ASSERT_TRUE(app) << app.error().message();
    const pid_t pid = app->processIdentifier();
    auto launch = mac.waitForFakeAppEvent([&](const FakeAppEvent& e) { return e.event == "launch" && e.pid == pid; });
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->app, "Firefox");
    EXPECT_EQ(launch->args, (std::vector<std::string>{"https://example.com/path?q=1&r=2",
                                                      "file://" + mac.home().string() + "/Documents/Read%20me.txt"}));
    EXPECT_EQ(app->bundleIdentifier(), "org.mozilla.firefox");

    // Opening a running application returns it instead of starting another.
    auto again = workspace.openApplication(*Url::parse(mac.appURL("Firefox")));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *app);

    auto missing = workspace.openApplication(Url::fileURL(mac.systemRoot() / "Applications/Nope.app", true));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, WorkspaceErrorCode::ApplicationNotFound);
}

TEST_F(WorkspaceTest, FindsApplicationsByBundleIdentifier)
{
    // A user's own application in ~/Applications, without a user interface.
    const fs::path mine = mac.home() / "Applications/Helper.app";
    fs::create_directories(mine / "Contents/MacOS");
    testing::writeFile(mine / "Contents/Info.plist",
                       Plist::toXML(PlistDictionary{{"CFBundleIdentifier", "com.example.Helper"},
                                                    {"CFBundleExecutable", "Helper"},
                                                    {"LSBackgroundOnly", true}}));
    fs::copy_file(mac.appPath("Notes") / "Contents/MacOS/Notes", mine / "Contents/MacOS/Helper");

    const std::pair<std::string, std::optional<fs::path>> cases[] = {
        {"com.apple.Safari", mac.appPath("Safari")},
        {"COM.APPLE.FINDER", mac.systemRoot() / "System/Library/CoreServices/Finder.app"},
        {"com.apple.Terminal", mac.systemRoot() / "System/Applications/Utilities/Terminal.app"},
        {"com.microsoft.VSCode", mac.appPath("Visual Studio Code")},
        {"com.example.Helper", mine},
        {"com.example.Missing", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [identifier, path] : cases) {
        auto url = workspace.urlForApplication(identifier);
        if (!path)
            EXPECT_FALSE(url) << identifier;
        else
            EXPECT_EQ(url ? url->string() : "none", Url::fileURL(*path, true).string()) << identifier;
    }

    // Activation policies come from the bundle.
    auto helper = workspace.openApplication(*workspace.urlForApplication("com.example.Helper"));
    ASSERT_TRUE(helper) << helper.error().message();
    EXPECT_EQ(helper->activationPolicy(), ActivationPolicy::Prohibited);
    EXPECT_EQ(mac.launchApp("Rectangle").activationPolicy(), ActivationPolicy::Accessory);
}

TEST_F(WorkspaceTest, ListsEveryCopyOfAnIdentifierInAnyLetterCase)
{
    // The emulated Mac's Pelloray 4 carries "tamblor.pelloRay"; a registered copy in Downloads
    // spells it in capitals, a running one as the emulated Mac does; a longer identifier is another app.
    const auto bundle = [&](const fs::path& path, const std::string& identifier) {
        fs::create_directories(path / "Contents/MacOS");
        testing::writeFile(path / "Contents/Info.plist",
                           Plist::toXML(PlistDictionary{{"CFBundleIdentifier", identifier},
                                                        {"CFBundleExecutable", "Pelloray"}}));
        fs::copy_file(mac.appPath("Notes") / "Contents/MacOS/Notes", path / "Contents/MacOS/Pelloray");
        return path;
    };
    const fs::path installed = mac.systemRoot() / "Applications/Pelloray 4.app";
    const fs::path registered = bundle(mac.home() / "Downloads/Pelloray.app", "TAMBLOR.PELLORAY");
    const fs::path running = bundle(mac.home() / "Desktop/Pelloray.app", "tamblor.pelloRay");
    bundle(mac.systemRoot() / "Applications/Pelloray Tools.app", "tamblor.pelloray.tools");
    workspace.registerApplication(Url::fileURL(registered, true));
    auto app = workspace.openApplication(Url::fileURL(running, true));
    ASSERT_TRUE(app) << app.error().message();
    fs::remove(paths::cachesDir() / "com.apple.LaunchServices/registered-applications.json");
    workspace.registerApplication(Url::fileURL(registered, true));

    std::vector<std::string> expected;
    for (const auto& path : {installed, registered, running})
        expected.push_back(Url::fileURL(path, true).string());
    std::sort(expected.begin(), expected.end());
    for (const auto* identifier : {"tamblor.pelloray", "tamblor.pelloRay", "TAMBLOR.PELLORAY"}) {
        std::vector<std::string> found;
        for (const auto& url : workspace.urlsForApplications(identifier))
            found.push_back(url.string());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected) << identifier;
    }
    EXPECT_TRUE(workspace.urlsForApplications("tamblor.pellora").empty());
    ASSERT_TRUE(app->forceTerminate());
}

TEST_F(WorkspaceTest, PostsLaunchAndTerminateNotifications)
{
    std::vector<std::pair<std::string, pid_t>> seen;
    auto record = [&](const Notification& n) {
        const auto* app = n.userInfo.get<RunningApplication>(Workspace::applicationUserInfoKey);
        if (app && ours(*app))
            seen.emplace_back(n.name, app->processIdentifier());
    };
    NotificationCenter& center = workspace.notificationCenter();
    auto launched = center.addObserver(Workspace::didLaunchApplicationNotification, record);
    auto terminated = center.addObserver(Workspace::didTerminateApplicationNotification, record);
    auto saw = [&](const std::string& name, pid_t pid) {
        return MainQueue::shared().runUntil(
            [&] { return std::find(seen.begin(), seen.end(), std::make_pair(name, pid)) != seen.end(); }, 20s);
    };

    // Started through this workspace, and by another program (here: another workspace).
    auto spotify = workspace.openApplication(*Url::parse(mac.appURL("Spotify")));
    ASSERT_TRUE(spotify);
    EXPECT_TRUE(saw(Workspace::didLaunchApplicationNotification, spotify->processIdentifier()));
    Workspace elsewhere;
    auto music = elsewhere.open({}, *Url::parse(mac.appURL("Music")));
    ASSERT_TRUE(music);
    EXPECT_TRUE(saw(Workspace::didLaunchApplicationNotification, music->processIdentifier()));

    ASSERT_TRUE(music->forceTerminate());
    EXPECT_TRUE(saw(Workspace::didTerminateApplicationNotification, music->processIdentifier()));
    ASSERT_TRUE(spotify->terminate());
    EXPECT_TRUE(saw(Workspace::didTerminateApplicationNotification, spotify->processIdentifier()));
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [&](const auto& s) { return s.second == spotify->processIdentifier(); }),
              2);
}

// Applications that end while a look for launches runs: one already announced (Spotify) and the
// one the look has just found (Music, started by another program). Each end is announced, and
// Music, found running, is announced launched before its end.
TEST_F(WorkspaceTest, AnnouncesEveryEndOfApplicationsThatEndWhileAScanRuns)
{
    Announcements announced(*this);
    auto spotify = workspace.openApplication(*Url::parse(mac.appURL("Spotify")));
    ASSERT_TRUE(spotify);
    ASSERT_TRUE(announced.saw(Workspace::didLaunchApplicationNotification, spotify->processIdentifier()));

    std::atomic<bool> held = false;
    // A launch is seen within some 50 ms of its exec, which can be before the program that
    // started Music has its record of it: the ends wait for that.
    std::atomic<bool> opened = false;
    workspace.setScanHookForTesting([&](const std::vector<RunningApplication>& found) {
        for (const auto& app : found) {
            if (!ours(app) || app.bundleIdentifier() != "com.apple.Music" || held.exchange(true))
                continue;
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!opened && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            spotify->forceTerminate();
            app.forceTerminate();
            spotify->waitUntilTerminated(20s);
            app.waitUntilTerminated(20s);
        }
    });
    struct Unhook {
        Workspace& workspace;
        ~Unhook() { workspace.setScanHookForTesting(nullptr); }
    } unhook{workspace};

    Workspace elsewhere;
    auto music = elsewhere.open({}, *Url::parse(mac.appURL("Music")));
    opened = true;
    ASSERT_TRUE(music) << music.error().message();
    const pid_t pid = music->processIdentifier();
    EXPECT_TRUE(announced.saw(Workspace::didTerminateApplicationNotification, spotify->processIdentifier()));
    EXPECT_TRUE(announced.saw(Workspace::didLaunchApplicationNotification, pid));
    EXPECT_TRUE(announced.saw(Workspace::didTerminateApplicationNotification, pid));
    EXPECT_TRUE(held);
    MainQueue::shared().drain();
    EXPECT_EQ(announced.count(Workspace::didTerminateApplicationNotification, spotify->processIdentifier()), 1);
    EXPECT_EQ(announced.count(Workspace::didLaunchApplicationNotification, pid), 1);
    EXPECT_EQ(announced.count(Workspace::didTerminateApplicationNotification, pid), 1);
}

// A child that another program forks is often listed before it execs the application; it is
// announced once it has.
TEST_F(WorkspaceTest, AnnouncesAProcessThatExecsAnApplicationAfterItWasListed)
{
    Announcements announced(*this);
    HeldApplication held(mac.appPath("Safari") / "Contents/MacOS/Safari");
    const pid_t child = held.pid;
    ASSERT_GT(child, 0);
    // Released at the first look after the fork: that look has listed the child unless it had
    // begun before the fork, in which case the next look finds the application.
    std::atomic<bool> released = false;
    workspace.setScanHookForTesting([&](const std::vector<RunningApplication>&) {
        if (!released.exchange(true))
            held.release();
    });
    struct Unhook {
        Workspace& workspace;
        ~Unhook() { workspace.setScanHookForTesting(nullptr); }
    } unhook{workspace};

    EXPECT_TRUE(announced.saw(Workspace::didLaunchApplicationNotification, child));
    held.end();
    EXPECT_TRUE(announced.saw(Workspace::didTerminateApplicationNotification, child));
}

// Another program starting short processes all the while (hundreds of pids handed out between two
// looks) hides no launch and no end: an application started among them is announced as ever.
TEST_F(WorkspaceTest, AnnouncesALaunchAmongManyShortProcessesOfOtherPrograms)
{
    Announcements announced(*this);
    std::atomic<bool> stop = false;
    std::atomic<long> started = 0;
    std::thread churn([&] {
        char program[] = "/bin/true";
        char* argv[] = {program, nullptr};
        while (!stop) {
            pid_t pid = 0;
            if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0) {
                ::waitpid(pid, nullptr, 0);
                ++started;
            }
        }
    });
    struct Stop {
        std::atomic<bool>& stop;
        std::thread& churn;
        ~Stop()
        {
            stop = true;
            churn.join();
        }
    } stopChurn{stop, churn};
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return started > 300; }, 20s));

    Workspace elsewhere;
    auto music = elsewhere.open({}, *Url::parse(mac.appURL("Music")));
    ASSERT_TRUE(music);
    EXPECT_TRUE(announced.saw(Workspace::didLaunchApplicationNotification, music->processIdentifier()));
    ASSERT_TRUE(music->forceTerminate());
    EXPECT_TRUE(announced.saw(Workspace::didTerminateApplicationNotification, music->processIdentifier()));
    EXPECT_GT(started, 300);
}

// Another emulated Mac's application (another HOME) is not this session's: never announced.
TEST_F(WorkspaceTest, AnnouncesOnlyApplicationsOfThisSession)
{
    Announcements announced(*this);
    HeldApplication held(mac.appPath("Safari") / "Contents/MacOS/Safari", mac.runDir() / "another-user");
    const pid_t stranger = held.pid;
    ASSERT_GT(stranger, 0);
    ASSERT_TRUE(held.release());
    ASSERT_TRUE(mac.waitForFakeAppEvent([&](const FakeAppEvent& e) { return e.event == "launch" && e.pid == stranger; }));

    // Started after the stranger's exec: the look that finds Notes has seen the stranger too.
    Workspace elsewhere;
    auto notes = elsewhere.open({}, *Url::parse(mac.appURL("Notes")));
    ASSERT_TRUE(notes);
    EXPECT_TRUE(announced.saw(Workspace::didLaunchApplicationNotification, notes->processIdentifier()));
    held.end();
    ASSERT_TRUE(notes->forceTerminate());
    EXPECT_TRUE(announced.saw(Workspace::didTerminateApplicationNotification, notes->processIdentifier()));
    MainQueue::shared().drain();
    EXPECT_EQ(announced.count(Workspace::didLaunchApplicationNotification, stranger), 0);
    EXPECT_EQ(announced.count(Workspace::didTerminateApplicationNotification, stranger), 0);
}

// Following starts when launches or ends gain an observer: what runs then is known without being
// announced, and its end is announced. When the last observer goes, following stops, and starts
// over with the next one.
TEST_F(WorkspaceTest, FollowsApplicationsOnlyWhileObserved)
{
    const RunningApplication safari = mac.launchApp("Safari");
    auto first = std::make_unique<Announcements>(*this);
    auto notes = workspace.openApplication(*Url::parse(mac.appURL("Notes")));
    ASSERT_TRUE(notes);
    EXPECT_TRUE(first->saw(Workspace::didLaunchApplicationNotification, notes->processIdentifier()));
    ASSERT_TRUE(safari.forceTerminate());
    EXPECT_TRUE(first->saw(Workspace::didTerminateApplicationNotification, safari.processIdentifier()));
    EXPECT_EQ(first->count(Workspace::didLaunchApplicationNotification, safari.processIdentifier()), 0);

    first.reset();
    Announcements second(*this);
    ASSERT_TRUE(notes->forceTerminate());
    EXPECT_TRUE(second.saw(Workspace::didTerminateApplicationNotification, notes->processIdentifier()));
    EXPECT_EQ(second.count(Workspace::didLaunchApplicationNotification, notes->processIdentifier()), 0);
}

// Whether this process has an inotify watch on the folder (/proc/self/fdinfo lists each watch's
// inode).
bool watchedByThisProcess(const fs::path& folder)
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

// Counts the workspace's looks for one test.
class CountedLooks {
public:
    explicit CountedLooks(Workspace& workspace) : workspace_(workspace)
    {
        workspace_.setScanHookForTesting([this](const std::vector<RunningApplication>&) {
            std::lock_guard lock(mutex_);
            const auto now = std::chrono::steady_clock::now();
            if (last_)
                shortestGap_ = std::min(shortestGap_, now - *last_);
            last_ = now;
            ++count_;
        });
    }
    ~CountedLooks() { workspace_.setScanHookForTesting(nullptr); }
    CountedLooks(const CountedLooks&) = delete;
    CountedLooks& operator=(const CountedLooks&) = delete;
    operator int() const { return count_; }
    // The least time between two looks so far, each taken when its reading was done (which comes
    // before the look's end, from which the next is timed): the schedule's gap at least, on any
    // machine. The largest duration while there are fewer than two.
    std::chrono::steady_clock::duration shortestGap() const
    {
        std::lock_guard lock(mutex_);
        return shortestGap_;
    }

private:
    Workspace& workspace_;
    std::atomic<int> count_ = 0;
    mutable std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_;
    std::chrono::steady_clock::duration shortestGap_ = std::chrono::steady_clock::duration::max();
};

// Sets the timed looks' intervals for one test and puts the usual ones back after it.
struct LookIntervals {
    LookIntervals(Workspace& workspace, std::chrono::milliseconds shortest, std::chrono::milliseconds longest)
        : workspace(workspace)
    {
        workspace.setLookIntervalsForTesting(shortest, longest);
    }
    ~LookIntervals() { workspace.setLookIntervalsForTesting(std::chrono::seconds(2), std::chrono::seconds(16)); }
    Workspace& workspace;
};

// While no look finds an application the looks come further apart; a launch by another program
// of an installed application does not wait for them: its exec opens the executable, which brings
// the next look. With the timed looks an hour apart only that can announce these launches: of an
// application installed before following began, of one installed while following (moved into
// Applications, as an installer does), and of one started by a process that was listed long
// before it exec'd.
TEST_F(WorkspaceTest, AnnouncesLaunchesOfInstalledApplicationsBeforeTheNextTimedLook)
{
    LookIntervals intervals(workspace, 1h, 1h);
    Announcements announced(*this);

    Workspace elsewhere;
    auto music = elsewhere.open({}, *Url::parse(mac.appURL("Music")));
    ASSERT_TRUE(music);
    EXPECT_TRUE(announced.saw(Workspace::didLaunchApplicationNotification, music->processIdentifier()));

    const fs::path unpacked = mac.runDir() / "Downloaded Notes.app";
    fs::copy(mac.appPath("Notes"), unpacked, fs::copy_options::recursive);
    const fs::path installed = mac.systemRoot() / "Applications/Downloaded Notes.app";
    fs::rename(unpacked, installed);
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return watchedByThisProcess(installed / "Contents/MacOS"); }, 20s));
    auto notes = elsewhere.openApplication(Url::fileURL(installed, true));
    ASSERT_TRUE(notes);
    EXPECT_TRUE(announced.saw(Workspace::didLaunchApplicationNotification, notes->processIdentifier()));

    HeldApplication held(mac.appPath("Safari") / "Contents/MacOS/Safari");
    const pid_t child = held.pid;
    ASSERT_GT(child, 0);
    // Read, as running no application, by the two looks that these launches bring, so no look
    // reads it again for being new.
    std::vector<RunningApplication> started{*music, *notes};
    for (const char* name : {"Calendar", "Mail"}) {
        auto app = elsewhere.openApplication(*Url::parse(mac.appURL(name)));
        ASSERT_TRUE(app);
        EXPECT_TRUE(announced.saw(Workspace::didLaunchApplicationNotification, app->processIdentifier()));
        started.push_back(*app);
    }
    ASSERT_TRUE(held.release());
    EXPECT_TRUE(announced.saw(Workspace::didLaunchApplicationNotification, child));

    held.end();
    for (const auto& app : started)
        app.forceTerminate();
    EXPECT_TRUE(announced.saw(Workspace::didTerminateApplicationNotification, child));
}

// What acts on launches and ends takes the running applications as announced: the watcher's
// record, which holds each application from its launch's announcement to its end's, so the main
// thread reads no process for any launch or end of another program's application. The lookups
// that include running copies take them from it too.
TEST_F(WorkspaceTest, TheApplicationsAsAnnouncedReadNoProcessOnTheMainThread)
{
    Announcements announced(*this);
    struct Heard {
        std::string name;
        pid_t pid;
        bool inRecord;
        std::size_t copies;
    };
    std::vector<Heard> heard;
    auto look = [&](const Notification& n) {
        const auto* app = n.userInfo.get<RunningApplication>(Workspace::applicationUserInfoKey);
        if (!app || !ours(*app))
            return;
        bool inRecord = false;
        for (const auto& running : workspace.announcedApplications("com.apple.Notes"))
            inRecord = inRecord || running == *app;
        heard.push_back({n.name, app->processIdentifier(), inRecord, workspace.urlsForApplications("com.apple.Notes").size()});
    };
    NotificationCenter& center = workspace.notificationCenter();
    auto launched = center.addObserver(Workspace::didLaunchApplicationNotification, look);
    auto terminated = center.addObserver(Workspace::didTerminateApplicationNotification, look);

    const auto readBefore = processes::processesReadOnThisThread();
    const std::string notes = (mac.appPath("Notes") / "Contents/MacOS/Notes").string();
    for (int i = 0; i < 4; ++i) {
        char* argv[] = {const_cast<char*>(notes.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, notes.c_str(), nullptr, nullptr, argv, environ), 0);
        struct End {
            pid_t pid;
            ~End()
            {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        };
        {
            End end{pid};
            ASSERT_TRUE(announced.saw(Workspace::didLaunchApplicationNotification, pid)) << i;
        }
        ASSERT_TRUE(announced.saw(Workspace::didTerminateApplicationNotification, pid)) << i;
    }
    EXPECT_EQ(processes::processesReadOnThisThread() - readBefore, 0u);
    ASSERT_EQ(heard.size(), 8u);
    for (const auto& [name, pid, inRecord, copies] : heard) {
        const bool launch = name == Workspace::didLaunchApplicationNotification;
        EXPECT_EQ(inRecord, launch) << name << " " << pid;
        EXPECT_EQ(copies, 1u) << name << " " << pid; // the installed copy, which runs
    }
}

// A workspace of its own whose watcher keeps its counts where the test reads them
// (TARNWICK_WATCHER_COUNTERS): so the machine's load does not matter.
class CountedWatcher {
public:
    CountedWatcher() : dir_("watcher-counts"), file_(dir_.path() / "counts")
    {
        testing::ScopedEnv counts("TARNWICK_WATCHER_COUNTERS", file_.string());
        workspace.emplace();
    }
    // Looks: 0, full readings: 1, processes read: 2, launches announced: 5, wakes: 6, tasks posted to
    // the main queue: 7, processes whose executable link alone was read again: 8, /proc entries
    // listed: 9 (64-bit words).
    std::uint64_t operator()(int word) const
    {
        std::uint64_t value = 0;
        if (const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            (void)!::pread(fd, &value, sizeof value, static_cast<off_t>(word * sizeof value));
            ::close(fd);
        }
        return value;
    }

private:
    testing::TempDir dir_;
    fs::path file_;

public:
    std::optional<Workspace> workspace;
};

// With nothing changing on the Mac, the watcher wakes for its looks and for nothing else: no
// reading of reports, recheck or stray timer between them. Counted by the watcher itself
// (TARNWICK_WATCHER_COUNTERS), so the machine's load does not matter.
TEST_F(WorkspaceTest, AQuietWatcherWakesOnlyForItsLooks)
{
    CountedWatcher count;
    auto& quiet = count.workspace;
    quiet->setLookIntervalsForTesting(200ms, 200ms);
    ObserverToken following = quiet->notificationCenter().addObserver(Workspace::didLaunchApplicationNotification,
                                                                       [](const Notification&) {});
    // Past the start of following (its watches, the first looks, the wakes that asked them).
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return count(0) >= 2; }, 30s));
    const std::uint64_t looks = count(0);
    const std::uint64_t wakes = count(6);
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return count(0) >= looks + 8; }, 60s));
    // Read wakes before looks: a look under way may be counted in one and not yet the other.
    const std::uint64_t wokeFor = count(6) - wakes;
    EXPECT_LE(wokeFor, count(0) - looks + 1);
    EXPECT_GE(wokeFor, 8u);
}

// The list of application folders is made once for each HOME and system root, not at each look
// for launches nor at each lookup.
TEST_F(WorkspaceTest, MakesTheListOfApplicationFoldersOncePerChange)
{
    LookIntervals intervals(workspace, 500ms, 500ms);
    Announcements announced(*this);
    CountedLooks looks(workspace);
    const auto lookedAfter = [&](int more) {
        const int from = looks;
        return MainQueue::shared().runUntil([&] { return looks >= from + more; }, 30s);
    };
    ASSERT_TRUE(lookedAfter(1));
    const std::size_t made = ApplicationIndex::applicationFoldersMade();
    ASSERT_TRUE(lookedAfter(4));
    EXPECT_TRUE(workspace.urlForApplication("com.apple.Safari").has_value());
    EXPECT_EQ(ApplicationIndex::applicationFoldersMade(), made);

    // Another user's HOME: made once more, by whichever asks first.
    testing::TempDir other("workspace-home");
    fs::create_directories(other.path() / "Applications");
    {
        testing::ScopedEnv home("HOME", other.path().string());
        ASSERT_TRUE(lookedAfter(3));
        EXPECT_TRUE(workspace.urlForApplication("com.apple.Safari").has_value());
        EXPECT_EQ(ApplicationIndex::applicationFoldersMade(), made + 1);
    }
}

// An application updated while launches are followed, as an updater does it: the old bundle
// moved aside (to the Trash, where it stays) and the new copy moved into its place. The new copy's
// executables are watched in their turn, so its launch by another program is announced before
// the next timed look.
TEST_F(WorkspaceTest, AnnouncesLaunchesOfAnApplicationUpdatedInPlace)
{
    LookIntervals intervals(workspace, 1h, 1h);
    Announcements announced(*this);
    const auto copyOfNotes = [&](const fs::path& to) {
        const fs::path staged = mac.runDir() / "Staged.app";
        fs::copy(mac.appPath("Notes"), staged, fs::copy_options::recursive);
        fs::rename(staged, to);
    };
    const fs::path installed = mac.systemRoot() / "Applications/Updated Notes.app";
    copyOfNotes(installed);
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return watchedByThisProcess(installed / "Contents/MacOS"); }, 20s));

    const fs::path trash = mac.home() / ".Trash";
    fs::create_directories(trash);
    fs::rename(installed, trash / "Updated Notes.app");
    copyOfNotes(installed);
    EXPECT_TRUE(MainQueue::shared().runUntil([&] { return watchedByThisProcess(installed / "Contents/MacOS"); }, 20s));

    Workspace elsewhere;
    auto notes = elsewhere.openApplication(Url::fileURL(installed, true));
    ASSERT_TRUE(notes);
    EXPECT_TRUE(announced.saw(Workspace::didLaunchApplicationNotification, notes->processIdentifier()));
    notes->forceTerminate();
}

// Another program reading installed executables all the while (an indexer, a backup): each is
// opened, read through and closed, every 50 ms, until the reader goes.
class ExecutableReader {
public:
    ExecutableReader(const EmulatedMac& mac, std::vector<std::string> names)
        : thread_([this, &mac, names = std::move(names)] {
              while (!stop_) {
                  for (const auto& name : names) {
                      std::ifstream executable(mac.appPath(name) / "Contents/MacOS" / name, std::ios::binary);
                      char buffer[4096];
                      while (executable.read(buffer, sizeof buffer)) {
                      }
                  }
                  ++rounds;
                  std::this_thread::sleep_for(50ms);
              }
          })
    {
    }
    ~ExecutableReader()
    {
        stop_ = true;
        thread_.join();
    }
    ExecutableReader(const ExecutableReader&) = delete;
    ExecutableReader& operator=(const ExecutableReader&) = delete;

    std::atomic<int> rounds = 0;

private:
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// Another program reading installed executables all the while (an indexer, a backup) opens them
// as an exec would, but closes each again at once, where a started program keeps its executable
// open: the reads bring no look. An exec by a process that was running long before is still
// announced as the reader stops, with the timed looks an hour apart: its own open brings looks.
TEST_F(WorkspaceTest, AnnouncesAnOldProcessesExecAfterAnotherProgramKeptReadingExecutables)
{
    LookIntervals intervals(workspace, 1h, 1h);
    Announcements announced(*this);
    HeldApplication held(mac.appPath("Safari") / "Contents/MacOS/Safari");
    ASSERT_GT(held.pid, 0);
    CountedLooks looks(workspace);
    // The launch watches are in place before the reads (the look that follows them may still
    // come, and is allowed for below).
    ASSERT_TRUE(MainQueue::shared().runUntil(
        [&] { return watchedByThisProcess(mac.appPath("Notes") / "Contents/MacOS"); }, 20s));
    const int looksBefore = looks;
    {
        ExecutableReader reader(mac, {"Notes", "Mail", "Calendar"});
        ASSERT_TRUE(MainQueue::shared().runUntil([&] { return reader.rounds >= 100; }, 60s));
    }
    // Besides the one after the watches were set, at most one reading that fell between an open
    // and its close.
    EXPECT_LE(looks - looksBefore, 2);
    const pid_t child = held.pid;
    ASSERT_TRUE(held.release());
    EXPECT_TRUE(announced.saw(Workspace::didLaunchApplicationNotification, child));
    held.end();
    EXPECT_TRUE(announced.saw(Workspace::didTerminateApplicationNotification, child));
}

// Other programs reading executables all the while, of applications that run (ten times a second
// each) and of others, wake the watcher for nothing where the kernel reports execs alone; a
// launch among them still is announced at once, with the timed looks an hour apart.
TEST_F(WorkspaceTest, ReadersOfExecutablesDoNotWakeTheWatcher)
{
    CountedWatcher count;
    count.workspace->setLookIntervalsForTesting(1h, 1h);
    std::vector<pid_t> heard;
    ObserverToken following = count.workspace->notificationCenter().addObserver(
        Workspace::didLaunchApplicationNotification, [&](const Notification& n) {
            if (const auto* app = n.userInfo.get<RunningApplication>(Workspace::applicationUserInfoKey); app && ours(*app))
                heard.push_back(app->processIdentifier());
        });
    ASSERT_TRUE(MainQueue::shared().runUntil(
        [&] { return watchedByThisProcess(mac.appPath("Notes") / "Contents/MacOS") && count(0) >= 1; }, 30s));
    if (!ApplicationIndex::shared().reportsExecs())
        GTEST_SKIP() << "this kernel does not report execs alone to this program";
    Workspace elsewhere;
    auto notes = elsewhere.openApplication(*Url::parse(mac.appURL("Notes")));
    ASSERT_TRUE(notes);
    struct End {
        const RunningApplication& app;
        ~End() { app.forceTerminate(); }
    } end{*notes};
    ASSERT_TRUE(MainQueue::shared().runUntil(
        [&] { return std::find(heard.begin(), heard.end(), notes->processIdentifier()) != heard.end(); }, 20s));

    const std::uint64_t wakes = count(6);
    {
        ExecutableReader reader(mac, {"Notes", "Mail", "Calendar"});
        ASSERT_TRUE(MainQueue::shared().runUntil([&] { return reader.rounds >= 60; }, 60s));
    }
    // At most one look left from the launch.
    EXPECT_LE(count(6) - wakes, 1u);
    auto mail = elsewhere.openApplication(*Url::parse(mac.appURL("Mail")));
    ASSERT_TRUE(mail);
    EXPECT_TRUE(MainQueue::shared().runUntil(
        [&] { return std::find(heard.begin(), heard.end(), mail->processIdentifier()) != heard.end(); }, 20s));
    mail->forceTerminate();
}

// Holds the workspace's watcher in its looks while the test changes what runs: each look waits
// while the gate is closed, so whatever starts or ends meanwhile is found by the wakes after it.
class LookGate {
public:
    explicit LookGate(Workspace& workspace) : workspace_(workspace)
    {
        workspace_.setScanHookForTesting([this](const std::vector<RunningApplication>&) {
            std::unique_lock lock(mutex_);
            if (!closed_)
                return;
            holding_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !closed_; });
            holding_ = false;
        });
    }
    ~LookGate()
    {
        open();
        workspace_.setScanHookForTesting(nullptr);
    }
    LookGate(const LookGate&) = delete;
    LookGate& operator=(const LookGate&) = delete;

    // Closes the gate and waits until a look is held in it.
    bool hold()
    {
        std::unique_lock lock(mutex_);
        closed_ = true;
        return changed_.wait_for(lock, 30s, [&] { return holding_; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        closed_ = false;
        changed_.notify_all();
    }

private:
    Workspace& workspace_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    bool holding_ = false;
};

// What one wake of the watcher finds goes to the main queue as one task, which posts each launch
// and each end in the order found: five applications started while the watcher was held in a look
// (from outside the folders watched, so only the next look finds them) are announced together, in
// pid order, and so are their five ends, all come while it was held again.
TEST_F(WorkspaceTest, AnnouncesWhatOneWakeFindsInOrderInOneTaskOfTheMainQueue)
{
    CountedWatcher count;
    Workspace& watcher = *count.workspace;
    watcher.setLookIntervalsForTesting(100ms, 100ms);
    std::vector<std::pair<std::string, pid_t>> heard;
    const auto record = [&](const Notification& n) {
        if (const auto* app = n.userInfo.get<RunningApplication>(Workspace::applicationUserInfoKey); app && ours(*app))
            heard.emplace_back(n.name, app->processIdentifier());
    };
    NotificationCenter& center = watcher.notificationCenter();
    ObserverToken launches = center.addObserver(Workspace::didLaunchApplicationNotification, record);
    ObserverToken ends = center.addObserver(Workspace::didTerminateApplicationNotification, record);
    LookGate gate(watcher);

    const fs::path bundle = mac.systemRoot() / "Volumes/Notes/Notes.app";
    fs::create_directories(bundle.parent_path());
    fs::copy(mac.appPath("Notes"), bundle, fs::copy_options::recursive);
    const std::string executable = (bundle / "Contents/MacOS/Notes").string();
    std::vector<pid_t> started;
    const KillsAtEnd endAll{started};

    ASSERT_TRUE(gate.hold());
    for (int i = 0; i < 5; ++i) {
        char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, environ), 0);
        started.push_back(pid);
    }
    const std::uint64_t postsBefore = count(7);
    gate.open();
    const auto heardAll = [&](const char* name) {
        return std::count_if(heard.begin(), heard.end(), [&](const auto& h) { return h.first == name; }) == 5;
    };
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return heardAll(Workspace::didLaunchApplicationNotification); }, 30s));
    std::vector<std::pair<std::string, pid_t>> inPidOrder;
    std::vector<pid_t> sorted = started;
    std::sort(sorted.begin(), sorted.end());
    for (pid_t pid : sorted)
        inPidOrder.emplace_back(Workspace::didLaunchApplicationNotification, pid);
    EXPECT_EQ(heard, inPidOrder);
    EXPECT_EQ(count(7) - postsBefore, 1u);

    heard.clear();
    ASSERT_TRUE(gate.hold());
    for (pid_t pid : started) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    started.clear();
    const std::uint64_t postsBeforeEnds = count(7);
    gate.open();
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return heardAll(Workspace::didTerminateApplicationNotification); }, 30s));
    EXPECT_EQ(heard.size(), 5u);
    EXPECT_EQ(count(7) - postsBeforeEnds, 1u);
}

// The bundle of an application found running is read once for each version of its Info.plist:
// copies launched one after the other share one reading, while the launch after the Info.plist was
// edited in place, or after the bundle was replaced by another at the same path (as an updater
// does), is announced with what the bundle says now.
TEST_F(WorkspaceTest, AnnouncesEachLaunchWithWhatItsBundleSaysNow)
{
    LookIntervals intervals(workspace, 1h, 1h);
    std::vector<RunningApplication> heard;
    auto launched = workspace.notificationCenter().addObserver(Workspace::didLaunchApplicationNotification, [&](const Notification& n) {
        if (const auto* app = n.userInfo.get<RunningApplication>(Workspace::applicationUserInfoKey); app && ours(*app))
            heard.push_back(*app);
    });
    const fs::path notes = mac.appPath("Notes");
    const fs::path info = notes / "Contents/Info.plist";
    const auto withIdentifier = [&](const fs::path& plist, const std::string& identifier) {
        auto value = Plist::readFile(plist);
        ASSERT_TRUE(value && value->dictionary());
        value->dictionary()->insert_or_assign("CFBundleIdentifier", PlistValue(identifier));
        // Written over the file itself, as an editor that keeps the inode does.
        std::ofstream(plist, std::ios::binary | std::ios::trunc) << Plist::toXML(*value);
    };
    // Another program starts the installed copy: announced at its exec, the look it brings.
    const auto launch = [&]() -> std::optional<RunningApplication> {
        const std::string executable = (notes / "Contents/MacOS/Notes").string();
        char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, environ) != 0)
            return std::nullopt;
        const auto found = [&] {
            return std::find_if(heard.begin(), heard.end(), [&](const auto& app) { return app.processIdentifier() == pid; });
        };
        const bool seen = MainQueue::shared().runUntil([&] { return found() != heard.end(); }, 20s);
        std::optional<RunningApplication> app;
        if (seen)
            app = *found();
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return app;
    };
    const fs::path replacement = mac.runDir() / "New Notes.app";
    fs::copy(notes, replacement, fs::copy_options::recursive);
    withIdentifier(replacement / "Contents/Info.plist", "com.example.notes.replaced");
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return watchedByThisProcess(notes / "Contents/MacOS"); }, 20s));

    const auto first = launch();
    const auto second = launch();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->bundleIdentifier(), "com.apple.Notes");
    EXPECT_EQ(second->bundleIdentifier(), "com.apple.Notes");
    EXPECT_EQ(&first->bundle().infoDictionary(), &second->bundle().infoDictionary());

    withIdentifier(info, "com.example.notes.edited");
    const auto edited = launch();
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->bundleIdentifier(), "com.example.notes.edited");

    const fs::path trash = mac.home() / ".Trash";
    fs::create_directories(trash);
    fs::rename(notes, trash / "Notes.app");
    fs::rename(replacement, notes);
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return watchedByThisProcess(notes / "Contents/MacOS"); }, 20s));
    const auto replaced = launch();
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->bundleIdentifier(), "com.example.notes.replaced");
}

// Another program starting an application and ending it again and again (five times a second, each
// copy running a second), as a script or a launcher that keeps restarting a tool does: every launch
// and every end is announced, while the watcher wakes about once for each reading of the launches'
// reports, a little under a second apart, the look they bring and the ends coming with it, rather
// than once or twice for each launch and once for each end.
TEST_F(WorkspaceTest, AnApplicationStartedAndEndedAgainAndAgainWakesTheWatcherAboutOnceASecond)
{
    // The timed looks as the application has them: they come with the readings too.
    CountedWatcher count;
    Heard heard(*this, count.workspace->notificationCenter());
    std::set<pid_t>& launched = heard.launched;
    std::set<pid_t>& ended = heard.ended;
    ASSERT_TRUE(MainQueue::shared().runUntil(
        [&] { return watchedByThisProcess(mac.appPath("Notes") / "Contents/MacOS") && count(0) >= 1; }, 30s));

    constexpr int kCopies = 40;
    const std::string notes = (mac.appPath("Notes") / "Contents/MacOS/Notes").string();
    std::vector<pid_t> started;
    std::atomic<bool> done = false;
    const std::uint64_t wakes = count(6);
    std::thread launcher([&] {
        std::deque<std::pair<std::chrono::steady_clock::time_point, pid_t>> running;
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kCopies || !running.empty();) {
            const auto nextStart = begin + i * 200ms;
            std::this_thread::sleep_until(
                running.empty() ? nextStart : i < kCopies ? std::min(nextStart, running.front().first) : running.front().first);
            const auto now = std::chrono::steady_clock::now();
            while (!running.empty() && running.front().first <= now) {
                ::kill(running.front().second, SIGKILL);
                ::waitpid(running.front().second, nullptr, 0);
                running.pop_front();
            }
            if (i < kCopies && nextStart <= now) {
                char* argv[] = {const_cast<char*>(notes.c_str()), nullptr};
                pid_t pid = 0;
                if (::posix_spawn(&pid, notes.c_str(), nullptr, nullptr, argv, environ) == 0) {
                    started.push_back(pid);
                    running.emplace_back(now + 1s, pid);
                }
                ++i;
            }
        }
        done = true;
    });
    struct Join {
        std::thread& thread;
        ~Join() { thread.join(); }
    } join{launcher};
    const auto announcedEach = [&] {
        return std::all_of(started.begin(), started.end(),
                           [&](pid_t pid) { return launched.contains(pid) && ended.contains(pid); });
    };
    const auto missing = [&] {
        std::string text;
        for (pid_t pid : started)
            if (!launched.contains(pid) || !ended.contains(pid))
                text += " " + std::to_string(pid) + (launched.contains(pid) ? " (its end)" : " (its launch)");
        return text;
    };
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return done && announcedEach(); }, 60s)) << "not announced:" << missing();
    EXPECT_EQ(started.size(), static_cast<std::size_t>(kCopies));
    // Nine seconds of launches and ends: ten readings or so, and the few wakes before they fall into
    // step and after the last.
    EXPECT_LE(count(6) - wakes, 30u);
}

// A program reading the executable of an application that is running: the application keeps it
// open, so each read looks like an exec that has not completed yet. The looks for one that did
// not complete come ever further apart and then stop while it stays open; reading it again does
// not start them over, so the reads bring no more than the one look per half second any open may
// (how many opens a loaded machine reports before their close follows its pace; every two looks
// are that far apart on any machine), and, the application that runs it having been known
// before, no full reading of the processes.
TEST_F(WorkspaceTest, ReadingARunningApplicationsExecutableBringsFewLooks)
{
    LookIntervals intervals(workspace, 1h, 1h);
    Announcements announced(*this);
    ASSERT_TRUE(MainQueue::shared().runUntil(
        [&] { return watchedByThisProcess(mac.appPath("Notes") / "Contents/MacOS"); }, 20s));
    Workspace elsewhere;
    auto notes = elsewhere.openApplication(*Url::parse(mac.appURL("Notes")));
    ASSERT_TRUE(notes);
    struct End {
        const RunningApplication& app;
        ~End() { app.forceTerminate(); }
    } end{*notes};
    ASSERT_TRUE(announced.saw(Workspace::didLaunchApplicationNotification, notes->processIdentifier()));

    CountedLooks looks(workspace);
    const std::size_t readingsBefore = workspace.everyProcessReadingsForTesting();
    {
        ExecutableReader reader(mac, {"Notes"});
        ASSERT_TRUE(MainQueue::shared().runUntil([&] { return reader.rounds >= 300; }, 120s));
    }
    EXPECT_GE(looks.shortestGap(), LookSchedule::kLooksApart) << looks << " looks";
    EXPECT_EQ(workspace.everyProcessReadingsForTesting() - readingsBefore, 0u);
}

// An exec that stalls between opening its executable and running it, as one on a loaded machine
// can: its first argument lies in a page that is filled (through userfaultfd) only at release(),
// and the kernel copies the arguments after it has opened the executable. posix_spawn's child
// shares this process's memory until the exec completes, so the page is ours to fill. However the
// test ends, the exec is let go and its process ended and reaped.
class StalledExec {
public:
    explicit StalledExec(const fs::path& executable) : executable_(executable.string())
    {
        const long page = ::sysconf(_SC_PAGESIZE);
        void* region = ::mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED)
            return;
        region_ = static_cast<char*>(region);
        page_ = static_cast<std::size_t>(page);
        uffd_ = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC));
        uffdio_api api{};
        api.api = UFFD_API;
        uffdio_register range{};
        range.range = {reinterpret_cast<unsigned long>(region_), page_};
        range.mode = UFFDIO_REGISTER_MODE_MISSING;
        if (uffd_ < 0 || ::ioctl(uffd_, UFFDIO_API, &api) != 0 || ::ioctl(uffd_, UFFDIO_REGISTER, &range) != 0) {
            closeDescriptor();
            return;
        }
        spawner_ = std::thread([this] {
            char* argv[] = {region_, nullptr};
            pid_t pid = 0;
            if (::posix_spawn(&pid, executable_.c_str(), nullptr, nullptr, argv, environ) == 0)
                pid_ = pid;
        });
    }
    ~StalledExec()
    {
        if (spawner_.joinable()) {
            (void)fill();
            spawner_.join();
        }
        closeDescriptor();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (region_)
            ::munmap(region_, page_);
    }
    StalledExec(const StalledExec&) = delete;
    StalledExec& operator=(const StalledExec&) = delete;

    bool available() const { return spawner_.joinable(); }
    // Whether the exec reached its arguments (so it has opened the executable) within `timeout`.
    bool waitUntilStalled(std::chrono::milliseconds timeout) const
    {
        pollfd ready{uffd_, POLLIN, 0};
        uffd_msg message{};
        return ::poll(&ready, 1, static_cast<int>(timeout.count())) == 1
            && ::read(uffd_, &message, sizeof message) == static_cast<ssize_t>(sizeof message)
            && message.event == UFFD_EVENT_PAGEFAULT;
    }
    // Lets the exec complete; returns its pid.
    pid_t release()
    {
        if (!fill())
            return -1;
        spawner_.join();
        return pid_;
    }

private:
    bool fill()
    {
        std::vector<char> filled(page_, '\0');
        const std::string name = fs::path(executable_).filename().string();
        std::copy(name.begin(), name.end(), filled.begin());
        uffdio_copy copy{};
        copy.dst = reinterpret_cast<unsigned long>(region_);
        copy.src = reinterpret_cast<unsigned long>(filled.data());
        copy.len = page_;
        return ::ioctl(uffd_, UFFDIO_COPY, &copy) == 0;
    }

    void closeDescriptor()
    {
        if (uffd_ >= 0)
            ::close(uffd_);
        uffd_ = -1;
    }

    std::string executable_;
    char* region_ = nullptr;
    std::size_t page_ = 0;
    int uffd_ = -1;
    std::thread spawner_;
    pid_t pid_ = -1;
};

// On a loaded machine an exec can complete well after it opened its executable, later than the
// look that open brings: the launch is announced all the same once the exec completes, with the
// timed looks an hour apart. The copy of the application already running (started first, so the
// looks that follow are the ones the stalled exec brings) does not stand for the new one.
TEST_F(WorkspaceTest, AnnouncesALaunchWhoseExecCompletesLongAfterItOpenedItsExecutable)
{
    LookIntervals intervals(workspace, 1h, 1h);
    Announcements announced(*this);
    CountedLooks looks(workspace);
    Workspace elsewhere;
    auto first = elsewhere.openApplication(*Url::parse(mac.appURL("Safari")));
    ASSERT_TRUE(first);
    ASSERT_TRUE(announced.saw(Workspace::didLaunchApplicationNotification, first->processIdentifier()));

    StalledExec exec(mac.appPath("Safari") / "Contents/MacOS/Safari");
    if (!exec.available())
        GTEST_SKIP() << "userfaultfd is refused here";
    ASSERT_TRUE(exec.waitUntilStalled(20s));
    // Released once two looks have come since: the one its open brings at the latest (the first may
    // be left from the launch before).
    const int looksAtOpen = looks;
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return looks >= looksAtOpen + 2; }, 20s));
    const pid_t pid = exec.release();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(announced.saw(Workspace::didLaunchApplicationNotification, pid));
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(announced.saw(Workspace::didTerminateApplicationNotification, pid));
    first->forceTerminate();
}

// An application started from outside the folders watched (here a bundle unpacked in a folder of
// its own and run directly, as from a mounted disk image) is found by the timed looks, which go on
// while no launch is seen, however far apart.
TEST_F(WorkspaceTest, AnnouncesALaunchFromOutsideTheApplicationFoldersAtATimedLook)
{
    LookIntervals intervals(workspace, 100ms, 400ms);
    Announcements announced(*this);
    CountedLooks looks(workspace);
    // Backed off to the longest interval by now.
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return looks >= 4; }, 20s));

    const fs::path bundle = mac.systemRoot() / "Volumes/Notes/Notes.app";
    fs::create_directories(bundle.parent_path());
    fs::copy(mac.appPath("Notes"), bundle, fs::copy_options::recursive);
    const std::string executable = (bundle / "Contents/MacOS/Notes").string();
    char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, environ), 0);
    EXPECT_TRUE(announced.saw(Workspace::didLaunchApplicationNotification, pid));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(announced.saw(Workspace::didTerminateApplicationNotification, pid));
}

// A process read before it execs (the child of a launcher) is looked at again at the next look,
// which reads its executable link alone while that names what it ran when read: its exec into an
// application changes the link, so the launch is announced by that look, with no full reading of
// the process table, of an installed application (whose exec is reported too) and of one from
// outside the folders watched (which only the looks can find). The child is forked at one look and
// released at the next, which has read it as a new process.
TEST_F(WorkspaceTest, AnnouncesAnExecAfterTheLookThatReadItsForkWithoutAFullReading)
{
    fs::create_directories(mac.systemRoot() / "Volumes/Notes");
    fs::copy(mac.appPath("Notes"), mac.systemRoot() / "Volumes/Notes/Notes.app", fs::copy_options::recursive);
    for (const fs::path& executable :
         {mac.appPath("Safari") / "Contents/MacOS/Safari", mac.systemRoot() / "Volumes/Notes/Notes.app/Contents/MacOS/Notes"}) {
        SCOPED_TRACE(executable);
        CountedWatcher count;
        Workspace& watcher = *count.workspace;
        watcher.setLookIntervalsForTesting(100ms, 100ms);
        Heard heard(*this, watcher.notificationCenter());
        std::set<pid_t>& launched = heard.launched;
        std::set<pid_t>& ended = heard.ended;
        ASSERT_TRUE(MainQueue::shared().runUntil([&] { return count(0) >= 2; }, 30s));

        std::optional<HeldApplication> held;
        std::atomic<int> step = 0;
        std::atomic<pid_t> child = -1;
        std::atomic<std::uint64_t> fullBefore = 0;
        watcher.setScanHookForTesting([&](const std::vector<RunningApplication>&) {
            if (step == 0) {
                fullBefore = count(1);
                held.emplace(executable);
                child = held->pid;
                step = 1;
            } else if (step == 1) {
                held->release();
                step = 2;
            }
        });
        struct Unhook {
            Workspace& workspace;
            ~Unhook() { workspace.setScanHookForTesting(nullptr); }
        } unhook{watcher};
        ASSERT_TRUE(MainQueue::shared().runUntil([&] { return step == 2; }, 30s));
        ASSERT_GT(child, 0);
        EXPECT_TRUE(MainQueue::shared().runUntil([&] { return launched.contains(child); }, 20s));
        EXPECT_EQ(count(1), fullBefore);
        held->end();
        EXPECT_TRUE(MainQueue::shared().runUntil([&] { return ended.contains(child); }, 20s));
    }
}

// Copies of an installed application started in another session (another HOME) are no
// applications of this one, and stay none while they run what they ran: every look after the one
// that first read each (the next look, and the full reading their unexplained opens bring) reads
// its executable link alone, never its environment again.
TEST_F(WorkspaceTest, ReadsTheProcessesOfAnotherSessionOnceWhileTheyRunWhatTheyRan)
{
    CountedWatcher count;
    Workspace& watcher = *count.workspace;
    watcher.setLookIntervalsForTesting(100ms, 100ms);
    std::set<pid_t> launched;
    NotificationCenter& center = watcher.notificationCenter();
    ObserverToken launches = center.addObserver(Workspace::didLaunchApplicationNotification, [&](const Notification& n) {
        if (const auto* app = n.userInfo.get<RunningApplication>(Workspace::applicationUserInfoKey))
            launched.insert(app->processIdentifier());
    });
    ASSERT_TRUE(MainQueue::shared().runUntil(
        [&] { return watchedByThisProcess(mac.appPath("Notes") / "Contents/MacOS") && count(0) >= 2; }, 30s));

    constexpr int kCopies = 20;
    const std::string notes = (mac.appPath("Notes") / "Contents/MacOS/Notes").string();
    const std::string home = "HOME=" + (mac.runDir() / "another-user").string();
    std::vector<char*> environment;
    for (char** variable = environ; *variable; ++variable)
        if (!std::string_view(*variable).starts_with("HOME="))
            environment.push_back(*variable);
    environment.push_back(const_cast<char*>(home.c_str()));
    environment.push_back(nullptr);
    std::vector<pid_t> started;
    const KillsAtEnd endAll{started};
    const std::uint64_t checkedBefore = count(8);
    for (int i = 0; i < kCopies; ++i) {
        char* argv[] = {const_cast<char*>(notes.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, notes.c_str(), nullptr, nullptr, argv, environment.data()), 0);
        started.push_back(pid);
    }
    // Past the full reading their opens ask (they stay unexplained) and a look after it.
    const std::uint64_t fullBefore = count(1);
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return count(1) > fullBefore; }, 30s));
    const std::uint64_t looks = count(0);
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return count(0) >= looks + 2; }, 30s));
    for (pid_t pid : started)
        EXPECT_FALSE(launched.contains(pid)) << pid;
    // Each at least at its second look and at the full reading: other programs' processes only add.
    EXPECT_GE(count(8) - checkedBefore, 2u * kCopies);
}

// Beside a launcher that starts an application five times a second, the looks its launches bring
// list the pids handed out since the listing before, not every process of the machine: a thousand
// processes that were running before (here ours, asleep) are not listed again at each.
TEST_F(WorkspaceTest, TheLooksALaunchBringsListOnlyTheProcessesNewSinceTheListingBefore)
{
    // Pids that wrap while the watcher runs make it list every process, as it must: the bound
    // below holds only for a run the pid numbers only rose through.
    const auto pidsAtStart = processes::lastPidHandedOut();
    constexpr int kAsleep = 1000;
    std::vector<pid_t> asleep;
    const KillsAtEnd endAsleep{asleep};
    char sleep[] = "/bin/sleep";
    char forever[] = "600";
    char* sleepArgv[] = {sleep, forever, nullptr};
    for (int i = 0; i < kAsleep; ++i) {
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, sleep, nullptr, nullptr, sleepArgv, environ), 0);
        asleep.push_back(pid);
    }
    CountedWatcher count;
    Heard heard(*this, count.workspace->notificationCenter());
    std::set<pid_t>& launched = heard.launched;
    std::set<pid_t>& ended = heard.ended;
    ASSERT_TRUE(MainQueue::shared().runUntil(
        [&] { return watchedByThisProcess(mac.appPath("Notes") / "Contents/MacOS") && count(0) >= 2; }, 30s));

    constexpr int kCopies = 40;
    const std::string notes = (mac.appPath("Notes") / "Contents/MacOS/Notes").string();
    std::vector<pid_t> started;
    const KillsAtEnd endStarted{started};
    const std::uint64_t looks = count(0);
    const std::uint64_t listed = count(9);
    const auto pidsBefore = processes::lastPidHandedOut();
    for (int i = 0; i < kCopies; ++i) {
        char* argv[] = {const_cast<char*>(notes.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, notes.c_str(), nullptr, nullptr, argv, environ), 0);
        started.push_back(pid);
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(MainQueue::shared().runUntil(
        [&] { return std::all_of(started.begin(), started.end(), [&](pid_t pid) { return launched.contains(pid); }); }, 30s));
    const std::uint64_t looked = count(0) - looks;
    const std::uint64_t entries = count(9) - listed;
    const auto pidsAfter = processes::lastPidHandedOut();
    ASSERT_GE(looked, 4u);
    ASSERT_TRUE(pidsBefore && pidsAfter);
    std::uint64_t running = 0;
    processes::listProcesses(1, [&](pid_t, ino_t) { ++running; });
    // The pids handed out meanwhile (the last few of each listing again), and one listing of every
    // process (every fifteen timed looks), at most; not every process at each look.
    if (pidsAtStart && *pidsAtStart <= *pidsBefore && *pidsBefore <= *pidsAfter)
        EXPECT_LT(entries, static_cast<std::uint64_t>(*pidsAfter - *pidsBefore) + 16 * looked + running)
            << looked << " looks, " << running << " processes, " << *pidsAfter - *pidsBefore << " pids handed out";
    for (pid_t pid : started) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(MainQueue::shared().runUntil(
        [&] { return std::all_of(started.begin(), started.end(), [&](pid_t pid) { return ended.contains(pid); }); }, 30s));
    started.clear();
}

// A launch at a pid that a process the watcher read before had (the pid numbers wrapped since):
// its look reads it as the new process it is, though its pid is known, and announces it before it
// ends. Needs the pid counter set (/proc/sys/kernel/ns_last_pid, root of this pid namespace).
TEST_F(WorkspaceTest, AnnouncesALaunchAtAPidThatAProcessReadBeforeHad)
{
    const auto setLastPid = [](long pid) {
        const int fd = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const std::string text = std::to_string(pid);
        const bool set = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        return set;
    };
    long pidMax = 32768;
    std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
    // Pids well beyond those handed out: the other programs' processes (other tests) go on beyond
    // them meanwhile, so that none of theirs is handed out again, only this test's pid.
    const auto freshPid = [&] {
        const long last = processes::lastPidHandedOut().value_or(1000);
        return last + 3000 < pidMax - 100 ? last + 1000 : 1000;
    };
    if (!setLastPid(processes::lastPidHandedOut().value_or(1000)))
        GTEST_SKIP() << "the pid counter cannot be set here";
    // A process at some pid, read by the timed looks as running no application, then ended.
    std::optional<HeldApplication> before;
    long wanted = 0;
    for (int tries = 0; tries < 20 && (!before || before->pid != wanted); ++tries) {
        before.reset();
        wanted = freshPid();
        setLastPid(wanted - 1);
        before.emplace(mac.appPath("Notes") / "Contents/MacOS/Notes");
    }
    setLastPid(wanted + 1000);
    ASSERT_EQ(before->pid, wanted) << "other programs kept taking the pid";

    CountedWatcher count;
    Workspace& watcher = *count.workspace;
    watcher.setLookIntervalsForTesting(100ms, 100ms);
    Heard heard(*this, watcher.notificationCenter());
    std::set<pid_t>& launched = heard.launched;
    std::set<pid_t>& ended = heard.ended;
    ASSERT_TRUE(MainQueue::shared().runUntil(
        [&] { return watchedByThisProcess(mac.appPath("Notes") / "Contents/MacOS") && count(0) >= 4; }, 30s));
    // From here on only opens bring looks.
    watcher.setLookIntervalsForTesting(1h, 1h);
    before.reset();

    // It ends right after the first look once it runs Notes (the look its exec's open brings): only
    // that look can announce it.
    const std::string procExe = "/proc/" + std::to_string(wanted) + "/exe";
    std::error_code error;
    const fs::path notesExecutable = fs::canonical(mac.appPath("Notes") / "Contents/MacOS/Notes", error);
    std::atomic<bool> looked = false;
    watcher.setScanHookForTesting([&](const std::vector<RunningApplication>&) {
        std::error_code readError;
        if (!looked && fs::read_symlink(procExe, readError) == notesExecutable) {
            ::kill(wanted, SIGKILL);
            looked = true;
        }
    });
    struct Unhook {
        Workspace& workspace;
        ~Unhook() { workspace.setScanHookForTesting(nullptr); }
    } unhook{watcher};
    // Notes at that pid, spawned at once (its opener forked just before its exec, as launchers do).
    const std::string notes = (mac.appPath("Notes") / "Contents/MacOS/Notes").string();
    pid_t spawned = 0;
    const long resume = processes::lastPidHandedOut().value_or(wanted + 1000);
    for (int tries = 0; tries < 20 && spawned != wanted; ++tries) {
        if (spawned > 0) {
            ::kill(spawned, SIGKILL);
            ::waitpid(spawned, nullptr, 0);
        }
        setLastPid(wanted - 1);
        char* argv[] = {const_cast<char*>(notes.c_str()), nullptr};
        if (::posix_spawn(&spawned, notes.c_str(), nullptr, nullptr, argv, environ) != 0)
            spawned = 0;
    }
    struct Reap {
        pid_t pid;
        ~Reap()
        {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reap{spawned};
    ASSERT_EQ(spawned, wanted) << "other programs kept taking the pid";
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return looked.load(); }, 20s));
    // The pids after it were never handed out since the first step; the others go on from there.
    setLastPid(std::max(resume, processes::lastPidHandedOut().value_or(resume)));
    EXPECT_TRUE(MainQueue::shared().runUntil([&] { return launched.contains(wanted) && ended.contains(wanted); }, 20s))
        << "launch " << (launched.contains(wanted) ? "" : "not ") << "announced";
}

TEST_F(WorkspaceTest, LaunchDateIsWhenTheProcessStarted)
{
    // /proc counts in clock ticks: allow one tick either side of the moments around the launch.
    const auto before = std::chrono::system_clock::now() - 1s;
    const RunningApplication safari = mac.launchApp("Safari");
    const auto after = std::chrono::system_clock::now() + 1s;
    auto date = safari.launchDate();
    ASSERT_TRUE(date);
    EXPECT_GE(*date, before);
    EXPECT_LE(*date, after);
    // A second listing of the same process gives the same date.
    EXPECT_EQ(RunningApplication::withProcessIdentifier(safari.processIdentifier())->launchDate(), date);
}

TEST_F(WorkspaceTest, FindsEveryKnownApplicationThatOpensAScheme)
{
    // Bundles that declare "x-tarnwick-probe" (in any letter case) in one of their URL types.
    const auto handler = [&](const fs::path& bundle, const std::string& scheme) {
        fs::create_directories(bundle / "Contents/MacOS");
        testing::writeFile(bundle / "Contents/Info.plist",
                           Plist::toXML(PlistDictionary{
                               {"CFBundleIdentifier", "com.example." + bundle.stem().string()},
                               {"CFBundleExecutable", "Probe"},
                               {"CFBundleURLTypes",
                                PlistArray{PlistDictionary{{"CFBundleURLSchemes", PlistArray{"other"}}},
                                           PlistDictionary{{"CFBundleURLSchemes", PlistArray{scheme}}}}}}));
        fs::copy_file(mac.appPath("Notes") / "Contents/MacOS/Notes", bundle / "Contents/MacOS/Probe");
        return bundle;
    };
    const fs::path installed = handler(mac.systemRoot() / "Applications/Probe.app", "x-tarnwick-probe");
    const fs::path nested = handler(mac.home() / "Applications/Tools/Upper.app", "X-Tarnwick-Probe");
    const fs::path registered = handler(mac.home() / "Downloads/Registered.app", "x-tarnwick-probe");
    const fs::path running = handler(mac.home() / "Desktop/Running.app", "x-tarnwick-probe");
    handler(mac.systemRoot() / "Applications/Unrelated.app", "x-tarnwick-other");
    workspace.registerApplication(Url::fileURL(registered, true));
    // Started by the workspace, which registers it: forget that, so only the running copy tells.
    auto app = workspace.openApplication(Url::fileURL(running, true));
    ASSERT_TRUE(app) << app.error().message();
    fs::remove(paths::cachesDir() / "com.apple.LaunchServices/registered-applications.json");
    workspace.registerApplication(Url::fileURL(registered, true));
    workspace.registerApplication(Url::fileURL(installed, true)); // known twice, listed once

    std::vector<std::string> found;
    for (const auto& url : workspace.urlsForApplicationsToOpen(*Url::parse("x-tarnwick-probe://discover")))
        found.push_back(url.string());
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected;
    for (const auto& path : {installed, nested, registered, running})
        expected.push_back(Url::fileURL(path, true).string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(workspace.urlsForApplicationsToOpen(*Url::parse("x-tarnwick-none://x")).empty());
    ASSERT_TRUE(app->forceTerminate());
}

} // namespace
} // namespace tarnwick::platform
