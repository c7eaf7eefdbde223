// The index of installed applications behind the workspace's lookups: current after every kind
// of change to the folders Launch Services searches, whether or not launches are followed, and
// reading a bundle's Info.plist only when it changed.
#include "platform/dispatch/MainQueue.h"
#include "platform/plist/Plist.h"
#include "platform/workspace/ApplicationIndex.h"
#include "platform/workspace/Workspace.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EmulatedMac;

// A bundle with this identifier and, when given, this URL scheme; its executable a copy of one
// of the Mac's fixture applications.
fs::path makeBundle(const EmulatedMac& mac, const fs::path& path, const std::string& identifier,
                    const std::string& scheme = {})
{
    fs::create_directories(path / "Contents/MacOS");
    // As large as a real application's (their document types make a few kilobytes).
    PlistDictionary info{{"CFBundleIdentifier", identifier},
                         {"CFBundleExecutable", "App"},
                         {"NSHumanReadableCopyright", std::string(4096, 'c')}};
    if (!scheme.empty())
        info.emplace("CFBundleURLTypes", PlistArray{PlistDictionary{{"CFBundleURLSchemes", PlistArray{scheme}}}});
    testing::writeFile(path / "Contents/Info.plist", Plist::toXML(info));
    fs::copy_file(mac.appPath("Notes") / "Contents/MacOS/Notes", path / "Contents/MacOS/App",
                  fs::copy_options::overwrite_existing);
    return path;
}

// The bytes this thread has read through read() so far ("rchar"): the lookups' own, whatever
// the workspace's thread reads meanwhile.
long long bytesRead()
{
    std::ifstream io("/proc/thread-self/io");
    for (std::string line; std::getline(io, line);)
        if (line.starts_with("rchar:"))
            return std::stoll(line.substr(6));
    return -1;
}

class ApplicationIndexTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // With launches followed, each bundle's executables are watched as well; the lookups
        // must not depend on it.
        if (GetParam()) {
            launched = workspace.notificationCenter().addObserver(Workspace::didLaunchApplicationNotification,
                                                                  [](const Notification&) {});
            MainQueue::shared().drain();
        }
    }

    std::string lookup(const std::string& identifier) const
    {
        auto url = workspace.urlForApplication(identifier);
        return url ? url->filePath().lexically_normal().string() : "none";
    }
    std::string handler(const std::string& scheme) const
    {
        auto url = workspace.urlForApplicationToOpen(*Url::parse(scheme + "://x"));
        return url ? url->filePath().lexically_normal().string() : "none";
    }
    static std::string at(const fs::path& path) { return path.lexically_normal().string(); }

    EmulatedMac mac{{.startDock = false}};
    Workspace& workspace = Workspace::shared();
    ObserverToken launched;
};

struct Change {
    std::string name;
    // Makes the change; returns the identifier and the scheme to look up with what each should
    // find now ("none" for nothing), after a first lookup before it.
    std::function<void(const EmulatedMac&, const fs::path& applications)> before;
    std::function<void(const EmulatedMac&, const fs::path& applications)> change;
    std::function<std::vector<std::pair<std::string, std::string>>(const fs::path& applications)> expected;
};

