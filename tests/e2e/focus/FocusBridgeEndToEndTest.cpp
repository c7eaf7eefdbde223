// A Focus with a Tarnwick filter, as a user sets it up: the stand-in Focus system (`focus`) finds
// the extension in the running application, runs it when the Focus changes, and the application
// applies the preset to the stand-in Dock, once per request, also when it was not running then.
#include "core/focus/FocusModeSharedStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/LogStore.h"
#include "platform/notify/dbus/DBusDistributedNotificationCenter.h"
#include "platform/workspace/Workspace.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 60s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// Who posts distributed notifications on the session bus, and whether they are still on it.
class PostWatch {
public:
    PostWatch() : connection_(sdbus::createSessionBusConnection())
    {
        using Center = platform::DBusDistributedNotificationCenter;
        const std::string rule = std::string("type='signal',path='") + Center::kObjectPath + "',interface='" +
                                 Center::kInterface + "',member='" + Center::kMember + "'";
        match_ = connection_->addMatch(rule, [this](sdbus::Message& message) {
            std::string name;
            message >> name;
            std::lock_guard lock(mutex_);
            senders_.emplace_back(name, message.getSender());
        });
        connection_->enterEventLoopAsync();
        daemon_ = sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    }
    ~PostWatch()
    {
        connection_->leaveEventLoop();
        match_.reset();
    }
    // The bus name that posted `name`; empty while none did.
    std::string senderOf(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        for (const auto& [posted, sender] : senders_)
            if (posted == name)
                return sender;
        return {};
    }
    bool onBus(const std::string& busName)
    {
        bool has = false;
        daemon_->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(busName).storeResultsTo(has);
        return has;
    }

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> daemon_;
    sdbus::Slot match_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> senders_;
};

class FocusBridgeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus (run through scripts/with-services)";
        writeFile(mac.dir() / "presets.json", R"([{"name": "Work", "apps": ["Safari", "Slack"]},
                                                  {"name": "Music", "apps": ["Music", "Spotify"]}])");
        auto seeded = mac.run((libexecDir() / "seed-presets").string(), {(mac.dir() / "presets.json").string()});
        ASSERT_TRUE(seeded.succeeded()) << seeded.err;
        // "<UUID> Work" first.
        workID = seeded.out.substr(0, 36);
    }
    void TearDown() override { stopApp(); }

    void startApp()
    {
        const std::size_t started = countLog("FocusMode", "Focus mode coordinator started");
        auto app = platform::Workspace::shared().openApplication(platform::Url::fileURL(buildDir() / "Tarnwick.app", true));
        ASSERT_TRUE(app) << app.error().message();
        tarnwick = *app;
        ASSERT_TRUE(eventually([&] { return countLog("FocusMode", "Focus mode coordinator started") > started; }));
        // The list is written on a thread of its own, shortly after the start.
        ASSERT_TRUE(eventually([&] { return fs::exists(publishedList()); }));
    }
    fs::path publishedList() const
    {
        return mac.home() / "Library/Group Containers/group.com.ovrin.zarnholt/Library/Application Support/Tarnwick/FocusMode/presets.json";
    }
    void stopApp()
    {
        if (!tarnwick)
            return;
        tarnwick->terminate();
        if (!tarnwick->waitUntilTerminated(10s))
            tarnwick->forceTerminate();
        tarnwick->waitUntilTerminated(5s);
        tarnwick.reset();
    }

    platform::ProcessResult focus(std::vector<std::string> args) const { return mac.run((libexecDir() / "focus").string(), std::move(args)); }

    std::size_t countLog(const std::string& category, const std::string& prefix) const
    {
        std::size_t n = 0;
        for (const auto& e : platform::LogStore().entries(platform::LogStore::WallTime{}))
            n += e.category == category && e.message.starts_with(prefix);
        return n;
    }
    std::vector<std::string> dockLabels() const { return mac.dockAppLabels(); }
    const fs::path appex() const { return buildDir() / "Tarnwick.app/Contents/PlugIns/TarnwickFocusExtension.appex"; }

    EmulatedMac mac;
    ScopedEnv qpa{"QT_QPA_PLATFORM", "offscreen"};
    std::optional<platform::RunningApplication> tarnwick;
    std::string workID;
};

