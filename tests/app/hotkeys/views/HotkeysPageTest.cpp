// The Hotkeys page over a real store file, the registrar double and virtual time: what it lists
// and shows (offscreen), what each recording and edit stores, and the advanced recorder.
#include "app/hotkeys/AdvancedHotkeyManager.h"
#include "app/hotkeys/views/AdvancedKeyRecorder.h"
#include "app/hotkeys/views/HotkeyViews.h"
#include "app/hotkeys/views/HotkeysDetailView.h"
#include "app/hotkeys/views/HotkeysPageModel.h"
#include "app/hotkeys/views/LocalKeyMonitor.h"
#include "app/hotkeys/views/RecordingModals.h"
#include "app/ui/SettingsBlocks.h"
#include "platform/dispatch/VirtualClock.h"
#include "tests/app/hotkeys/ShortcutTestSupport.h"
#include "tests/support/AccessibleTree.h"
#include "tests/support/HostileNames.h"
#include "tests/support/TextContrast.h"
#include "tests/support/ThemedApplication.h"
#include "tests/support/servers/PrivateServers.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>

namespace tarnwick::testing {
namespace {

using namespace hotkeys_page;
using namespace platform::modifier_flags;
using platform::Uuid;

// Creates the process's one QApplication on the first call and returns at once on later ones. It
// is deliberately left undeleted, so widgets and events in later tests can rely on it until the
// process ends.
void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // Qt reads this variable while the application object is being constructed, so it has to be
    // set before line order reaches the constructor. A platform already chosen in the environment
    // is kept.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication takes argc by reference and goes on using argc and argv for its whole life, so
    // the three variables are static. As plain locals they would dangle once this function
    // returned.
    static int argc = 1;
    static char name[] = "tw_tests_app_hotkeys_views";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Runs pending work in bounded rounds instead of waiting for real time. A block on the main queue
// can post Qt events, and those can queue blocks or deferred deletions in turn, so one pass is not
// enough. A chain longer than five rounds would still be pending on return.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        platform::MainQueue::shared().drain();
        QApplication::processEvents();
        // Objects passed to deleteLater are not freed by processEvents when no event loop is
        // running, so their deletion events are sent explicitly. Without this, replaced widgets
        // would linger and still be found by the tests.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A key monitor double: the page's handler, while installed.
struct FakeMonitors {
    // The token's lifetime stands for the installed monitor: constructing it fills the owner's
    // handler and destroying it empties it. There is only one slot, so a token that outlives a
    // newer one would clear the newer handler when it goes.
    struct Token final : KeyMonitor {
        Token(FakeMonitors& owner, KeyDownHandler handler) : owner(owner) { owner.handler = std::move(handler); }
        ~Token() override { owner.handler = nullptr; }
        FakeMonitors& owner;
    };
    KeyDownHandler handler;
    // The returned function captures this object by address, so whatever holds the installer or a
    // token must be gone before the FakeMonitors is.
    KeyMonitorInstaller installer()
    {
        return [this](KeyDownHandler h) -> std::unique_ptr<KeyMonitor> { return std::make_unique<Token>(*this, h); };
    }
    // Answers true only if a handler is installed and it consumed the key. A false result
    // therefore means either that nothing is listening or that the key was passed on.
    bool press(std::uint32_t code, std::uint64_t flags = 0) { return handler && handler({code, flags}); }
};

// Puts the page's model on real managers while keys, modifier events and time stay under the
// test's control. Both managers use the same registrar, so a key taken through one is in use for
// the other. Tests call openPage for the model alone; the widget tests build their own window from
// the same environment.
class HotkeysPage : public ShortcutWorld {
protected:
    HotkeysPage()
    {
        // The member initialisers have already run here, so the managers are built before the
        // virtual clock becomes the shared one.
        ensureApplication();
        platform::Clock::setShared(clock);
    }
    ~HotkeysPage() override
    {
        // The page goes first, while the managers it points to are alive. The drain then runs
        // blocks still queued by this test, which would otherwise run in a later test after this
        // fixture is gone. The shared clock is put back last, so those blocks still see virtual
        // time.
        page.reset();
        platform::MainQueue::shared().drain();
        platform::Clock::setShared(nullptr);
    }

    // Hands out plain pointers to the fixture's members and lambdas that capture the fixture, so
    // nothing built from it may outlive the fixture. Alerts are not shown but collected as
    // "title|message" for comparison.
    PageEnvironment pageEnvironment()
    {
        PageEnvironment env;
        env.shortcuts = &shortcutManager;
        env.advanced = advanced.get();
        env.settings = settings.get();
        env.fetchPresets = [this] { return presets->fetchAllPresets(); };
        env.installKeyMonitor = monitors.installer();
        env.alert = [this](const std::string& title, const std::string& message) { alerts.push_back(title + "|" + message); };
        return env;
    }
    // The model starts out unloaded as far as the tests are concerned: appear is what reads the
    // stored state and starts observing, so anything a test wants listed at once has to be stored
    // before this call.
    HotkeysPageModel& openPage()
    {
        page = std::make_unique<HotkeysPageModel>(pageEnvironment());
        page->appear();
        return *page;
    }
    // Moves virtual time and then drains the main queue, so work queued by whatever came due has
    // run on return. The cast cuts off any fraction finer than the clock's tick. A value of 0 lets
    // no time pass but still drains.
    void advance(double seconds)
    {
        clock->advance(std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)));
        platform::MainQueue::shared().drain();
    }

    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    // The two sources are separate so that a test can tell global from local modifier events. The
    // same pair goes to the manager here and to the recorders, so one sent event reaches whichever
    // of them is monitoring that source.
    std::shared_ptr<platform::FakeFlagsChangedSource> globalFlags = std::make_shared<platform::FakeFlagsChangedSource>();
    std::shared_ptr<platform::FakeFlagsChangedSource> localFlags = std::make_shared<platform::FakeFlagsChangedSource>();
    ShortcutManager shortcutManager{registrar, environment()};
    std::unique_ptr<AdvancedHotkeyManager> advanced = std::make_unique<AdvancedHotkeyManager>(
        registrar, AdvancedHotkeyManager::FlagsChangedSources{globalFlags, localFlags});
    FakeMonitors monitors;
    std::vector<std::string> alerts;
    // Declared last so that it is destroyed before the managers, the monitors and the alert list
    // it refers to, even without the explicit reset in the destructor.
    std::unique_ptr<HotkeysPageModel> page;
};

// ---- Texts and rules ------------------------------------------------------------------------------

