// The Lock Dock page over a real LockDockMonitor on the display and input test doubles, with its
// timers on a virtual clock: the badge and subtitle states, the automatic display choice, the
// display rows and "Move Now".
#include "SettingsTestSupport.h"
#include "tests/support/FocusMarks.h"
#include "tests/support/TextContrast.h"
#include "tests/support/ThemedApplication.h"

#include "app/settings/LockDockSettingsView.h"
#include "app/ui/SettingsControls.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/displays/FakeDisplayServer.h"
#include "platform/input/FakeInputServer.h"

#include <QMainWindow>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace tarnwick;
using namespace tarnwick::settings;
using namespace tarnwick::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The settings' side effects, forwarded to the page's monitor and recorded.
class RecordingLockDock final : public LockDockControl {
public:
    // Holds a plain reference, so the monitor must outlive this object; the fixture's TearDown
    // releases the control before the monitor for that reason.
    explicit RecordingLockDock(LockDockMonitor& monitor) : monitor_(monitor) {}
    void startMonitoring() override { calls.push_back("start"), monitor_.startMonitoring(); }
    void stopMonitoring() override { calls.push_back("stop"), monitor_.stopMonitoring(); }
    void changeLockedDisplay(const std::string& uuid) override
    {
        calls.push_back("change " + uuid);
        monitor_.changeLockedDisplay(uuid);
    }
    // Recorded but not forwarded: the tests check that a relocation was asked for, and no Dock is
    // moved.
    void relocateDockToLockedDisplay() override { calls.push_back("relocate"); }
    void scheduleAutoRelocateIfNeeded(const std::string&) override {}
    std::vector<std::string> calls;

private:
    LockDockMonitor& monitor_;
};

// Wires the page, the settings and a real monitor together over fake displays and input. A test
// arranges displays and permission first, then calls makeMonitor() and after it showPage(), which
// dereferences the monitor.
class LockDockPageTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // The starting state is two displays with display 1 as the main one and Accessibility
        // granted; a test that needs something else changes it before makeMonitor().
        twoDisplays();
        displays->setMainDisplay(1);
        trust.grant();
    }

    // Takes things down from the outside in: the page, then the settings' hold on the control, the
    // control itself, and last the monitor it refers to. Work still queued is run while the
    // monitor exists.
    void TearDown() override
    {
        // The QPointer is null when no page was shown or the test deleted the window itself, and
        // deleting null does nothing.
        delete window.data();
        settle();
        // The settings share ownership of the control, so resetting the fixture's pointer alone
        // would leave it alive with a reference to a monitor that is about to go.
        appSettings.setServices({});
        control.reset();
        // A test that never called makeMonitor() has no monitor to stop.
        if (monitor)
            monitor->stopMonitoring();
        run();
        monitor.reset();
        pool.waitIdle();
        SettingsFixture::TearDown();
    }

    void twoDisplays()
    {
        // The width of 1920.5 is fractional on purpose: the row for this display is expected to
        // read "1920 x 1080", which shows that the size line cuts the fraction off.
        displays->setDisplays({{1, {0, 0, 1920.5, 1080}, 16, 1, 0, false, "LEFT"},
                               {2, {1920, 0, 2560, 1440}, 16, 2, 0, false, "RIGHT"}});
    }

    // Builds the monitor on the fixture's fakes and hands it to the settings through the recording
    // control, so a changed setting reaches the monitor and leaves a trace in `calls`.
    void makeMonitor()
    {
        LockDockEnvironment env;
        env.displays = displays;
        env.input = input;
        env.trust = trust;
        env.mainQueue = &main.queue;
        env.pool = &pool;
        env.clock = platform::Clock::system();
        // Reports that no Dock process is running, so the monitor is given no real process id to
        // work with.
        env.dockProcess = [] { return std::optional<pid_t>(); };
        env.openURL = [](const std::string&) {};
        monitor = LockDockMonitor::create(env);
        control = std::make_shared<RecordingLockDock>(*monitor);
        appSettings.setServices({.lockDock = control});
        // Lets the monitor's first work finish before a test looks at it or opens the page.
        run(200ms);
    }

    // Runs due work of the pool, the monitor's main queue, the shared main queue and Qt, moving
    // the virtual clock on by `duration`.
    void run(std::chrono::milliseconds duration = 0ms)
    {
        auto turn = [&] {
            // Work done in one queue may post to another, for example from the pool to the main
            // queue and from there to Qt, so a single pass could leave the last step undone. Four
            // rounds let such chains run out.
            for (int i = 0; i < 4; ++i) {
                pool.waitIdle();
                main.queue.drain();
                platform::MainQueue::shared().drain();
                settle();
            }
        };
        turn();
        // Time moves in steps of 10 ms with the queues drained after each, so a timer set by
        // earlier work can still fall due within the same call. 200ms gives 20 steps after the
        // first turn; the default of 0ms gives that first turn and leaves the clock alone.
        for (auto passed = 0ms; passed < duration; passed += 10ms) {
            main.clock->advance(10ms);
            turn();
        }
    }

    // The window owns the returned page, so the pointer is good until the window is deleted. A
    // test that shows a second page deletes the first window itself, because the assignment here
    // does not.
    LockDockSettingsView* showPage()
    {
        window = new QMainWindow;
        auto* p = new LockDockSettingsView(page, *monitor, main.queue);
        window->setCentralWidget(p);
        window->resize(712, 900);
        window->show();
        run(200ms);
        return p;
    }

    void screenshot(const std::string& name)
    {
        settle();
        const char* build = std::getenv("TARNWICK_BUILD_DIR");
        // Without TARNWICK_BUILD_DIR the pictures go below the system's temporary folder.
        fs::path folder = fs::path(build ? build : fs::temp_directory_path().string()) / "screenshots" / "settings";
        fs::create_directories(folder);
        window->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
    }

    // Declared before the monitor that uses it: members are destroyed in reverse order, so the
    // pool outlasts the monitor even without the explicit resets in TearDown.
    platform::ThreadPool pool{2, main.clock};
    std::shared_ptr<platform::FakeDisplayServer> displays = std::make_shared<platform::FakeDisplayServer>();
    std::shared_ptr<platform::FakeInputServer> input = std::make_shared<platform::FakeInputServer>();
    platform::AccessibilityTrust trust{"com.ovrin.Tarnwick"};
    std::shared_ptr<LockDockMonitor> monitor;
    std::shared_ptr<RecordingLockDock> control;
    // Turns null by itself when the window is deleted, which lets a test delete it early and
    // TearDown delete it again.
    QPointer<QMainWindow> window;
};

