// The one-time cleanup, the store's notices and the restart through the stand-in "open".
#include "app/shell/AppRestart.h"
#include "app/shell/AppStoreMaintenance.h"

#include "platform/foundation/Url.h"
#include "platform/log/Console.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Drives AppStoreMaintenance by direct calls or by notices posted to center_, then reads what came
// of it from quits_, console_, defaults_ and AppRestart. Work that a notice puts on queue_ runs
// only when a test drains it. The restart request sits behind static calls of AppRestart, so it
// outlives a fixture and is reset on both sides of a test.
class StoreMaintenanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppRestart::reset();
        // The sink captures this, so TearDown must put the previous sink back before the fixture
        // goes away. Lines are copied into strings because a string_view owns nothing.
        previous_ = platform::setConsoleSink([this](platform::ConsoleStream, std::string_view l) { console_.emplace_back(l); });
    }
    void TearDown() override
    {
        platform::setConsoleSink(previous_);
        AppRestart::reset();
    }
    // Gives the dependencies the tests share; a test adds the callbacks it needs before building
    // its object. The center and the queue are passed as pointers to members, so they must outlive
    // the maintenance object. Quitting only counts, which keeps the test process alive.
    AppStoreMaintenance::Dependencies deps(fs::path icons)
    {
        AppStoreMaintenance::Dependencies d;
        d.defaults = defaults_;
        d.iconsDirectory = std::move(icons);
        d.center = &center_;
        d.mainQueue = &queue_;
        d.quit = [this] { ++quits_; };
        return d;
    }

    testing::EmulatedMac mac_{testing::EmulatedMac::Options{false, false}};
    platform::UserDefaults defaults_{"com.ovrin.Tarnwick"};
    platform::NotificationCenter center_;
    platform::MainQueue queue_;
    int quits_ = 0;
    std::vector<std::string> console_;
    platform::ConsoleSink previous_;
};

TEST_F(StoreMaintenanceTest, CleanupRunsOnceEvenWhenTheFolderStays)
{
    struct Case {
        const char* label;
        bool makeFolder;
        // Points the cleanup at a path that cannot be deleted instead of at the icons folder.
        bool unremovable;
    };
    const Case cases[] = {{"icons folder removed", true, false},
                          {"no icons folder", false, false},
                          {"removal fails", false, true}};
    for (const auto& c : cases) {
        // Clears the flag left by the case before; with it still set, the cleanup would do nothing
        // in the later cases.
        defaults_.removePersistentDomain();
        for (const char* key : {"Tarnwick.lastAppliedIconOverrides", "Tarnwick.appManagementPermissionRequested.v2",
                                "Tarnwick.appManagementPermissionConfirmed.v2", "unrelated"})
            defaults_.set(key, platform::PlistValue(true));
        const fs::path icons = mac_.home() / "Library/Application Support/Tarnwick/icons";
        if (c.makeFolder)
            testing::writeFile(icons / "Safari.icns", "x");
        // procfs refuses every removal, even to root.
        AppStoreMaintenance maintenance(deps(c.unremovable ? fs::path("/proc/self/status") : icons));
        maintenance.cleanUpCustomAppIconLibrary();
        defaults_.synchronize();
        // The flag must be set in the "removal fails" case too, so a folder that cannot be deleted
        // does not bring the cleanup back.
        EXPECT_TRUE(defaults_.boolForKey(AppStoreMaintenance::kCleanupFlagKey)) << c.label;
        EXPECT_FALSE(defaults_.objectForKey("Tarnwick.lastAppliedIconOverrides")) << c.label;
        EXPECT_FALSE(defaults_.objectForKey("Tarnwick.appManagementPermissionConfirmed.v2")) << c.label;
        EXPECT_TRUE(defaults_.boolForKey("unrelated")) << c.label;
        // Proves a removal in the first case, the only one for which the test made this folder.
        EXPECT_FALSE(fs::exists(icons)) << c.label;

        // Never again: a new icons folder and old keys stay.
        testing::writeFile(icons / "Later.icns", "x");
        defaults_.set("Tarnwick.lastAppliedIconOverrides", platform::PlistValue(true));
        // The same call again, now with the flag set: both the new file and the key written again
        // must survive it.
        maintenance.cleanUpCustomAppIconLibrary();
        EXPECT_TRUE(fs::exists(icons / "Later.icns")) << c.label;
        defaults_.synchronize();
        EXPECT_TRUE(defaults_.boolForKey("Tarnwick.lastAppliedIconOverrides")) << c.label;
        // Otherwise Later.icns would keep the folder in place and the check that it is gone would
        // fail in the next case.
        fs::remove_all(icons);
    }
}

