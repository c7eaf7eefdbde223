// The coordinator and the order of an apply's effects, over a scripted Dock: concurrent
// submissions, revisions, refusals, notifications and their threads, writer failure and
// Pelloray-only presets.
#include "tests/app/apply/ApplyTestSupport.h"

#include "platform/foundation/Date.h"
#include "platform/foundation/Text.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// Member order matters here: the temporary HOME is set before the world is built, and the world
// comes last because it takes the dock and the clock. Destruction runs the other way, so the world
// goes while HOME still points to the temporary folder.
class ApplyCoordinatorTest : public ::testing::Test {
protected:
    TempDir home{"tarnwick-apply"};
    ScopedEnv homeEnv{"HOME", home.path().string()};
    std::shared_ptr<ScriptedDock> dock = std::make_shared<ScriptedDock>();
    // Time stands still until a test advances it, so two applies in a row fall inside the cooldown
    // unless the test moves the clock or asks for the bypass.
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    ConsoleCapture console;
    ApplyWorld world{dock, clock};

    // Static, so that lambdas without a capture can call it, also from a helper thread.
    static std::vector<std::string> logLinesContaining(const std::string& text)
    {
        std::vector<std::string> out;
        for (const auto& line : engineLogLines())
            if (line.find(text) != std::string::npos)
                out.push_back(line);
        return out;
    }
};

// Runs the main queue until `done` holds, as the main thread of the application would while
// applies on other threads hop to it.
bool pumpUntil(const std::function<bool()>& done)
{
    // Answers false if the condition does not hold within 30 seconds, so a stuck apply fails the
    // test instead of hanging it.
    return platform::MainQueue::shared().runUntil(done, std::chrono::seconds(30));
}

} // namespace

// A is held inside its Dock write while four more requests arrive: B waits, C takes its place, and
// the repeated A and C add nothing. The Dock must then be written twice, for A and for C.
TEST_F(ApplyCoordinatorTest, WhileOneApplyRunsTheNewestPendingRequestReplacesTheOthers)
{
    auto a = world.makePreset("A", {"file:///Applications/Safari.app/"});
    auto c = world.makePreset("C", {"file:///Applications/Slack.app/"});
    world.makePreset("B", {"file:///Applications/Mail.app/"});
    // The hold is set before the thread starts, or A could finish its write before the other
    // requests arrive.
    dock->hold("A");

    std::atomic<bool> aReturned = false;
    std::thread threadA([&] {
        EXPECT_TRUE(world.apply("A"));
        aReturned = true;
    });
    // Once the write has begun, A is sure to occupy the coordinator. The main queue has to run
    // meanwhile, because the apply hops to it on the way.
    ASSERT_TRUE(pumpUntil([&] { return dock->isWriting("A"); }));

    // Busy coordinator: each of these returns at once, without waiting for A.
    std::thread threadB([&] { EXPECT_TRUE(world.apply("B")); });
    // Joining here stops the main queue, so a request that waited for A or for the main thread
    // would hang at this join.
    threadB.join();
    std::thread threadC([&] { EXPECT_TRUE(world.apply("C")); });
    threadC.join();
    std::thread again([&] { EXPECT_TRUE(world.apply("A")); }); // identical to the running one
    again.join();
    std::thread againC([&] { EXPECT_TRUE(world.apply("C")); }); // identical to the pending one
    againC.join();
    EXPECT_FALSE(aReturned);

    dock->release("A");
    // The queue runs until A has returned and the join comes after that; joining first would block
    // the hops that A still needs.
    ASSERT_TRUE(pumpUntil([&] { return aReturned.load(); }));
    threadA.join();

    auto writes = dock->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].first, "A");
    EXPECT_EQ(writes[1].first, "C");
    // The second member of a write is its thread. The thread that submitted C ended long before,
    // so the running apply has to pick up the pending request itself.
    EXPECT_EQ(writes[1].second, writes[0].second) << "C runs on the thread that ran A";
    // The two queued lines belong to B and to C, which replaced it; the two coalesced lines belong
    // to the second A and the second C.
    EXPECT_EQ(logLinesContaining("QUEUED").size(), 2u);
    EXPECT_EQ(logLinesContaining("COALESCED").size(), 2u);
    // C ran as a follow-up inside A's cooldown.
    EXPECT_TRUE(console.contains("Bypassing apply cooldown for preset 'C'"));
    EXPECT_EQ(world.lastAppliedName(), "C");

    // presetDidApplyNotification comes on the apply's thread before the actions start; the
    // context notification comes on the main thread after them, naming both presets.
    ASSERT_TRUE(world.events.waitFor("context C"));
    // The names are copied after the last expected event has arrived, so the positions below refer
    // to one fixed list.
    const auto names = world.events.names();
    // An event that is missing gets the position names.size(), larger than that of each recorded
    // event, so its absence on the left of a comparison fails the check.
    auto position = [&](const std::string& what) {
        return std::find(names.begin(), names.end(), what) - names.begin();
    };
    for (const std::string name : {"A", "C"}) {
        EXPECT_LT(position("didApply " + name), position("actions start " + name));
        EXPECT_LT(position("actions end " + name), position("context " + name));
        EXPECT_EQ(world.events.find("didApply " + name)->thread, writes[0].second);
        EXPECT_TRUE(world.events.find("context " + name)->onMain);
    }
    // One line for each apply that ran; the replaced and the coalesced requests must not reach
    // this step.
    EXPECT_EQ(std::count(names.begin(), names.end(), "lockdock Preset switch"), 2);

    // Before A nothing had been applied, so the previous keys are left out altogether instead of
    // being sent empty. C's notification then names A as the preset that was left.
    const auto first = world.events.find("context A")->info;
    EXPECT_FALSE(first.contains(LastContextNotificationKeys::previousPresetName));
    EXPECT_FALSE(first.contains(LastContextNotificationKeys::previousPresetID));
    EXPECT_EQ(*first.get<platform::Uuid>(LastContextNotificationKeys::newPresetID), a->id());
    const auto second = world.events.find("context C")->info;
    EXPECT_EQ(second.string(LastContextNotificationKeys::previousPresetName), "A");
    EXPECT_EQ(*second.get<platform::Uuid>(LastContextNotificationKeys::previousPresetID), a->id());
    EXPECT_EQ(second.string(LastContextNotificationKeys::newPresetName), "C");
    EXPECT_EQ(*second.get<platform::Uuid>(LastContextNotificationKeys::newPresetID), c->id());
}