TEST(HotkeysPageTexts, BehaviourAndPromptTexts)
{
    EXPECT_EQ(scopeTimeoutText(3.0), "3.0s");
    EXPECT_EQ(scopeTimeoutText(10.0), "10.0s");
    EXPECT_EQ(multiPressWindowText(0.5), "500ms");
    EXPECT_EQ(multiPressWindowText(0.3), "300ms") << "0.3 × 1000 truncates to 300 (299.99… is not a case here)";
    // Neither NaN nor infinity has a count of milliseconds, and 1e300 is finite but far beyond any
    // integer type. Converting such a double to an integer is undefined in C++, so these values
    // must be caught first and shown as a dash.
    for (double odd : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300})
        EXPECT_EQ(multiPressWindowText(odd), "\u2014") << odd;

    // The preset's name wins, then the action's title, and "Unknown" stands in when both are
    // absent.
    EXPECT_EQ(recordingSubtitle(std::nullopt, std::nullopt), "Press any key combination for \"Unknown\"");
    EXPECT_EQ(recordingSubtitle(std::string("Work"), std::string(kActionTitle)),
              "Press any key combination for \"Work\"");
    EXPECT_EQ(recordingSubtitle(std::nullopt, std::string(kActionTitle)),
              "Press any key combination for \"Save Current Dock to Last Applied Preset\"");

    // Caps: ⌘ ⌥ ⇧ ⌃ for a shortcut, ⌘ ⌥ ⌃ ⇧ for a combination; function keys lose their joiner.
    const std::uint64_t all = kCommand | kOption | kControl | kShift;
    EXPECT_EQ(shortcutKeyCaps({40, all}), (std::vector<std::string>{"⌘", "⌥", "⇧", "⌃", "K"}));
    EXPECT_EQ(combinationKeyCaps({40, all}), (std::vector<std::string>{"⌘", "⌥", "⌃", "⇧", "K"}));
    EXPECT_EQ(combinationKeyCaps({122, kControl}), (std::vector<std::string>{"⌃", "F1"}));
    // Key code 56 is Shift itself. With no flags set, the cap has to come from the key code, which
    // is how a lone modifier is stored.
    EXPECT_EQ(combinationKeyCaps({56, 0}), (std::vector<std::string>{"⇧"}));

    EXPECT_EQ(recorderTexts(LeaderTarget{}).title, "Recording Leader Key");
    // A sequence's action key has to be an ordinary key, while a multi-press may be a bare
    // modifier, such as Shift pressed three times. This flag is what tells the recorder which of
    // the two to accept.
    EXPECT_FALSE(recorderTexts(SequenceActionTarget{}).allowModifierOnly);
    EXPECT_TRUE(recorderTexts(MultiPressTarget{}).allowModifierOnly);
}

// Checks the precedence in a row: the configuration's text comes before the shortcut's caps, and
// Set Hotkey is offered only when there is neither a shortcut nor a configuration. Remove needs
// something the row can show.
TEST(HotkeysPageTexts, RowContentFollowsShortcutAndConfiguration)
{
    const Uuid id = Uuid::generate();
    auto multi = [&](std::optional<std::int64_t> count, std::optional<KeyCombination> key) {
        return PresetHotkeyConfiguration{id, HotkeyTriggerType::multiPress, std::nullopt, count, key};
    };
    // Key code 18 is the digit 1, so this configuration reads as an arrow and "1" in the row.
    const PresetHotkeyConfiguration sequence{id, HotkeyTriggerType::sequence, KeyCombination{18, 0}, std::nullopt,
                                             std::nullopt};

    auto none = presetRowContent(std::nullopt, std::nullopt);
    EXPECT_EQ(none.triggerLabel, "Single Press");
    EXPECT_FALSE(none.triggerIsBadge);
    EXPECT_TRUE(none.showsSetHotkey);
    EXPECT_FALSE(none.showsRemove);
    EXPECT_TRUE(none.keyCaps.empty());

    auto caps = presetRowContent(Shortcut{40, kCommand | kShift}, std::nullopt);
    EXPECT_EQ(caps.keyCaps, (std::vector<std::string>{"⌘", "⇧", "K"}));
    EXPECT_TRUE(caps.showsRemove);
    EXPECT_FALSE(caps.showsSetHotkey);

    auto both = presetRowContent(Shortcut{40, kCommand}, sequence);
    EXPECT_EQ(both.configurationText, "\u2192 1");
    EXPECT_TRUE(both.keyCaps.empty()) << "the configuration's text wins over the caps";
    EXPECT_TRUE(both.showsRemove);
    EXPECT_TRUE(both.triggerIsBlue);

    // Two incomplete multi-presses: one with a count of 1, the other with no key. Neither produces
    // text, so there is nothing to remove. A count of 3 with key 56 is complete and gives the text
    // checked after the loop.
    for (const auto& weak : {multi(1, KeyCombination{56, 0}), multi(2, std::nullopt)}) {
        auto row = presetRowContent(std::nullopt, weak);
        EXPECT_EQ(row.triggerLabel, "Multi-Press");
        EXPECT_FALSE(row.configurationText);
        EXPECT_FALSE(row.showsRemove);
        EXPECT_FALSE(row.showsSetHotkey) << "a configuration exists";
    }
    EXPECT_EQ(presetRowContent(std::nullopt, multi(3, KeyCombination{56, 0})).configurationText, "3\u00D7 \u21E7");
}

// ---- Loading --------------------------------------------------------------------------------------

TEST_F(HotkeysPage, ListsNamedPresetsAndReloadsOnNotificationsButKeepsItsLeaderKey)
{
    const Uuid work = makePreset("Work", {});
    const Uuid home = makePreset("Home", {});
    // Inserted straight into the context, with an id but no name, and saved so that the fetch can
    // return it. The page has to leave it out itself or the count below would be 3.
    auto unnamed = presets->context().insertNewObject<DockPreset>();
    unnamed->setId(Uuid::generate());
    ASSERT_TRUE(presets->context().save());
    shortcutManager.setPresetShortcut(work, 40, kCommand | kShift);
    shortcutManager.setActionShortcut(ShortcutAction::updateLastAppliedPreset, 15, kCommand);
    advanced->setLeaderKey(KeyCombination{49, kCommand});

    auto& model = openPage();
    ASSERT_EQ(model.presets().size(), 2u) << "a preset without a name is not listed";
    EXPECT_EQ(model.shortcuts().at(work), (Shortcut{40, kCommand | kShift}));
    EXPECT_FALSE(model.shortcuts().contains(home));
    EXPECT_EQ(model.actionShortcuts().at(ShortcutAction::updateLastAppliedPreset), (Shortcut{15, kCommand}));
    EXPECT_EQ(model.leaderKey(), (KeyCombination{49, kCommand}));

    // Changes the leader key behind the page's back. The model takes the leader key when it
    // appears, not on these notifications, so it goes on showing the old one until the next
    // appear.
    advanced->setLeaderKey(KeyCombination{50, kOption});
    makePreset("Mail", {});
    // No drain follows, so the page must have reloaded by the time post returns.
    platform::NotificationCenter::defaultCenter().post(DockPresetManager::kPresetsDidChangeNotification);
    EXPECT_EQ(model.presets().size(), 3u);
    EXPECT_EQ(model.leaderKey(), (KeyCombination{49, kCommand})) << "the notifications leave the leader key alone";

    // "Notes" is saved and announced after this, so a count that stays at 3 shows that the
    // observers were really dropped and not merely that nothing happened.
    model.disappear();
    EXPECT_FALSE(model.isObserving());
    makePreset("Notes", {});
    platform::NotificationCenter::defaultCenter().post(DockPresetManager::kPresetsDidChangeNotification);
    EXPECT_EQ(model.presets().size(), 3u) << "a page off screen no longer follows";
}

