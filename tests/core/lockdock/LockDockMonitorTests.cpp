/*
 * Exercises LockDockMonitor against fake displays, fake input and a virtual clock, so that delays
 * of several seconds pass without real waiting while status texts, taps and pointer actions can be
 * checked. The fixture prepares the doubles and hands them over through environment(); a test
 * adjusts what must be in place from the start, then creates its monitor, usually with
 * makeMonitor(). After that it changes a double or calls the monitor, moves time with advance() or
 * runs queued work with settle(), and reads the published state. The main queue and the pool share
 * the virtual clock, while pointer walks pause on a separate clock, so a walk can finish inside
 * settle() without virtual time moving. Values published through the main queue change when one of
 * these helpers, or a direct drain, runs that queue.
 */
#include "core/lockdock/LockDockMonitor.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/displays/FakeDisplayServer.h"
#include "platform/input/FakeInputServer.h"
#include "platform/log/Console.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

using namespace tarnwick;
using namespace tarnwick::platform;
using namespace std::chrono_literals;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::TempDir;
using tarnwick::lockdock::DockPosition;
namespace pe = tarnwick::platform::pointerevent;
namespace dc = tarnwick::platform::displaychange;
namespace key = tarnwick::platform::displayinfokey;

namespace {

// An arbitrary process id. dockProcess must report the same one under which dockOn() registers the
// window positions, or the monitor cannot find the Dock's display.
constexpr pid_t kDockPid = 4242;
// Approach, 8 pushes, 8 holds and the return to where the pointer was.
constexpr std::size_t kWarpsPerWalk = 18;
// The two frames touch at x = 1920 and share their top edge, but their bottoms lie at 1080 and
// 1440. The strip coordinates and walk points in the tests are worked out from these numbers.
const DisplayRect kLeftFrame{0, 0, 1920, 1080};
const DisplayRect kRightFrame{1920, 0, 2560, 1440};
// An identifier is the display's base name followed by its vendor and model: "LEFT" with vendor 16
// and model 1 gives LEFT-V16M1. These must stay in step with the values passed to setDisplays().
const std::string kLeftID = "LEFT-V16M1";
const std::string kRightID = "RIGHT-V16M2";

// Vendor 16 and the model must equal those of a display in setDisplays() for the name to reach it:
// model 1 names display 1, model 2 names display 2.
DisplayInfoDictionary connection(std::int64_t model, const std::string& name)
{
    return {{key::vendorID, std::int64_t{16}},
            {key::productID, model},
            {key::serialNumber, std::int64_t{0}},
            {key::productName, LocalizedNames{{"en_US", name}}}};
}

// A monitor on the test doubles, with its timers on a virtual clock. Pointer walks pause on the
// real clock (0.35 s each) so that a test can simply wait for them.
class LockDockMonitorTest : public ::testing::Test {
protected:
    // Runs before each test on a fresh fixture. No monitor is created here, so a test can still
    // revoke trust, change the displays or write preferences before the monitor first looks at
    // them.
    void SetUp() override
    {
        UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
        displayServer->setDisplays({{1, kLeftFrame, 16, 1, 0, false, "LEFT"}, {2, kRightFrame, 16, 2, 0, false, "RIGHT"}});
        displayServer->setMainDisplay(1);
        displayServer->setConnections({connection(1, "DELL Left"), connection(2, "DELL Right")});
        trust.grant();
        dockOn(kLeftFrame);
    }

    // The order matters: queued work runs while the monitor still exists, then the monitor goes,
    // then the pool finishes whatever its end left behind. The defaults domain is restored last,
    // when no such work can read it any more.
    void TearDown() override
    {
        settle();
        monitor.reset();
        pool.waitIdle();
        UserDefaults::setStandardDomain(std::nullopt);
    }

    // The main queue and the pool are passed as plain pointers, so both must outlive the monitor.
    // The trust object is assigned by value, yet tests revoke the fixture's own one later and
    // expect the monitor to notice, so the two must share their state.
    LockDockEnvironment environment()
    {
        LockDockEnvironment env;
        env.displays = displayServer;
        env.input = input;
        env.trust = trust;
        env.mainQueue = &main;
        env.pool = &pool;
        env.clock = walkClock;
        // Reads dockRunning at the time of the call, so a test can make the Dock vanish or come
        // back while a monitor is already running.
        env.dockProcess = [this]() -> std::optional<pid_t> {
            if (!dockRunning)
                return std::nullopt;
            return kDockPid;
        };
        env.openURL = [this](const std::string& url) { openedURLs.push_back(url); };
        return env;
    }

    // A monitor whose first display refresh has been published.
    void makeMonitor()
    {
        // The display list is published 150 ms after creation. Tests that need the state before
        // that call create() themselves.
        monitor = LockDockMonitor::create(environment());
        advance(150ms);
    }

    // A failed ASSERT_TRUE returns from this helper but not from the test that called it, so the
    // test goes on after the failure.
    void startMonitoring()
    {
        monitor->startMonitoring();
        advance(150ms);
        ASSERT_TRUE(monitor->isActive());
    }

    // Runs all work that is due now, on the pool and on the main queue.
    void settle()
    {
        // Main-queue work can start pool work, and pool work can post back to the main queue. The
        // loop therefore ends after two empty drains in a row, with a wait for the pool before
        // each; a single empty drain could miss a task posted just after it. A running pointer
        // walk is waited for as well.
        for (;;) {
            pool.waitIdle();
            if (main.drain() == 0) {
                pool.waitIdle();
                if (main.drain() == 0)
                    return;
            }
        }
    }

    // Time moves in steps of 10 ms with all due work run in between, so a timer set by the work of
    // an earlier timer starts at the right moment. One big jump would start such follow-up timers
    // too late. A duration that is not a multiple of 10 ms is rounded up.
    void advance(Clock::Duration duration)
    {
        // Work queued before the call must run at the present time, so that the delays it starts
        // are counted from now.
        settle();
        for (Clock::Duration passed{}; passed < duration; passed += 10ms) {
            clock->advance(10ms);
            settle();
        }
    }