TEST_F(ApplyCoordinatorTest, StaleRevisionsAndUnknownNamesAreRefused)
{
    world.makePreset("A", {"file:///Applications/Safari.app/"});
    const auto revision = DockManager::currentApplyRevision();
    // A given revision must equal the current one. With the current value n, a request carrying n
    // + 1 is refused and n stays; the next one carries n, is accepted and moves the value to n +
    // 1.
    EXPECT_FALSE(DockManager::applyPreset({"file:///x.app/"}, {}, "A", true, revision + 1, false));
    EXPECT_EQ(DockManager::currentApplyRevision(), revision);
    EXPECT_TRUE(DockManager::applyPreset(world.appsOf("A"), {}, "A", true, revision, false));
    EXPECT_EQ(DockManager::currentApplyRevision(), revision + 1);

    // A name no preset has would otherwise write an empty Dock.
    EXPECT_FALSE(DockManager::applyPresetByName("Nowhere", true));
    // The one write is that of the accepted request; neither the wrong revision nor the unknown
    // name reached the Dock.
    EXPECT_EQ(dock->writes().size(), 1u);
    EXPECT_EQ(logLinesContaining("REFUSED").size(), 1u);
    // The clock has not moved since the last apply, so this write gets through because the call
    // asks to bypass the cooldown.
    EXPECT_TRUE(DockManager::applyPresetByName("A", true));
    EXPECT_EQ(dock->writes().size(), 2u);
    EXPECT_TRUE(console.contains("Found 1 apps"));
}

TEST_F(ApplyCoordinatorTest, CooldownRunsOnTheSteadyClock)
{
    world.makePreset("A", {"file:///Applications/Safari.app/"});
    world.makePreset("B", {"file:///Applications/Mail.app/"});
    ASSERT_TRUE(world.apply("A"));
    const auto appliedAt = DockManager::lastApplyTime();

    struct Step {
        std::chrono::milliseconds advance;
        std::string preset;
        bool bypass;
        std::optional<std::string> line; // the cooldown or bypass line, if any
        bool written;
    };
    // The cooldown is 4.0 seconds. After 1.5 s the wait left is 2.5 s; the bypassing B is written
    // and starts a new cooldown. 3.999 s later 0.001 s is left, which prints as 0.0 but still
    // refuses, and one millisecond more makes exactly 4.0 s and lets A through. The refusal in
    // between must not restart the count.
    const std::vector<Step> steps{
        {std::chrono::milliseconds(1500), "B", false, "Please wait 2.5 seconds before applying another preset", false},
        {std::chrono::milliseconds(0), "B", true, "Bypassing apply cooldown for preset 'B'", true},
        {std::chrono::milliseconds(3999), "A", false, "Please wait 0.0 seconds before applying another preset", false},
        {std::chrono::milliseconds(1), "A", false, std::nullopt, true}, // exactly 4.0 s
    };
    for (const auto& step : steps) {
        clock->advance(step.advance);
        // Cleared for each step, so that a line from an earlier step cannot satisfy the check.
        console.clear();
        const auto writesBefore = dock->writes().size();
        // A request held back by the cooldown still answers true, so the return value does not
        // tell whether the Dock was written; the count of writes does.
        EXPECT_TRUE(world.apply(step.preset, step.bypass));
        EXPECT_EQ(dock->writes().size() - writesBefore, step.written ? 1u : 0u) << step.preset;
        if (step.line)
            EXPECT_TRUE(console.contains(*step.line)) << *step.line;
        // A held request prints its waiting line and nothing else. Each step without a write has a
        // line in the table, so reading the optional is valid here.
        if (!step.written)
            EXPECT_EQ(console.lines(), std::vector<std::string>{*step.line});
    }
    EXPECT_GT(DockManager::lastApplyTime(), appliedAt);
}