TEST_F(HotkeysPage, AnUndecodableLeaderKeyShowsAsNone)
{
    // Stored before the page opens because the leader key is read on appear. Text that cannot be
    // decoded must give an empty optional, not a default key or a failure.
    defaults().set(AdvancedHotkeyManager::kLeaderKeyUserDefaultsKey, std::string("not json"));
    EXPECT_FALSE(openPage().leaderKey());
}

TEST_F(HotkeysPage, OnePanelIsOpenAtATime)
{
    const Uuid a = makePreset("A", {}), b = makePreset("B", {});
    auto& model = openPage();
    // The open panel is a single optional id. Toggling another preset moves it there without a
    // separate close, and toggling the same preset again empties it.
    model.toggleExpanded(a);
    model.toggleExpanded(b);
    EXPECT_EQ(model.expandedPresetID(), b);
    model.toggleExpanded(b);
    EXPECT_FALSE(model.expandedPresetID());
}

// ---- Single-press recording -----------------------------------------------------------------------

TEST_F(HotkeysPage, RecordingAssignsTheKeyAndEscapeStoresNothing)
{
    const Uuid work = makePreset("Work", {});
    auto& model = openPage();
    model.startListeningForPreset(work, "Work");
    ASSERT_TRUE(model.isListeningForKey());
    ASSERT_TRUE(monitors.handler) << "the local monitor is installed while listening";

    EXPECT_FALSE(monitors.press(102, kCommand)) << "a key outside the table goes on";
    EXPECT_TRUE(model.isListeningForKey());
    // The extra bit 0x100 is none of the four modifiers. The shortcut is expected as Command and
    // Shift alone, so stray flag bits must be masked off before it is registered and stored.
    EXPECT_TRUE(monitors.press(40, kCommand | kShift | 0x100)) << "the key is swallowed";
    EXPECT_TRUE(registrar->registered().empty()) << "assigned one turn of the main queue later";
    platform::MainQueue::shared().drain();
    EXPECT_TRUE(registrar->isRegistered(40, kCommand | kShift));
    EXPECT_FALSE(model.isListeningForKey());
    EXPECT_FALSE(monitors.handler) << "the monitor is removed";
    EXPECT_EQ(model.shortcuts().at(work), (Shortcut{40, kCommand | kShift}));

    // Escape ends recording with or without modifiers, so a combination such as
    // Command-Shift-Escape cannot be assigned here. The shortcut from the first half of the test
    // must survive both rounds.
    for (std::uint64_t flags : {std::uint64_t{0}, kCommand | kShift}) {
        model.startListeningForPreset(work, "Work");
        EXPECT_TRUE(monitors.press(kEscapeKeyCode, flags));
        platform::MainQueue::shared().drain();
        EXPECT_FALSE(model.isListeningForKey());
        EXPECT_FALSE(model.editingPresetID());
        EXPECT_EQ(model.shortcuts().at(work), (Shortcut{40, kCommand | kShift})) << "Escape stores nothing";
    }

    // The action's shortcut goes the same way.
    model.startListeningForAction(ShortcutAction::updateLastAppliedPreset);
    // Only one kind of target is being edited at a time: recording for an action leaves the preset
    // id empty.
    EXPECT_FALSE(model.editingPresetID());
    monitors.press(15, kCommand | kOption);
    platform::MainQueue::shared().drain();
    EXPECT_EQ(model.actionShortcuts().at(ShortcutAction::updateLastAppliedPreset), (Shortcut{15, kCommand | kOption}));
}

// Tries to take a key already in use in three situations: a preset with a shortcut, a preset
// without one, and the leader key. Each attempt must raise one alert and leave the stored value,
// the model and the registration as they were.
TEST_F(HotkeysPage, AKeyAlreadyInUseIsRefusedAndTheOldShortcutStaysLive)
{
    const Uuid work = makePreset("Work", {}), home = makePreset("Home", {});
    shortcutManager.setPresetShortcut(work, 18, kCommand);
    shortcutManager.setPresetShortcut(home, 19, kCommand);
    auto& model = openPage();

    model.startListeningForPreset(home, "Home");
    monitors.press(18, kCommand);
    platform::MainQueue::shared().drain();
    EXPECT_EQ(alerts, (std::vector<std::string>{"Shortcut Unavailable|⌘1 is already in use. Choose another combination."}));
    EXPECT_EQ(model.shortcuts().at(home), (Shortcut{19, kCommand}));
    // Emptied so that the size checked below counts only the next key press.
    applied.clear();
    ASSERT_TRUE(registrar->press(19, kCommand)) << "the old key is still registered";
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].presetId, home);

    // Without an old shortcut the preset is left without one.
    const Uuid mail = makePreset("Mail", {});
    // "Mail" was created after the page opened, so the model reloads to take it in before
    // recording for it.
    model.reloadPresetsAndShortcuts();
    model.startListeningForPreset(mail, "Mail");
    monitors.press(19, kCommand);
    platform::MainQueue::shared().drain();
    EXPECT_EQ(alerts.size(), 2u);
    EXPECT_FALSE(shortcutManager.shortcutForPreset(mail));

    // The leader key likewise keeps what it had.
    advanced->setLeaderKey(KeyCombination{49, kCommand});
    // The leader key was set directly on the manager, and the model picks it up only on appear.
    // Without this call the comparison below would start from a model that holds no leader key.
    model.appear();
    model.recordLeaderKey();
    // Command-1 belongs to a preset's shortcut in the other manager. The refusal therefore has to
    // come through the shared registrar, and the old leader key must survive in the model, in the
    // registrar and in the stored value.
    model.completeAdvancedRecording(KeyCombination{18, kCommand}, LeaderTarget{});
    EXPECT_EQ(alerts.size(), 3u);
    EXPECT_EQ(model.leaderKey(), (KeyCombination{49, kCommand}));
    EXPECT_TRUE(registrar->isRegistered(49, kCommand));
    EXPECT_EQ(advanced->loadLeaderKey(), (KeyCombination{49, kCommand}));
}