    // Puts one Dock window 100 points from the left and 60 above the bottom of the frame: (100,
    // 1020) on the left display, (2020, 1380) on the right one. The point must lie inside the
    // frame, since the Dock's display is found from it.
    void dockOn(const DisplayRect& frame) { input->setWindowPositions(kDockPid, {{{frame.minX() + 100, frame.maxY() - 60}}}); }

    // Sends the event through the installed taps. An empty result means that the event was
    // dropped; the marker is what tells the monitor's own moves from the user's.
    std::optional<PointerEvent> send(PointerEventType type, DisplayPoint point, std::int64_t marker = 0)
    {
        return input->sendEvent({type, point, marker});
    }

    // The walks' warps, each as its point.
    std::vector<DisplayPoint> warps() const
    {
        // Warps, posts and cursor changes share one action list, so the warps are filtered out
        // here in the order in which they happened.
        std::vector<DisplayPoint> points;
        for (const auto& a : input->actions()) {
            if (a.kind == PointerAction::Kind::warp)
                points.push_back(a.point);
        }
        return points;
    }

    // Writes to the standard domain chosen in SetUp(). Tests also call this while a monitor is
    // running and expect the new values to count.
    void setSettings(bool enabled, bool autoRelocate)
    {
        auto defaults = UserDefaults::standard();
        defaults.set("lockDockEnabled", PlistValue(enabled));
        defaults.set("lockDockAutoRelocate", PlistValue(autoRelocate));
    }

    // homeEnv reads the path of home, so home must be declared first; being destroyed in reverse
    // order, the variable is also restored before the directory goes.
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    // Declared before main and pool because both are built with it. It moves only through
    // clock->advance(), so a test decides exactly when a delay ends.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    // Copied into the environment when the monitor is created; a test that wants to control the
    // pauses of a walk must replace it before makeMonitor().
    std::shared_ptr<Clock> walkClock = Clock::system();
    MainQueue main{clock};
    ThreadPool pool{4, clock};
    std::shared_ptr<FakeDisplayServer> displayServer = std::make_shared<FakeDisplayServer>();
    std::shared_ptr<FakeInputServer> input = std::make_shared<FakeInputServer>();
    AccessibilityTrust trust{"com.ovrin.Tarnwick"};
    bool dockRunning = true;
    std::vector<std::string> openedURLs;
    // Declared last and so destroyed first, before the queue and the pool it points to.
    std::shared_ptr<LockDockMonitor> monitor;
};

// --- State, start and stop ---

TEST_F(LockDockMonitorTest, StartsWithItsInitialStateAndPublishesTheDisplaysAfterTheFirstRefresh)
{
    // Created directly, because makeMonitor() would already let the 150 ms pass and hide the
    // initial state.
    monitor = LockDockMonitor::create(environment());
    EXPECT_FALSE(monitor->isActive());
    EXPECT_EQ(monitor->lockedDisplayName(), "Primary");
    EXPECT_EQ(monitor->statusMessage(), "Lock Dock Ready");
    EXPECT_TRUE(monitor->availableDisplays().empty());
    EXPECT_FALSE(monitor->needsPermissionReset());
    EXPECT_TRUE(monitor->hasAccessibilityPermission()); // the construction's own check
    EXPECT_EQ(monitor->lockedDisplayUUID(), kLeftID);
    EXPECT_EQ(monitor->dockPosition(), DockPosition::bottom);

    int announcements = 0;
    auto token = monitor->observeChanges([&] { ++announcements; });
    // 140 ms and then 10 ms pin the refresh to the step that ends at 150 ms.
    advance(140ms);
    EXPECT_TRUE(monitor->availableDisplays().empty());
    advance(10ms);
    auto displays = monitor->availableDisplays();
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].uuid, kLeftID);
    EXPECT_EQ(displays[0].name, "DELL Left (Primary)");
    EXPECT_EQ(displays[1].name, "DELL Right");
    EXPECT_EQ(monitor->lockedDisplayName(), "DELL Left (Primary)");
    EXPECT_GT(announcements, 0);
    EXPECT_FALSE(LockDockMonitor::isInitialized()); // separate monitors are not the shared one
}

// isMonitoring() changes within the call, while isActive() and the status text follow once the
// main queue has run. The checks before and after each settle() hold this difference in place, for
// stopping as well as for starting.
TEST_F(LockDockMonitorTest, StartAndStopPublishTheirStatusOnTheMainQueue)
{
    makeMonitor();
    monitor->stopMonitoring(); // idle: nothing to stop, nothing published
    settle();
    EXPECT_EQ(monitor->statusMessage(), "Lock Dock Ready");

    monitor->startMonitoring();
    EXPECT_TRUE(monitor->isMonitoring());
    EXPECT_FALSE(monitor->isActive()); // published later, on the main queue
    settle();
    EXPECT_TRUE(monitor->isActive());
    EXPECT_EQ(monitor->statusMessage(), "Lock Dock Active - Monitoring mouse movement");
    // One tap serves the whole monitoring. The count must stay at 1 after the second start below
    // and fall to 0 after the stop.
    EXPECT_EQ(input->tapCount(), 1);
    // The right display is not locked: its Dock strip is fenced.
    EXPECT_EQ(input->watchedRegions(), (std::vector<DisplayRect>{{1920, 1430, 2560, 10}}));

    monitor->startMonitoring(); // a second start only checks the trust again
    settle();
    EXPECT_EQ(input->tapCount(), 1);

    monitor->stopMonitoring();
    EXPECT_TRUE(monitor->isActive());
    settle();
    EXPECT_FALSE(monitor->isActive());
    EXPECT_EQ(monitor->statusMessage(), "Lock Dock Stopped");
    EXPECT_EQ(input->tapCount(), 0);
}

