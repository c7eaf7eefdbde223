// What the engine tells a caller that waits for its request: every outcome once, on the main
// queue, and merged requests sharing the outcome of the one they joined.
#include "tests/app/apply/ApplyTestSupport.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// Drives the apply engine through requests tagged by the test and checks the outcome each tag
// receives. A request goes through submit(), which hands the engine a completion; the engine
// queues that completion on the main queue, and pumpUntil() runs the queue until the awaited tag
// or Dock state shows up. The scripted Dock decides when a write ends and whether it succeeds, and
// the virtual clock decides when a cooldown has passed, so no test waits out real cooldown time.
// Dock, clock and settings keep their state between requests, so the order of the steps matters.
class ApplyOutcomeTest : public ::testing::Test {
protected:
    // Members are built in this order: HOME has to point into the temporary directory before world
    // opens its store and settings.
    TempDir home{"tarnwick-apply-outcome"};
    ScopedEnv homeEnv{"HOME", home.path().string()};
    std::shared_ptr<ScriptedDock> dock = std::make_shared<ScriptedDock>();
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    ConsoleCapture console;
    ApplyWorld world{dock, clock};

    // Collects the outcomes of the requests it hands completions to, with their thread.
    struct Outcomes {
        std::mutex mutex;
        std::map<std::string, std::vector<ApplyOutcome>> byTag;
        bool offMain = false;

        ApplyCompletion completion(const std::string& tag)
        {
            // The tag is copied because the string passed in may be gone when the outcome arrives;
            // this object is held by pointer and has to outlive the request.
            return [this, tag](const ApplyOutcome& outcome) {
                std::lock_guard lock(mutex);
                offMain = offMain || !platform::MainQueue::isMainThread();
                byTag[tag].push_back(outcome);
            };
        }
        std::vector<ApplyOutcome> of(const std::string& tag)
        {
            std::lock_guard lock(mutex);
            // An unknown tag gets an empty list here, so asking before any outcome is fine. The
            // result is a copy, usable after the lock is released.
            return byTag[tag];
        }
        bool has(const std::string& tag) { return !of(tag).empty(); }
    } outcomes;

    // The preset must already exist, since the lookup is dereferenced unchecked. The result says
    // whether the request was accepted, not whether the Dock was written.
    bool submit(const std::string& name, const std::string& tag, bool bypass = false,
                std::uint64_t revision = 0, bool force = true)
    {
        auto preset = world.presets().fetchPresetByName(name);
        return DockManager::applyPreset(world.presets().decodeApps(*preset), {}, name, bypass, revision, force,
                                        preset->id(), outcomes.completion(tag));
    }
    bool pumpUntil(const std::function<bool()>& done)
    {
        return platform::MainQueue::shared().runUntil(done, std::chrono::seconds(30));
    }
};

} // namespace

TEST_F(ApplyOutcomeTest, EachOutcomeReachesTheCallerOnceOnTheMainQueue)
{
    world.makePreset("A", {"file:///Applications/Safari.app/"});
    world.makePreset("B", {"file:///Applications/Mail.app/"});

    struct Step {
        const char* what;
        std::function<void()> before;
        std::string preset;
        ApplyOutcome expected;
        bool stale = false;
    };
    // Each step builds on the last. A is applied at 0 s; B at 1.5 s still has 2.5 s to wait, which
    // puts the cooldown at 4 s. Five more seconds bring the clock to 6.5 s, past it, so the later
    // steps need no further advance.
    const std::vector<Step> steps{
        {"first apply", [] {}, "A", {ApplyResult::applied}},
        {"inside the cooldown", [&] { clock->advance(std::chrono::milliseconds(1500)); }, "B",
         {ApplyResult::cooldown, 2.5}},
        {"the same preset with skip-if-same",
         [&] {
             clock->advance(std::chrono::seconds(5));
             world.settings().setSkipApplyIfSamePreset(true);
             dock->show({"file:///Applications/Safari.app/"});
         },
         "A", {ApplyResult::alreadyActive}},
        {"a failing writer",
         [&] {
             world.settings().setSkipApplyIfSamePreset(false);
             dock->failWrites(true);
         },
         "B", {ApplyResult::writeFailed}},
        {"a stale revision", [&] { dock->failWrites(false); }, "B", {ApplyResult::refused}, true},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        SCOPED_TRACE(step.what);
        step.before();
        const std::string tag = std::to_string(i);
        const bool accepted = step.stale ? submit(step.preset, tag, false, DockManager::currentApplyRevision() + 7, false)
                                         : submit(step.preset, tag);
        // Only the stale request is turned down by the return value; cooldown, alreadyActive and
        // writeFailed are told through the outcome alone.
        EXPECT_EQ(accepted, !step.stale);
        // Never called inline: the caller may still be setting up when the apply runs.
        EXPECT_FALSE(outcomes.has(tag));
        ASSERT_TRUE(pumpUntil([&] { return outcomes.has(tag); }));
        // Runs whatever is still queued, so that a second delivery for this tag would show in the
        // count below.
        platform::MainQueue::shared().drain();
        ASSERT_EQ(outcomes.of(tag).size(), 1u);
        EXPECT_EQ(outcomes.of(tag)[0].result, step.expected.result);
        EXPECT_NEAR(outcomes.of(tag)[0].cooldownRemaining, step.expected.cooldownRemaining, 1e-9);
    }
    EXPECT_FALSE(outcomes.offMain);
    EXPECT_EQ(cooldownMessage(2.5), "Please wait 2.5 seconds before applying another preset");
    EXPECT_TRUE(console.contains(cooldownMessage(2.5)));
}