// While a recorder is open the app's own keys reach the recorder instead of switching presets.
TEST_F(HotkeysPage, RecordingHoldsBackTheAppsOwnKeys)
{
    // The registrar's press answers true only for a key that is live, so each phase is checked by
    // pressing Work's Command-1: false while a recorder is open, true as soon as it has closed by
    // any route.
    const Uuid work = makePreset("Work", {}), music = makePreset("Music", {});
    shortcutManager.setPresetShortcut(work, 18, kCommand);
    auto& model = openPage();
    applied.clear();

    model.startListeningForPreset(music, "Music");
    EXPECT_FALSE(registrar->press(18, kCommand)) << "Work's key is held back while Music records";
    EXPECT_TRUE(applied.empty());
    ASSERT_TRUE(monitors.press(18, kCommand)) << "the recorder gets the key";
    platform::MainQueue::shared().drain();
    EXPECT_EQ(alerts, (std::vector<std::string>{"Shortcut Unavailable|⌘1 is already in use. Choose another combination."}));
    EXPECT_FALSE(shortcutManager.shortcutForPreset(music));
    EXPECT_FALSE(model.isListeningForKey());
    ASSERT_TRUE(registrar->press(18, kCommand)) << "the recorder closed: Work's key is live again";
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].presetId, work);

    // A free key is recorded and is live at once; Escape and leaving the page give the keys back.
    model.startListeningForPreset(music, "Music");
    // Command-2 is free, so after the drain it must be registered and live, which also shows that
    // ending the hold does not drop a key added at the end of recording.
    monitors.press(19, kCommand);
    platform::MainQueue::shared().drain();
    EXPECT_TRUE(registrar->press(19, kCommand));
    model.startListeningForPreset(music, "Music");
    // Key code 53 is Escape. There is no drain before the next press, so the held keys must be
    // back by the time the handler returns.
    monitors.press(53);
    EXPECT_TRUE(registrar->press(18, kCommand));
    model.startListeningForPreset(music, "Music");
    // Leaving the page without finishing counts as ending the recording. Otherwise the app's keys
    // would stay held with no card left to close.
    model.disappear();
    EXPECT_TRUE(registrar->press(18, kCommand));

    // The advanced recorder likewise, until it completes or is cancelled.
    model.appear();
    model.recordMultiPressKey(music, 2);
    EXPECT_FALSE(registrar->press(18, kCommand));
    model.cancelAdvancedRecording();
    EXPECT_TRUE(registrar->press(18, kCommand));
    model.recordLeaderKey();
    EXPECT_FALSE(registrar->press(18, kCommand));
    // Completing has two effects that must both hold: the held keys come back, and the new leader
    // key is registered beside them.
    model.completeAdvancedRecording(KeyCombination{49, kCommand}, LeaderTarget{});
    EXPECT_TRUE(registrar->press(18, kCommand));
    EXPECT_TRUE(registrar->isRegistered(49, kCommand));
}

// ---- Advanced recording, removing, clearing -------------------------------------------------------

TEST_F(HotkeysPage, TheThreeCompletionTargetsStoreWhatTheyRecord)
{
    // Calls the completion directly with each kind of target, without a recorder widget. The
    // target, not the earlier record call, carries the preset and count that the combination is
    // stored under.
    const Uuid work = makePreset("Work", {});
    auto& model = openPage();

    model.recordLeaderKey();
    EXPECT_TRUE(model.showsAdvancedRecorder());
    model.completeAdvancedRecording({49, kControl}, LeaderTarget{});
    EXPECT_FALSE(model.showsAdvancedRecorder());
    EXPECT_EQ(model.leaderKey(), (KeyCombination{49, kControl}));
    EXPECT_TRUE(registrar->isRegistered(49, kControl));

    model.recordSequenceActionKey(work);
    model.completeAdvancedRecording({18, 0}, SequenceActionTarget{work});
    // The two kinds of configuration use different fields. A sequence fills only the action key,
    // and a multi-press fills only the count and its own key, so the unused ones must be empty for
    // the values to compare equal.
    EXPECT_EQ(model.configuration(work),
              (PresetHotkeyConfiguration{work, HotkeyTriggerType::sequence, KeyCombination{18, 0}, std::nullopt,
                                         std::nullopt}));

    model.recordMultiPressKey(work, 3);
    model.completeAdvancedRecording({56, 0}, MultiPressTarget{work, 3});
    EXPECT_EQ(model.configuration(work), (PresetHotkeyConfiguration{work, HotkeyTriggerType::multiPress, std::nullopt, 3,
                                                                    KeyCombination{56, 0}}))
        << "one configuration per preset: the multi-press replaces the sequence";

    // Its action switches to the preset.
    applied.clear();
    // Invokes the stored callback as a completed trigger would, without simulating the key
    // presses. It shows that replacing the sequence left a callback that still applies this
    // preset.
    advanced->storedActionCallbacks().at(work)();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].presetId, work);

    model.recordLeaderKey();
    model.cancelAdvancedRecording();
    EXPECT_FALSE(model.showsAdvancedRecorder());

    model.clearLeaderKey();
    EXPECT_FALSE(model.leaderKey());
    EXPECT_FALSE(registrar->isRegistered(49, kControl));
    EXPECT_TRUE(model.configuration(work)) << "clearing the leader keeps the configurations";
}

TEST_F(HotkeysPage, RemovePostsOnlyWhatChanged)
{
    const Uuid work = makePreset("Work", {});
    auto& model = openPage();
    model.completeAdvancedRecording({18, 0}, SequenceActionTarget{work});
    // Flushes the notifications caused by the setup before the list is cleared. Without the drain
    // they would arrive later and be counted as the removal's.
    platform::MainQueue::shared().drain();
    notifications.clear();
    model.removePresetHotkeys(work);
    platform::MainQueue::shared().drain();
    EXPECT_EQ(notifications.all(), (std::vector<std::string>{AdvancedHotkeyManager::kConfigurationsChangedNotification}));
    EXPECT_FALSE(model.configuration(work));

    shortcutManager.setPresetShortcut(work, 18, kCommand);
    platform::MainQueue::shared().drain();
    notifications.clear();
    model.removePresetHotkeys(work);
    platform::MainQueue::shared().drain();
    // The comparison covers order as well as content: the shortcut notification comes first.
    EXPECT_EQ(notifications.all(), (std::vector<std::string>{ShortcutManager::kShortcutsDidChangeNotification,
                                                            AdvancedHotkeyManager::kConfigurationsChangedNotification}));
    EXPECT_TRUE(registrar->registered().empty());
}