TEST_F(ApplyCoordinatorTest, AFailedWriteRecordsNothingAndKeepsThePresetLeft)
{
    world.makePreset("A", {"file:///Applications/Safari.app/"});
    world.makePreset("B", {"file:///Applications/Mail.app/"});
    ASSERT_TRUE(world.apply("A"));
    world.settings().setAutoSaveCurrentDockToLastPreset(true);
    dock->failWrites(true);
    // Five seconds is past the 4.0 second cooldown, so B reaches the write, and its failure is
    // what the checks see.
    clock->advance(std::chrono::seconds(5));
    EXPECT_TRUE(world.apply("B")); // accepted, though the write fails
    EXPECT_EQ(world.lastAppliedName(), "A");
    EXPECT_EQ(world.appsOf("A"), std::vector<std::string>{"file:///Applications/Safari.app/"});
    EXPECT_EQ(logLinesContaining("applyPreset FAILED: 'B'").size(), 1u);
    // Listeners take didApply as proof of a change, so a failed write must not post it.
    EXPECT_FALSE(world.events.find("didApply B"));
    // Nothing was recorded, so the cooldown did not restart either.
    dock->failWrites(false);
    // No time has passed since the failed attempt and no bypass is asked for, so this is written
    // just because the cooldown still counts from A.
    EXPECT_TRUE(world.apply("B"));
    EXPECT_EQ(world.lastAppliedName(), "B");
}

// The mode skips the Dock write and the auto-save snapshot, while the record, the notifications
// and the companion dock commands still happen as for an ordinary apply.
TEST_F(ApplyCoordinatorTest, APellorayOnlyPresetLeavesTheDockButCountsAsApplied)
{
    auto only = world.makePreset("Companion", {"file:///Applications/Slack.app/"});
    only->setPellorayOnlyMode(true);
    only->setPellorayConfig(R"({"visibleDockIds":["d1","d2"],"hiddenDockIds":["d3"]})");
    world.presets().context().save();
    world.settings().setPellorayWyrloEnabled(true);
    // Auto-save is on so that its absence can be seen: a first apply that reached the snapshot
    // step would print the line about having no last applied preset.
    world.settings().setAutoSaveCurrentDockToLastPreset(true);

    ASSERT_TRUE(world.apply("Companion"));
    EXPECT_TRUE(dock->writes().empty());
    EXPECT_EQ(world.lastAppliedName(), "Companion");
    ASSERT_TRUE(world.events.waitFor("context Companion"));
    EXPECT_TRUE(world.events.find("didApply Companion"));
    // The counts come from the configuration above: d1 and d2 are shown, d3 is hidden.
    EXPECT_TRUE(world.events.find("pelloray preset:Companion show=2 hide=1"));
    EXPECT_TRUE(console.contains("[Tarnwick] Pelloray-only mode active for 'Companion' — skipping system dock changes"));
    EXPECT_TRUE(console.contains("[Tarnwick] - Showing 2 dock(s)"));
    EXPECT_TRUE(console.contains("[Tarnwick] - Hiding 1 dock(s)"));
    EXPECT_FALSE(console.contains("Auto-save: No last applied preset to save to")); // no snapshot taken
}