TEST(LockDockRules, BadgeSubtitleSelectionAndSize)
{
    using Dot = LockDockBadge::Dot;
    // The columns are permitted, enabled, active, then the label and dot expected. Missing
    // permission outranks the other two, and "Active" needs both of them: enabled without active,
    // or active without enabled, reads "Off".
    const std::tuple<bool, bool, bool, QString, Dot> badges[] = {
        {false, true, true, "Needs Permission", Dot::orange},
        {true, true, true, "Active", Dot::green},
        {true, true, false, "Off", Dot::secondary},
        {true, false, true, "Off", Dot::secondary},
    };
    for (const auto& [permitted, enabled, active, label, dot] : badges) {
        const auto badge = lockDockBadge(permitted, enabled, active);
        EXPECT_EQ(badge.label, label);
        EXPECT_EQ(badge.dot, dot);
    }
    // The subtitle follows the same precedence: the permission text first, then the locked
    // display's name if Lock Dock is on and a name is known. An empty name falls back to the
    // general sentence.
    EXPECT_EQ(lockDockToggleSubtitle(false, true, "DELL"), "Grant Accessibility access above to use Lock Dock.");
    EXPECT_EQ(lockDockToggleSubtitle(true, true, "DELL"), "Currently locked to DELL.");
    EXPECT_EQ(lockDockToggleSubtitle(true, true, ""), "Keep the macOS dock on the display you choose.");
    EXPECT_EQ(lockDockToggleSubtitle(true, false, "DELL"), "Keep the macOS dock on the display you choose.");

    LockDockDisplayInfo primary{1, "A", {}, {}, "Left", true};
    LockDockDisplayInfo other{2, "B", {}, {}, "Right", false};
    // An empty stored choice stands for the primary display. A stored identifier that matches no
    // display, such as "GONE", selects nothing and does not fall back to the primary.
    EXPECT_TRUE(isDisplaySelected(primary, ""));
    EXPECT_FALSE(isDisplaySelected(other, ""));
    EXPECT_TRUE(isDisplaySelected(other, "B"));
    EXPECT_FALSE(isDisplaySelected(primary, "B"));
    EXPECT_FALSE(isDisplaySelected(primary, "GONE"));

    EXPECT_EQ(displaySizeLine({0, 0, 1920.5, 1080}), "1920 x 1080");
    // Infinity and 1e300 do not fit an integer, and converting them directly would be undefined in
    // C++; the expected text shows 0 in their place.
    EXPECT_EQ(displaySizeLine({0, 0, std::numeric_limits<double>::infinity(), 1e300}), "0 x 0");
    // No value means that there is nothing to store, because a choice exists already. With no
    // displays the result is an empty string instead, a value that does get stored.
    EXPECT_EQ(automaticDisplayChoice("B", {primary, other}), std::nullopt);
    EXPECT_EQ(automaticDisplayChoice("", {primary, other}), std::optional<std::string>("A"));
    EXPECT_EQ(automaticDisplayChoice("", {}), std::optional<std::string>(""));
}

