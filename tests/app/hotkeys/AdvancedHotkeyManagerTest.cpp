// The advanced hotkey manager over the registrar double, fake flags-changed monitors and the
// virtual clock: the leader key and scope mode, multi-press counting, modifier taps, storage and
// the timing values.
#include "app/hotkeys/AdvancedHotkeyManager.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/hotkeys/FakeHotkeyRegistrar.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/app/dock/ConsoleCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace tarnwick::testing {
namespace {

using platform::FlagsChangedEvent;
using platform::Uuid;
using namespace platform::modifier_flags;
using namespace std::chrono_literals;

// Shared setup for the tests below. The manager's surroundings are replaced by doubles that the
// test drives by hand: key presses, modifier events and time. Nothing happens until a test sends
// an event, advances the clock or drains the main queue, so the state between those steps can be
// checked exactly.
class AdvancedHotkeys : public ::testing::Test {
protected:
    AdvancedHotkeys()
    {
        // The home folder members are already set up at this point, because members are
        // initialised before the constructor body. The drain runs work left over from earlier
        // tests before the observers below exist, so it cannot show up in their lists.
        platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
        platform::MainQueue::shared().drain();
        platform::Clock::setShared(clock);
        scopeObserver = platform::NotificationCenter::defaultCenter().addObserver(
            AdvancedHotkeyManager::kScopeModeChangedNotification, [this](const platform::Notification& n) {
                scopeChanges.push_back(*n.userInfo.get<bool>("inScope"));
                // The flag can change only from true to false, so a single delivery off the main
                // thread is remembered until the test checks it.
                scopeChangesOnMainThread = scopeChangesOnMainThread && platform::MainQueue::isMainThread();
            });
        switchObserver = platform::NotificationCenter::defaultCenter().addObserver(
            AdvancedHotkeyManager::kSwitchRequestNotification,
            [this](const platform::Notification& n) { switchRequests.push_back(*n.userInfo.get<Uuid>("presetID")); });
    }
    // This body runs before the members are destroyed, so work still queued finds the doubles and
    // the console capture alive. The shared clock and the defaults domain are reset afterwards, so
    // the next user does not get this test's ones.
    ~AdvancedHotkeys() override
    {
        platform::MainQueue::shared().drain();
        platform::Clock::setShared(nullptr);
        platform::UserDefaults::setStandardDomain(std::nullopt);
    }

    // Every manager made here shares the fixture's registrar and monitor sources, so a second one
    // can stand for a later launch. Stored settings that it should load must be written before
    // this call.
    std::unique_ptr<AdvancedHotkeyManager> makeManager()
    {
        return std::make_unique<AdvancedHotkeyManager>(registrar,
                                                       AdvancedHotkeyManager::FlagsChangedSources{global, local});
    }
    // Moves virtual time on and runs what came due.
    void advance(double seconds)
    {
        clock->advance(std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)));
        platform::MainQueue::shared().drain();
    }
    void drain() { platform::MainQueue::shared().drain(); }
    // The text is stored as raw bytes rather than as a string value, matching storedText, which
    // reads it back as data.
    void storeText(const std::string& key, const std::string& text)
    {
        platform::UserDefaults::standard().set(key, platform::PlistData(text.begin(), text.end()));
    }
    std::string storedText(const std::string& key)
    {
        auto data = platform::UserDefaults::standard().dataForKey(key);
        // The marker separates a missing key from one that holds empty data.
        return data ? std::string(data->begin(), data->end()) : "<absent>";
    }
    std::vector<std::string> linesStartingWith(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (const auto& line : console.lines())
            if (line.starts_with(prefix))
                out.push_back(line);
        return out;
    }
    // One press and release of a modifier key. The press carries the key's own flag and the
    // release lacks it, so key 56 sends Shift and then nothing. Flags in otherFlags stay on in
    // both events, as if held. Keys other than 56, 60, 55 and 54 are treated as Option.
    void tap(platform::FakeFlagsChangedSource& source, std::uint32_t key, std::uint64_t otherFlags = 0)
    {
        const std::uint64_t flag = (key == 56 || key == 60) ? kShift : (key == 55 || key == 54) ? kCommand : kOption;
        source.send({key, flag | otherFlags});
        source.send({key, otherFlags});
    }

    TempDir home{"tarnwick-advanced"};
    // Must follow the folder member, whose path it reads. Members are initialised in the order
    // they are declared.
    ScopedEnv homeEnv{"HOME", home.path().string()};
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    std::shared_ptr<platform::FakeHotkeyRegistrar> registrar = std::make_shared<platform::FakeHotkeyRegistrar>();
    std::shared_ptr<platform::FakeFlagsChangedSource> global = std::make_shared<platform::FakeFlagsChangedSource>();
    std::shared_ptr<platform::FakeFlagsChangedSource> local = std::make_shared<platform::FakeFlagsChangedSource>();
    ConsoleCapture console;
    std::vector<bool> scopeChanges;
    bool scopeChangesOnMainThread = true;
    std::vector<Uuid> switchRequests;
    // Declared after the lists that the two handlers append to, so the tokens are destroyed first.
    platform::ObserverToken scopeObserver, switchObserver;
    const KeyCombination leader{49, kCommand};
};