TEST_P(ApplicationIndexTest, LookupsFollowEveryChangeToTheApplicationFolders)
{
    const fs::path applications = mac.systemRoot() / "Applications";
    const fs::path outside = mac.runDir() / "unpacked";
    const std::vector<Change> changes{
        {"a bundle moved in, as an installer does",
         [&](const EmulatedMac& m, const fs::path&) { makeBundle(m, outside / "Moved.app", "com.example.moved", "x-moved"); },
         [&](const EmulatedMac&, const fs::path& a) { fs::rename(outside / "Moved.app", a / "Moved.app"); },
         [](const fs::path& a) {
             return std::vector<std::pair<std::string, std::string>>{{"id:com.example.MOVED", at(a / "Moved.app")},
                                                                     {"scheme:x-moved", at(a / "Moved.app")}};
         }},
        {"a bundle made in place, its Info.plist written after its folders",
         [](const EmulatedMac&, const fs::path&) {},
         [&](const EmulatedMac& m, const fs::path& a) {
             fs::create_directories(a / "Made.app/Contents/MacOS");
             EXPECT_EQ(lookup("com.example.made"), "none");
             makeBundle(m, a / "Made.app", "com.example.made", "x-made");
         },
         [](const fs::path& a) {
             return std::vector<std::pair<std::string, std::string>>{{"id:com.example.made", at(a / "Made.app")},
                                                                     {"scheme:x-made", at(a / "Made.app")}};
         }},
        {"a new subfolder holding a bundle, and one too deep to be searched",
         [](const EmulatedMac&, const fs::path&) {},
         [&](const EmulatedMac& m, const fs::path& a) {
             makeBundle(m, a / "Suite/Tools/Nested.app", "com.example.nested");
             makeBundle(m, a / "Suite/Tools/Deeper/Hidden.app", "com.example.hidden");
         },
         [](const fs::path& a) {
             return std::vector<std::pair<std::string, std::string>>{
                 {"id:com.example.nested", at(a / "Suite/Tools/Nested.app")}, {"id:com.example.hidden", "none"}};
         }},
        {"a bundle removed",
         [&](const EmulatedMac& m, const fs::path& a) { makeBundle(m, a / "Gone.app", "com.example.gone", "x-gone"); },
         [&](const EmulatedMac&, const fs::path& a) { fs::remove_all(a / "Gone.app"); },
         [](const fs::path&) {
             return std::vector<std::pair<std::string, std::string>>{{"id:com.example.gone", "none"},
                                                                     {"scheme:x-gone", "none"}};
         }},
        {"a folder of bundles renamed",
         [&](const EmulatedMac& m, const fs::path& a) { makeBundle(m, a / "Old Suite/Tool.app", "com.example.tool"); },
         [&](const EmulatedMac&, const fs::path& a) { fs::rename(a / "Old Suite", a / "New Suite"); },
         [](const fs::path& a) {
             return std::vector<std::pair<std::string, std::string>>{{"id:com.example.tool", at(a / "New Suite/Tool.app")}};
         }},
        {"a bundle replaced by a new version that declares another identifier and scheme",
         [&](const EmulatedMac& m, const fs::path& a) {
             makeBundle(m, a / "Update.app", "com.example.update.one", "x-one");
             makeBundle(m, outside / "Update.app", "com.example.update.two", "x-two");
         },
         [&](const EmulatedMac&, const fs::path& a) {
             fs::remove_all(a / "Update.app");
             fs::rename(outside / "Update.app", a / "Update.app");
         },
         [](const fs::path& a) {
             return std::vector<std::pair<std::string, std::string>>{{"id:com.example.update.one", "none"},
                                                                     {"scheme:x-one", "none"},
                                                                     {"id:com.example.update.two", at(a / "Update.app")},
                                                                     {"scheme:x-two", at(a / "Update.app")}};
         }},
        {"the user's own Applications folder made, with a bundle in it",
         [&](const EmulatedMac& m, const fs::path&) { fs::remove_all(m.home() / "Applications"); },
         [&](const EmulatedMac& m, const fs::path&) { makeBundle(m, m.home() / "Applications/Mine.app", "com.example.mine"); },
         [&](const fs::path&) {
             return std::vector<std::pair<std::string, std::string>>{
                 {"id:com.example.mine", at(mac.home() / "Applications/Mine.app")}};
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        c.before(mac, applications);
        // Looked up once before, so the index holds what was there.
        for (const auto& [what, path] : c.expected(applications))
            (void)(what.starts_with("id:") ? lookup(what.substr(3)) : handler(what.substr(7)));
        c.change(mac, applications);
        for (const auto& [what, path] : c.expected(applications)) {
            SCOPED_TRACE(what);
            EXPECT_EQ(what.starts_with("id:") ? lookup(what.substr(3)) : handler(what.substr(7)), path);
        }
    }
    // What was there from the start is found as ever.
    EXPECT_EQ(lookup("com.apple.Terminal"), at(mac.systemRoot() / "System/Applications/Utilities/Terminal.app"));
}

// Lookups answer from what was read: a second lookup reads no Info.plist at all, and a bundle
// that changed is read once, alone, among hundreds that did not.
TEST_P(ApplicationIndexTest, ALookupReadsOnlyTheInfoPlistsThatChanged)
{
    const fs::path applications = mac.systemRoot() / "Applications/Many";
    for (int i = 0; i < 300; ++i)
        makeBundle(mac, applications / ("App " + std::to_string(i) + ".app"), "com.example.many." + std::to_string(i));
    EXPECT_EQ(lookup("com.example.many.7"), at(applications / "App 7.app"));
    const auto lookups = [&] {
        for (const char* identifier : {"com.example.many.299", "com.example.missing", "com.apple.Safari"})
            (void)lookup(identifier);
        (void)handler("x-nothing-opens-this");
    };
    // Once, so that what lies outside the folders (the login items that a missing identifier
    // is looked for among) has been read too.
    lookups();

    // Reading the counter is itself a read of a few dozen bytes.
    const long long first = bytesRead();
    const long long counter = bytesRead() - first;
    const long long before = bytesRead();
    lookups();
    EXPECT_LE(bytesRead() - before, counter + 8);

    const fs::path staged = mac.runDir() / "App 12.app";
    makeBundle(mac, staged, "com.example.renamed");
    const auto plistSize = static_cast<long long>(fs::file_size(staged / "Contents/Info.plist"));
    fs::remove_all(applications / "App 12.app");
    fs::rename(staged, applications / "App 12.app");
    const long long beforeChange = bytesRead();
    EXPECT_EQ(lookup("com.example.renamed"), at(applications / "App 12.app"));
    EXPECT_EQ(lookup("com.example.many.12"), "none");
    const long long read = bytesRead() - beforeChange;
    // That Info.plist, and the few events that told of it; never a second bundle's.
    EXPECT_GE(read, plistSize);
    EXPECT_LT(read, 2 * plistSize);
}

// A folder of bundles moved away (no report for what is inside it) takes every bundle inside it
// with it, and none of a sibling whose name begins like it ("Kit 2" beside "Kit").
TEST(ApplicationIndexFolders, AFolderMovedAwayTakesItsBundlesAndLeavesItsSiblings)
{
    EmulatedMac mac{{.startDock = false}};
    const fs::path applications = mac.systemRoot() / "Applications";
    for (const char* bundle : {"Kit/Tool.app", "Kit/Zed.app", "Kit 2/Other.app", "Kit-3/More.app"})
        makeBundle(mac, applications / bundle, "com.example.kit");
    ApplicationIndex index;
    const auto listed = [&] {
        std::vector<std::string> under;
        for (const auto& bundle : index.bundles())
            if (bundle.parent_path().filename().string().starts_with("Kit"))
                under.push_back(bundle.lexically_relative(applications).string());
        std::sort(under.begin(), under.end());
        return under;
    };
    EXPECT_EQ(listed(), (std::vector<std::string>{"Kit 2/Other.app", "Kit-3/More.app", "Kit/Tool.app", "Kit/Zed.app"}));
    fs::rename(applications / "Kit", mac.runDir() / "Kit");
    // The move is applied once its reports have settled.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (listed().size() > 2 && std::chrono::steady_clock::now() < deadline) {
        index.applyChanges();
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(listed(), (std::vector<std::string>{"Kit 2/Other.app", "Kit-3/More.app"}));
    EXPECT_EQ(index.withIdentifier("com.example.KIT").size(), 2u);
}

// Opens of a followed bundle's executable between two readings of the watches, where every open
// is reported (as where the kernel cannot report execs alone): reported only when more hold it
// after the reading than before, as a launch (its exec keeps the file open) does; a program that
// reads the file and closes it, even one of a running application, is none.
TEST(ApplicationIndexFolders, ReportsAnExecutableOnlyWhenANewHolderKeepsItOpen)
{
    EmulatedMac mac{{.startDock = false}};
    const fs::path executable =
        makeBundle(mac, mac.systemRoot() / "Applications/Held.app", "com.example.held") / "Contents/MacOS/App";
    ApplicationIndex index(ApplicationIndex::LaunchReports::everyOpen);
    std::vector<fs::path> reported;
    const int follower = index.follow([&](const fs::path& opened, bool exec) {
        EXPECT_FALSE(exec);
        reported.push_back(opened);
    });
    std::vector<int> holders;
    const auto openIt = [&] {
        const int fd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        return fd;
    };
    const auto hold = [&] { holders.push_back(openIt()); };
    const auto readAndClose = [&] { ::close(openIt()); };
    const auto release = [&] {
        ::close(holders.back());
        holders.pop_back();
    };
    struct Step {
        const char* what;
        std::function<void()> between;
        bool reported;
    };
    const std::vector<Step> steps{
        {"read and closed, nothing holding it", readAndClose, false},
        {"held by a new program (a launch)", hold, true},
        {"read and closed while the first holds it", readAndClose, false},
        {"read twice while held", [&] { readAndClose(); readAndClose(); }, false},
        {"held by a second program (a second copy)", hold, true},
        {"one holder gone, then another come (a copy started again)", [&] { release(); hold(); }, true},
        {"one holder gone", release, false},
        {"held again", hold, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        reported.clear();
        step.between();
        // Every report of the step is read: the watches' reports come in the order made.
        while (index.readWatches(BundleWatches::Instance::launches) > 0) {
        }
        EXPECT_EQ(reported, step.reported ? std::vector<fs::path>{executable} : std::vector<fs::path>{});
        EXPECT_TRUE(index.heldOpen(executable) == !holders.empty());
    }
    while (!holders.empty())
        release();
    index.unfollow(follower);
}

// Where the kernel reports execs alone, each exec of a followed bundle's executable is reported,
// a second copy's as well, and a program that opens it only to read it, whether it closes it at
// once or holds it, and whether the application runs or not, is never reported: the launch
// watches' descriptor does not even turn readable for it, so nothing wakes for a reader.
TEST(ApplicationIndexFolders, ReportsEveryExecAndNoReaderWhereExecsAreReportedAlone)
{
    EmulatedMac mac{{.startDock = false}};
    const fs::path executable =
        makeBundle(mac, mac.systemRoot() / "Applications/Execd.app", "com.example.execd") / "Contents/MacOS/App";
    ApplicationIndex index;
    std::vector<std::pair<fs::path, bool>> reported;
    const int follower = index.follow([&](const fs::path& opened, bool exec) { reported.emplace_back(opened, exec); });
    if (!index.reportsExecs()) {
        index.unfollow(follower);
        GTEST_SKIP() << "this kernel does not report execs alone to this program";
    }
    struct Started {
        std::vector<pid_t> pids;
        std::vector<int> held;
        ~Started()
        {
            for (const pid_t pid : pids) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            for (const int fd : held)
                ::close(fd);
        }
    } started;
    const auto exec = [&] {
        char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, environ), 0);
        started.pids.push_back(pid);
    };
    const auto readAndClose = [&] {
        const int fd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        char buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
    };
    const auto hold = [&] { started.held.push_back(::open(executable.c_str(), O_RDONLY | O_CLOEXEC)); };
    struct Step {
        const char* what;
        std::function<void()> between;
        bool reported;
    };
    const std::vector<Step> steps{
        {"read and closed", readAndClose, false},
        {"held open by a reader", hold, false},
        {"exec'd (a launch)", exec, true},
        {"read and closed while it runs", [&] { readAndClose(); readAndClose(); }, false},
        {"exec'd again (a second copy)", exec, true},
    };
    const int descriptor = index.descriptor(BundleWatches::Instance::launches);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        reported.clear();
        step.between();
        // posix_spawn returns once the exec has opened the executable: its report waits already.
        pollfd ready{descriptor, POLLIN, 0};
        EXPECT_EQ(::poll(&ready, 1, 0) == 1, step.reported);
        while (index.readWatches(BundleWatches::Instance::launches) > 0) {
        }
        using Reports = std::vector<std::pair<fs::path, bool>>;
        const Reports expected = step.reported ? Reports{{executable, true}} : Reports{};
        EXPECT_EQ(reported, expected);
        // Exec'd once, it stays held for the follower: its closes are not reported.
        EXPECT_EQ(index.heldOpen(executable), !started.pids.empty());
    }
    index.unfollow(follower);
}

INSTANTIATE_TEST_SUITE_P(LaunchesFollowedOrNot, ApplicationIndexTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("Followed") : std::string("NotFollowed"); });

} // namespace
} // namespace tarnwick::platform