TEST_F(HotkeysPage, ThePanelDeletesOnSingleAndRestoresOnANewCount)
{
    const Uuid work = makePreset("Work", {});
    auto& model = openPage();
    model.completeAdvancedRecording({0, kShift}, MultiPressTarget{work, 2});
    // The panel's model is given the managers and not the page's model, so each edit below has to
    // travel through the manager before the page's model can show it.
    ConfigPanelModel panel(work, *advanced, shortcutManager);
    panel.appear();
    EXPECT_EQ(panel.selectedTriggerType(), HotkeyTriggerType::multiPress);
    EXPECT_TRUE(panel.showsMultiPressPreview());
    EXPECT_EQ(panel.multiPressPreviewText(0.5), "within 500ms");
    EXPECT_EQ(panel.multiPressPreviewText(std::numeric_limits<double>::infinity()), "within \u2014");

    // Changing the count rewrites the stored configuration at once and must carry the recorded
    // key, Shift-A, over unchanged.
    panel.setMultiPressCount(3);
    EXPECT_EQ(model.configuration(work)->multiPressCount, 3);
    EXPECT_EQ(model.configuration(work)->multiPressKey, (KeyCombination{0, kShift}));

    // A sequence needs an action key that has not been recorded yet, so the choice alone stores
    // nothing and the earlier multi-press stays in force. Choosing Single needs no key, so it
    // deletes the configuration immediately and frees Shift-A.
    panel.setTriggerType(HotkeyTriggerType::sequence);
    EXPECT_TRUE(model.configuration(work)) << "choosing Key Sequence stores nothing";
    panel.setTriggerType(HotkeyTriggerType::single);
    EXPECT_FALSE(model.configuration(work));
    EXPECT_FALSE(registrar->isRegistered(0, kShift));

    // Without a stored multi-press, a count only stays in the panel.
    panel.setMultiPressCount(2);
    // A count without a recorded key is not enough to store, so the panel keeps the 2 as its own
    // state.
    EXPECT_FALSE(model.configuration(work));
    EXPECT_EQ(panel.multiPressCount(), 2);
}

// ---- The advanced recorder ------------------------------------------------------------------------

class Recorder : public HotkeysPage {
protected:
    // Builds a recorder that is already monitoring and notes its two outcomes in the fixture. The
    // sources here are given local first and then global, the reverse of the manager's
    // FlagsChangedSources. Both have the same type, so swapping them would compile and quietly
    // change what the tests mean.
    std::unique_ptr<AdvancedKeyRecorder> make(bool allowModifierOnly)
    {
        AdvancedKeyRecorder::Sources sources{monitors.installer(), localFlags, globalFlags};
        auto recorder = std::make_unique<AdvancedKeyRecorder>(
            allowModifierOnly, sources, [this] { ++cancels; },
            [this](const KeyCombination& c) { recorded.push_back(c); });
        recorder->startMonitoring();
        return recorder;
    }
    int cancels = 0;
    std::vector<KeyCombination> recorded;
};

TEST_F(Recorder, AKeyWithModifiersIsDeliveredAfterItIsShown)
{
    auto recorder = make(false);
    EXPECT_FALSE(recorder->hasGlobalMonitor());
    // The manager shares this source, so zero also says that it is not watching modifiers while
    // nothing is configured.
    EXPECT_EQ(globalFlags->monitorCount(), 0u);
    EXPECT_TRUE(monitors.press(40, kCommand | kShift));
    // The recorder keeps its monitor until delivery. Keys typed in the meantime are swallowed but
    // do not replace the one already recorded.
    EXPECT_TRUE(monitors.press(0, 0)) << "a second key is consumed";
    platform::MainQueue::shared().drain();
    EXPECT_EQ(recorder->recordedCombination(), (KeyCombination{40, kCommand | kShift}));
    // Recording has two steps: after the drain the combination can be shown, but the callback
    // comes only once the clock moves by 0.1 seconds.
    EXPECT_TRUE(recorded.empty());
    advance(0.1);
    EXPECT_EQ(recorded, (std::vector<KeyCombination>{{40, kCommand | kShift}})) << "the first key wins";
    EXPECT_FALSE(recorder->isMonitoring());

    auto other = make(false);
    localFlags->send({56, kShift});
    localFlags->send({56, 0});
    // A full second is well past the delivery delay, so a recording that was merely pending would
    // have shown up.
    advance(1);
    EXPECT_EQ(recorded.size(), 1u) << "no lone modifier without allowModifierOnly";
    EXPECT_TRUE(monitors.press(kEscapeKeyCode, kShift));
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(other->isMonitoring());
}

TEST_F(Recorder, ALoneModifierTappedWithinTwoSecondsIsRecorded)
{
    auto recorder = make(true);
    EXPECT_TRUE(recorder->hasGlobalMonitor());
    // A modifier event carries the key's code and the flags as they stand afterwards: Shift set
    // means it went down, no flags means it came up. The tap lasts 1.9 seconds, just inside the
    // limit, and is stored as code 56 without flags.
    globalFlags->send({56, kShift});
    advance(1.9);
    globalFlags->send({56, 0});
    advance(0.15);
    EXPECT_EQ(recorded, (std::vector<KeyCombination>{{56, 0}}));

    recorded.clear();
    auto held = make(true);
    globalFlags->send({56, kShift});
    // At 2.1 seconds the hold is just over the limit, so the release must neither record nor
    // cancel.
    advance(2.1);
    globalFlags->send({56, 0});
    advance(1);
    EXPECT_TRUE(recorded.empty());
    EXPECT_TRUE(held->isRecording()) << "a long hold keeps the card waiting";

    // Holding Shift, tapping Command, releasing Shift: Command's code.
    globalFlags->send({56, kShift});
    // The flags run Shift, Shift and Command, Shift, none. The result is 55, the modifier pressed
    // last, and not 56, the one released last.
    globalFlags->send({55, kShift | kCommand});
    globalFlags->send({55, kShift});
    globalFlags->send({56, 0});
    advance(0.15);
    EXPECT_EQ(recorded, (std::vector<KeyCombination>{{55, 0}}));
}

// ---- Widgets (offscreen) --------------------------------------------------------------------------

class PageView : public HotkeysPage {
protected:
    // Builds a fresh window with a plain line edit above the page, shows it and lets it settle, so
    // the rows exist on return. The real monitor, when asked for, serves the page's own recording;
    // the advanced recorder still gets the double.
    HotkeysDetailView& show(bool realMonitor = false)
    {
        PageEnvironment env = pageEnvironment();
        if (realMonitor)
            env.installKeyMonitor = installLocalKeyMonitor;
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        probe = new QLineEdit(window.get());
        layout->addWidget(probe);
        view = new HotkeysDetailView(std::move(env), AdvancedKeyRecorder::Sources{monitors.installer(), localFlags,
                                                                                   globalFlags});
        // The view is created without a parent. Adding it to the window's layout makes it the
        // window's child, and from then on the window deletes it.
        layout->addWidget(view);
        window->resize(760, 900);
        window->show();
        settle();
        return *view;
    }
    // The window goes while the fixture's managers still exist, because its page points to them.
    // Settling afterwards runs the work and deletions that closing it queued.
    ~PageView() override { window.reset(); settle(); }