// Follows one full scope: the leader press queues the entry, the entry registers the action keys,
// and an action key runs its callback and queues the exit, which releases them again.
TEST_F(AdvancedHotkeys, LeaderThenActionKeySwitchesOnceAndLeavesScope)
{
    // Written before the manager exists, because the stored leader key is read and registered
    // during construction.
    storeText(AdvancedHotkeyManager::kLeaderKeyUserDefaultsKey, R"({"carbonKeyCode":49,"modifierRawValue":1048576})");
    auto manager = makeManager();
    EXPECT_TRUE(console.contains("🔑 Leader key set to: ⌘␣"));
    EXPECT_TRUE(registrar->isRegistered(49, kCommand));

    const Uuid work = Uuid::generate(), mail = Uuid::generate();
    int workRuns = 0;
    manager->setConfiguration({work, HotkeyTriggerType::sequence, KeyCombination{18, 0}, std::nullopt, std::nullopt},
                              [&] { ++workRuns; });
    manager->setConfiguration({mail, HotkeyTriggerType::sequence, KeyCombination{19, kOption}, std::nullopt, std::nullopt},
                              [] {});
    EXPECT_FALSE(registrar->isRegistered(18, 0)) << "action keys exist only in scope";

    std::vector<std::pair<std::string, bool>> announced;
    // Records the scope flag as it stands at the moment of each notification. Both entries below
    // hold false although the entry is turning it on, which shows that observers are told before
    // the value changes.
    auto token = manager->changes().addObserver(std::nullopt, [&](const platform::Notification& n) {
        announced.emplace_back(n.name, manager->isInScopeMode());
    });
    console.clear();
    ASSERT_TRUE(registrar->press(49, kCommand));
    // Checked before the drain on purpose: the press alone must change nothing. The same checks
    // after the drain show the opposite.
    EXPECT_TRUE(manager->currentState().isIdle()) << "the entry is queued, not run inside the key handler";
    EXPECT_FALSE(registrar->isRegistered(18, 0));
    drain();
    EXPECT_FALSE(manager->currentState().isIdle());
    // The virtual clock has not moved since the press, so the entry time can be compared exactly.
    EXPECT_EQ(manager->currentState().enteredAt, clock->wallNow());
    EXPECT_TRUE(manager->isInScopeMode());
    EXPECT_TRUE(registrar->isRegistered(18, 0));
    EXPECT_TRUE(registrar->isRegistered(19, kOption));
    EXPECT_EQ(console.lines(), std::vector<std::string>{"🎯 Entered Tarnwick Scope Mode (timeout: 3.0s)"});
    EXPECT_EQ(announced, (std::vector<std::pair<std::string, bool>>{{"currentState", false}, {"isInScopeMode", false}}))
        << "observers hear of each change before it";

    // The callback runs during the press itself, so its count is checked before the drain. Leaving
    // scope waits for the drain.
    ASSERT_TRUE(registrar->press(18, 0));
    EXPECT_EQ(workRuns, 1);
    EXPECT_TRUE(switchRequests.empty()) << "a stored callback runs instead of the switch request";
    drain();
    EXPECT_TRUE(manager->currentState().isIdle());
    EXPECT_FALSE(manager->isInScopeMode());
    EXPECT_FALSE(manager->hasScopeTimeoutTimer());
    EXPECT_FALSE(registrar->isRegistered(18, 0));
    EXPECT_FALSE(registrar->press(18, 0)) << "after the exit the key is free again";
    EXPECT_EQ(workRuns, 1);
    EXPECT_EQ(scopeChanges, (std::vector<bool>{true, false}));
    EXPECT_TRUE(scopeChangesOnMainThread);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"🎯 Entered Tarnwick Scope Mode (timeout: 3.0s)",
                                                        "✅ Scope action triggered for preset: " + work.string(),
                                                        "❌ Exited Tarnwick Scope Mode"}));
    // Five seconds is past the three-second timeout of the scope that has already ended. A timer
    // still alive would add another change to the list.
    advance(5);
    EXPECT_EQ(scopeChanges, (std::vector<bool>{true, false})) << "the cancelled timeout does nothing";
}

