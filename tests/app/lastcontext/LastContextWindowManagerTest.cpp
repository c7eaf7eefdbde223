/*
 * Checks which popup a preset switch opens, what it shows, when a typed note is saved or dropped,
 * how the countdown runs and where the panel goes. Most tests build a LastContextWorld, drive it
 * with switches, typed text, panel callbacks and clock advances, then compare the popup kind, view
 * model, panel log and stored row. Reduced motion is on by default, so a hide finishes within the
 * call and the next popup can be examined straight away. The view model and placement tests need
 * no world.
 */
#include "app/lastcontext/LastContextPlacement.h"
#include "core/model/PresetSwitchContext.h"
#include "tests/app/lastcontext/LastContextTestSupport.h"

#include <cmath>
#include <limits>

namespace tarnwick::testing {
namespace {

using Kind = LastContextWindowManager::PopupKind;
using Mode = LastContextViewModel::PresentationMode;
using namespace std::chrono_literals;

// ---- View model ----------------------------------------------------------------------------------

TEST(LastContextViewModelTest, StartsEmptyAndJoinsTheTrimmedNoteParts)
{
    LastContextViewModel vm;
    EXPECT_EQ(vm.presentationMode(), Mode::switchingOutgoing);
    EXPECT_FALSE(vm.outgoingPresetName());
    EXPECT_EQ(vm.incomingPresetName(), "");
    EXPECT_FALSE(vm.incomingStatus() || vm.incomingNextSteps() || vm.incomingUpdatedAt());
    EXPECT_EQ(vm.contextText(), "");
    EXPECT_EQ(vm.initialContextText, "");
    EXPECT_EQ(vm.autoCloseRemaining(), 0);
    // Full progress beside zero remaining time: no countdown has set a length yet.
    EXPECT_EQ(vm.autoCloseProgress(), 1.0);
    EXPECT_FALSE(vm.autoClosePaused());
    EXPECT_TRUE(vm.autoCloseEnabled());
    EXPECT_FALSE(vm.shouldShowOutgoingPrompt() || vm.shouldShowIncomingContext() || vm.shouldAutoFocusStatus());

    struct Case {
        std::optional<std::string> status, nextSteps;
        bool has;
        std::string text;
    };
    // Each part is trimmed and dropped if nothing is left, and the blank line appears only between
    // two remaining parts. So "first" and "second" give "first\n\nsecond", while a missing status
    // with "  later\n" gives just "later".
    const Case cases[] = {
        {"  word \n", std::nullopt, true, "word"},
        {" \n ", "\n  \t", false, ""},
        {"first", "second", true, "first\n\nsecond"},
        {std::nullopt, "  later\n", true, "later"},
        {std::nullopt, std::nullopt, false, ""},
    };
    // One view model serves all cases, so each has to overwrite both fields, including with
    // nullopt.
    for (const auto& c : cases) {
        vm.setIncomingStatus(c.status);
        vm.setIncomingNextSteps(c.nextSteps);
        EXPECT_EQ(vm.hasIncomingContext(), c.has) << c.text;
        EXPECT_EQ(vm.incomingContextText(), c.text);
    }
}

TEST(LastContextViewModelTest, AnnouncesEachFieldBeforeItChanges)
{
    LastContextViewModel vm;
    std::vector<std::pair<std::string, std::string>> heard;
    auto token = vm.changes().addObserver(std::nullopt, [&](const platform::Notification& n) {
        // Reads the field from inside the notification, which shows whether observers run before
        // or after the assignment.
        heard.emplace_back(n.name, vm.contextText());
    });
    // A plain field: setting it announces nothing, which is why only two notifications are
    // expected below.
    vm.initialContextText = "loaded";
    vm.setContextText("loaded!");
    vm.setContextText("loaded");
    ASSERT_EQ(heard.size(), 2u);
    // The first observer call still sees the empty text while "loaded!" is on its way in; the
    // second sees "loaded!" while the text goes back to "loaded".
    EXPECT_EQ(heard[0], std::make_pair(std::string("contextText"), std::string("")));
    EXPECT_EQ(heard[1].second, "loaded!");
    EXPECT_FALSE(vm.hasUnsavedEdits()); // typed back to the loaded text
}

// ---- Deciding ------------------------------------------------------------------------------------

TEST(LastContextWindowManagerTest, DecidesThePopupFromTheSettingsThePresetsAndTheNote)
{
    struct Case {
        bool enabled, promptOnSwitch, showIncoming, outgoingFound, incomingNote;
        std::optional<Kind> kind;
        bool pending;
    };
    // The feature switch overrides everything. After that a found outgoing preset with prompting
    // on wins, and otherwise an incoming note is displayed if that is allowed. Pending is true
    // only when a prompt opens and the incoming note would have qualified for display. In the
    // sixth row prompting is on but the outgoing preset is not found, so B's display opens
    // directly.
    const Case cases[] = {
        {false, true, true, true, true, std::nullopt, false},
        {true, true, true, true, true, Kind::outgoingPrompt, true},
        {true, true, true, true, false, Kind::outgoingPrompt, false},
        {true, true, false, true, true, Kind::outgoingPrompt, false},
        {true, false, true, true, true, Kind::incomingDisplay, false},
        {true, true, true, false, true, Kind::incomingDisplay, false},
        {true, false, true, true, false, std::nullopt, false},
        {true, true, true, false, false, std::nullopt, false},
        {true, false, false, true, true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // A new world for each row, so no popup, setting or panel count carries over.
        LastContextWorld w;
        w.settings.setLastContextEnabled(c.enabled);
        w.settings.setLastContextPromptOnSwitch(c.promptOnSwitch);
        w.settings.setLastContextShowIncomingContext(c.showIncoming);
        auto a = w.preset("A", "left off here");
        // Without a note B still has stored strings, but they trim to nothing and must count as no
        // note.
        auto b = c.incomingNote ? w.preset("B", "  pick up\n", "ship it") : w.preset("B", " \n", "\t");
        // The random id in the other branch belongs to no preset, so the outgoing lookup fails
        // even though a preset named "A" exists.
        if (c.outgoingFound)
            w.switchTo(b, a);
        else
            w.manager->handlePresetSwitch(platform::Uuid::generate(), "A", b->id(), "B");
        SCOPED_TRACE(::testing::Message() << c.enabled << c.promptOnSwitch << c.showIncoming << c.outgoingFound
                                          << c.incomingNote);
        EXPECT_EQ(w.manager->currentPopupKind(), c.kind);
        EXPECT_EQ(w.manager->pendingIncomingContext().has_value(), c.pending);
        if (c.pending) {
            EXPECT_EQ(w.manager->pendingIncomingContext()->presetName, "B");
            EXPECT_EQ(w.manager->pendingIncomingContext()->nextSteps, "ship it");
        }
        // A pending display makes no panel of its own until the prompt has closed.
        EXPECT_EQ(w.presenter->log->made, c.kind ? 1 : 0);
    }
}

TEST(LastContextWindowManagerTest, FillsThePromptTheDisplayAndTheEditor)
{
    LastContextWorld w;
    w.settings.setLastContextAutoCloseSeconds(12);
    w.settings.setLastContextAutoFocusStatus(false);
    auto a = w.preset("A", "status", "steps");
    auto b = w.preset("B", "b note");
    // One reference is enough for the whole test, because the manager refills the same view model
    // for each popup.
    auto& vm = w.vm();

    w.switchTo(b, a);
    EXPECT_EQ(vm.presentationMode(), Mode::switchingOutgoing);
    EXPECT_EQ(vm.outgoingPresetName(), "A");
    EXPECT_EQ(vm.incomingPresetName(), "B");
    // B's note is held as pending and not yet copied into the view model.
    EXPECT_FALSE(vm.incomingStatus());
    EXPECT_TRUE(vm.shouldShowOutgoingPrompt());
    EXPECT_FALSE(vm.shouldShowIncomingContext());
    EXPECT_TRUE(vm.autoCloseEnabled());
    EXPECT_FALSE(vm.shouldAutoFocusStatus());
    // The prompt starts from A's existing note. The same text becomes the initial text, so an
    // untouched prompt has no unsaved edits.
    EXPECT_EQ(vm.contextText(), "status\n\nsteps");
    EXPECT_EQ(vm.initialContextText, "status\n\nsteps");
    EXPECT_EQ(vm.autoCloseRemaining(), 12);
    EXPECT_EQ(w.manager->autoCloseDuration(), 12);
    EXPECT_EQ(w.presenter->log->events, (std::vector<std::string>{"make key", "move", "show activate reduced"}));

    w.callbacks().onClose(); // the pending display of B follows
    EXPECT_EQ(w.manager->currentPopupKind(), Kind::incomingDisplay);
    EXPECT_EQ(vm.presentationMode(), Mode::incomingDisplay);
    EXPECT_FALSE(vm.outgoingPresetName());
    EXPECT_EQ(vm.incomingStatus(), "b note");
    EXPECT_TRUE(vm.incomingUpdatedAt());
    EXPECT_FALSE(vm.shouldShowOutgoingPrompt());
    EXPECT_TRUE(vm.shouldShowIncomingContext());
    EXPECT_EQ(vm.contextText(), "");
    EXPECT_EQ(w.presenter->log->events.back(), "show reduced"); // neither key nor activating

    w.manager->presentEditor(*a);
    EXPECT_EQ(vm.presentationMode(), Mode::editing);
    EXPECT_EQ(vm.outgoingPresetName(), "A");
    // The editor names its preset on both sides, since it is not moving from one preset to
    // another.
    EXPECT_EQ(vm.incomingPresetName(), "A");
    EXPECT_EQ(vm.incomingStatus(), "status");
    EXPECT_EQ(vm.incomingNextSteps(), "steps");
    EXPECT_FALSE(vm.autoCloseEnabled());
    // True although the focus setting was turned off above: the editor takes the focus regardless
    // of it.
    EXPECT_TRUE(vm.shouldAutoFocusStatus());
    EXPECT_EQ(vm.contextText(), "status\n\nsteps");
    EXPECT_FALSE(w.manager->isCountingDown()); // the editor never counts down
    // Five times the 12 seconds set above, so a countdown started by mistake would have closed the
    // editor.
    w.clock->advance(60s);
    EXPECT_EQ(w.manager->currentPopupKind(), Kind::editing);
}

TEST(LastContextWindowManagerTest, ReadsTheNotificationAndToleratesMissingOrMistypedValues)
{
    LastContextWorld w;
    w.settings.setLastContextPromptOnSwitch(true);
    auto a = w.preset("A");
    auto b = w.preset("B", "b note");
    w.manager->startObserving();
    w.manager->startObserving(); // a second call adds no second observer

    // Without user information: no previous preset, a preset named "Preset" (unknown): nothing.
    w.center.post(NotificationNames::tarnwickPresetSwitchContextRequested);
    EXPECT_FALSE(w.manager->currentPopupKind());

    // Mistyped ids count as missing; the names still find both presets.
    platform::UserInfo info{{LastContextNotificationKeys::previousPresetID, std::string("not a uuid")},
                            {LastContextNotificationKeys::previousPresetName, "A"},
                            {LastContextNotificationKeys::newPresetID, 42},
                            {LastContextNotificationKeys::newPresetName, "B"}};
    w.center.post(NotificationNames::tarnwickPresetSwitchContextRequested, info);
    EXPECT_EQ(w.manager->currentPopupKind(), Kind::outgoingPrompt);
    // Still the first panel: the earlier post found no preset and made none.
    EXPECT_EQ(w.presenter->log->made, 1);
    EXPECT_EQ(w.vm().outgoingPresetName(), "A");
    ASSERT_TRUE(w.manager->pendingIncomingContext());
    EXPECT_EQ(w.manager->pendingIncomingContext()->status, "b note");

    // An id that finds nothing does not fall back to the name.
    w.center.post(NotificationNames::tarnwickPresetSwitchContextRequested,
                  {{LastContextNotificationKeys::previousPresetID, platform::Uuid::generate()},
                   {LastContextNotificationKeys::previousPresetName, "A"},
                   {LastContextNotificationKeys::newPresetName, "B"}});
    // The outgoing preset counts as not found, so no prompt opens. B has no id in this post and is
    // found by name, and its display replaces the open prompt.
    EXPECT_EQ(w.manager->currentPopupKind(), Kind::incomingDisplay);
}

TEST(LastContextWindowManagerTest, PresetsWithoutNamesReadAsPreviousPresetAndPreset)
{
    LastContextWorld w;
    auto a = w.preset("A");
    auto b = w.preset("B", "note");
    a->setName(std::nullopt);
    b->setName(std::nullopt);
    ASSERT_TRUE(w.store.context().save());
    // Both presets are found by id, since neither has a name left to match. The incoming name
    // shown is the one passed in here.
    w.manager->handlePresetSwitch(a->id(), std::nullopt, b->id(), "Preset");
    EXPECT_FALSE(w.vm().outgoingPresetName());
    EXPECT_EQ(w.vm().incomingPresetName(), "Preset");
    // No caller passes a name this time, so the manager itself supplies "Preset" for the nameless
    // preset.
    w.manager->presentEditor(*b);
    EXPECT_EQ(w.vm().incomingPresetName(), "Preset");
    EXPECT_FALSE(w.vm().outgoingPresetName());
}

TEST(LastContextWindowManagerTest, FeatureOffOpensNothingAndClosesWhatIsOpen)
{
    LastContextWorld w;
    auto a = w.preset("A");
    auto b = w.preset("B", "note");
    w.switchTo(b, a);
    ASSERT_EQ(w.manager->currentPopupKind(), Kind::outgoingPrompt);
    w.settings.setLastContextEnabled(false);
    // The switch finds the feature off and closes the open prompt instead of replacing it with one
    // for B.
    w.switchTo(a, b);
    EXPECT_FALSE(w.manager->currentPopupKind());
    EXPECT_EQ(w.presenter->log->events.back(), "hide reduced");
    // The editor obeys the same setting, even though it is opened on request and not by a switch.
    w.manager->presentEditor(*a);
    EXPECT_FALSE(w.manager->currentPopupKind());
}

// ---- Saving --------------------------------------------------------------------------------------

TEST(LastContextWindowManagerTest, SaveTrimsClearsAndRoundTripsTheJoinedNote)
{
    LastContextWorld w;
    auto a = w.preset("A", "one", "two");
    auto b = w.preset("B");

    // The joined note saved unchanged becomes the whole status.
    w.manager->presentEditor(*a);
    ASSERT_EQ(w.vm().contextText(), "one\n\ntwo");
    // Saving puts the whole text into the status and clears the next steps. Had the second part
    // stayed, the next popup would join "two" to the note a second time.
    w.callbacks().onSave();
    auto note = storedNote("A");
    EXPECT_EQ(note.status, "one\n\ntwo");
    EXPECT_FALSE(note.nextSteps);
    ASSERT_TRUE(note.updatedAt);
    // The clock has not moved, so the stamp must equal the virtual present. The preset was created
    // with a stamp five minutes older, which shows that the save renewed it.
    EXPECT_DOUBLE_EQ(*note.updatedAt, platform::referenceDateSeconds(w.clock->wallNow()));
    EXPECT_FALSE(w.manager->currentPopupKind());

    // A word with spaces and a newline around it is stored alone.
    w.switchTo(b, a);
    w.type("   word  \n");
    w.callbacks().onSave();
    EXPECT_EQ(storedNote("A").status, "word");

    // White space only clears all three fields.
    w.switchTo(b, a);
    w.type(" \n\t ");
    // An explicit save of blank text is taken as a wish to delete the note. A blank text left
    // behind when a popup is replaced is treated differently, as a later test shows.
    w.callbacks().onSave();
    note = storedNote("A");
    // The row itself remains; its three note columns are NULL.
    EXPECT_FALSE(note.status || note.nextSteps || note.updatedAt);
}

TEST(LastContextWindowManagerTest, SavingAPromptShowsThePendingDisplayAfterTheFade)
{
    LastContextWorld w;
    // Leaves the hide callback waiting in the log, so the state in the middle of a fade can be
    // examined.
    w.reduceMotion = false;
    auto a = w.preset("A");
    auto b = w.preset("B", "b note");
    w.switchTo(b, a);
    w.type("done for today");
    w.callbacks().onSave();
    // The note is already in the file while the fade is still running, so saving does not depend
    // on the animation ending.
    EXPECT_EQ(storedNote("A").status, "done for today");
    EXPECT_FALSE(w.manager->currentPopupKind()); // the prompt fades out first
    EXPECT_EQ(w.presenter->log->events.back(), "hide animated");
    // Ends the fade, which lets the manager open the display it had kept pending.
    w.presenter->log->finishFades();
    EXPECT_EQ(w.manager->currentPopupKind(), Kind::incomingDisplay);
    // The key-taking panel made way for a non-activating one.
    EXPECT_EQ(w.presenter->log->events,
              (std::vector<std::string>{"make key", "move", "show activate", "hide animated", "close panel",
                                        "make nonkey", "move", "show"}));
}

TEST(LastContextWindowManagerTest, TwoPromptsInARowReuseOnePanel)
{
    LastContextWorld w;
    auto a = w.preset("A");
    auto b = w.preset("B");
    w.switchTo(b, a);
    w.switchTo(a, b);
    // Both prompts need a panel that can take the keyboard, so the existing one is filled again
    // and not rebuilt.
    EXPECT_EQ(w.presenter->log->made, 1);
    EXPECT_EQ(w.vm().outgoingPresetName(), "B");
}

TEST(LastContextWindowManagerTest, SavingForADeletedPresetOnlyCloses)
{
    LastContextWorld w;
    auto a = w.preset("A", "old");
    auto b = w.preset("B");
    w.switchTo(b, a);
    // Deletes A behind the open prompt, so the save has no preset left to write to.
    w.store.context().deleteObject(*a);
    ASSERT_TRUE(w.store.context().save());
    w.type("new text");
    w.callbacks().onSave();
    EXPECT_FALSE(w.manager->currentPopupKind());
    // The vanished preset is not reported as a save error; the typed text is simply dropped with
    // the popup.
    EXPECT_TRUE(w.vm().saveError().empty());
}

TEST(LastContextWindowManagerTest, AFailedSaveKeepsThePopupOpenAndPutsTheFieldsBack)
{
    LastContextWorld w;
    ConsoleCapture console;
    auto a = w.preset("A", "kept");
    auto b = w.preset("B");
    // Makes SQLite reject each UPDATE of a preset row, so the save meets a real database error. It
    // is installed after the presets have been written, or their own saves could fail as well.
    execSql("CREATE TRIGGER refuse BEFORE UPDATE ON ZDOCKPRESET BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    w.switchTo(b, a);
    w.type("lost?");
    w.callbacks().onSave();

    EXPECT_EQ(w.manager->currentPopupKind(), Kind::outgoingPrompt);
    EXPECT_EQ(w.vm().contextText(), "lost?");
    ASSERT_FALSE(w.vm().saveError().empty());
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // database's own wording open.
    EXPECT_EQ(w.vm().saveError().rfind("Could not save the note: ", 0), 0u) << w.vm().saveError();
    EXPECT_TRUE(console.contains("❌ " + w.vm().saveError()));
    // The preset in memory is back at its old value. Otherwise the refused text would look saved
    // to anyone reading the object.
    EXPECT_EQ(a->lastContextStatus(), "kept");
    EXPECT_FALSE(a->hasChanges()); // nothing left to ride along with a later save
    EXPECT_EQ(storedNote("A").status, "kept");

    // Once the store takes writes again, the same popup saves.
    execSql("DROP TRIGGER refuse;");
    // Nothing is typed again: the text kept by the failed attempt is what gets stored.
    w.callbacks().onSave();
    EXPECT_EQ(storedNote("A").status, "lost?");
    EXPECT_FALSE(w.manager->currentPopupKind());
}

TEST(LastContextWindowManagerTest, TypedNotesSurviveAReplacingSwitchAndTheCountdown)
{
    LastContextWorld w;
    auto a = w.preset("A", "before");
    auto b = w.preset("B");
    auto c = w.preset("C");

    // Replaced by the next switch: A keeps the typed text; the new prompt is B's.
    w.switchTo(b, a);
    w.type("typed for A");
    w.switchTo(c, b);
    // No button was pressed: the switch itself saved the edit, and to A, not to the preset the new
    // prompt belongs to.
    EXPECT_EQ(storedNote("A").status, "typed for A");
    EXPECT_EQ(w.vm().outgoingPresetName(), "B");

    // Closed by the countdown: B keeps its text.
    w.type("typed for B");
    // One second past the default countdown of 30 seconds, so the closing tick has certainly come.
    w.clock->advance(31s);
    EXPECT_FALSE(w.manager->currentPopupKind());
    EXPECT_EQ(storedNote("B").status, "typed for B");

    // An emptied text is not saved unasked; Close discards.
    w.switchTo(b, a);
    w.type("   ");
    // Replaces A's blanked prompt with another prompt for A. Unlike pressing Save, this must not
    // erase the note, since the user never asked for that.
    w.switchTo(c, a);
    EXPECT_EQ(storedNote("A").status, "typed for A");
    w.type("discard me");
    // Close is a decision to discard, so the unsaved edit is dropped here, whereas replacement and
    // timeout keep it.
    w.callbacks().onClose();
    EXPECT_EQ(storedNote("A").status, "typed for A");

    // An editor replaced by a switch keeps its text too.
    w.manager->presentEditor(*c);
    w.type("edited C");
    // The switch is between A and B, yet the edit has to go to C, the preset whose editor was
    // open.
    w.switchTo(a, b);
    EXPECT_EQ(storedNote("C").status, "edited C");
}

TEST(LastContextWindowManagerTest, ReducedMotionIsTheUniversalAccessSettingReadAtEachUse)
{
    LastContextWorld w;
    // reduceMotion is left unset, so the manager falls back on the system preference. This second
    // manager shares the world's presenter, and its panels write to the same log.
    LastContextWindowManager::Environment env;
    env.presenter = w.presenter;
    env.clock = w.clock;
    env.presets = [&w]() -> DockPresetManager& { return w.presets; };
    env.settings = [&w]() -> AppSettings& { return w.settings; };
    LastContextWindowManager manager(std::move(env));
    auto a = w.preset("A");
    auto b = w.preset("B");
    platform::UserDefaults access("com.apple.universalaccess");

    manager.handlePresetSwitch(a->id(), "A", b->id(), "B");
    EXPECT_EQ(w.presenter->log->events.back(), "show activate");
    // Changed while the popup is open: it was shown with motion, and its hide must already be
    // reduced. A value cached when the popup opened would fail here.
    ASSERT_TRUE(access.set("reduceMotion", platform::PlistValue(true)));
    manager.closePopup();
    EXPECT_EQ(w.presenter->log->events.back(), "hide reduced");
    manager.handlePresetSwitch(a->id(), "A", b->id(), "B");
    EXPECT_EQ(w.presenter->log->events.back(), "show activate reduced");
}

// ---- Countdown -----------------------------------------------------------------------------------

TEST(LastContextWindowManagerTest, CountdownLengthFromTheSetting)
{
    // Finite settings below 5 are raised to 5, and values that are not finite become 30. Negative
    // infinity gives 30 and not 5, so finiteness has to be judged before the lower limit is
    // applied.
    const std::pair<double, double> cases[] = {
        {0, 5}, {3, 5}, {-1, 5}, {45, 45}, {std::nan(""), 30}, {std::numeric_limits<double>::infinity(), 30},
        {-std::numeric_limits<double>::infinity(), 30}};
    for (auto [setting, expected] : cases) {
        LastContextWorld w;
        w.settings.setLastContextAutoCloseSeconds(setting);
        auto a = w.preset("A");
        auto b = w.preset("B");
        w.switchTo(b, a);
        EXPECT_EQ(w.manager->autoCloseDuration(), expected) << setting;
        // An infinite or NaN length would give a countdown that never reaches zero.
        EXPECT_TRUE(std::isfinite(w.vm().autoCloseRemaining()));
    }
}

TEST(LastContextWindowManagerTest, ProgressFallsLinearlyAndThePopupClosesAtTheFirstTickAtThirtySeconds)
{
    LastContextWorld w;
    auto a = w.preset("A");
    auto b = w.preset("B");
    w.switchTo(b, a);
    auto& vm = w.vm();
    EXPECT_EQ(vm.autoCloseProgress(), 1.0);
    // Stops one tick short of the end. Tick 150 leaves 15 seconds and a progress of 0.5; tick 299
    // leaves 0.1 seconds with the popup still open.
    for (int tick = 1; tick < 300; ++tick) {
        w.clock->advance(100ms);
        // Compared with a tolerance because a tenth of a second has no exact binary value.
        ASSERT_NEAR(vm.autoCloseRemaining(), 30.0 - tick * 0.1, 1e-6) << tick;
        ASSERT_NEAR(vm.autoCloseProgress(), (30.0 - tick * 0.1) / 30.0, 1e-6);
        ASSERT_EQ(w.manager->currentPopupKind(), Kind::outgoingPrompt) << tick;
    }
    w.clock->advance(100ms);
    // Tick 300 must give exactly zero, not a tiny remainder, or the popup would stay for another
    // tick.
    EXPECT_EQ(vm.autoCloseRemaining(), 0);
    EXPECT_EQ(vm.autoCloseProgress(), 0);
    EXPECT_FALSE(w.manager->currentPopupKind());
    EXPECT_FALSE(w.manager->isCountingDown());
}

TEST(LastContextWindowManagerTest, PauseHoldsTheRemainingTimeUntilResumed)
{
    LastContextWorld w;
    auto a = w.preset("A");
    auto b = w.preset("B");
    w.switchTo(b, a);
    w.clock->advance(17700ms); // 12.3 s left
    w.callbacks().onPauseAutoClose();
    EXPECT_TRUE(w.vm().autoClosePaused());
    // Twice the full countdown, so a timer that kept running through the pause would have closed
    // the popup.
    w.clock->advance(60s);
    EXPECT_NEAR(w.vm().autoCloseRemaining(), 12.3, 1e-6);
    EXPECT_EQ(w.manager->currentPopupKind(), Kind::outgoingPrompt);
    w.callbacks().onResumeAutoClose();
    EXPECT_FALSE(w.vm().autoClosePaused());
    // Uses 12.2 of the 12.3 seconds left, so the popup must still be open. The final 0.1 brings
    // the running time to 17.7 + 12.2 + 0.1 = 30 seconds, with the pause not counted.
    w.clock->advance(12200ms);
    EXPECT_NEAR(w.vm().autoCloseRemaining(), 0.1, 1e-6);
    EXPECT_EQ(w.manager->currentPopupKind(), Kind::outgoingPrompt);
    w.clock->advance(100ms);
    EXPECT_FALSE(w.manager->currentPopupKind());
}

TEST(LastContextWindowManagerTest, ResumeWithoutPauseAndPauseWithoutCountdownChangeNothing)
{
    LastContextWorld w;
    auto a = w.preset("A");
    auto b = w.preset("B");
    w.switchTo(b, a);
    w.callbacks().onResumeAutoClose(); // not paused
    // A resume that started another timer would raise this to 2.
    EXPECT_EQ(w.presenter->timersStarted, 1);
    w.clock->advance(1s);
    EXPECT_NEAR(w.vm().autoCloseRemaining(), 29.0, 1e-6);

    w.settings.setLastContextAutoCloseEnabled(false);
    // Auto-close is off by now, so this prompt starts no timer and the count stays at 1 to the
    // end.
    w.switchTo(a, b);
    EXPECT_FALSE(w.manager->isCountingDown());
    w.callbacks().onPauseAutoClose();
    // A pause with nothing to hold must not set the flag, or the resume that follows could start a
    // countdown the settings forbid.
    EXPECT_FALSE(w.vm().autoClosePaused());
    w.callbacks().onResumeAutoClose();
    EXPECT_FALSE(w.manager->isCountingDown());
    EXPECT_EQ(w.presenter->timersStarted, 1);
}

TEST(LastContextWindowManagerTest, AReplacedPopupsCountdownRestarts)
{
    LastContextWorld w;
    auto a = w.preset("A");
    auto b = w.preset("B");
    w.switchTo(b, a);
    w.clock->advance(20s);
    w.switchTo(a, b);
    EXPECT_EQ(w.vm().autoCloseRemaining(), 30);
    // The two advances add up to 40 seconds, more than one full countdown, so the prompt survives
    // only if the switch really started afresh at 30.
    w.clock->advance(20s);
    EXPECT_EQ(w.manager->currentPopupKind(), Kind::outgoingPrompt);
}

// ---- Placement -----------------------------------------------------------------------------------

TEST(LastContextPlacementTest, TopRightOfTheVisibleFrameOfThePointersScreen)
{
    // screens and visible are parallel lists: the index chosen from the full frames selects the
    // visible frame in which the panel is placed.
    struct Case {
        std::vector<PanelRect> screens;
        PanelPoint pointer;
        std::optional<std::size_t> primary;
        std::vector<PanelRect> visible;
        std::optional<PanelPoint> origin;
    };
    // The panel is 440 by 420 with a margin of 18, and y grows downwards. In the first case x is
    // 1440 - 440 - 18 = 982 and y is 18. On the second screen x is 1440 + 1920 - 440 - 18 = 2902.
    // In the 300 by 300 frame x would be -158 and is raised to 18, while y becomes 300 - 420 - 18
    // = -138, which keeps the bottom margin and lets the top run off.
    const Case cases[] = {
        // The example: 1440 x 875 visible.
        {{{0, 0, 1440, 900}}, {10, 10}, 0, {{0, 0, 1440, 875}}, PanelPoint{982, 18}},
        // Two screens: the one under the pointer wins over the primary one.
        {{{0, 0, 1440, 900}, {1440, 0, 1920, 1080}}, {2000, 500}, 0, {{0, 25, 1440, 875}, {1440, 0, 1920, 1040}},
         PanelPoint{2902, 18}},
        // The pointer off every screen: the primary one.
        {{{0, 0, 1440, 900}, {1440, 0, 1920, 1080}}, {-50, -50}, 1, {{0, 25, 1440, 875}, {1440, 0, 1920, 1040}},
         PanelPoint{2902, 18}},
        // A frame too small: the bottom-left margin wins.
        {{{0, 0, 300, 300}}, {5, 5}, 0, {{0, 0, 300, 300}}, PanelPoint{18, -138}},
        // No screen at all: not moved.
        {{}, {0, 0}, std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto chosen = chooseLastContextScreen(c.screens, c.pointer, c.primary);
        // Without a screen there is no index and no origin, and the placement call below is
        // skipped.
        ASSERT_EQ(chosen.has_value(), c.origin.has_value());
        if (chosen) {
            EXPECT_EQ(lastContextPanelOrigin(c.visible[*chosen], 440, 420), *c.origin);
        }
    }
}

} // namespace
} // namespace tarnwick::testing