TEST_F(ApplyCoordinatorTest, SkipIfSameComparesTheLiveDock)
{
    world.makePreset("A", {"file:///Applications/Google%20Chrome.app/", "tarnwick-spacer-1"});
    world.makePreset("B", {"file:///Applications/Mail.app/"});
    world.settings().setSkipApplyIfSamePreset(true);
    ASSERT_TRUE(world.apply("A"));

    struct Case {
        const char* what;
        std::vector<std::string> live; // what the Dock shows
        bool unreadable;
        bool skipped;
    };
    // Spacers match whatever their number, and %20 equals a space, so the first row is the same
    // Dock. Order does count, so the second row is written again. If the Dock cannot be read, the
    // apply is skipped on the stored name alone, with a warning.
    const std::vector<Case> cases{
        {"same apps, escapes and slashes aside", {"file:///Applications/Google Chrome.app", "tarnwick-spacer-7"}, false, true},
        {"an application moved", {"tarnwick-spacer-1", "file:///Applications/Google%20Chrome.app/"}, false, false},
        {"the Dock cannot be read", {}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Moves past the cooldown, so that a missing write is due to the skip rule. It also gives
        // a real apply a time different from the previous one, which the comparison of
        // lastApplyTime needs.
        clock->advance(std::chrono::seconds(5));
        dock->show(c.live);
        // Set on each pass, so one row's read failure does not carry over to the next.
        dock->failReads(c.unreadable);
        const auto before = DockManager::lastApplyTime();
        const auto writes = dock->writes().size();
        console.clear();
        ASSERT_TRUE(world.apply("A"));
        EXPECT_EQ(dock->writes().size() == writes, c.skipped);
        EXPECT_EQ(DockManager::lastApplyTime() == before, c.skipped); // a skip does not restart the cooldown
        EXPECT_EQ(console.contains("Skipping preset apply - 'A' is already the active preset (skip setting enabled)"),
                  c.skipped);
        EXPECT_EQ(console.contains("Warning: could not verify dock state before skip. "
                                   + DockReadError::commandFailed("the Dock is away").message()),
                  c.unreadable);
        // A skipped apply leaves the Dock alone but still goes on to the companion dock step,
        // which here reports that the integration is off.
        if (c.skipped)
            EXPECT_TRUE(console.contains("[Tarnwick] Pelloray integration disabled, skipping"));
    }
    dock->failReads(false);

    // Another preset is never skipped.
    clock->advance(std::chrono::seconds(5));
    const auto writes = dock->writes().size();
    ASSERT_TRUE(world.apply("B"));
    EXPECT_EQ(dock->writes().size(), writes + 1);
}

// The comparison is on exact text: an excluded ID in lower case does not match the upper-case form
// that string() gives, so the other applications are closed as if nothing were excluded.
TEST_F(ApplyCoordinatorTest, LeavingAnExcludedPresetIsMatchedOnItsUpperCaseId)
{
    const auto id = platform::Uuid::generate();
    auto& engine = DockApplyEngine::shared();
    struct Case {
        std::vector<std::string> excluded;
        std::optional<platform::Uuid> leaving;
        bool closes;
    };
    // Closing is the default. It is held back in a single row, where the preset being left is
    // known and its ID stands in the list exactly as string() writes it.
    const std::vector<Case> cases{
        {{}, std::nullopt, true},
        {{id.string()}, std::nullopt, true}, // first apply: nothing is being left
        {{id.string()}, id, false},
        {{platform::lowercased(id.string())}, id, true},
        {{platform::Uuid::generate().string()}, id, true},
    };
    for (const auto& c : cases) {
        // The setting changes between calls on the same engine, so the engine has to read the list
        // at each question and not keep a copy.
        world.settings().setExcludedPresetIds(c.excluded);
        EXPECT_EQ(engine.shouldCloseOtherApps(c.leaving), c.closes);
    }
}

TEST_F(ApplyCoordinatorTest, CompanionDockVisibilityNeedsTheIntegrationAndAConfiguration)
{
    auto with = world.makePreset("With", {"file:///Applications/Slack.app/"});
    with->setPellorayConfig(R"({"visibleDockIds":["d1"],"hiddenDockIds":[]})");
    world.presets().context().save();
    world.makePreset("Without", {"file:///Applications/Slack.app/"});

    // This preset has a configuration, so the switched-off integration is the one reason for
    // sending nothing.
    DockManager::applyPellorayIntegration("With");
    EXPECT_TRUE(console.contains("[Tarnwick] Pelloray integration disabled, skipping"));

    world.settings().setIntegrateWithPelloray(true);
    DockManager::applyPellorayIntegration("Without");
    EXPECT_TRUE(console.contains("[Tarnwick] No Pelloray configuration for preset 'Without'"));
    DockManager::applyPellorayIntegration("Gone");
    EXPECT_TRUE(console.contains("[Tarnwick] ⚠️ Cannot find preset 'Gone' for Pelloray integration"));
    // On the main thread a missing preset ends the call after the warning. Off the main thread a
    // second line follows, as a later test shows.
    EXPECT_FALSE(console.contains("[Tarnwick] No Pelloray configuration for preset 'Gone'"));
    DockManager::applyPellorayIntegration("With");
    // The list holds one event in all, which also proves that the three earlier calls sent
    // nothing.
    EXPECT_EQ(world.events.names(), std::vector<std::string>{"pelloray preset:With show=1 hide=0"});
}

namespace {

// Steady time from a virtual clock, and a wall clock that the test sets, as a user setting the
// date back does.
class SettableWallClock final : public platform::Clock {
public:
    // Steady time, sleeping and scheduling all go to the inner virtual clock; the wall time alone
    // is separate, so a test can move one without the other.
    TimePoint now() const override { return steady.now(); }
    WallTime wallNow() const override { return wall; }
    void sleepUntil(TimePoint deadline) override { steady.sleepUntil(deadline); }
    platform::DelayedWork schedule(TimePoint deadline, platform::Task task) override
    {
        return steady.schedule(deadline, std::move(task));
    }
    // Overriding this overload hides the others of the base class, which the using declaration
    // below brings back.
    std::cv_status waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             TimePoint deadline) override
    {
        return steady.waitUntil(lock, cv, deadline);
    }
    using Clock::waitUntil;

    platform::VirtualClock steady;
    // Starts at the real date and then stays put until the test assigns it; advancing the steady
    // clock does not move it.
    WallTime wall = std::chrono::system_clock::now();
};

} // namespace

