// Application settings over a real defaults file in a private HOME: reading rules, write-back,
// and the side effects on the components they drive (recorded by doubles).
#include "app/appsettings/AppSettings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/plist/PlistValue.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace tarnwick;
using namespace tarnwick::testing;
using platform::PlistValue;
using Key = AppSettings::Key;

namespace {

// Records every call the settings make into other components, in order.
class RecordingServices final : public LockDockControl,
                                public HotkeyTimings,
                                public PellorayTransportControl,
                                public AppPresenceControl {
public:
    void startMonitoring() override { add("startMonitoring"); }
    void stopMonitoring() override { add("stopMonitoring"); }
    void changeLockedDisplay(const std::string& uuid) override { add("changeLockedDisplay " + uuid); }
    void relocateDockToLockedDisplay() override { add("relocateDockToLockedDisplay"); }
    void scheduleAutoRelocateIfNeeded(const std::string& reason) override { add("scheduleAutoRelocate " + reason); }
    // std::to_string writes a double with six decimals, so 2.5 is recorded as scopeTimeoutSeconds
    // 2.500000, the form the tests compare with.
    void setScopeTimeoutSeconds(double s) override { add("scopeTimeoutSeconds " + std::to_string(s)); }
    void setMultiPressWindowMs(double v) override { add("multiPressWindowMs " + std::to_string(v)); }
    void stopPeriodicRefresh() override { add("stopPeriodicRefresh"); }
    void setTransport(PellorayTransport t) override { add(t == PellorayTransport::wyrlo ? "transport wyrlo" : "transport legacy"); }
    void updateLoginItem(bool on) override { add(on ? "updateLoginItem on" : "updateLoginItem off"); }
    void applyAppMode(const std::string& mode) override { add("applyAppMode " + mode); }
    void refreshMenuBarAppearance() override { add("refreshMenuBarAppearance"); }

    // Returns the calls and empties the list in one locked step, so each check sees only what came
    // after the previous take.
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

private:
    void add(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

class AppSettingsTest : public ::testing::Test {
protected:
    // The order matters: HOME has to point to the temporary directory before defaults is built, so
    // that the settings file is looked for there.
    TempDir home{"tarnwick-settings"};
    ScopedEnv homeEnv{"HOME", home.path().string()};
    platform::UserDefaults defaults{"com.ovrin.Tarnwick"};
    std::shared_ptr<RecordingServices> calls = std::make_shared<RecordingServices>();

    // One recorder serves as all four services. Each call builds a new AppSettings over the same
    // defaults, which is how the tests play a later start of the application.
    std::unique_ptr<AppSettings> make()
    {
        return std::make_unique<AppSettings>(defaults, AppSettingsServices{calls, calls, calls, calls});
    }
    // The value the defaults file holds now, as another process would read it.
    std::optional<PlistValue> stored(Key key)
    {
        platform::UserDefaults fresh{"com.ovrin.Tarnwick"};
        return fresh.objectForKey(std::string(AppSettings::keyName(key)));
    }
};

} // namespace

TEST_F(AppSettingsTest, FreshDefaultsHoldOnlyUseDockutilAndEveryDefault)
{
    auto settings = make();
    // Building the settings writes one key only; the other defaults stay out of the file and are
    // supplied on reading.
    EXPECT_EQ(defaults.dictionaryRepresentation().size(), 1u);
    EXPECT_EQ(stored(Key::useDockutil), PlistValue(true));
    // The cast from an index relies on the keys being numbered from 0 to kKeyCount - 1 without
    // gaps.
    for (std::size_t i = 0; i < AppSettings::kKeyCount; ++i) {
        auto key = static_cast<Key>(i);
        EXPECT_EQ(settings->value(key), AppSettings::defaultValue(key)) << AppSettings::keyName(key);
    }
    EXPECT_TRUE(settings->useDockutil());
    EXPECT_EQ(settings->menuBarLogo(), "logo-no-bg");
    EXPECT_EQ(settings->appMode(), "menuBarOnly");
    EXPECT_DOUBLE_EQ(settings->multiPressWindowMs(), 0.5);
    EXPECT_DOUBLE_EQ(settings->lastContextAutoCloseSeconds(), 30.0);
    EXPECT_TRUE(calls->take().empty());
}

TEST_F(AppSettingsTest, EachKeyIsReadByItsOwnRule)
{
    struct Case {
        Key key;
        PlistValue stored;
        AppSettings::Value expected;
    };
    // Two rows show what happens to wrong contents: an array with one string and one number gives
    // an empty list, not the one string, and an array under a string key gives the default logo.
    const std::vector<Case> cases{
        {Key::scopeTimeoutSeconds, PlistValue("2.0"), 3.0},          // typed: a string is not a number
        {Key::scopeTimeoutSeconds, PlistValue(5), 5.0},              // an integer is a number
        {Key::appMode, PlistValue(7), std::string("7")},             // string reading: a number's text
        {Key::closeOtherApps, PlistValue("YES"), true},              // Boolean reading of text
        {Key::closeOtherApps, PlistValue(2), true},                  // a non-zero number
        {Key::showMainWindowOnLaunch, PlistValue("YES"), true},      // typed: not a Boolean, default true
        {Key::lastContextEnabled, PlistValue("YES"), false},         // typed: not a Boolean, default false
        {Key::lastContextEnabled, PlistValue(true), true},
        {Key::excludedApps, PlistValue(platform::PlistArray{PlistValue("/Applications/Slack.app"), PlistValue(3)}),
         std::vector<std::string>{}},
        {Key::excludedPresetIds, PlistValue(platform::PlistArray{PlistValue("A1")}), std::vector<std::string>{"A1"}},
        {Key::useDockutil, PlistValue(false), false},                // a stored value is never overwritten
        {Key::menuBarLogo, PlistValue(platform::PlistArray{}), std::string("logo-no-bg")},
    };
    for (const auto& c : cases) {
        // Wipes the earlier case first, then stores the value before make(), because the point is
        // what a fresh start reads.
        defaults.removePersistentDomain();
        defaults.set(std::string(AppSettings::keyName(c.key)), c.stored);
        auto settings = make();
        EXPECT_EQ(settings->value(c.key), c.expected) << AppSettings::keyName(c.key);
    }
}

TEST_F(AppSettingsTest, EveryAssignmentWritesItsKeyAndIsAnnouncedBeforeTheChange)
{
    auto settings = make();
    std::vector<std::string> seen;
    // The observer reads the setting while the announcement is running and so sees the value from
    // before the change. The token is kept for as long as announcements are expected.
    auto token = settings->changes().addObserver("closeOtherApps", [&](const platform::Notification& n) {
        seen.push_back(n.name + (settings->closeOtherApps() ? " was on" : " was off"));
    });
    settings->setCloseOtherApps(true);
    EXPECT_EQ(stored(Key::closeOtherApps), PlistValue(true));
    // With the key gone from the file, the next assignment of the same value must bring it back;
    // it is announced too, this time as was on.
    defaults.removeObject("closeOtherApps");
    settings->setCloseOtherApps(true); // unchanged value: written again
    EXPECT_EQ(stored(Key::closeOtherApps), PlistValue(true));
    EXPECT_EQ(seen, (std::vector<std::string>{"closeOtherApps was off", "closeOtherApps was on"}));

    settings->setExcludedApps({"/Applications/Slack.app"});
    settings->setScopeTimeoutSeconds(1.25);
    settings->setStartupPresetID("7C0B0E5E-0000-4000-8000-000000000001");
    platform::UserDefaults fresh{"com.ovrin.Tarnwick"};
    EXPECT_EQ(fresh.stringArrayForKey("excludedApps"), std::vector<std::string>{"/Applications/Slack.app"});
    EXPECT_EQ(stored(Key::scopeTimeoutSeconds), PlistValue(1.25));
    EXPECT_EQ(fresh.stringForKey("startupPresetID"), "7C0B0E5E-0000-4000-8000-000000000001");
    // What was written is what a later start reads.
    auto later = make();
    EXPECT_TRUE(later->closeOtherApps());
    EXPECT_DOUBLE_EQ(later->scopeTimeoutSeconds(), 1.25);
    // A text for a Boolean key is refused with an exception here, unlike a text found in the file,
    // which closeOtherApps reads as a Boolean.
    EXPECT_THROW(settings->assign(Key::closeOtherApps, std::string("yes")), std::invalid_argument);
}

TEST_F(AppSettingsTest, LockDockSettingsDriveTheMonitor)
{
    auto settings = make();
    settings->setLockDockDisplayUUID("DISPLAY-1"); // Lock Dock off: only the key
    EXPECT_TRUE(calls->take().empty());
    EXPECT_EQ(stored(Key::lockDockDisplayUUID), PlistValue("DISPLAY-1"));

    settings->setLockDockEnabled(true);
    // Enabling twice starts monitoring twice: the setter acts on each assignment, not just on a
    // change.
    settings->setLockDockEnabled(true);
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"startMonitoring", "startMonitoring"}));

    // The monitor is told the display on both assignments, but only the second, from DISPLAY-1 to
    // DISPLAY-2, queues a relocation, so one relocation appears after the drain.
    settings->setLockDockDisplayUUID("DISPLAY-1"); // same display: no relocation
    settings->setLockDockDisplayUUID("DISPLAY-2");
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"changeLockedDisplay DISPLAY-1", "changeLockedDisplay DISPLAY-2"}));
    // The settings use the shared queue, not one owned by the fixture, so work left in it could
    // carry over into a later test.
    platform::MainQueue::shared().drain(); // the relocation waits for the main queue
    EXPECT_EQ(calls->take(), std::vector<std::string>{"relocateDockToLockedDisplay"});

    settings->setLockDockEnabled(false);
    EXPECT_EQ(calls->take(), std::vector<std::string>{"stopMonitoring"});
}