// Two texts follow each other: the start sets its request at once, then the publication of the
// trust check replaces it on the main queue. Reading the status before and after settle() shows
// both.
TEST_F(LockDockMonitorTest, StartWithoutTrustAsksForItAndLeavesMonitoringOff)
{
    trust.revoke();
    makeMonitor();
    EXPECT_FALSE(monitor->hasAccessibilityPermission());
    monitor->startMonitoring();
    EXPECT_EQ(monitor->statusMessage(), "Please grant accessibility permissions in System Preferences");
    settle(); // the trust check's own publication comes after
    EXPECT_EQ(monitor->statusMessage(), "Accessibility permissions required");
    EXPECT_FALSE(monitor->isMonitoring());
    EXPECT_EQ(input->tapCount(), 0);
}

// Trust is granted here but the tap still fails, which the monitor treats as a stale permission.
// The hint must survive a successful trust check and goes away only when a later start gets its
// tap.
TEST_F(LockDockMonitorTest, TrustedStartWhoseTapCannotBeCreatedAsksForAPermissionReset)
{
    makeMonitor();
    input->setTapsCanBeCreated(false);
    monitor->startMonitoring();
    settle();
    EXPECT_TRUE(monitor->needsPermissionReset());
    EXPECT_EQ(monitor->statusMessage(), "Permission needs reset - remove and re-add app in Accessibility settings");
    EXPECT_FALSE(monitor->isMonitoring());
    EXPECT_TRUE(monitor->checkAccessibilityPermissions());
    settle();
    EXPECT_TRUE(monitor->needsPermissionReset()); // a trusted check does not hide the hint

    input->setTapsCanBeCreated(true);
    monitor->startMonitoring();
    settle();
    EXPECT_FALSE(monitor->needsPermissionReset());
    EXPECT_TRUE(monitor->isActive());
}

TEST_F(LockDockMonitorTest, RevokedTrustOrADeadTapStopsMonitoringAtTheNextCheck)
{
    // Each row breaks a healthy monitor in one way and names the text that must appear on the way
    // to the final "Lock Dock Stopped".
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        const char* status;
    };
    const Case cases[] = {
        {"trust revoked", [this] { trust.revoke(); },
         "Accessibility permissions revoked - stopping monitoring"},
        {"tap invalidated", [this] { input->invalidateTaps(); },
         "Event tap invalidated - stopping monitoring"},
    };
    for (const auto& c : cases) {
        // The first row revokes trust, so it has to be granted again before the next monitor is
        // made.
        trust.grant();
        makeMonitor();
        startMonitoring();
        std::vector<std::string> statuses;
        // The reason for the stop is soon overwritten by "Lock Dock Stopped", so it is looked for
        // among the texts seen at each change and not in the final status.
        auto token = monitor->observeChanges([&] { statuses.push_back(monitor->statusMessage()); });
        advance(2s); // a healthy check changes nothing
        EXPECT_TRUE(monitor->isActive()) << c.what;

        c.breakIt();
        advance(2s); // the next check comes within 2 s
        EXPECT_FALSE(monitor->isActive()) << c.what;
        EXPECT_EQ(monitor->statusMessage(), "Lock Dock Stopped") << c.what;
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), c.status), statuses.end()) << c.what;

        trust.grant(); // granting again restarts nothing
        advance(4s);
        EXPECT_FALSE(monitor->isMonitoring()) << c.what;
        // The observer reads through monitor, so it is dropped before monitor becomes null. The
        // monitor is reset by hand because makeMonitor() creates the new one before the assignment
        // releases the old one, and two would otherwise live side by side.
        token.reset();
        monitor.reset();
    }
}

// Trust is revoked throughout, yet the status stays "Lock Dock Ready": neither the prompt nor
// opening the settings pane reports anything. The URL is caught by the openURL callback, so
// nothing is really opened.
TEST_F(LockDockMonitorTest, PromptAndSettingsPaneChangeNoPublishedValue)
{
    trust.revoke();
    makeMonitor();
    // Swallows console output during the prompt; the previous sink is put back straight away so
    // that later output is not lost.
    auto previous = setConsoleSink([](ConsoleStream, std::string_view) {});
    monitor->promptForAccessibilityPermissions();
    setConsoleSink(previous);
    monitor->openAccessibilityPreferences();
    settle();
    EXPECT_EQ(monitor->statusMessage(), "Lock Dock Ready");
    EXPECT_EQ(openedURLs,
              (std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}));
}

// --- The guard ---

TEST_F(LockDockMonitorTest, GuardDropsMovesIntoTheDockStripsOfUnlockedDisplaysOnly)
{
    makeMonitor();
    // With the right display locked, the left one is the fenced one. Its bottom is at 1080, so its
    // strip runs from y = 1070 and is 10 points high.
    monitor->changeLockedDisplay(kRightID);
    startMonitoring();
    struct Case {
        PointerEventType type;
        DisplayPoint point;
        bool passes;
    };
    // The limit itself belongs to the strip: y = 1070 is dropped and 1069.5 passes. The point at y
    // = 1435 passes although it is in a Dock strip, because that strip belongs to the locked
    // display.
    const Case cases[] = {
        {pe::mouseMoved, {500, 1075}, false},       // 5 points above the left display's bottom
        {pe::mouseMoved, {500, 1070}, false},       // exactly 10 points above
        {pe::mouseMoved, {500, 1069.5}, true},      // 10.5 points above
        {pe::mouseMoved, {2500, 1435}, true},       // the locked display's strip
        {pe::leftMouseDragged, {500, 1075}, false},
        {pe::rightMouseDragged, {500, 1075}, false},
        {pe::otherMouseDragged, {500, 1075}, false},
        {pe::leftMouseDown, {500, 1075}, true},     // clicks and scrolling are never touched
        {pe::scrollWheel, {500, 1075}, true},
    };
    // Calls the filter directly and not through a tap, so the result depends on the rule alone.
    for (const auto& c : cases)
        EXPECT_EQ(monitor->filterMouseEvent(c.type, {c.type, c.point, 0}).has_value(), c.passes)
            << c.type << " at " << c.point.x << "," << c.point.y;
    EXPECT_EQ(input->watchedRegions(), (std::vector<DisplayRect>{{0, 1070, 1920, 10}}));
}