// The scope starts at 0 with a 2.5 second timeout, the leader is pressed again at 2, and the scope
// must end at 2.5. Had the second press restarted the timer, the end would come at 4.5.
TEST_F(AdvancedHotkeys, ScopeModeTimesOutAndALeaderPressInScopeDoesNotExtendIt)
{
    auto manager = makeManager();
    manager->setLeaderKey(leader);
    manager->setScopeTimeoutSeconds(2.5);
    console.clear();

    registrar->press(49, kCommand);
    drain();
    EXPECT_EQ(console.lines(), std::vector<std::string>{"🎯 Entered Tarnwick Scope Mode (timeout: 2.5s)"});
    // Changed while a scope is running. It must not move the end of that scope and shows up only
    // in the next entry's message.
    manager->setScopeTimeoutSeconds(10);
    advance(2);
    registrar->press(49, kCommand);
    drain();
    EXPECT_EQ(scopeChanges, std::vector<bool>{true}) << "a leader press in scope neither restarts nor ends it";
    advance(0.5);
    EXPECT_TRUE(manager->currentState().isIdle()) << "the running scope keeps the timeout it started with";
    EXPECT_EQ(scopeChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(console.lines().back(), "❌ Exited Tarnwick Scope Mode");

    // The next entry takes the new timeout; with no sequence configuration nothing else is grabbed.
    registrar->press(49, kCommand);
    drain();
    EXPECT_EQ(console.lines().back(), "🎯 Entered Tarnwick Scope Mode (timeout: 10.0s)");
    // The one registration left is the leader key itself.
    EXPECT_EQ(registrar->registered().size(), 1u);
    // Cancelling takes the same way out as the timeout: it adds one more "false" to the recorded
    // changes.
    manager->cancelScopeMode();
    drain();
    EXPECT_EQ(scopeChanges, (std::vector<bool>{true, false, true, false}));
    EXPECT_TRUE(scopeChangesOnMainThread);
}

// The configuration comes from storage, so no callback was handed over by the test. The key press
// then posts a switch request that carries the preset's identifier.
TEST_F(AdvancedHotkeys, AnActionKeyWithoutACallbackAsksForTheSwitch)
{
    const Uuid work = Uuid::generate();
    HotkeyConfigurationMap stored{
        {work, {work, HotkeyTriggerType::sequence, KeyCombination{18, 0}, std::nullopt, std::nullopt}}};
    storeText(AdvancedHotkeyManager::kUserDefaultsKey, encodeHotkeyConfigurations(stored).dump());
    storeText(AdvancedHotkeyManager::kLeaderKeyUserDefaultsKey, R"({"carbonKeyCode":49,"modifierRawValue":1048576})");
    auto manager = makeManager();
    registrar->press(49, kCommand);
    drain();
    registrar->press(18, 0);
    // Read before the drain, so a request that was merely queued would fail here.
    EXPECT_EQ(switchRequests, std::vector<Uuid>{work}) << "posted at once, on the key's thread";
    drain();

    // A preset removed meanwhile has nothing left in scope.
    manager->removeConfiguration(work);
    registrar->press(49, kCommand);
    drain();
    EXPECT_FALSE(registrar->isRegistered(18, 0));
}

// A leader key that the key table does not know is dropped wherever it comes from, storage or a
// setter. Neither the registration nor the stored value survives.
TEST_F(AdvancedHotkeys, LeaderKeysTheTableLacksAreNotRegisteredAndNotKept)
{
    storeText(AdvancedHotkeyManager::kLeaderKeyUserDefaultsKey, R"({"carbonKeyCode":52,"modifierRawValue":0})");
    auto manager = makeManager();
    EXPECT_TRUE(registrar->registered().empty());
    EXPECT_EQ(storedText(AdvancedHotkeyManager::kLeaderKeyUserDefaultsKey), "<absent>");

    manager->setLeaderKey(leader);
    EXPECT_EQ(storedText(AdvancedHotkeyManager::kLeaderKeyUserDefaultsKey),
              R"({"carbonKeyCode":49,"modifierRawValue":1048576})");
    EXPECT_EQ(manager->leaderKey(), leader);
    // Replacing a valid leader with an unknown one must not leave the old one active. The result
    // is the same as having no leader.
    manager->setLeaderKey(KeyCombination{130, kCommand});
    EXPECT_TRUE(registrar->registered().empty()) << "the old leader is released";
    EXPECT_EQ(manager->leaderKey(), std::nullopt);

    manager->setLeaderKey(leader);
    manager->setLeaderKey(std::nullopt);
    EXPECT_TRUE(registrar->registered().empty());
    EXPECT_EQ(storedText(AdvancedHotkeyManager::kLeaderKeyUserDefaultsKey), "<absent>");

    // The text is valid JSON, but the key code has the wrong type. Loading reports one error line
    // and returns nothing instead of throwing.
    storeText(AdvancedHotkeyManager::kLeaderKeyUserDefaultsKey, "{\"carbonKeyCode\":\"x\"}");
    console.clear();
    EXPECT_EQ(manager->loadLeaderKey(), std::nullopt);
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_TRUE(console.lines()[0].starts_with("Error loading leader key: "));
}

// One row of the counting table. Press times are seconds from the start, not gaps, and counts has
// one entry per press.
struct MultiPressCase {
    const char* name;
    std::int64_t required;
    std::vector<double> pressTimes;
    std::vector<int> counts; // the count each press prints
    int fired;
    // The value is in seconds, whatever the setter's name suggests: the default window is 0.5, and
    // presses 0.3 apart fall inside it.
    double windowAfterFirstPress = 0; // 0: unchanged
};

// A parameterised test needs both bases: the fixture for its setup and doubles, and the parameter
// interface for GetParam.
class MultiPressTable : public AdvancedHotkeys, public ::testing::WithParamInterface<MultiPressCase> {};

TEST_P(MultiPressTable, CountsPressesInsideTheWindow)
{
    const auto& c = GetParam();
    auto manager = makeManager();
    const Uuid id = Uuid::generate();
    int fired = 0;
    manager->setConfiguration({id, HotkeyTriggerType::multiPress, std::nullopt, c.required, KeyCombination{0, kCommand}},
                              [&] { ++fired; });
    console.clear();
    // Holds the time of the previous press so that the clock moves by the gap alone. Times 0, 0.6
    // and 1.2 become steps of 0, 0.6 and 0.6.
    double at = 0;
    for (std::size_t i = 0; i < c.pressTimes.size(); ++i) {
        advance(c.pressTimes[i] - at);
        at = c.pressTimes[i];
        ASSERT_TRUE(registrar->press(0, kCommand));
        // The window is changed while the first press's count is still open, to see which window
        // the second press is judged by.
        if (i == 0 && c.windowAfterFirstPress > 0)
            manager->setMultiPressWindowMs(c.windowAfterFirstPress);
    }
    std::vector<std::string> expected;
    for (int count : c.counts)
        expected.push_back("🔢 Multi-press count: " + std::to_string(count) + "/" + std::to_string(c.required)
                           + " for preset: " + id.string());
    // The whole list is compared, so a missing, extra or misnumbered count line fails the row.
    EXPECT_EQ(linesStartingWith("🔢"), expected);
    EXPECT_EQ(fired, c.fired);
    EXPECT_EQ(linesStartingWith("🔥").size(), static_cast<std::size_t>(c.fired));
    if (c.fired > 0)
        EXPECT_TRUE(console.contains("🔥 Multi-press (" + std::to_string(c.required) + "×) triggered for preset: "
                                     + id.string()));
}

// With the default window of 0.5, a gap of 0.3 continues the count and one of exactly 0.5 already
// starts again at 1. Reaching the required number fires and clears the count, so four quick
// presses with two required give 1, 2, 1, 2 and fire twice. In the shorter window row the gap of
// 0.3 would fit the old window but not the new 0.2, so the count goes back to 1.
INSTANTIATE_TEST_SUITE_P(
    Presses, MultiPressTable,
    ::testing::Values(MultiPressCase{"ApartByLessThanTheWindow", 2, {0, 0.3}, {1, 2}, 1},
                      MultiPressCase{"ApartByMoreThanTheWindow", 2, {0, 0.6, 1.2}, {1, 1, 1}, 0},
                      MultiPressCase{"ApartByExactlyTheWindow", 2, {0, 0.5}, {1, 1}, 0},
                      MultiPressCase{"AFourthPressStartsAgain", 3, {0, 0.1, 0.2, 0.3}, {1, 2, 3, 1}, 1},
                      MultiPressCase{"ThePressAfterAFiringCountsOne", 2, {0, 0.1, 0.2, 0.3}, {1, 2, 1, 2}, 2},
                      MultiPressCase{"OnePressNeededFiresEveryTime", 1, {0, 0.1}, {1, 1}, 2},
                      MultiPressCase{"AShorterWindowAppliesFromTheNextPress", 2, {0, 0.3}, {1, 1}, 0, 0.2},
                      MultiPressCase{"ALongerWindowAppliesFromTheNextPress", 2, {0, 0.45}, {1, 2}, 1, 0.9}),
    [](const auto& info) { return std::string(info.param.name); });

// Removing a preset after one of its two presses must clear everything tied to it: the counter,
// its reset timer and the registered key.
TEST_F(AdvancedHotkeys, RemovingAPresetMidCountLeavesNoTimerOrCounter)
{
    auto manager = makeManager();
    const Uuid id = Uuid::generate();
    int fired = 0;
    manager->setConfiguration({id, HotkeyTriggerType::multiPress, std::nullopt, 2, KeyCombination{0, kCommand}},
                              [&] { ++fired; });
    registrar->press(0, kCommand);
    // The at call throws if no counter exists, so the test stops here when the first press was not
    // counted.
    EXPECT_EQ(manager->multiPressCounters().at(id).count, 1);
    manager->removeConfiguration(id);
    EXPECT_TRUE(manager->multiPressResetTimers().empty());
    EXPECT_TRUE(manager->multiPressCounters().empty());
    EXPECT_FALSE(registrar->press(0, kCommand));
    // Moves past the window, so a reset timer that had survived would run now and could put a
    // counter back.
    advance(1);
    EXPECT_TRUE(manager->multiPressCounters().empty());
    EXPECT_EQ(fired, 0);

    // A timer that comes due after the manager is gone does nothing.
    manager->setConfiguration({id, HotkeyTriggerType::multiPress, std::nullopt, 2, KeyCombination{0, kCommand}}, [] {});
    // Leaves a reset timer pending and then destroys the manager. The clock step that follows
    // would run that timer, and the test passes if nothing touches the dead object.
    registrar->press(0, kCommand);
    manager.reset();
    advance(1);
}

// Bare modifier keys are followed through the two monitors, not the registrar. A tap belongs to a
// physical key, so left and right Shift count separately, and the release decides which key was
// tapped.
TEST_F(AdvancedHotkeys, ModifierTapsCountPerKey)
{
    auto manager = makeManager();
    const Uuid leftShift = Uuid::generate(), leftCommand = Uuid::generate(), alsoLeftShift = Uuid::generate(),
               rightShift = Uuid::generate();
    std::map<Uuid, int> fired;
    auto countFor = [&](Uuid id) { return [&fired, id] { ++fired[id]; }; };
    console.clear();
    // Key 56 is Shift, yet the configuration carries the Command flag. The Shift taps below still
    // count, so the key code decides and the stored flag does not.
    manager->setConfiguration({leftShift, HotkeyTriggerType::multiPress, std::nullopt, 2, KeyCombination{56, kCommand}},
                              countFor(leftShift));
    EXPECT_EQ(console.lines(), std::vector<std::string>{"🔧 Set up modifier-only monitoring for 1 configs"});
    EXPECT_EQ(global->monitorCount(), 1u);
    EXPECT_EQ(local->monitorCount(), 1u);
    EXPECT_TRUE(registrar->registered().empty()) << "a modifier key alone is not a hot key";
    // A second preset rebuilds the monitoring. If monitors were added per preset instead, each tap
    // would be counted more than once.
    manager->setConfiguration({leftCommand, HotkeyTriggerType::multiPress, std::nullopt, 2, KeyCombination{55, 0}},
                              countFor(leftCommand));
    EXPECT_EQ(global->monitorCount(), 1u) << "rebuilt, not added";
    manager->setConfiguration({rightShift, HotkeyTriggerType::multiPress, std::nullopt, 2, KeyCombination{60, 0}},
                              countFor(rightShift));

    // The map lists just the presets that fired. One that stayed silent has no entry, so an empty
    // map means nothing fired at all.
    struct Row {
        const char* name;
        std::vector<FlagsChangedEvent> events;
        std::map<Uuid, int> fired;
    };
    // Each event is a key code and the flags in force after the change. A release can still carry
    // the flag while the twin key is held: in the left and right Command row, key 55 goes up with
    // Command set because 54 is down, and the last release belongs to 54. A third value of true
    // marks a modifier that was used together with another key, so its release is no tap. In the
    // Caps Lock row the extra flag remains on at each release, and no tap is counted.
    const std::vector<Row> rows{
        {"two Shift taps", {{56, kShift}, {56, 0}, {56, kShift}, {56, 0}}, {{leftShift, 1}}},
        {"left then right Shift", {{56, kShift}, {56, 0}, {60, kShift}, {60, 0}}, {}},
        {"two Command taps", {{55, kCommand}, {55, 0}, {55, kCommand}, {55, 0}}, {{leftCommand, 1}}},
        {"left then right Command", {{55, kCommand}, {54, kCommand}, {55, kCommand}, {54, 0}}, {}},
        {"taps while Caps Lock is on",
         {{57, kCapsLock}, {57, kCapsLock}, {56, kShift | kCapsLock}, {56, kCapsLock}, {56, kShift | kCapsLock},
          {56, kCapsLock}},
         {}},
        // Shift down, Command down, Shift up, Command up: the tap is Command's, let go last.
        {"a chord counts the key let go last", {{56, kShift}, {55, kShift | kCommand}, {56, kCommand}, {55, 0},
                                                {55, kCommand}, {55, 0}}, {{leftCommand, 1}}},
        // Right Shift as xdotool types it: left down, right down, left up, right up.
        {"left Shift, then right Shift around left", {{56, kShift}, {56, 0}, {56, kShift}, {60, kShift},
                                                      {56, kShift}, {60, 0}}, {}},
        {"right Shift around left, twice", {{56, kShift}, {60, kShift}, {56, kShift}, {60, 0},
                                            {56, kShift}, {60, kShift}, {56, kShift}, {60, 0}}, {{rightShift, 1}}},
        // Shift held for each capital letter of "OK" is no tap.
        {"typing OK", {{56, kShift}, {56, 0, true}, {56, kShift}, {56, 0, true}}, {}},
        {"a key under a chord, twice", {{56, kShift}, {55, kShift | kCommand, true}, {55, kShift}, {56, 0},
                                        {56, kShift}, {55, kShift | kCommand, true}, {55, kShift}, {56, 0}}, {}},
        {"taps after a typed capital count", {{56, kShift}, {56, 0, true}, {56, kShift}, {56, 0}, {56, kShift},
                                              {56, 0}}, {{leftShift, 1}}},
        {"the local monitor counts too", {}, {{leftShift, 1}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fired.clear();
        // The accessor hands out the live map, so clearing it drops a half-finished count. Without
        // this, one tap left from a row could complete the next row's pair.
        manager->multiPressCounters().clear();
        // A row without events stands for the local source: the same two taps, sent through the
        // other monitor.
        if (row.events.empty()) {
            tap(*local, 56);
            tap(*local, 56);
        }
        for (const auto& event : row.events)
            global->send(event);
        EXPECT_EQ(fired, row.fired);
        // Longer than the window, so the row's pending reset timers run out before the next row
        // begins.
        advance(1);
    }

    // Two presets on one key both count.
    manager->setConfiguration({alsoLeftShift, HotkeyTriggerType::multiPress, std::nullopt, 3, KeyCombination{56, 0}},
                              countFor(alsoLeftShift));
    fired.clear();
    for (int i = 0; i < 3; ++i)
        tap(*global, 56);
    EXPECT_EQ(fired, (std::map<Uuid, int>{{leftShift, 1}, {alsoLeftShift, 1}}));
    advance(1);

    // A preset moved to single or sequence no longer hears its key.
    manager->setConfiguration({leftShift, HotkeyTriggerType::single, std::nullopt, std::nullopt, std::nullopt}, [] {});
    manager->removeConfiguration(alsoLeftShift);
    manager->removeConfiguration(rightShift);
    fired.clear();
    tap(*global, 56);
    tap(*global, 56);
    EXPECT_TRUE(fired.empty());

    // Removing the last modifier-only preset removes both monitors, silently.
    console.clear();
    // The last modifier preset becomes a sequence, which uses an ordinary action key, so no reason
    // to watch modifier events remains.
    manager->setConfiguration({leftCommand, HotkeyTriggerType::sequence, KeyCombination{1, 0}, std::nullopt, std::nullopt},
                              [] {});
    EXPECT_EQ(global->monitorCount(), 0u);
    EXPECT_EQ(local->monitorCount(), 0u);
    EXPECT_FALSE(manager->isMonitoringModifierKeys());
    EXPECT_TRUE(linesStartingWith("🔧").empty());
}

// The three stored entries cover a modifier key, an ordinary key and one that lacks its press
// count. No callback has been given for them, so they must work with the default action, the
// switch request.
TEST_F(AdvancedHotkeys, StoredTriggersWorkFromCreationWithTheSwitchRequest)
{
    const Uuid shift = Uuid::generate(), keyed = Uuid::generate(), incomplete = Uuid::generate();
    HotkeyConfigurationMap stored{
        {shift, {shift, HotkeyTriggerType::multiPress, std::nullopt, 2, KeyCombination{60, 0}}},
        {keyed, {keyed, HotkeyTriggerType::multiPress, std::nullopt, 2, KeyCombination{0, kOption}}},
        {incomplete, {incomplete, HotkeyTriggerType::multiPress, std::nullopt, std::nullopt, KeyCombination{1, 0}}},
    };
    storeText(AdvancedHotkeyManager::kUserDefaultsKey, encodeHotkeyConfigurations(stored).dump());
    auto manager = makeManager();
    EXPECT_TRUE(console.contains("📥 Loaded 3 advanced hotkey configurations"));
    // The comparison is exact: the Shift entry goes to the monitors instead, and the incomplete
    // entry takes no key.
    EXPECT_EQ(registrar->registered(), (std::vector<platform::FakeHotkeyRegistrar::Combination>{{0, kOption}}))
        << "a configuration without its count registers nothing";
    // The incomplete entry also gets a default callback, although it has no key to trigger it.
    EXPECT_EQ(manager->storedActionCallbacks().size(), 3u);

    // Two taps and then two presses complete both counts without moving the clock, and the
    // requests arrive in that order.
    tap(*global, 60);
    tap(*global, 60);
    registrar->press(0, kOption);
    registrar->press(0, kOption);
    EXPECT_EQ(switchRequests, (std::vector<Uuid>{shift, keyed}));

    // A callback registered later replaces the default one; the key keeps working.
    int runs = 0;
    // Swaps only the action. The configuration is not set again, so the key's registration has to
    // stay as it is.
    manager->registerActionCallback(keyed, [&] { ++runs; });
    advance(1);
    registrar->press(0, kOption);
    EXPECT_TRUE(registrar->press(0, kOption));
    EXPECT_EQ(runs, 1);

    // Setting a configuration without its count drops the earlier key.
    manager->setConfiguration({keyed, HotkeyTriggerType::multiPress, std::nullopt, std::nullopt, KeyCombination{0, kOption}},
                              [] {});
    EXPECT_TRUE(registrar->registered().empty());
    EXPECT_TRUE(manager->hasConfiguration(keyed));
}

// One entry of an unknown kind must neither block the others nor be lost. It is left out of the
// loaded configurations, kept in its stored form, and written back with each save until its own
// preset is set again.
TEST_F(AdvancedHotkeys, AnUnknownTriggerTypeCostsOnlyItsOwnEntry)
{
    const Uuid good = Uuid::generate(), unknown = Uuid::generate(), added = Uuid::generate();
    const std::string unknownValue =
        R"({"presetID":")" + unknown.string() + R"(","triggerType":"holdDown","holdSeconds":1.5})";
    // The stored map is a flat array that alternates identifier and value, so two entries take
    // four elements.
    storeText(AdvancedHotkeyManager::kUserDefaultsKey,
              "[\"" + good.string() + R"(",{"presetID":")" + good.string()
                  + R"(","triggerType":"multiPress","multiPressCount":2,"multiPressKey":{"carbonKeyCode":0,"modifierRawValue":0}},")"
                  + unknown.string() + "\"," + unknownValue + "]");
    auto manager = makeManager();
    ASSERT_EQ(linesStartingWith("Error loading advanced hotkey configurations: ").size(), 1u);
    EXPECT_TRUE(console.contains("📥 Loaded 1 advanced hotkey configurations"));
    EXPECT_TRUE(registrar->isRegistered(0, 0)) << "the known entry works";

    manager->setConfiguration({added, HotkeyTriggerType::sequence, KeyCombination{18, 0}, std::nullopt, std::nullopt}, [] {});
    auto written = nlohmann::json::parse(storedText(AdvancedHotkeyManager::kUserDefaultsKey));
    // Three entries at two elements each: the known one, the new one and the kept unknown one.
    ASSERT_EQ(written.size(), 6u);
    auto position = std::find(written.begin(), written.end(), nlohmann::json(unknown.string()));
    ASSERT_NE(position, written.end()) << written.dump();
    // In the flat array an entry's value directly follows its identifier, hence the step by one
    // from the position found.
    EXPECT_EQ(*(position + 1), nlohmann::json::parse(unknownValue)) << "written back unchanged";

    // A later launch still reads both known entries and keeps the unknown one.
    manager.reset();
    manager = makeManager();
    EXPECT_EQ(manager->configurations().size(), 2u);

    // Setting that preset's trigger replaces the kept entry.
    manager->setConfiguration({unknown, HotkeyTriggerType::single, std::nullopt, std::nullopt, std::nullopt}, [] {});
    // The length stays at six, so the new value took the place of the kept entry instead of being
    // added beside it.
    written = nlohmann::json::parse(storedText(AdvancedHotkeyManager::kUserDefaultsKey));
    EXPECT_EQ(written.size(), 6u);
    EXPECT_EQ(decodeHotkeyConfigurations(written).at(unknown).triggerType, HotkeyTriggerType::single);
}

TEST_F(AdvancedHotkeys, AStoredValueThatIsNoArrayIsCopiedAsideBeforeTheFirstSave)
{
    // The two texts cover both ways to be unreadable: valid JSON of the wrong shape, and no JSON
    // at all.
    for (const std::string text : {"{\"a\":1}", "not json"}) {
        SCOPED_TRACE(text);
        // The defaults are shared by both rounds, so the copy made in the first would otherwise
        // still be there when the second checks that loading writes nothing.
        platform::UserDefaults::standard().removeObject(AdvancedHotkeyManager::kUnreadableCopyKey);
        storeText(AdvancedHotkeyManager::kUserDefaultsKey, text);
        console.clear();
        auto manager = makeManager();
        EXPECT_TRUE(manager->configurations().empty());
        ASSERT_EQ(console.lines().size(), 1u);
        EXPECT_TRUE(console.lines()[0].starts_with("Error loading advanced hotkey configurations: "));
        EXPECT_EQ(storedText(AdvancedHotkeyManager::kUnreadableCopyKey), "<absent>") << "nothing is written on load";

        // The identifier belongs to no configuration, yet removing it still saves. That first save
        // copies the unreadable text aside and then replaces the original with an empty list.
        manager->removeConfiguration(Uuid::generate());
        EXPECT_EQ(storedText(AdvancedHotkeyManager::kUnreadableCopyKey), text);
        EXPECT_EQ(storedText(AdvancedHotkeyManager::kUserDefaultsKey), "[]");
    }
}

TEST_F(AdvancedHotkeys, TimingValuesAreReadWhenNumbersAndWrittenBackOnAssignment)
{
    // The same handle is used throughout, both to prepare stored values and to look at what a
    // manager wrote. Each block ends its manager before the next stored value is set, so every
    // value is picked up by a new construction.
    auto defaults = platform::UserDefaults::standard();
    {
        auto manager = makeManager();
        EXPECT_EQ(manager->scopeTimeoutSeconds(), 3.0);
        EXPECT_EQ(manager->multiPressWindowMs(), 0.5);
        EXPECT_FALSE(defaults.objectForKey("scopeTimeoutSeconds")) << "the defaults are not written back";
    }
    // A string is not taken as a number even when it reads like one, so the timeout stays at its
    // default of 3.0 while the window, a real number, is used.
    defaults.set("scopeTimeoutSeconds", "5");
    defaults.set("multiPressWindowMs", 0.3);
    {
        auto manager = makeManager();
        EXPECT_EQ(manager->scopeTimeoutSeconds(), 3.0);
        EXPECT_EQ(manager->multiPressWindowMs(), 0.3);
        EXPECT_EQ(*defaults.objectForKey("scopeTimeoutSeconds")->string(), "5") << "a string is left alone";
    }
    // A whole number is accepted as well and is read as 4.0.
    defaults.set("scopeTimeoutSeconds", 4);
    {
        auto manager = makeManager();
        EXPECT_EQ(manager->scopeTimeoutSeconds(), 4.0);
        // One call assigns both values, and each is written to its own key straight away.
        manager->setTimingSettings(6.5, 0.25);
        EXPECT_EQ(defaults.objectForKey("scopeTimeoutSeconds")->real(), 6.5);
        EXPECT_EQ(defaults.objectForKey("multiPressWindowMs")->real(), 0.25);
    }
}

TEST_F(AdvancedHotkeys, DebugDump)
{
    // Fixed identifiers make the dump comparable as exact text. They also sort in this order,
    // which is the order of the two configuration lines expected below.
    const Uuid a = *Uuid::parse("0C1F3E52-4A4B-4F3A-9E0D-5B2E7C1A9F01");
    const Uuid b = *Uuid::parse("7D2A6B10-93C4-4E8B-A1F2-C3D4E5F60718");
    auto manager = makeManager();
    manager->setLeaderKey(leader);
    manager->setConfiguration({a, HotkeyTriggerType::sequence, KeyCombination{18, 0}, std::nullopt, std::nullopt}, [] {});
    manager->setConfiguration({b, HotkeyTriggerType::multiPress, std::nullopt, 2, KeyCombination{56, 0}}, [] {});
    // Drops the lines printed while the leader and the two presets were set up, so the comparison
    // sees the dump alone.
    console.clear();
    manager->printDebugInfo();
    // The two triggers print differently: the sequence shows the key reached after the leader,
    // code 18 as "1", while the multi-press shows its count and then the symbol for key 56.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   "=== AdvancedHotkeyManager Debug ===",
                                   "Current State: Idle",
                                   "Is In Scope: false",
                                   "Scope Timeout: 3.0s",
                                   "Multi-Press Window: 0.5s",
                                   "Leader Key: ⌘␣",
                                   "Configurations: 2",
                                   "  - 0C1F3E52-4A4B-4F3A-9E0D-5B2E7C1A9F01: Key Sequence - → 1",
                                   "  - 7D2A6B10-93C4-4E8B-A1F2-C3D4E5F60718: Multi-Press - 2× ⇧",
                                   "===================================",
                               }));
}

} // namespace
} // namespace tarnwick::testing