// Measured by the date, B would come about three hours before A's apply and be held for that long.
// Steady time shows 4 seconds passed, just enough for the cooldown.
TEST(ApplyCooldownTest, SettingTheDateBackDoesNotHoldSwitchingBack)
{
    // Set up by hand in the fixture's order, because the fixture's own clock has no date that can
    // be moved separately.
    TempDir home{"tarnwick-apply"};
    ScopedEnv homeEnv{"HOME", home.path().string()};
    auto dock = std::make_shared<ScriptedDock>();
    auto clock = std::make_shared<SettableWallClock>();
    ConsoleCapture console;
    ApplyWorld world{dock, clock};
    world.makePreset("A", {"file:///Applications/Safari.app/"});
    world.makePreset("B", {"file:///Applications/Mail.app/"});

    ASSERT_TRUE(world.apply("A"));
    EXPECT_EQ(DockManager::lastApplyTime(), clock->wall); // other readers still get the date
    clock->wall -= std::chrono::hours(3);
    clock->steady.advance(std::chrono::seconds(4));
    // No bypass is asked for, so the write below shows that the cooldown really had ended.
    ASSERT_TRUE(world.apply("B"));
    EXPECT_EQ(dock->writes().size(), 2u);
    EXPECT_EQ(world.lastAppliedName(), "B");
}

TEST(ApplyCooldownTest, SecondsSinceTheLastApplyFollowSteadyTimeNotTheDate)
{
    TempDir home{"tarnwick-apply"};
    ScopedEnv homeEnv{"HOME", home.path().string()};
    auto dock = std::make_shared<ScriptedDock>();
    auto clock = std::make_shared<SettableWallClock>();
    ConsoleCapture console;
    ApplyWorld world{dock, clock};
    world.makePreset("A", {"file:///Applications/Safari.app/"});
    // With no apply yet the answer is a very large number, here checked against 20 years of
    // seconds, so a caller comparing it with a short delay sees that delay as long past.
    EXPECT_GT(DockManager::secondsSinceLastApply(), 3600.0 * 24 * 365 * 20) << "decades before the first";

    ASSERT_TRUE(world.apply("A"));
    clock->wall -= std::chrono::hours(1);
    clock->steady.advance(std::chrono::milliseconds(2500));
    // By the date the result would be negative, an hour back and 2.5 seconds on; the steady clock
    // gives the 2.5 seconds that passed.
    EXPECT_DOUBLE_EQ(DockManager::secondsSinceLastApply(), 2.5);
}