TEST_F(LockDockMonitorTest, GuardFollowsTheDockEdgeAndTheOneMatchingRule)
{
    // The capital letter, the leading space and the line break are deliberate: the value must
    // still be read as the left edge.
    UserDefaults("com.apple.dock").set("orientation", PlistValue(std::string(" Left\n")));
    makeMonitor();
    EXPECT_EQ(monitor->dockPosition(), DockPosition::left);
    startMonitoring();
    // Nothing locked by choice: the main (left) display is locked, the right one's left column guarded.
    EXPECT_FALSE(send(pe::mouseMoved, {1925, 100}));
    // The right display's left column covers x = 1920 to 1930, so 1925 is dropped above and 1935
    // passes here. The point x = 5 lies in the column of the locked display and passes as well.
    EXPECT_TRUE(send(pe::mouseMoved, {1935, 100}));
    EXPECT_TRUE(send(pe::mouseMoved, {5, 100}));

    // An identifier that matches the right display only by its base locks the right display,
    // in the guard as everywhere else.
    monitor->changeLockedDisplay("RIGHT-SN77");
    settle();
    EXPECT_EQ(monitor->lockedDisplayName(), "DELL Right");
    EXPECT_TRUE(send(pe::mouseMoved, {1925, 100}));
    EXPECT_FALSE(send(pe::mouseMoved, {5, 100}));

    // An identifier that matches nothing: the main display is locked.
    monitor->changeLockedDisplay("GONE-V1M1");
    settle();
    EXPECT_FALSE(send(pe::mouseMoved, {1925, 100}));
    EXPECT_TRUE(send(pe::mouseMoved, {5, 100}));
}

// The steady text returns 2 s after the last blocked move. With blocks at 0 s and 1.5 s it is due
// at 3.5 s, so the message must still stand at 3 s; a separate timer for each block would have
// cleared it at 2 s.
TEST_F(LockDockMonitorTest, BlockedMovesShowTheTargetAndOneResetFollowsTheLastOfThem)
{
    makeMonitor();
    monitor->changeLockedDisplay(kRightID);
    startMonitoring();
    // Lets the 3 s of the "Locked to" message run out, so that its reset cannot be mistaken for
    // the one under test.
    advance(3s);
    EXPECT_FALSE(send(pe::mouseMoved, {500, 1075}));
    settle();
    EXPECT_EQ(monitor->statusMessage(), "Blocked dock movement attempt to DELL Left (Primary)");
    advance(1500ms);
    EXPECT_FALSE(send(pe::mouseMoved, {600, 1075}));
    advance(1500ms); // 3 s after the first block, 1.5 s after the second
    EXPECT_EQ(monitor->statusMessage(), "Blocked dock movement attempt to DELL Left (Primary)");
    advance(500ms);
    EXPECT_EQ(monitor->statusMessage(), "Lock Dock Active - Monitoring mouse movement");
}

// A reset still pending when the guard ends never claims that monitoring runs.
TEST_F(LockDockMonitorTest, APendingResetDiesWithTheMonitoring)
{
    struct Case {
        const char* what;
        std::function<void()> end;
        const char* status;
    };
    // One row ends the monitoring by a call, the other through the periodic trust check, which
    // runs within the 2 s.
    const Case cases[] = {
        {"stopped", [this] { monitor->stopMonitoring(); }, "Lock Dock Stopped"},
        {"trust revoked", [this] { trust.revoke(); advance(2s); }, "Lock Dock Stopped"},
    };
    for (const auto& c : cases) {
        trust.grant();
        makeMonitor();
        monitor->changeLockedDisplay(kRightID);
        startMonitoring();
        advance(1s);
        EXPECT_FALSE(send(pe::mouseMoved, {500, 1075})) << c.what;
        settle();
        ASSERT_EQ(monitor->statusMessage(), "Blocked dock movement attempt to DELL Left (Primary)") << c.what;
        std::vector<std::string> statuses;
        auto token = monitor->observeChanges([&] { statuses.push_back(monitor->statusMessage()); });
        c.end();
        settle();
        // Goes well past the 2 s after which the blocked-move text would give way. Since the
        // observer has noted each text on the way, even a brief return of the active text would be
        // found.
        advance(3s);
        settle();
        EXPECT_FALSE(monitor->isMonitoring()) << c.what;
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), c.status), statuses.end()) << c.what;
        EXPECT_EQ(std::find(statuses.begin(), statuses.end(), "Lock Dock Active - Monitoring mouse movement"),
                  statuses.end())
            << c.what;
        token.reset();
        monitor.reset();
    }
}

// The system reports a disabled tap as an event sent to the tap itself. That event must pass, and
// the tap must be enabled afterwards.
TEST_F(LockDockMonitorTest, DisabledTapIsEnabledAgain)
{
    makeMonitor();
    startMonitoring();
    EXPECT_TRUE(send(pe::tapDisabledByTimeout, {0, 0}));
    settle();
    EXPECT_EQ(monitor->statusMessage(), "Recovered event tap after system disable");
    EXPECT_EQ(input->enabledTapCount(), 1);
}

// --- The locked display ---

TEST_F(LockDockMonitorTest, ChangingTheLockedDisplayShowsItsNameThenTheSteadyText)
{
    // Monitoring is never started here, so the text that comes back after 3 s is "Lock Dock Ready"
    // and not the active one. The change itself is visible without settle(), as it is published
    // within the call.
    makeMonitor();
    monitor->changeLockedDisplay(kRightID);
    EXPECT_EQ(monitor->statusMessage(), "Locked to DELL Right");
    EXPECT_EQ(monitor->lockedDisplayName(), "DELL Right");
    EXPECT_EQ(monitor->lockedDisplayUUID(), kRightID);
    advance(2990ms);
    EXPECT_EQ(monitor->statusMessage(), "Locked to DELL Right");
    advance(10ms);
    EXPECT_EQ(monitor->statusMessage(), "Lock Dock Ready");

    // An identifier without a match falls back to the main display, and the stored identifier
    // becomes that display's own, not the one requested.
    monitor->changeLockedDisplay("NOT-CONNECTED-SN5");
    EXPECT_EQ(monitor->statusMessage(), "Requested display not available - using Primary");
    EXPECT_EQ(monitor->lockedDisplayUUID(), kLeftID);
    EXPECT_EQ(monitor->lockedDisplayName(), "DELL Left (Primary)");

    // The overload for a display id must lead to the same identifier as a lock by name.
    monitor->changeLockedDisplay(DisplayID{2});
    EXPECT_EQ(monitor->lockedDisplayUUID(), kRightID);
}