TEST_F(FocusBridgeEndToEnd, AFocusTurnedOnSwitchesTheDockOnceAndTurningItOffChangesNothing)
{
    startApp();
    auto options = focus({"options", "com.ovrin.Tarnwick.FocusIntents"});
    ASSERT_TRUE(options.succeeded()) << options.err;
    EXPECT_EQ(options.out, "Music\nWork\n");

    auto added = focus({"add-filter", "Work", "com.ovrin.Tarnwick.FocusIntents", "--set", "presetName=work"});
    ASSERT_TRUE(added.succeeded()) << added.err;
    EXPECT_EQ(added.out, "Apply work\nTarnwick preset\n");
    EXPECT_EQ(focus({"filters", "Work"}).out, "com.ovrin.Tarnwick.FocusIntents: Apply work\n");

    const auto before = std::chrono::steady_clock::now();
    auto on = focus({"on", "Work"});
    ASSERT_TRUE(on.succeeded()) << on.err;
    EXPECT_EQ(on.err, "");
    // Generous limits: on a loaded machine the notification, the apply and the Dock's restart each take a while.
    ASSERT_TRUE(eventually([&] { return countLog("FocusMode", "Applied Focus preset request id=") == 1; }, 120s));
    auto state = mac.waitForDockStartedAfter(before, 90s);
    ASSERT_TRUE(state);
    EXPECT_TRUE(eventually([&] { return dockLabels() == std::vector<std::string>{"Safari", "Slack"}; })) << ::testing::PrintToString(dockLabels());
    EXPECT_EQ(countLog("FocusMode", "Applied Focus preset request id="), 1u);
    EXPECT_EQ(mac.dockState()->pid, state->pid) << "the Dock was restarted once";
    platform::UserDefaults defaults("com.ovrin.Tarnwick");
    EXPECT_TRUE(defaults.stringForKey("Tarnwick.focusMode.lastProcessedRequestID.v2"));

    // Off: the filter runs without a preset; the Dock keeps Work and is not restarted.
    const auto dockBefore = mac.dockState();
    auto off = focus({"off"});
    ASSERT_TRUE(off.succeeded()) << off.err;
    EXPECT_EQ(focus({"status"}).out, "Off\n");
    // Handled once the filter says it ignored the deactivation; nothing follows that line.
    EXPECT_TRUE(eventually([&] { return countLog("FocusFilter", "Ignoring Focus deactivation with no preset") == 1; }));
    EXPECT_EQ(mac.dockState()->pid, dockBefore->pid);
    EXPECT_EQ(countLog("FocusMode", "Applied Focus preset request id="), 1u);
    EXPECT_EQ(dockLabels(), (std::vector<std::string>{"Safari", "Slack"}));
}

// Turned on while no Dock runs (one has ended, the system has not started the next yet): the
// apply holds and is recorded, and the Dock that starts next shows the preset.
TEST_F(FocusBridgeEndToEnd, AFocusTurnedOnWhileNoDockRunsIsShownByTheNextDock)
{
    startApp();
    ASSERT_TRUE(focus({"add-filter", "Work", "com.ovrin.Tarnwick.FocusIntents", "--set", "presetName=Work"}).succeeded());
    mac.stopDock();
    auto on = focus({"on", "Work"});
    ASSERT_TRUE(on.succeeded()) << on.err;
    EXPECT_TRUE(eventually([] {
        return platform::UserDefaults("com.ovrin.Tarnwick").stringForKey("Tarnwick.lastAppliedPresetName") == "Work";
    }, 120s)) << "the apply of Work was not recorded";

    mac.startDock();
    EXPECT_TRUE(eventually([&] { return dockLabels() == std::vector<std::string>{"Safari", "Slack"}; }))
        << ::testing::PrintToString(dockLabels());
}