    // Screenshots for review go to the build folder.
    void screenshot(const std::string& name)
    {
        // The view is drawn only after pending changes have been applied, so callers need not
        // settle first. Without the build folder variable the pictures go to the temporary folder.
        settle();
        const char* build = std::getenv("TARNWICK_BUILD_DIR");
        std::filesystem::path folder =
            std::filesystem::path(build ? build : std::filesystem::temp_directory_path().string()) / "screenshots" /
            "hotkeys";
        std::filesystem::create_directories(folder);
        view->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
    }

    // Owns the two widgets below through Qt's parent links. They are plain pointers that dangle
    // once the window is reset.
    std::unique_ptr<QWidget> window;
    QLineEdit* probe = nullptr;
    HotkeysDetailView* view = nullptr;
};

TEST_F(PageView, AnEmptyStoreShowsTheEmptyStateAndTheOtherSections)
{
    auto& page = show();
    EXPECT_TRUE(page.emptyState());
    EXPECT_FALSE(page.presetSection());
    EXPECT_TRUE(page.actionRow());
    // Set Hotkey and Remove exclude each other: without a shortcut the row has the first and not
    // the second.
    EXPECT_TRUE(page.actionRow()->setHotkeyButton());
    EXPECT_FALSE(page.actionRow()->removeButton());
    EXPECT_EQ(page.scopeText()->text(), "3.0s");
    EXPECT_EQ(page.multiPressText()->text(), "500ms");
    EXPECT_EQ(page.leaderDisplay()->placeholder(), "Not set");
    EXPECT_TRUE(page.leaderDisplay()->showsPlaceholder());
    EXPECT_FALSE(page.clearLeaderButton());
    EXPECT_EQ(page.leaderButton()->text(), "Set");
}

// A name longer than its row is cut with an ellipsis; the row's controls stay in view.
TEST_F(PageView, ALongNameGivesWayToTheRowsControls)
{
    const QString longName = QStringLiteral("Quarterly planning with Design, Engineering, Sales and Customer Care 1");
    ASSERT_EQ(longName.size(), 70);
    makePreset(longName.toStdString(), {}, -20);
    makePreset("Short", {}, -10);
    auto& page = show();
    // About the detail pane of a settings window at its default size.
    window->resize(560, 600);
    settle();
    screenshot("long-name");
    const auto rows = page.presetRows();
    ASSERT_EQ(rows.size(), 2u);
    for (auto* row : rows) {
        SCOPED_TRACE(row->accessibleName().toStdString());
        for (QWidget* control : {static_cast<QWidget*>(row->expandButton()), static_cast<QWidget*>(row->setHotkeyButton())}) {
            ASSERT_TRUE(control);
            // The control's rectangle is taken in the page's coordinates, and contains asks for
            // the whole of it, so a button that is only partly cut off fails too.
            const QRect inView(control->mapTo(&page, QPoint(0, 0)), control->size());
            EXPECT_TRUE(page.rect().contains(inView)) << control->accessibleName().toStdString();
        }
        const QLabel* name = row->nameLabel();
        // Both positions are in the row's coordinates: the label's right edge may touch the
        // button's left edge but not pass it.
        EXPECT_LE(name->mapTo(row, QPoint(name->width(), 0)).x(), row->setHotkeyButton()->mapTo(row, QPoint(0, 0)).x());
        // The text must fit the label as measured, which means it was shortened itself and not
        // merely clipped when drawn.
        EXPECT_EQ(name->fontMetrics().horizontalAdvance(name->text()) <= name->width(), true);
    }
    auto nameOf = [&](int i) { return rows[i]->nameLabel(); };
    // The order of the rows is not assumed. The accessible name holds the full name even when the
    // visible text is cut, so it identifies the row.
    const bool longFirst = rows[0]->accessibleName() == longName;
    const QLabel* cut = nameOf(longFirst ? 0 : 1);
    const QLabel* whole = nameOf(longFirst ? 1 : 0);
    EXPECT_TRUE(cut->text().endsWith(QChar(0x2026))) << cut->text().toStdString();
    // Removing the ellipsis, a single character, must leave a true beginning of the name.
    EXPECT_TRUE(longName.startsWith(cut->text().chopped(1)));
    EXPECT_EQ(cut->accessibleName(), longName);
    EXPECT_EQ(cut->toolTip(), longName);
    EXPECT_EQ(whole->text(), "Short");
    EXPECT_TRUE(whole->toolTip().isEmpty());

    // Wide enough again, the whole name shows.
    window->resize(1600, 600);
    settle();
    // Read through the pointer taken before the resize, so the row has to shorten its text anew in
    // the same label. If resizing ever rebuilt the rows, this pointer would dangle.
    EXPECT_EQ(cut->text(), longName);
}