TEST_F(LockDockMonitorTest, DisplaysAreFoundByIdentifierExactlyOrByBase)
{
    makeMonitor();
    // The base is the part before the dash, so "RIGHT-SN3" and plain "RIGHT" both find display 2.
    // "ELSEWHERE-V16M2" has the right display's vendor and model but another base, and finds
    // nothing.
    const std::tuple<std::string, bool, std::optional<DisplayID>> cases[] = {
        {kRightID, true, 2}, {"RIGHT-SN3", true, 2}, {"RIGHT", true, 2}, {"ELSEWHERE-V16M2", false, std::nullopt},
    };
    for (const auto& [uuid, available, id] : cases) {
        EXPECT_EQ(monitor->isDisplayAvailable(uuid), available) << uuid;
        EXPECT_EQ(monitor->getDisplayID(uuid), id) << uuid;
    }
    EXPECT_EQ(monitor->getDisplayUUID(2), kRightID);
    EXPECT_EQ(monitor->getDisplayUUID(9), std::nullopt);
}

// --- Display refresh and reconfiguration ---

TEST_F(LockDockMonitorTest, RefreshRequestsWithinTheDelayCollapseIntoOneRefresh)
{
    makeMonitor();
    int before = displayServer->displayListRequests();
    std::vector<int> completions;
    std::vector<std::size_t> seenDisplays;
    // Requests come at 0, 50 and 100 ms, and each one starts the 150 ms delay anew. The refresh is
    // due at 250 ms; counted from the first request it would have run at 150 ms, before the check
    // for empty completions.
    for (int i = 0; i < 3; ++i) {
        monitor->updateAvailableDisplays([&, i] {
            completions.push_back(i);
            seenDisplays.push_back(monitor->availableDisplays().size());
        });
        advance(50ms);
    }
    // The list is changed after the last request but before the refresh. Seeing one display in the
    // callbacks shows that the list is read when the delay ends and published before the callbacks
    // run.
    displayServer->setDisplays({{1, kLeftFrame, 16, 1, 0, false, "LEFT"}});
    advance(90ms); // 0.14 s after the third request
    EXPECT_TRUE(completions.empty());
    advance(10ms);
    EXPECT_EQ(completions, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(seenDisplays, (std::vector<std::size_t>{1, 1, 1})); // after the publication
    EXPECT_EQ(displayServer->displayListRequests(), before + 1);

    monitor->updateAvailableDisplays([&] { completions.push_back(3); }); // unchanged list: still called
    advance(150ms);
    EXPECT_EQ(completions.back(), 3);
}

// Each row sends one change flag. A null status means that no text is expected at that stage, and
// restoredAfter is how long the message stands before "Lock Dock Ready" returns; 0s means there is
// no message to wait for.
TEST_F(LockDockMonitorTest, ReconfigurationRefreshesAndShowsWhatChanged)
{
    struct Case {
        const char* what;
        DisplayChangeFlags flags;
        const char* statusAtOnce;
        const char* statusAfterDelay;
        Clock::Duration restoredAfter;
        bool refreshes;
    };
    const Case cases[] = {
        {"added", dc::add, "New display detected - updating available displays", nullptr, 3s, true},
        {"removed", dc::remove, "Display removed - updating available displays", nullptr, 3s, true},
        {"enabled", dc::enabled, nullptr, nullptr, 0s, true},
        {"moved", dc::moved, nullptr, "Display arrangement updated", 2s, true},
        {"shape", dc::desktopShapeChanged, nullptr, "Display arrangement updated", 2s, true},
        {"main", dc::setMain, nullptr, nullptr, 0s, true},
        {"mode", dc::setMode, nullptr, nullptr, 0s, true},
        {"begin only", dc::beginConfiguration, nullptr, nullptr, 0s, false},
    };
    for (const auto& c : cases) {
        makeMonitor();
        advance(3s);
        // Counted after the monitor's first refresh, so that only requests caused by the
        // reconfiguration are compared. The 300 ms that follow are enough for the 150 ms refresh
        // delay.
        int before = displayServer->displayListRequests();
        displayServer->reconfigure(2, c.flags);
        settle();
        EXPECT_EQ(monitor->statusMessage(), c.statusAtOnce ? c.statusAtOnce : "Lock Dock Ready") << c.what;
        advance(100ms);
        if (c.statusAfterDelay) {
            EXPECT_EQ(monitor->statusMessage(), c.statusAfterDelay) << c.what;
        }
        advance(200ms);
        EXPECT_EQ(displayServer->displayListRequests(), before + (c.refreshes ? 1 : 0)) << c.what;
        if (c.restoredAfter > 0s) {
            // 300 ms have passed already, so this stops 0.1 s short of the limit: for 3 s, 0.3 +
            // 2.6 = 2.9 s. The next 200 ms end at 3.1 s, which leaves 0.1 s for a text that itself
            // appears with a delay.
            advance(c.restoredAfter - 400ms);
            EXPECT_NE(monitor->statusMessage(), "Lock Dock Ready") << c.what;
            advance(200ms);
        }
        EXPECT_EQ(monitor->statusMessage(), "Lock Dock Ready") << c.what;
        monitor.reset();
    }
}

TEST_F(LockDockMonitorTest, RemovingTheLockedDisplayMovesTheLockToTheMainDisplay)
{
    // A third display is needed so that two are left after the removal. The fallback message
    // appears in that case, while a single remaining display is locked silently, as the last part
    // of the test shows.
    displayServer->setDisplays({{1, kLeftFrame, 16, 1, 0, false, "LEFT"},
                                {2, kRightFrame, 16, 2, 0, false, "RIGHT"},
                                {3, {4480, 0, 1920, 1080}, 16, 3, 0, false, "THIRD"}});
    displayServer->setConnections({connection(1, "DELL Left"), connection(2, "DELL Right"), connection(3, "DELL Third")});
    makeMonitor();
    monitor->changeLockedDisplay(kRightID);
    advance(3s);

    displayServer->setDisplays({{1, kLeftFrame, 16, 1, 0, false, "LEFT"}, {3, {4480, 0, 1920, 1080}, 16, 3, 0, false, "THIRD"}});
    displayServer->reconfigure(2, dc::remove);
    // By now the refresh has found the locked display missing, and its text has replaced the
    // "Display removed" one.
    advance(150ms);
    EXPECT_EQ(monitor->lockedDisplayUUID(), kLeftID);
    EXPECT_EQ(monitor->lockedDisplayName(), "DELL Left (Primary)");
    EXPECT_EQ(monitor->statusMessage(), "Locked display unavailable - temporarily using Primary");

    // Coming back does not move the lock back by itself.
    displayServer->setDisplays({{1, kLeftFrame, 16, 1, 0, false, "LEFT"}, {2, kRightFrame, 16, 2, 0, false, "RIGHT"}});
    displayServer->reconfigure(2, dc::add);
    advance(3s);
    EXPECT_EQ(monitor->lockedDisplayUUID(), kLeftID);

    // With one display left, that display is locked without a word.
    monitor->changeLockedDisplay(kRightID);
    advance(3s);
    displayServer->setDisplays({{1, kLeftFrame, 16, 1, 0, false, "LEFT"}});
    monitor->updateAvailableDisplays();
    advance(150ms);
    EXPECT_EQ(monitor->lockedDisplayUUID(), kLeftID);
    EXPECT_EQ(monitor->statusMessage(), "Lock Dock Ready");
}

// --- Relocation ---

TEST_F(LockDockMonitorTest, RelocationWalksThePointerToTheLockedDisplaysDockEdgeAndBack)
{
    // With the Dock at the right edge, the walk aims at x = 4480, the right display's far edge, at
    // half its height, y = 720.
    UserDefaults("com.apple.dock").set("orientation", PlistValue(std::string("right")));
    makeMonitor();
    monitor->changeLockedDisplay(kRightID);
    input->setPointerLocation(DisplayPoint{300, 400});
    monitor->relocateDockToLockedDisplay();
    // One drain and not settle(): settle() would wait for the walk on the pool, and the text shown
    // at its start would already be replaced.
    main.drain();
    EXPECT_EQ(monitor->statusMessage(), "Relocating dock to DELL Right...");
    settle();
    EXPECT_EQ(monitor->statusMessage(), "Dock relocated to DELL Right");

    // The approach ends 50 points before the edge, at 4480 - 50 = 4430. Eight pushes in steps of 7
    // reach 4430 + 49 = 4479, the last point inside the display; eight holds stay there, and the
    // last warp goes back to the start at (300, 400).
    std::vector<DisplayPoint> expectedWarps{{4430, 720}};
    for (int i = 0; i < 8; ++i)
        expectedWarps.push_back({4430.0 + 7 * i, 720});
    for (int i = 0; i < 8; ++i)
        expectedWarps.push_back({4479, 720});
    expectedWarps.push_back({300, 400});
    EXPECT_EQ(warps(), expectedWarps);

    // One posted move goes with each push and each hold, 8 + 8 = 16. The approach and the return
    // are warps without a post.
    int posts = 0;
    for (const auto& a : input->actions()) {
        if (a.kind != PointerAction::Kind::post)
            continue;
        ++posts;
        EXPECT_EQ(a.sourceUserData, LockDockMonitor::syntheticEventMarker);
        EXPECT_TRUE(a.passed); // marked moves pass the walk's own tap
    }
    EXPECT_EQ(posts, 16);
    // Hiding must come first and showing last, so that the user does not see the pointer travel. A
    // hide level of 0 shows that the two are balanced.
    auto actions = input->actions();
    EXPECT_EQ(actions.front().kind, PointerAction::Kind::hideCursor);
    EXPECT_EQ(actions.back().kind, PointerAction::Kind::showCursor);
    EXPECT_EQ(input->cursorHideLevel(), 0);
    EXPECT_EQ(input->tapCount(), 0); // the temporary tap is gone again
    EXPECT_FALSE(monitor->isRelocating());
    advance(2s);
    EXPECT_EQ(monitor->statusMessage(), "Lock Dock Ready");
}

TEST_F(LockDockMonitorTest, DuringAWalkOnlyMarkedMovesPass)
{
    makeMonitor();
    monitor->changeLockedDisplay(kRightID);
    startMonitoring();
    std::promise<void> midway;
    std::promise<void> resume;
    auto resumed = resume.get_future().share();
    std::vector<std::pair<bool, bool>> results;
    int warpCount = 0;
    // The hook runs on the walk's pool thread and holds the walk at its third warp, the second
    // push, while the test sends events. It acts on one warp only, because setting the promise a
    // second time would throw.
    input->setWarpHook([&](DisplayPoint) {
        if (++warpCount != 3)
            return;
        midway.set_value();
        resumed.wait();
    });
    monitor->relocateDockToLockedDisplay();
    main.drain();
    midway.get_future().wait();
    EXPECT_TRUE(monitor->isRelocating());
    // Outside a walk this point would pass, and the marked one below would be dropped by the
    // guard. During a walk the marker alone decides.
    EXPECT_FALSE(send(pe::mouseMoved, {2500, 500}));                        // the user's move, anywhere
    EXPECT_TRUE(send(pe::mouseMoved, {500, 1075}, LockDockMonitor::syntheticEventMarker)); // marked, in a strip
    // Must come before settle(), which waits for the pool and would otherwise never return. The
    // walk also has to end before the promises leave scope, since the hook refers to them.
    resume.set_value();
    settle();
    EXPECT_FALSE(monitor->isRelocating());
    EXPECT_EQ(monitor->statusMessage(), "Dock relocated to DELL Right"); // dropped moves made no report
    EXPECT_EQ(input->tapCount(), 1); // monitoring keeps its tap
}

TEST_F(LockDockMonitorTest, RelocationDoesNothingWithOneDisplayAndSaysSoWhenNothingIsListed)
{
    displayServer->setDisplays({{1, kLeftFrame, 16, 1, 0, false, "LEFT"}});
    makeMonitor();
    monitor->relocateDockToLockedDisplay();
    settle();
    EXPECT_EQ(monitor->statusMessage(), "Lock Dock Ready");

    displayServer->setDisplays({});
    monitor->updateAvailableDisplays();
    advance(150ms);
    monitor->relocateDockToLockedDisplay();
    // Read before settle(), since this refusal is published within the call and no walk is
    // started.
    EXPECT_EQ(monitor->statusMessage(), "Cannot relocate dock - locked display not found");
    settle();
    EXPECT_TRUE(warps().empty());
}

TEST_F(LockDockMonitorTest, DockAlreadyOnTheLockedDisplayStaysWithoutAnyPointerMove)
{
    makeMonitor();
    monitor->changeLockedDisplay(kRightID);
    advance(3s);
    // The Dock window now lies at (2020, 1380), inside the right display, so the relocation has
    // nothing to move and not even the cursor is hidden.
    dockOn(kRightFrame);
    EXPECT_EQ(monitor->currentDockDisplayID(), 2u);
    monitor->relocateDockToLockedDisplay();
    settle();
    EXPECT_EQ(monitor->statusMessage(), "Dock is already on DELL Right");
    EXPECT_TRUE(input->actions().empty());
    advance(2s);
    EXPECT_EQ(monitor->statusMessage(), "Lock Dock Ready");
}

TEST_F(LockDockMonitorTest, DockDisplayIsUnknownWithoutDockOrWindowsAndTheWalkRunsAnyway)
{
    makeMonitor();
    // Four ways to lose the Dock's display: no process, unreadable windows, an empty window list,
    // and a window that lies on no display.
    const std::function<void()> cases[] = {
        [&] { dockRunning = false; },
        [&] { input->setWindowPositions(kDockPid, std::nullopt); },
        [&] { input->setWindowPositions(kDockPid, std::vector<DisplayPoint>{}); },
        [&] { input->setWindowPositions(kDockPid, {{{-5000, -5000}}}); },
    };
    for (const auto& makeUnknown : cases) {
        // Each case starts again from a readable Dock, so that the unknown result comes from that
        // case alone. The last one is left in place, and the walk below therefore runs with the
        // Dock's display unknown.
        dockRunning = true;
        dockOn(kLeftFrame);
        makeUnknown();
        EXPECT_EQ(monitor->currentDockDisplayID(), std::nullopt);
    }
    monitor->changeLockedDisplay(kRightID);
    monitor->relocateDockToLockedDisplay();
    settle();
    EXPECT_FALSE(warps().empty());
}

TEST_F(LockDockMonitorTest, WalksRunOneAtATimeAndAnUnreadablePointerIsNotRestored)
{
    makeMonitor();
    monitor->changeLockedDisplay(kRightID);
    // Without a known starting point there is nothing to go back to, so a walk has 1 + 8 + 8 = 17
    // warps and not 18.
    input->setPointerReadable(false);
    monitor->relocateDockToLockedDisplay();
    monitor->relocateDockToLockedDisplay();
    settle();
    auto points = warps();
    // Two whole walks of 17 warps each, one after the other, and no warp to (0, 0).
    ASSERT_EQ(points.size(), 34u);
    // Comparing with the first 17 points shows that the second walk repeats the first one in full.
    // Two walks mixed together would break the sequence.
    for (std::size_t i = 0; i < points.size(); ++i)
        EXPECT_EQ(points[i], points[i % 17]) << i;
    EXPECT_EQ(std::count(points.begin(), points.end(), DisplayPoint{0, 0}), 0);
    EXPECT_EQ(input->cursorHideLevel(), 0);
}

TEST_F(LockDockMonitorTest, TheRelocationFlagIsResetWhenAWalkStalls)
{
    // The walk gets a virtual clock of its own, separate from the one behind main and pool, so the
    // safety limit can pass without moving the other timers. It has to be set before makeMonitor()
    // copies it.
    auto stallClock = std::make_shared<VirtualClock>();
    walkClock = stallClock;
    makeMonitor();
    monitor->changeLockedDisplay(kRightID);
    std::promise<void> stalled;
    std::promise<void> release;
    auto released = release.get_future().share();
    // The flag in the capture makes the hook block at the first warp alone; the lambda is mutable
    // so that it can change it.
    input->setWarpHook([&, first = true](DisplayPoint) mutable {
        if (!first)
            return;
        first = false;
        stalled.set_value();
        released.wait();
    });
    monitor->relocateDockToLockedDisplay();
    main.drain();
    stalled.get_future().wait();
    EXPECT_TRUE(monitor->isRelocating());
    // The walk is still held in the hook, so the flag can only have been cleared by the limit. It
    // is read without settle(), which would wait for the blocked walk.
    stallClock->advance(LockDockMonitor::relocatingSafetyLimit);
    EXPECT_FALSE(monitor->isRelocating()); // the user's pointer is free again
    input->setWarpHook(nullptr);
    release.set_value();
    // Let the walk finish its pauses on its own clock.
    std::atomic<bool> done{false};
    // The remaining pauses wait on stallClock, which nothing else moves now, so pool.waitIdle()
    // would block for good without this thread. It is joined before the test goes on, because
    // destroying a running std::thread ends the program.
    std::thread driver([&] {
        while (!done) {
            stallClock->advance(5ms);
            std::this_thread::sleep_for(1ms);
        }
    });
    pool.waitIdle();
    done = true;
    driver.join();
    settle();
    EXPECT_EQ(monitor->statusMessage(), "Dock relocated to DELL Right");
}

// --- Automatic relocation ---

TEST_F(LockDockMonitorTest, AutomaticRelocationNeedsBothSettingsAndALockedSecondaryDisplay)
{
    makeMonitor();
    monitor->changeLockedDisplay(kRightID);
    advance(3s);
    struct Case {
        const char* what;
        bool enabled, autoRelocate;
        std::string locked;
        bool refreshes, relocates;
    };
    // The two false columns differ: with a setting off not even the display list is read again,
    // while a locked main display is found out after the refresh and merely skips the walk.
    const Case cases[] = {
        {"auto relocation off", true, false, kRightID, false, false},
        {"lock dock off", false, true, kRightID, false, false},
        {"locked display is the main display", true, true, kLeftID, true, false},
        {"locked secondary display", true, true, kRightID, true, true},
    };
    for (const auto& c : cases) {
        setSettings(c.enabled, c.autoRelocate);
        monitor->changeLockedDisplay(c.locked);
        advance(3s);
        // Removes the actions of earlier rows, so that warps() tells about this row alone.
        input->clearActions();
        int before = displayServer->displayListRequests();
        monitor->scheduleAutoRelocateIfNeeded("Preset switch");
        // Longer than the 150 ms refresh delay, so a refresh that was wrongly requested would show
        // up in the count.
        advance(400ms);
        EXPECT_EQ(displayServer->displayListRequests(), before + (c.refreshes ? 1 : 0)) << c.what;
        settle();
        EXPECT_EQ(!warps().empty(), c.relocates) << c.what;
    }
}

TEST_F(LockDockMonitorTest, BurstsOfRequestsMakeOneRefreshAndOneRelocation)
{
    setSettings(true, true);
    makeMonitor();
    monitor->changeLockedDisplay(kRightID);
    advance(3s);
    // Requests follow at 0, 50 and 100 ms, with different reasons. They still end in one refresh,
    // and the warp count would be 36 if two walks had run.
    int before = displayServer->displayListRequests();
    monitor->scheduleAutoRelocateIfNeeded("Preset switch");
    advance(50ms);
    monitor->scheduleAutoRelocateIfNeeded("Display change");
    advance(50ms);
    monitor->scheduleAutoRelocateIfNeeded("Display change");
    advance(1s);
    EXPECT_EQ(displayServer->displayListRequests(), before + 1);
    EXPECT_EQ(warps().size(), kWarpsPerWalk); // one walk
}

TEST_F(LockDockMonitorTest, AutomaticRelocationWaitsForTheDocksDisplayToBeReadable)
{
    setSettings(true, true);
    makeMonitor();
    monitor->changeLockedDisplay(kRightID);
    advance(3s);
    dockRunning = false;
    monitor->scheduleAutoRelocateIfNeeded("Preset switch");
    advance(150ms); // the refresh has completed; attempts follow every 0.25 s
    // Brings the time to 1.1 s after the refresh, between the attempts at 1.0 s and 1.25 s.
    advance(1100ms);
    EXPECT_TRUE(warps().empty());
    dockRunning = true; // readable from 1.1 s on, on the other display
    // 1.1 s + 0.14 s = 1.24 s, one step short of the next attempt. A Dock that becomes readable
    // does not start the walk by itself.
    advance(140ms);
    EXPECT_TRUE(warps().empty()); // attempt 4 ran at 1.0 s
    advance(10ms);                // attempt 5 at 1.25 s relocates
    settle();
    EXPECT_EQ(warps().size(), kWarpsPerWalk);
}

TEST_F(LockDockMonitorTest, AutomaticRelocationGivesUpWaitingAfterSixteenAttemptsAndWalksAnyway)
{
    setSettings(true, true);
    makeMonitor();
    monitor->changeLockedDisplay(kRightID);
    advance(3s);
    dockRunning = false;
    std::vector<std::string> out;
    // Collects standard output only, so a line on another stream does not disturb the comparison.
    // The sink refers to out, so the previous one is put back before the test ends.
    auto previous = setConsoleSink([&](ConsoleStream stream, std::string_view line) {
        if (stream == ConsoleStream::standardOutput)
            out.emplace_back(line);
    });
    monitor->scheduleAutoRelocateIfNeeded("Preset switch");
    // 16 attempts at intervals of 0.25 s make 4.0 s, so with the refresh delay the limit is at
    // 4.15 s. This stops at 4.14 s, and the next step of 10 ms brings the message and the walk.
    advance(150ms + 3990ms); // the 16th attempt comes 4.0 s after the refresh
    EXPECT_TRUE(out.empty());
    advance(10ms);
    settle();
    setConsoleSink(previous);
    EXPECT_EQ(out, (std::vector<std::string>{
                       "[LockDock] Dock readiness check timed out after preset switch - attempting relocate anyway"}));
    EXPECT_EQ(warps().size(), kWarpsPerWalk);
}

TEST_F(LockDockMonitorTest, PendingRetriesEndWhenLockDockIsSwitchedOffOrTheDockIsHome)
{
    // Both rounds leave a retry pending and then take away its purpose: in one the setting goes
    // off, in the other the Dock turns up on the locked display.
    for (bool switchOff : {true, false}) {
        setSettings(true, true);
        makeMonitor();
        monitor->changeLockedDisplay(kRightID);
        advance(3s);
        input->clearActions();
        dockRunning = false;
        monitor->scheduleAutoRelocateIfNeeded("Display change");
        // 0.45 s after the refresh, so the attempts at 0 and 0.25 s have failed and the one at 0.5
        // s is still to come.
        advance(600ms);
        if (switchOff)
            setSettings(false, true);
        else
            dockOn(kRightFrame);
        // The Dock is readable again in both rounds. With the setting off it is still on the left
        // display, so a retry that did not look at the setting again would walk.
        dockRunning = true;
        // Longer than the 4.0 s the retries may last, so a late walk after the time limit would be
        // seen too.
        advance(5s);
        EXPECT_TRUE(warps().empty()) << switchOff;
        EXPECT_EQ(monitor->statusMessage(), "Lock Dock Ready") << switchOff;
        monitor.reset();
        // The second round puts the Dock on the right display; this restores the starting position
        // that a further round would need.
        dockOn(kLeftFrame);
    }
}

} // namespace