// An auto-save writes the live Dock into the preset being left. Four situations give it nothing to
// store: no last preset, the same preset again, a tile it cannot represent and a Dock it cannot
// read. In each the new preset is applied regardless.
TEST_F(ApplyCoordinatorTest, AutoSaveLeavesThePresetAloneWhenThereIsNothingSoundToStore)
{
    const std::vector<std::string> aApps{"file:///Applications/Safari.app/"};
    world.makePreset("A", aApps);
    world.makePreset("B", {"file:///Applications/Mail.app/"});
    world.settings().setAutoSaveCurrentDockToLastPreset(true);

    ASSERT_TRUE(world.apply("A"));
    EXPECT_TRUE(console.contains("Auto-save: No last applied preset to save to"));

    clock->advance(std::chrono::seconds(5));
    // The setting that skips an unchanged preset is off here, so A is applied again and the
    // auto-save step is reached.
    ASSERT_TRUE(world.apply("A"));
    EXPECT_TRUE(console.contains("Auto-save: Skipping - switching to the same preset (A)"));

    // A tile that is neither folder, file nor link cannot be stored: A keeps its contents and
    // B is applied all the same.
    dock->show({"file:///Applications/Slack.app/"}, {DockItem{std::nullopt, std::string("recents-tile")}});
    clock->advance(std::chrono::seconds(5));
    ASSERT_TRUE(world.apply("B"));
    // The Dock showed Slack, so a partial save would have replaced Safari here; the save has to be
    // all or nothing.
    EXPECT_EQ(world.appsOf("A"), aApps);
    EXPECT_EQ(world.lastAppliedName(), "B");
    EXPECT_EQ(logLinesContaining("Auto-save persistence FAILED for 'A'").size(), 1u);

    // An unreadable Dock only cancels the auto-save.
    dock->failReads(true);
    clock->advance(std::chrono::seconds(5));
    ASSERT_TRUE(world.apply("A"));
    // The log names B, the preset being left and the target of the auto-save, not A, which is
    // being applied.
    EXPECT_EQ(logLinesContaining("Auto-save snapshot FAILED for 'B'").size(), 1u);
    EXPECT_EQ(world.lastAppliedName(), "A");
    EXPECT_EQ(world.appsOf("B"), std::vector<std::string>{"file:///Applications/Mail.app/"});
}

// The rename lands while the write is held. The apply keeps the name A in its record and
// notifications, and the ID ties them to the renamed preset.
TEST_F(ApplyCoordinatorTest, ARenameDuringTheApplyLeavesTheApplyWithTheNameItStartedWith)
{
    auto a = world.makePreset("A", {"file:///Applications/Safari.app/"});
    dock->hold("A");
    std::atomic<bool> returned = false;
    std::thread apply([&] {
        EXPECT_TRUE(world.apply("A"));
        returned = true;
    });
    // Waits until the write has begun, so that the rename falls after the apply has taken its name
    // and contents.
    ASSERT_TRUE(pumpUntil([&] { return dock->isWriting("A"); }));
    // Between the pipeline's start and its record.
    ASSERT_TRUE(world.presets().renamePreset(*a->id(), "A renamed"));
    dock->release("A");
    ASSERT_TRUE(pumpUntil([&] { return returned.load(); }));
    apply.join();

    EXPECT_EQ(world.lastAppliedName(), "A");
    // The ID is checked beside the name because no preset is called A any more; the ID still finds
    // the right one.
    EXPECT_EQ(PresetApplyState(platform::UserDefaults::standard()).lastAppliedID(), a->id());
    ASSERT_TRUE(world.events.waitFor("context A"));
    EXPECT_TRUE(world.events.find("didApply A"));
    EXPECT_EQ(*world.events.find("context A")->info.get<platform::Uuid>(LastContextNotificationKeys::newPresetID),
              a->id());
    EXPECT_TRUE(console.contains("Preset: A"));
    // A lookup by name at this point would find no preset A and print this line, so its absence
    // shows that the action logging got its preset another way.
    EXPECT_FALSE(console.contains("❌ Could not find preset 'A' for action logging"));
}

// Two presets share a name, so the ID alone can tell them apart, both in the record and in the
// companion dock step.
TEST_F(ApplyCoordinatorTest, ARequestCarryingAnIdAppliesAndRecordsThatPreset)
{
    auto older = world.makePreset("Twin", {"file:///Applications/Safari.app/"});
    auto newer = world.makePreset("Twin 2", {"file:///Applications/Mail.app/"});
    newer->setName("Twin"); // an imported store may hold two presets of one name
    // Just the newer twin has a configuration, so the companion event below proves which of the
    // two was used.
    newer->setPellorayConfig(R"({"visibleDockIds":["d1"],"hiddenDockIds":[]})");
    world.presets().context().save();
    world.settings().setIntegrateWithPelloray(true);

    ASSERT_TRUE(world.applyByID(newer));
    EXPECT_EQ(PresetApplyState(platform::UserDefaults::standard()).lastAppliedID(), newer->id());
    EXPECT_TRUE(world.events.find("pelloray preset:Twin show=1 hide=0"));

    // The next call asks for no bypass, so the cooldown has to be over first.
    clock->advance(std::chrono::seconds(5));
    ASSERT_TRUE(DockManager::applyPresetByID(*older->id(), false));
    EXPECT_EQ(PresetApplyState(platform::UserDefaults::standard()).lastAppliedID(), older->id());
    EXPECT_EQ(dock->writes().size(), 2u);
    // An unknown ID is refused even with the bypass, and the count of writes stays at 2.
    EXPECT_FALSE(DockManager::applyPresetByID(platform::Uuid::generate(), true));
    EXPECT_EQ(dock->writes().size(), 2u);
}