TEST_F(PageView, ThreePresetsShowTheirTriggersNumbersAndDividers)
{
    const Uuid plain = makePreset("Plain", {}, -30);
    const Uuid keyed = makePreset("Keyed", {}, -20);
    const Uuid weak = makePreset("Weak", {}, -10);
    shortcutManager.setPresetShortcut(keyed, 40, kCommand | kShift);
    // A count of 1 and no key: the preset has a configuration, but there is nothing in it to show.
    // This gives the row that offers neither Set Hotkey nor Remove.
    advanced->setConfiguration({weak, HotkeyTriggerType::multiPress, std::nullopt, 1, std::nullopt}, [] {});
    advanced->setLeaderKey(KeyCombination{49, kCommand});
    auto& page = show();
    screenshot("three-presets");
    auto rows = page.presetRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(page.presetDividerCount(), 2);
    std::map<QString, AdvancedHotKeyRow*> byName;
    for (auto* row : rows)
        byName[row->nameLabel()->text()] = row;
    QStringList numbers;
    for (auto* row : rows)
        numbers << row->numberLabel()->text();
    // Sorted because only the set of numbers matters here, not which preset gets which.
    numbers.sort();
    EXPECT_EQ(numbers, (QStringList{"1", "2", "3"}));

    auto* none = byName.at("Plain");
    EXPECT_EQ(none->triggerLabel()->text(), "Single Press");
    EXPECT_TRUE(none->setHotkeyButton());
    EXPECT_FALSE(none->removeButton());
    EXPECT_FALSE(none->keyCaps());
    EXPECT_EQ(none->expandButton()->toolTip(), "Advanced options");

    auto* withKey = byName.at("Keyed");
    ASSERT_TRUE(withKey->keyCaps());
    EXPECT_EQ(withKey->keyCaps()->caps(), (QStringList{"⌘", "⇧", "K"}));
    ASSERT_TRUE(withKey->removeButton());
    EXPECT_EQ(withKey->removeButton()->accessibleName(), "Remove shortcut for Keyed");
    EXPECT_FALSE(withKey->setHotkeyButton());

    auto* multi = byName.at("Weak");
    EXPECT_EQ(multi->triggerLabel()->text(), "Multi-Press");
    EXPECT_FALSE(multi->removeButton());
    EXPECT_FALSE(multi->setHotkeyButton());
    EXPECT_TRUE(multi->expandButton());

    // The leader row with a key.
    EXPECT_EQ(page.leaderDisplay()->caps(), (QStringList{"⌘", "␣"}));
    ASSERT_TRUE(page.clearLeaderButton());
    EXPECT_EQ(page.clearLeaderButton()->accessibleName(), "Clear leader key");
    EXPECT_EQ(page.leaderButton()->text(), "Change");
    // The click changes the model, which rebuilds the rows, so the pointers in byName must not be
    // used from here on. The loops below ask for the rows again each time.
    page.clearLeaderButton()->click();
    settle();
    EXPECT_EQ(page.leaderButton()->text(), "Set");
    EXPECT_FALSE(page.clearLeaderButton());

    // Expanding: one panel at a time (rows are rebuilt on every change).
    for (auto* row : page.presetRows())
        if (row->nameLabel()->text() == "Plain")
            row->expandButton()->click();
    settle();
    ASSERT_TRUE(page.panel());
    EXPECT_EQ(page.panel()->presetID(), plain);
    for (auto* row : page.presetRows())
        if (row->nameLabel()->text() == "Keyed")
            row->expandButton()->click();
    settle();
    ASSERT_TRUE(page.panel());
    EXPECT_EQ(page.panel()->presetID(), keyed);
    // No settle is needed after the click because screenshot settles before it draws.
    page.panel()->picker()->option(HotkeyTriggerType::multiPress)->click();
    screenshot("panel-multi-press");
    EXPECT_TRUE(checkAccessibleTree(window.get())) << "every row's buttons say which preset they act on";
    int panels = 0;
    // Counts visible panels only, so one that was hidden on being replaced is not counted. Each
    // match adds 1.
    for (auto* widget : page.findChildren<QWidget*>())
        panels += dynamic_cast<AdvancedHotkeyConfigPanel*>(widget) && widget->isVisible();
    EXPECT_EQ(panels, 1);
}

TEST_F(PageView, TypingIntoTheWindowRecordsAndTheKeyNeverReachesIt)
{
    const Uuid work = makePreset("Work", {});
    auto& page = show(true);
    page.presetRows().front()->setHotkeyButton()->click();
    settle();
    ASSERT_TRUE(page.recordingModal());
    EXPECT_EQ(page.recordingModal()->subtitleLabel()->text(), "Press any key combination for \"Work\"");
    screenshot("recording");
    // With the focus here, an unswallowed key would end up as text in this field. Without it, an
    // empty field would prove nothing.
    probe->setFocus();

    // K (X keycode 45) with Shift and Super (Mod4) held.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::ShiftModifier | Qt::MetaModifier, 45, 0x6b, 0x41, "K");
    // Sent to the window's native handle, not to a widget, so it takes the route of real typing
    // and the monitor meets it first. The native state 0x41 is Shift (0x1) plus Mod4 (0x40), and X
    // keycode 45 becomes key code 40.
    QApplication::sendEvent(window->windowHandle(), &press);
    settle();
    EXPECT_TRUE(probe->text().isEmpty()) << "the key was swallowed";
    EXPECT_TRUE(registrar->isRegistered(40, kCommand | kShift));
    // Command (0x100000) plus Shift (0x20000), with no other bits stored.
    EXPECT_EQ(shortcutManager.shortcutForPreset(work)->modifiers, 0x120000u);
    EXPECT_FALSE(page.recordingModal());
    ASSERT_TRUE(page.presetRows().front()->keyCaps());
    EXPECT_EQ(page.presetRows().front()->keyCaps()->caps(), (QStringList{"⌘", "⇧", "K"}));

    // With nothing recording, keys reach the window again.
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0, "a");
    QApplication::sendEvent(window->windowHandle(), &typed);
    settle();
    EXPECT_EQ(probe->text(), "a");
}

// A preset named with a reordering mark reads as the list shows it, in its row and in the card
// that records its shortcut; the card hides what lies beneath it, whatever that is.
TEST_F(PageView, TheRecordingCardNamesThePresetAndHidesThePageBeneath)
{
    makePreset("Report \u202Efdp.exe", {});
    auto& page = show();
    EXPECT_EQ(rawMarkTexts(window.get()), std::vector<std::string>{});
    page.presetRows().front()->setHotkeyButton()->click();
    settle();
    ASSERT_TRUE(page.recordingModal());
    // The mark appears as a backslash, a "u" and its four digits, so it can no longer reorder the
    // text around it.
    EXPECT_EQ(page.recordingModal()->subtitleLabel()->text(), "Press any key combination for \"Report \\u202Efdp.exe\"");
    EXPECT_EQ(rawMarkTexts(window.get()), std::vector<std::string>{});

    // The card's inside, clear of its rounded corners, drawn over the page and over the page
    // with its rows gone: the same pixels when nothing shows through.
    QWidget* card = page.recordingModal()->card();
    // An inset of 20 pixels on each side takes 40 off both the width and the height.
    const QRect inside(card->mapTo(window.get(), QPoint(20, 20)), card->size() - QSize(40, 40));
    const QImage over = window->grab(inside).toImage();
    // Changes what lies beneath while the card stays open. If any of the page showed through, the
    // second picture would differ from the first.
    page.presetSection()->hide();
    settle();
    ASSERT_TRUE(page.recordingModal());
    EXPECT_EQ(window->grab(inside).toImage(), over) << "the page shows through the card";
    page.recordingModal()->cancelButton()->click();
    settle();
    EXPECT_FALSE(page.recordingModal());
}