TEST_F(FocusBridgeEndToEnd, ARequestPostedByAnExtensionThatHasAlreadyExitedIsApplied)
{
    // The application is held still while the extension writes, posts and exits, and until the
    // bus has let the extension go: the application then receives a post whose sender it can no
    // longer identify, as happens on a loaded machine.
    startApp();
    ASSERT_TRUE(focus({"add-filter", "Work", "com.ovrin.Tarnwick.FocusIntents", "--set", "presetName=Work"}).succeeded());
    PostWatch watch;
    const pid_t pid = tarnwick->processIdentifier();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid};
    const auto before = std::chrono::steady_clock::now();
    auto on = focus({"on", "Work"});
    ASSERT_TRUE(on.succeeded()) << on.err;
    const std::string name(FocusModeSharedStore::requestNotificationName);
    std::string sender;
    ASSERT_TRUE(eventually([&] { return !(sender = watch.senderOf(name)).empty(); }));
    ASSERT_TRUE(eventually([&] { return !watch.onBus(sender); }));
    ASSERT_EQ(::kill(pid, SIGCONT), 0);

    ASSERT_TRUE(eventually([&] { return countLog("FocusMode", "Applied Focus preset request id=") == 1; }, 120s));
    ASSERT_TRUE(mac.waitForDockStartedAfter(before, 90s));
    EXPECT_TRUE(eventually([&] { return dockLabels() == std::vector<std::string>{"Safari", "Slack"}; }))
        << ::testing::PrintToString(dockLabels());
}

TEST_F(FocusBridgeEndToEnd, ARequestLeftWhileTheAppIsNotRunningAppliesAtTheNextStartOnly)
{
    // A first run publishes the presets the extension looks names up in.
    startApp();
    stopApp();

    // Without the application running, the extension is named by its path.
    ASSERT_TRUE(focus({"add-filter", "Work", appex().string(), "--set", "presetName=Work"}).succeeded());
    auto on = focus({"on", "Work"});
    ASSERT_TRUE(on.succeeded()) << on.err;
    EXPECT_EQ(countLog("FocusFilter", "Queued Focus preset request id="), 1u);
    EXPECT_EQ(countLog("FocusMode", "Applied Focus preset request id="), 0u);

    const auto before = std::chrono::steady_clock::now();
    startApp();
    EXPECT_EQ(countLog("FocusMode", "Applied Focus preset request id="), 1u);
    ASSERT_TRUE(mac.waitForDockStartedAfter(before, 90s));
    EXPECT_TRUE(eventually([&] { return dockLabels() == std::vector<std::string>{"Safari", "Slack"}; }));
    stopApp();

    startApp();
    EXPECT_EQ(countLog("FocusMode", "Applied Focus preset request id="), 1u);
}

TEST_F(FocusBridgeEndToEnd, AFailingFilterIsReportedAndTheFocusChangesAnyway)
{
    ASSERT_TRUE(focus({"add-filter", "Work", appex().string(), "--set", "presetName=Work"}).succeeded());
    writeFile(publishedList(), "{\"generatedAt\":");
    auto on = focus({"on", "Work"});
    EXPECT_EQ(on.exitStatus, 0);
    EXPECT_TRUE(on.err.starts_with("focus: Apply Work failed: The data couldn")) << on.err;
    EXPECT_EQ(focus({"status"}).out, "Work\n");
    EXPECT_EQ(focus({"remove-filter", "Work", "com.ovrin.Tarnwick.FocusIntents"}).exitStatus, 0);
    EXPECT_EQ(focus({"filters", "Work"}).out, "");
}

} // namespace
} // namespace tarnwick::testing