TEST_F(ApplyCoordinatorTest, AFailedWriteIsUndoneAndUnsettledPreferencesAreNeverAutoSaved)
{
    // Two applications, so a restored Dock can be told from B's contents and the order is checked
    // as well.
    const std::vector<std::string> a{"file:///Applications/Safari.app/", "file:///Applications/Mail.app/"};
    world.makePreset("A", a);
    world.makePreset("B", {"file:///Applications/Terminal.app/", "file:///Applications/Notes.app/"});
    world.makePreset("C", {"file:///Applications/Spotify.app/"});
    world.settings().setAutoSaveCurrentDockToLastPreset(true);
    ASSERT_TRUE(world.apply("A"));

    // Put back: the preferences match the Dock again, and A gets what the Dock shows.
    dock->failWrites(true);
    // The write fails after the auto-save, and the Dock's preferences are put back to A's two
    // applications.
    ASSERT_TRUE(world.apply("B", true));
    EXPECT_EQ(dock->readCurrentDock()->apps, a);
    dock->failWrites(false);
    // A is still the last applied preset, because B was never recorded, so this apply saves the
    // Dock into A. Without the restore A would now hold Terminal and Notes.
    ASSERT_TRUE(world.apply("C", true));
    EXPECT_EQ(world.appsOf("A"), a);

    // Not put back: the next auto-save is skipped, the one after a good write runs again.
    dock->failWrites(true);
    dock->failRestores(true);
    console.clear();
    // Now the restore fails too, so the preferences hold A's contents while C is still the last
    // applied preset. Saving them into C would overwrite Spotify.
    ASSERT_TRUE(world.apply("A", true));
    EXPECT_TRUE(console.contains("Dock write for preset 'A' failed and the Dock's preferences could not be put back; "
                                 "the next auto-save will be skipped"));
    dock->failWrites(false);
    ASSERT_TRUE(world.apply("B", true));
    EXPECT_TRUE(console.contains(
        "Auto-save: Skipping - the Dock's preferences still hold a failed write; preset 'C' was not changed"));
    EXPECT_EQ(world.appsOf("C"), std::vector<std::string>{"file:///Applications/Spotify.app/"});
    console.clear();
    // B's good write settled the preferences, so auto-save works again and stores into B, the
    // preset being left. Restores are still set to fail, but a write that succeeds needs none.
    ASSERT_TRUE(world.apply("C", true));
    EXPECT_TRUE(console.contains("Auto-save: Successfully saved current dock state to preset 'B'"));
}

TEST_F(ApplyCoordinatorTest, CompanionDockLinesOffTheMainThreadAndWithoutAnIntegration)
{
    world.settings().setIntegrateWithPelloray(true);
    console.clear();
    // Off the main thread the lookup answers none for a missing preset, which has no configuration.
    std::atomic<bool> done = false;
    // Runs on another thread because the lookup behaves differently there; the main queue is kept
    // running below in case the call hops to it.
    std::thread other([&] {
        DockManager::applyPellorayIntegration("Gone");
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    other.join();
    // The whole output is compared, so both lines must come, in this order, with nothing between
    // or after them.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"[Tarnwick] ⚠️ Cannot find preset 'Gone' for Pelloray integration",
                                                         "[Tarnwick] No Pelloray configuration for preset 'Gone'"}));

    // With no integration installed nothing is sent, and nothing claims it was.
    auto with = world.makePreset("With", {"file:///Applications/Slack.app/"});
    with->setPellorayConfig(R"({"visibleDockIds":["d1"],"hiddenDockIds":["d2"]})");
    world.presets().context().save();
    // A separate engine, given presets and settings but no integration; the shared engine behind
    // DockManager keeps the one that the world installed.
    DockApplyEngine engine({.presets = &world.presets(), .settings = &world.settings()});
    console.clear();
    engine.applyPellorayIntegration("With");
    // The counts are printed before anything is sent, so they appear even without an integration;
    // the line about sent commands must not.
    EXPECT_TRUE(console.contains("[Tarnwick] - Hiding 1 dock(s)"));
    EXPECT_FALSE(console.contains("[Tarnwick] ✅ Pelloray integration commands sent"));
    DockManager::applyPellorayIntegration("With");
    EXPECT_TRUE(console.contains("[Tarnwick] ✅ Pelloray integration commands sent"));
}