// Every text on the two recording cards (the key card and the advanced recorder, whose
// modifier-only note is tinted) reads on the card in every theme and appearance.
TEST_F(PageView, TheRecordingCardsReadInEveryThemeAndAppearance)
{
    ThemedApplication themed;
    const Uuid music = makePreset("Music", {});
    // Inside the loops "advanced" is this flag and "page" the view, hiding the fixture's manager
    // and model of the same names.
    for (const bool advanced : {false, true})
        for (const char* theme : ThemedApplication::kThemes)
            for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
                const std::string name = std::string(advanced ? "advanced recorder " : "recording card ") + theme +
                    " " + schemeName(scheme);
                SCOPED_TRACE(name);
                // Applied before the window is built, so its widgets are created under the theme
                // being tested.
                themed.use(theme, scheme);
                auto& page = show();
                if (advanced)
                    page.model().recordMultiPressKey(music, 2);
                else
                    page.model().startListeningForPreset(music, "Music");
                settle();
                QWidget* card = advanced ? page.advancedModal()->card() : page.recordingModal()->card();
                // The measurement below covers the whole window, including the page around the
                // card. This set limits it to texts found on the card, and the assertions make
                // sure that the cancel hint and the tinted note are among them.
                std::set<std::string> onCard;
                for (auto* label : card->findChildren<QLabel*>())
                    onCard.insert(label->text().toStdString());
                ASSERT_TRUE(onCard.count("Press Escape or click outside to cancel"));
                if (advanced)
                    ASSERT_TRUE(onCard.count("Modifier-only keys (Shift, Cmd, etc.) are supported"));
                int measured = 0;
                for (const auto& text : measureTexts(window.get())) {
                    if (!onCard.count(text.text))
                        continue;
                    ++measured;
                    EXPECT_GE(text.ratio, text.required) << name << ": hard to read: " << text.text;
                }
                // A lower bound on the texts actually measured. Without it the loop would pass if
                // the measurement matched nothing on the card.
                EXPECT_GE(measured, advanced ? 4 : 3);
                // Closes the card together with its window, so the next round starts with no
                // recording under way. The view went with the window, hence the pointer is
                // cleared.
                window.reset();
                view = nullptr;
                settle();
            }
}

// Closing the window with a recording card open (the Settings window closed mid-recording) hides
// the page as it goes: the page stops recording and gives the app's keys back without redrawing
// itself in the middle of its own destruction.
TEST_F(PageView, ClosingTheWindowWhileACardIsOpenGivesTheKeysBack)
{
    const Uuid work = makePreset("Work", {}), music = makePreset("Music", {});
    shortcutManager.setPresetShortcut(work, 18, kCommand);
    for (const bool advanced : {false, true}) {
        SCOPED_TRACE(advanced ? "advanced recorder" : "recording card");
        auto& page = show();
        if (advanced)
            page.model().recordLeaderKey();
        else
            page.model().startListeningForPreset(music, "Music");
        settle();
        ASSERT_TRUE(advanced ? static_cast<QWidget*>(page.advancedModal()) : page.recordingModal());
        EXPECT_FALSE(registrar->press(18, kCommand)) << "held back while recording";
        // Destroys the window without cancelling first. The model is never told to stop by the
        // test, so the keys can only come back through the page's own teardown.
        window.reset();
        view = nullptr;
        settle();
        EXPECT_TRUE(registrar->press(18, kCommand)) << "the page went: Work's key is live again";
    }
}

TEST_F(PageView, TheAdvancedRecorderOpensOverThePageAndCompletes)
{
    const Uuid work = makePreset("Work", {});
    auto& page = show();
    page.model().recordMultiPressKey(work, 2);
    settle();
    ASSERT_TRUE(page.advancedModal());
    EXPECT_TRUE(page.advancedModal()->recorder().hasGlobalMonitor());
    globalFlags->send({56, kShift});
    globalFlags->send({56, 0});
    // Moves no time but drains the main queue: the card now shows the recorded key while its
    // delivery is still waiting. Advancing further here would close the card before it could be
    // examined.
    advance(0);
    settle();
    ASSERT_TRUE(page.advancedModal()->recordedDisplay());
    EXPECT_EQ(page.advancedModal()->recordedDisplay()->caps(), (QStringList{"⇧"}));
    advance(0.15);
    settle();
    EXPECT_FALSE(page.advancedModal());
    EXPECT_EQ(page.model().configuration(work)->multiPressKey, (KeyCombination{56, 0}));

    // The backdrop's Cancel closes without a change.
    page.model().recordLeaderKey();
    settle();
    ASSERT_TRUE(page.advancedModal());
    page.advancedModal()->cancelButton()->click();
    settle();
    EXPECT_FALSE(page.advancedModal());
    EXPECT_FALSE(page.model().leaderKey());
}

TEST(KeyTranslation, NativeCodesAndModifiers)
{
    ensureApplication();
    const auto common = platform::commonX11ModifierMasks();
    // The native state combines Shift (0x1), Mod4 (0x40), Num Lock (0x10) and Caps Lock (0x2).
    // Qt's own modifiers are left empty, so the flags can only come from the native bits.
    QKeyEvent k(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, 45, 0, 0x41 | 0x10 | 0x2);
    auto press = keyPressOf(k, common);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->keyCode, 40u);
    EXPECT_EQ(press->modifierFlags, kShift | kCommand | kCapsLock) << "NumLock (Mod2) is never a flag";
    QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, 50, 0, 0);
    EXPECT_FALSE(keyPressOf(shift, common)) << "a modifier key is no key-down";
    // Keycode 255 has no counterpart in the key table, so there is no key press to report.
    QKeyEvent unknown(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, 255, 0, 0);
    EXPECT_FALSE(keyPressOf(unknown, common));
}

// The monitor installed while recording takes Command and Option from the server's modifier map,
// here one with Super on Mod1 and Alt on Mod3.
TEST(KeyTranslation, TheInstalledMonitorReadsTheServersModifierMap)
{
    PrivateXvfb xvfb;
    if (xvfb.display().empty())
        GTEST_SKIP() << "Xvfb is not available";
    // The old assignments are cleared before the new ones are added, since otherwise Super and Alt
    // would keep their former bits as well. Afterwards Mod1 means Command, Mod3 means Option and
    // Mod4 means nothing.
    const std::string remap = "xmodmap -display " + xvfb.display()
        + " -e 'clear mod1' -e 'clear mod3' -e 'clear mod4' -e 'add mod1 = Super_L' -e 'add mod3 = Alt_L'";
    ASSERT_EQ(std::system(remap.c_str()), 0) << remap;

    ensureApplication();
    // Points DISPLAY at the private server before the monitor is installed, so the monitor reads
    // that server's map. Being declared after the server, it is undone before the server stops.
    ScopedEnv displayEnv{"DISPLAY", xvfb.display()};
    std::vector<KeyPress> taken;
    auto monitor = installLocalKeyMonitor([&](const KeyPress& press) {
        taken.push_back(press);
        return true;
    });
    QWindow window;
    // X core state bits: Shift 1, Mod1 8, Mod2 (Num Lock) 16, Mod3 32, Mod4 64.
    const std::pair<quint32, std::uint64_t> cases[] = {{8, kCommand}, {32, kOption}, {64, 0}, {1 | 16, kShift}};
    for (const auto& [state, expected] : cases) {
        SCOPED_TRACE(state);
        taken.clear();
        QKeyEvent k(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, 45, 0, state);
        QCoreApplication::sendEvent(&window, &k);
        // An assertion, not an expectation, because the next line reads the first element and must
        // not do so on an empty list.
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken.front().modifierFlags, expected);
    }
}

} // namespace
} // namespace tarnwick::testing