TEST_F(StoreMaintenanceTest, AlertOkKeepsRunningAndRebuildRefreshesTheMenu)
{
    auto d = deps(mac_.home() / "icons");
    int alerts = 0, refreshes = 0;
    d.showDatabaseAlert = [&] {
        ++alerts;
        return AppStoreMaintenance::AlertChoice::ok;
    };
    d.refreshStatusMenu = [&] { ++refreshes; };
    AppStoreMaintenance maintenance(d);
    // Observing has to come before the post, as a notice reaches only the observers registered at
    // that time.
    maintenance.observeDatabaseEvents();
    center_.post("CoreDataInitializationFailed");
    EXPECT_EQ(alerts, 0) << "the alert runs after the notice's delivery";
    queue_.drain();
    EXPECT_EQ(alerts, 1);
    // The choice ok ends the matter: no quit and no restart request.
    EXPECT_EQ(quits_, 0);
    EXPECT_FALSE(AppRestart::isRequested());
    center_.post("DatabaseRecreated");
    queue_.drain();
    EXPECT_EQ(refreshes, 1);
}

TEST_F(StoreMaintenanceTest, RestartQuitsThenStartsTheBundleThroughOpen)
{
    const fs::path bundle = mac_.appPath("Slack");
    auto d = deps(mac_.home() / "icons");
    d.showDatabaseAlert = [] { return AppStoreMaintenance::AlertChoice::restartApp; };
    // The bundle is named by a file URL string; the true marks the path as a directory.
    d.bundleURL = [&] { return platform::Url::fileURL(bundle, true).string(); };
    AppStoreMaintenance maintenance(d);
    maintenance.observeDatabaseEvents();
    center_.post("CoreDataInitializationFailed");
    queue_.drain();
    // Choosing the restart only asks for the quit and records a request. The launch is a separate
    // step, which the test takes itself further down.
    EXPECT_EQ(quits_, 1);
    ASSERT_TRUE(AppRestart::isRequested());
    EXPECT_TRUE(mac_.fakeAppEvents().empty()) << "nothing starts before the quit has finished";

    const auto before = mac_.fakeAppEvents().size();
    EXPECT_TRUE(AppRestart::launchIfRequested());
    auto launched = mac_.waitForFakeAppEvent([](const testing::FakeAppEvent& e) { return e.event == "launch" && e.app == "Slack"; });
    EXPECT_TRUE(launched);
    EXPECT_GT(mac_.fakeAppEvents().size(), before);
    // A launch uses the request up, so a second call would find none.
    EXPECT_FALSE(AppRestart::isRequested());
}

TEST_F(StoreMaintenanceTest, RestartWithoutOpenKeepsRunning)
{
    // Both variables name a path the test never fills, so no "open" is found through either of
    // them.
    testing::ScopedEnv noLibexec("TARNWICK_LIBEXEC", (mac_.dir() / "empty").string());
    testing::ScopedEnv noPath("PATH", (mac_.dir() / "empty").string());
    auto d = deps(mac_.home() / "icons");
    d.bundleURL = [] { return std::string("file:///Applications/Tarnwick.app/"); };
    AppStoreMaintenance maintenance(d);
    // Called directly, so neither a notice nor a drain of the queue is involved.
    maintenance.restartApp();
    EXPECT_EQ(quits_, 0);
    EXPECT_FALSE(AppRestart::isRequested());
    ASSERT_EQ(console_.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the reason after it open.
    EXPECT_EQ(console_[0].rfind("Failed to restart app: ", 0), 0u) << console_[0];
}

} // namespace
} // namespace tarnwick