TEST(ApplyEngineTest, NeverAppliedReadsAsTheReferenceDateAndSubtractsSafely)
{
    auto clock = std::make_shared<platform::VirtualClock>();
    // Built with a clock and nothing else: reading the time of the last apply needs no presets,
    // settings or Dock.
    DockApplyEngine engine({.clock = clock});
    EXPECT_EQ(engine.lastApplyTime(), platform::dateFromReferenceSeconds(0));
    const double since = engine.secondsSinceLastApply();
    // Never applied stands for reference second 0, so the elapsed time equals the present date in
    // reference seconds, a finite number that can be compared and subtracted.
    EXPECT_EQ(since, platform::referenceDateSeconds(clock->wallNow()));
    EXPECT_GT(since, 20.0 * 365 * 24 * 3600); // decades, not "just applied"
}

// The application's quit: the apply under way and its action run end first, with the main
// queue running for their hops; later requests are refused and touch nothing.
TEST_F(ApplyCoordinatorTest, AQuitWaitsForTheApplyUnderWayAndRefusesLaterOnes)
{
    world.makePreset("A", {"file:///Applications/Safari.app/"});
    world.makePreset("B", {"file:///Applications/Mail.app/"});
    // Two separate holds, one on the write and one on the action run, so the test can show that
    // the quit waits for each of them in turn.
    dock->hold("A");
    world.actions().hold();

    std::atomic<bool> aReturned = false;
    std::thread applying([&] {
        EXPECT_TRUE(world.apply("A"));
        aReturned = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return dock->isWriting("A"); }));

    // Released step by step once the quit waits: first the write, then the action run.
    std::atomic<bool> quitReturned = false;
    // The quit occupies the main thread from its call until it returns, so the holds have to be
    // released from another thread.
    std::thread releasing([&] {
        // This thread sleeps between looks instead of running the main queue, which belongs to the
        // thread that is waiting to quit.
        auto waitFor = [](const std::function<bool()>& done) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!done() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return done();
        };
        // The log line shows that the quit is already waiting; releasing earlier could let the
        // apply end before the quit began.
        EXPECT_TRUE(waitFor([] { return !logLinesContaining("Quit waits for the Dock apply").empty(); }));
        dock->release("A");
        // The apply returns to its caller while the action run is still held, so the end of the
        // apply alone must not let the quit go on.
        EXPECT_TRUE(waitFor([&] { return aReturned.load(); }));
        // Two turns of the main queue after the apply ended: the quit has looked again since.
        auto turns = std::make_shared<std::atomic<int>>(0);
        // The second task is posted from inside the first, so it runs after the first has
        // finished. The counter is shared, as the tasks may outlive this wait.
        platform::MainQueue::shared().post([turns] {
            ++*turns;
            platform::MainQueue::shared().post([turns] { ++*turns; });
        });
        // Also stops when the quit has returned, so a quit that comes too early fails at the next
        // check instead of after 30 seconds.
        EXPECT_TRUE(waitFor([&] { return *turns == 2 || quitReturned; }));
        EXPECT_FALSE(quitReturned) << "the quit did not wait for the action run";
        world.actions().release();
    });
    // Has to run the main queue while it waits, since both the apply and the two posted tasks
    // depend on it.
    const bool ended = DockApplyEngine::shared().finishBeforeQuit(std::chrono::seconds(30));
    quitReturned = true;
    releasing.join();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(aReturned);
    EXPECT_TRUE(world.events.find("lockdock Preset switch"));
    EXPECT_TRUE(world.events.find("actions end A"));
    applying.join();

    // After the quit the answer is false, unlike a request held by the cooldown, which answers
    // true. The refusal needs no main queue, so the thread can be joined directly.
    std::thread late([&] { EXPECT_FALSE(world.apply("B")); });
    late.join();
    EXPECT_EQ(dock->writes().size(), 1u);
    EXPECT_EQ(world.lastAppliedName(), "A");
    EXPECT_EQ(logLinesContaining("applyPreset REFUSED: 'B'").size(), 1u);
    // With a limit of zero seconds the answer is still true, because it tells whether work is left
    // and not whether time was.
    EXPECT_TRUE(DockApplyEngine::shared().finishBeforeQuit(std::chrono::seconds(0))) << "nothing left to wait for";
}