TEST_F(AppSettingsTest, PellorayTransportsExcludeEachOther)
{
    auto settings = make();
    // Switching on selects the legacy transport at once. Switching off first stops the periodic
    // refresh and then sets legacy again, not some third state.
    settings->setIntegrateWithPelloray(true);
    EXPECT_EQ(calls->take(), std::vector<std::string>{"transport legacy"});
    settings->setIntegrateWithPelloray(false);
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"stopPeriodicRefresh", "transport legacy"}));

    settings->setIntegrateWithPelloray(true);
    calls->take();
    // Turning on one transport turns the other off, in memory and in the file. Here
    // integrateWithPelloray is on, so it becomes false and its refresh stops before the Wyrlo
    // transport is set.
    settings->setPellorayWyrloEnabled(true);
    EXPECT_FALSE(settings->integrateWithPelloray());
    EXPECT_EQ(stored(Key::integrateWithPelloray), PlistValue(false));
    EXPECT_EQ(stored(Key::pellorayWyrloEnabled), PlistValue(true));
    auto switched = calls->take();
    // Only the first and last call are fixed: the old refresh stops before anything else, and the
    // Wyrlo transport is the one left in force. Calls in between are left open.
    EXPECT_EQ(switched.front(), "stopPeriodicRefresh");
    EXPECT_EQ(switched.back(), "transport wyrlo");

    // The same exclusion the other way round; the last call decides which transport remains.
    settings->setIntegrateWithPelloray(true);
    EXPECT_FALSE(settings->pellorayWyrloEnabled());
    EXPECT_EQ(stored(Key::pellorayWyrloEnabled), PlistValue(false));
    EXPECT_EQ(calls->take().back(), "transport legacy");
}

TEST_F(AppSettingsTest, OtherSideEffectsReachTheirComponents)
{
    auto settings = make();
    settings->setScopeTimeoutSeconds(2.5);
    settings->setMultiPressWindowMs(0.3);
    settings->setLaunchAtLogin(true);
    settings->setAppMode("withDockIcon");
    settings->setSkipApplyIfSamePreset(true); // no side effect
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"scopeTimeoutSeconds 2.500000", "multiPressWindowMs 0.300000",
                                                       "updateLoginItem on", "applyAppMode withDockIcon"}));
    // The two changes are not merged: each queues its own refresh, so the drain yields two.
    settings->setMenuBarLogo("logo-dark");
    settings->setShowScopeModeIndicator(false);
    EXPECT_TRUE(calls->take().empty()); // the status item is refreshed from the main queue
    platform::MainQueue::shared().drain();
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"refreshMenuBarAppearance", "refreshMenuBarAppearance"}));
}