TEST_F(LockDockPageTest, FirstVisitStoresThePrimaryAndTheStatesFollowTheMonitor)
{
    makeMonitor();
    auto* p = showPage();
    const auto shown = monitor->availableDisplays();
    ASSERT_EQ(shown.size(), 2u);
    // Nothing was stored before the page opened, so the value found here comes from the automatic
    // choice; the main display comes first in the monitor's list.
    EXPECT_EQ(appSettings.lockDockDisplayUUID(), shown[0].uuid) << "the automatic choice stores the primary";
    EXPECT_EQ(p->badge().label, "Off");
    EXPECT_FALSE(p->permissionSection()->isVisibleTo(p));
    EXPECT_TRUE(p->lockSwitch()->isEnabled());
    EXPECT_EQ(p->lockSubtitle()->text(), "Keep the macOS dock on the display you choose.");
    EXPECT_TRUE(p->hintLine()->isVisibleTo(p));
    EXPECT_FALSE(p->displaySection()->isVisibleTo(p));

    // Goes the whole way round: the switch changes the setting, the recording control passes the
    // start on, and the page then shows the state it reads back from the monitor.
    p->lockSwitch()->click();
    run(200ms);
    EXPECT_TRUE(appSettings.lockDockEnabled());
    EXPECT_TRUE(monitor->isActive());
    EXPECT_EQ(p->badge().label, "Active");
    EXPECT_EQ(p->lockSubtitle()->text(),
              "Currently locked to " + QString::fromStdString(monitor->lockedDisplayName()) + ".");
    EXPECT_TRUE(p->displaySection()->isVisibleTo(p));
    EXPECT_TRUE(p->behaviorSection()->isVisibleTo(p));
    auto rows = p->displayRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0]->isSelected());
    EXPECT_EQ(rows[0]->sizeLabel()->text(), "1920 x 1080");
    EXPECT_TRUE(p->moveNowButton()->isEnabled());
    screenshot("lockdock-active");

    // The selected display again: pointed at it, no relocation.
    control->calls.clear();
    // The calls made while Lock Dock was being turned on were cleared just before, so the exact
    // comparison below covers this click alone.
    rows[0]->click();
    run(50ms);
    EXPECT_EQ(control->calls, std::vector<std::string>{"change " + shown[0].uuid});
    // The other display: pointed at it and relocated.
    control->calls.clear();
    // The rows are fetched again here and in the checks below, so the test does not rely on the
    // widgets in `rows` surviving a refresh of the page.
    p->displayRows()[1]->click();
    run(50ms);
    EXPECT_EQ(control->calls, (std::vector<std::string>{"change " + shown[1].uuid, "relocate"}));
    EXPECT_TRUE(p->displayRows()[1]->isSelected());
    EXPECT_FALSE(p->displayRows()[0]->isSelected());

    // Permission revoked: the monitor stops, the page asks for it.
    trust.revoke();
    // The setting stays on while the permission is gone. That is why the switch below is expected
    // to be checked yet disabled, and the display section to remain visible.
    appSettings.setLockDockEnabled(true);
    monitor->checkAccessibilityPermissions();
    run(50ms);
    EXPECT_EQ(p->badge().label, "Needs Permission");
    EXPECT_TRUE(p->permissionSection()->isVisibleTo(p));
    EXPECT_FALSE(p->lockSwitch()->isEnabled());
    EXPECT_TRUE(p->lockSwitch()->isChecked());
    EXPECT_EQ(p->lockSubtitle()->text(), "Grant Accessibility access above to use Lock Dock.");
    EXPECT_TRUE(p->displaySection()->isVisibleTo(p)) << "still shown while Lock Dock is on";
    EXPECT_FALSE(p->stillNotWorkingCard()->isVisibleTo(p));
    screenshot("lockdock-permission");

    // "Check Again" after granting.
    trust.grant();
    named<QPushButton>(p, "Check Again")->click();
    run(50ms);
    EXPECT_FALSE(p->permissionSection()->isVisibleTo(p));
}

