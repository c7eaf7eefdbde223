// The preset store damaged while the application runs (cut short, emptied): after it quits, the
// command-line tool reports the store as unreadable, and the application's next start shows the
// database alert and keeps the file, never an empty library.
#include "tests/e2e/app/AppTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include "platform/appinstance/AppInstance.h"

#include <gtest/gtest.h>

#include <sstream>

#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs the real application on a private X display against a seeded preset store and judges it
// from outside, by exit statuses, the tool's output and the titles of visible windows. SetUp seeds
// the store through a separate program before anything opens it. Each test then damages or
// obstructs that file and uses startApp, which waits for an answer on the instance socket before
// handing back the process. The command-line tool is asked afterwards about the same store.
class AppStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The name stays empty when Xvfb reported no display number. The skip returns from here,
        // so neither the seeding nor the test body runs.
        if (display.name().empty())
            GTEST_SKIP() << "Xvfb is not available";
        std::string presets = "[";
        // Forty presets give the store bulk: the first test needs more than 8192 bytes, so that a
        // cut to 4096 loses at least half of it.
        for (int i = 0; i < 40; ++i)
            presets += std::string(i ? ", " : "") + "{\"name\": \"Preset " + std::to_string(i)
                + "\", \"apps\": [\"Safari\", \"Mail\", \"Notes\", \"Slack\"]}";
        writeFile(mac.dir() / "presets.json", presets + "]");
        auto seeded = mac.run((libexecDir() / "seed-presets").string(), {(mac.dir() / "presets.json").string()});
        ASSERT_TRUE(seeded.succeeded()) << seeded.err;
    }
    void TearDown() override
    {
        if (HasFailure())
            mac.keepCrashReports(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    std::unique_ptr<Background> startApp()
    {
        auto app = std::make_unique<Background>(
            std::vector<std::string>{(buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick").string(), "--background-launch"},
            std::map<std::string, std::string>{{"DISPLAY", display.name()}, {"QT_QPA_PLATFORM", "xcb"}});
        platform::InstanceRequest menu;
        menu.action = platform::InstanceRequest::Action::dockMenu;
        // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failed
        // wait the caller still gets the handle, whose destructor ends the process.
        EXPECT_TRUE(waitUntil([&] { return platform::queryRunningInstance(platform::appInstanceSocketPath(), menu, 3s).has_value(); },
                              60s));
        return app;
    }
    std::size_t windowsNamed(const std::string& pattern) const
    {
        // The pattern is a regular expression, hence the anchors in the callers. xdotool prints
        // one window id per line, so no match counts as 0.
        auto r = mac.run("env", {"DISPLAY=" + display.name(), "xdotool", "search", "--onlyvisible", "--name", pattern});
        std::istringstream in(r.out);
        std::size_t n = 0;
        for (std::string id; in >> id;)
            ++n;
        return n;
    }
    platform::ProcessResult list() const
    {
        return mac.run((buildDir() / "Tarnwick.app/Contents/MacOS/TarnwickCLI").string(), {"list"});
    }
    fs::path store() const { return mac.home() / "Library/Application Support/Tarnwick/Tarnwick.sqlite"; }

    EmulatedMac mac;
    // Members outlive the handles local to a test body, so the application is stopped before its
    // display goes away.
    PrivateDisplay display;
};

TEST_F(AppStoreTest, AStoreDamagedWhileRunningIsAnErrorForTheToolAndTheNextStart)
{
    const auto intact = fs::file_size(store());
    ASSERT_GT(intact, 8192u);
    for (const std::uintmax_t size : {std::uintmax_t{4096}, std::uintmax_t{0}}) {
        SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
        // SetUp seeded the first round. The side files go too, since SQLite could apply a leftover
        // log to the new store; fs::remove merely returns false for an absent one.
        if (size == 0) {
            // A good store again: the one of the case before stayed as it was.
            for (const char* suffix : {"", "-wal", "-shm"})
                fs::remove(store().string() + suffix);
            auto seeded = mac.run((libexecDir() / "seed-presets").string(), {(mac.dir() / "presets.json").string()});
            ASSERT_TRUE(seeded.succeeded()) << seeded.err;
        }
        auto app = startApp();
        // Cut only after the socket has answered, so the damage happens under a running process.
        fs::resize_file(store(), size);
        ::kill(app->pid(), SIGTERM);
        // A timeout gives no value and a death by signal gives 128 plus its number, so only a
        // normal exit with 0 passes.
        EXPECT_EQ(app->waitExit(20s), 0);

        auto listed = list();
        EXPECT_EQ(listed.exitStatus, 65) << listed.out;
        EXPECT_NE(listed.out.find("❌ The preset store " + store().string() + " could not be read"), std::string::npos)
            << listed.out;
        EXPECT_EQ(listed.out.find("No presets found"), std::string::npos) << listed.out;

        app = startApp();
        EXPECT_TRUE(waitUntil([&] { return windowsNamed("^Database Error$") == 1; }, 30s)) << "the database alert";
        ASSERT_TRUE(fs::exists(store())) << "kept";
        // Asked while the alert is still up, so this also shows that the new start did not rewrite
        // the file.
        EXPECT_EQ(list().exitStatus, 65) << "not replaced by an empty store";
        app->stop();
    }
}

// A FIFO planted beside the store, where SQLite looks for a journal before it reads the store:
// the application starts, shows the database alert and quits when told, never blocked on it.
TEST_F(AppStoreTest, AFifoAtTheJournalShowsTheDatabaseAlertAndTheAppStillQuits)
{
    const fs::path journal = store().string() + "-journal";
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
    auto app = startApp();
    EXPECT_TRUE(waitUntil([&] { return windowsNamed("^Database Error$") == 1; }, 30s)) << "the database alert";
    ::kill(app->pid(), SIGTERM);
    EXPECT_EQ(app->waitExit(20s), 0);
    struct stat status {};
    ASSERT_EQ(::lstat(journal.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "left where it was";
    EXPECT_EQ(list().exitStatus, 65) << "the tool refuses it too";
}

} // namespace