TEST_F(ApplyOutcomeTest, PendingRequestsAreSupersededOrShareTheOutcomeTheyJoined)
{
    world.makePreset("A", {"file:///Applications/Safari.app/"});
    world.makePreset("B", {"file:///Applications/Mail.app/"});
    world.makePreset("C", {"file:///Applications/Slack.app/"});
    dock->hold("A");
    // Submitted from a second thread, so that the main thread stays free to pump and to release
    // the write even if the call lasts as long as the write.
    std::thread running([&] { EXPECT_TRUE(submit("A", "A")); });
    ASSERT_TRUE(pumpUntil([&] { return dock->isWriting("A"); }));

    // These calls must return while A is still held, because the release comes later on this same
    // thread.
    EXPECT_TRUE(submit("A", "A again")); // joins the running one
    EXPECT_TRUE(submit("B", "B"));       // pending
    EXPECT_TRUE(submit("C", "C"));       // replaces B
    EXPECT_TRUE(submit("C", "C again")); // joins the pending one
    // B learns at once that it will never run.
    ASSERT_TRUE(pumpUntil([&] { return outcomes.has("B"); }));
    EXPECT_EQ(outcomes.of("B")[0].result, ApplyResult::superseded);
    EXPECT_FALSE(outcomes.has("A"));

    dock->release("A");
    ASSERT_TRUE(pumpUntil([&] { return outcomes.has("C again"); }));
    running.join();
    platform::MainQueue::shared().drain();
    for (const std::string tag : {"A", "A again", "C", "C again"}) {
        ASSERT_EQ(outcomes.of(tag).size(), 1u) << tag;
        EXPECT_EQ(outcomes.of(tag)[0].result, ApplyResult::applied) << tag;
    }
    EXPECT_EQ(outcomes.of("B").size(), 1u);
    // Five requests make two writes, A and C: B was replaced before it wrote, and the joined
    // requests add none. C is applied although the clock has not moved since A.
    EXPECT_EQ(dock->writes().size(), 2u);

    // Joining a request whose write then fails shares the failure.
    clock->advance(std::chrono::seconds(5));
    // The scripted write reads its failure flag after the hold ends, so failWrites has to stay on
    // until B is released.
    dock->hold("B");
    dock->failWrites(true);
    std::thread failing([&] { EXPECT_TRUE(submit("B", "B2")); });
    ASSERT_TRUE(pumpUntil([&] { return dock->isWriting("B"); }));
    EXPECT_TRUE(submit("B", "B2 joined"));
    dock->release("B");
    ASSERT_TRUE(pumpUntil([&] { return outcomes.has("B2") && outcomes.has("B2 joined"); }));
    failing.join();
    EXPECT_EQ(outcomes.of("B2")[0].result, ApplyResult::writeFailed);
    EXPECT_EQ(outcomes.of("B2 joined")[0].result, ApplyResult::writeFailed);
}