// Asking for the permission ("Grant Accessibility Permission" on the accent, the info card's
// title on its wash) and listing the displays (the selected row, the "Primary" badge on its wash,
// the refresh symbol)
// read in every stock theme, light and dark, and the page's buttons and switches show focus.
TEST_F(LockDockPageTest, PermissionAndDisplaysReadInEveryThemeAndAppearance)
{
    // Undoes the grant from SetUp before the monitor exists, so the page opens in its asking
    // state. With the setting on it lists the displays too, and both parts can be measured in one
    // picture.
    trust.revoke();
    appSettings.setLockDockEnabled(true);
    makeMonitor();
    auto* p = showPage();
    ASSERT_TRUE(p->permissionSection()->isVisibleTo(p));
    ASSERT_TRUE(named<QPushButton>(p, "Grant Accessibility Permission"));
    ContrastTable table;
    ContrastTable marks("lowest focus-mark contrast per window");
    for (const char* theme : ThemedApplication::kThemes)
        for (const char* scheme : {"light", "dark"}) {
            // Cuts the first nine characters off the theme's identifier to keep the names in
            // tables and files short; substr would throw for an identifier shorter than that.
            const std::string name = "lock dock " + std::string(theme).substr(9) + " " + scheme;
            SCOPED_TRACE(name);
            themes->switchTheme(theme);
            // Dark is a stored value and light is the absence of the key, so light removes the key
            // instead of writing a second value.
            platform::UserDefaults global(".GlobalPreferences");
            if (std::string(scheme) == "dark")
                global.set("AppleInterfaceStyle", std::string("Dark"));
            else
                global.removeObject("AppleInterfaceStyle");
            themes->refreshAppearance();
            SettingsTheme::instance().announce();
            run(50ms);
            screenshot("lockdock-permission-" + std::string(theme).substr(9) + "-" + scheme);
            auto texts = measureTexts(window);
            // Guards against an empty success: if the button's text were not measured at all, no
            // poor contrast could be reported for it.
            ASSERT_TRUE(std::any_of(texts.begin(), texts.end(), [](const MeasuredText& t) {
                return t.text == "Grant Accessibility Permission";
            }));
            // "Refresh Displays" is a symbol alone.
            const auto symbols = measureSymbolButtons(window);
            ASSERT_FALSE(symbols.empty());
            texts.insert(texts.end(), symbols.begin(), symbols.end());
            table.add(name, texts);
            for (const auto& text : poorTexts(texts))
                ADD_FAILURE() << name << ": hard to read: " << text;
            for (const auto& [control, label] : keyboardControls(window, [](QWidget* w) {
                     return qobject_cast<QAbstractButton*>(w) != nullptr;
                 })) {
                const double ratio = focusMarkContrast(control);
                marks.add(name, {{label, control->metaObject()->className(), "", ratio, kFocusMarkContrast}});
                EXPECT_GE(ratio, kFocusMarkContrast) << name << ": the focus mark of " << label;
            }
        }
    // Leaves the global preferences without the dark setting after the last pass of the loop,
    // which ends on dark.
    platform::UserDefaults(".GlobalPreferences").removeObject("AppleInterfaceStyle");
    std::printf("%s%s", table.text().c_str(), marks.text().c_str());
}

TEST_F(LockDockPageTest, OneOrNoDisplay)
{
    // Replaces the two displays from SetUp before the monitor reads them, so it never sees the
    // second one.
    displays->setDisplays({{1, {0, 0, 1920, 1080}, 16, 1, 0, false, "LEFT"}});
    makeMonitor();
    appSettings.setLockDockEnabled(true);
    auto* p = showPage();
    EXPECT_TRUE(p->displayRows().empty());
    EXPECT_TRUE(p->oneDisplayLine()->isVisibleTo(p));
    EXPECT_FALSE(p->moveNowButton()->isEnabled());
    EXPECT_TRUE(p->autoRelocateSwitch()->isEnabled());
    p->autoRelocateSwitch()->click();
    run();
    EXPECT_TRUE(appSettings.lockDockAutoRelocate());
    screenshot("lockdock-one-display");

    // The first page goes before the displays change, so what is checked below comes from a page
    // opened with no display present.
    delete window.data();
    run();
    displays->setDisplays({});
    // Clears the choice stored for the single display; with a stored value left in place the
    // automatic choice would have nothing to do.
    appSettings.setLockDockDisplayUUID("");
    monitor->updateAvailableDisplays();
    run(200ms);
    p = showPage();
    EXPECT_EQ(appSettings.lockDockDisplayUUID(), "");
    // Reads the preference itself as well as the settings object, so the empty choice is confirmed
    // in both places.
    EXPECT_EQ(platform::UserDefaults("com.ovrin.Tarnwick").stringForKey("lockDockDisplayUUID"), "");
    EXPECT_TRUE(p->oneDisplayLine()->isVisibleTo(p));
}

} // namespace
