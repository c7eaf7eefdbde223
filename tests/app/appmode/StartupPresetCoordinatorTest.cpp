// The startup preset in virtual time: one table of the ways a run ends (applied, each message,
// giving way to the user), with the readiness polls and the stop in the pause.
#include "app/shell/StartupPresetCoordinator.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/VirtualClock.h"
#include "tests/app/shell/ShellDoubles.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

using SPC = StartupPresetCoordinator;

// The collaborators as plain state that each case scripts.
struct World {
    std::string selection;
    // Keyed by the text of the id. A preset that is absent here counts as deleted.
    std::map<std::string, SPC::Preset> presets;
    // Seconds of virtual time after which Pelloray is ready (never when absent).
    std::optional<double> readyAfter;
    // Goes up with each apply, whoever makes it. A change the coordinator did not cause tells it
    // that the user or another apply came first.
    std::uint64_t revision = 0;
    int readinessChecks = 0;
    std::vector<std::string> applies;
    // What an apply does: its result, and whether another apply overtook it.
    bool applyAccepted = true;
    bool overtaken = false;
    // Things that happen at a moment of the wait (seconds).
    std::map<double, std::function<void(World&)>> events;

    // The coordinator's log lines go to this home's Library/Logs, never the user's.
    ShellHome home;
    VirtualMain main;
    // Read from `main.clock`, so `main` must stay declared above it.
    platform::Clock::TimePoint start = main.clock->now();

    double elapsed() const { return std::chrono::duration<double>(main.clock->now() - start).count(); }

    // The callbacks capture this object, so it must stay where it is and outlive the coordinator.
    // The tests ensure this by declaring the World first.
    SPC::Collaborators collaborators()
    {
        SPC::Collaborators c;
        c.selection = [this] { return selection; };
        c.resolve = [this](const platform::Uuid& id) -> std::optional<SPC::Preset> {
            auto it = presets.find(id.string());
            return it == presets.end() ? std::nullopt : std::optional(it->second);
        };
        c.integrationReady = [this] {
            // Counted before the answer is known, so checks that find Pelloray not ready are
            // included.
            ++readinessChecks;
            return readyAfter && elapsed() >= *readyAfter;
        };
        c.revision = [this] { return revision; };
        c.apply = [this](const platform::Uuid& id, std::uint64_t expected, std::function<void(bool)> done) {
            // Journals the name with the revision the coordinator expected: `Music@0` means that
            // it had seen no apply before this one.
            applies.push_back(presets.at(id.string()).name + "@" + std::to_string(expected));
            // When overtaken, the step up stands for the other apply, and the startup apply still
            // reports failure. A refused apply reports failure too but leaves the revision alone.
            // That difference decides between a quiet end and the failure message.
            if (overtaken)
                ++revision;
            else if (applyAccepted)
                ++revision;
            // The engine answers from its own queue, later.
            main.queue.post([done, accepted = applyAccepted && !overtaken] { done(accepted); });
        };
        return c;
    }

    // Runs the main queue in 10 ms steps for `seconds`, firing the scripted events.
    void run(double seconds)
    {
        // Runs what is already posted while the clock still stands at the start, so work due at
        // once is not delayed by a step.
        main.queue.drain();
        while (elapsed() < seconds) {
            main.clock->advance(10ms);
            for (auto it = events.begin(); it != events.end();)
                if (elapsed() >= it->first) {
                    // Events fire before the drain of the same step, so a pass of the coordinator
                    // at that moment already sees the change. Each is erased after it fires and
                    // happens once.
                    it->second(*this);
                    it = events.erase(it);
                } else {
                    ++it;
                }
            main.queue.drain();
        }
    }
};

// Shared by the whole file, so the scripted events can name a preset without capturing anything.
const platform::Uuid kMusic = platform::Uuid::generate();
const platform::Uuid kDocks = platform::Uuid::generate();

TEST(StartupPresetCoordinatorTest, WaysARunEnds)
{
    struct Case {
        std::string name;
        std::function<void(World&)> setUp;
        bool started;
        std::vector<std::string> applies;
        std::optional<std::string> message;
        // When the run has ended (virtual seconds, about).
        double endsAfter;
    };
    const auto m1 = std::string(SPC::kUnavailableMessage);
    const auto m2 = std::string(SPC::kPellorayNotReadyMessage);
    const auto m3 = std::string(SPC::kApplyFailedMessage);
    const Case cases[] = {
        {"no startup preset", [](World& w) { w.selection = ""; }, false, {}, std::nullopt, 0},
        {"an apply before launch finished", [](World& w) { w.revision = 3; }, false, {}, std::nullopt, 0},
        {"not a UUID", [](World& w) { w.selection = "Music"; }, true, {}, m1, 0},
        {"deleted preset", [](World& w) { w.presets.clear(); }, true, {}, m1, 0},
        {"no Pelloray needed: applied at once", [](World&) {}, true, {"Music@0"}, std::nullopt, 0},
        {"Pelloray ready after 2 s", [](World& w) { w.selection = kDocks.string(); w.readyAfter = 2.0; }, true,
         {"Docks@0"}, std::nullopt, 2.0},
        {"Pelloray never ready", [](World& w) { w.selection = kDocks.string(); }, true, {}, m2, 60.0},
        {"the user applies another preset during the wait",
         [](World& w) {
             // Docks needs Pelloray, which never gets ready here, so the run is still waiting when
             // the revision changes at 5 s. It then ends with neither an apply nor a message.
             w.selection = kDocks.string();
             w.events[5.0] = [](World& x) { ++x.revision; };
         },
         true, {}, std::nullopt, 5.0},
        {"the user changes the startup preset during the wait",
         [](World& w) {
             // The new choice, Music, could be applied at once, but this run gives way and leaves
             // it alone.
             w.selection = kDocks.string();
             w.events[5.0] = [](World& x) { x.selection = kMusic.string(); };
         },
         true, {}, std::nullopt, 5.0},
        {"another apply overtakes the startup apply", [](World& w) { w.overtaken = true; }, true, {"Music@0"},
         std::nullopt, 0},
        {"the preset cannot be read at apply time", [](World& w) { w.applyAccepted = false; }, true, {"Music@0"}, m3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        // The default is a Music preset that needs no Pelloray, and Docks is the one that does.
        // `setUp` comes afterwards, so a case states only what differs.
        w.selection = kMusic.string();
        w.presets[kMusic.string()] = {kMusic, "Music", false};
        w.presets[kDocks.string()] = {kDocks, "Docks", true};
        c.setUp(w);
        SPC coordinator(w.collaborators(), &w.main.queue);
        auto task = coordinator.startRun();
        EXPECT_EQ(task != nullptr, c.started);
        EXPECT_EQ(coordinator.isPending(), c.started);
        // The extra 0.3 s is longer than the quarter second between two looks, so a change at 5.0
        // is noticed before the checks.
        w.run(c.endsAfter + 0.3);
        EXPECT_FALSE(coordinator.isPending());
        EXPECT_EQ(w.applies, c.applies);
        EXPECT_EQ(coordinator.message(), c.message);
        if (task) {
            EXPECT_TRUE(task->finished);
        }
        // Nothing else happens later, and a second start changes nothing.
        EXPECT_EQ(coordinator.startRun(), task);
        // Goes on past the sixty seconds a wait can last, so a pass or a timeout left behind would
        // show as a second apply or a changed message.
        w.run(c.endsAfter + 70);
        EXPECT_EQ(w.applies, c.applies);
        EXPECT_EQ(coordinator.message(), c.message);
    }
}

TEST(StartupPresetCoordinatorTest, WaitsSixtySecondsLookingEveryQuarterSecond)
{
    World w;
    w.selection = kDocks.string();
    w.presets[kDocks.string()] = {kDocks, "Docks", true};
    SPC coordinator(w.collaborators(), &w.main.queue);
    coordinator.startRun();
    w.run(59.9);
    EXPECT_TRUE(coordinator.isPending());
    EXPECT_FALSE(coordinator.message());
    // One look at 0 and one for each quarter second up to 59.75: 59.75 / 0.25 + 1 = 240.
    EXPECT_EQ(w.readinessChecks, 240) << "0, 0.25, ... 59.75";
    w.run(60.2);
    EXPECT_EQ(coordinator.message(), std::string(SPC::kPellorayNotReadyMessage));
    // The look at 60 s is the last. It finds Pelloray still not ready and the run ends with the
    // message.
    EXPECT_EQ(w.readinessChecks, 241);
}

TEST(StartupPresetCoordinatorTest, StopInThePauseEndsTheRunQuietly)
{
    World w;
    w.selection = kDocks.string();
    w.presets[kDocks.string()] = {kDocks, "Docks", true};
    SPC coordinator(w.collaborators(), &w.main.queue);
    auto task = coordinator.startRun();
    // Falls between the looks at 1.0 and 1.25 s, so the stop comes while the run is pausing.
    w.run(1.1);
    const int checks = w.readinessChecks;
    coordinator.stop();
    EXPECT_FALSE(coordinator.isPending());
    // From now on any further look would find Pelloray ready and lead to an apply, so the empty
    // list shows that the run really ended.
    w.readyAfter = 0;
    w.run(70);
    EXPECT_TRUE(task->finished);
    EXPECT_EQ(w.readinessChecks, checks) << "no pass after the stop";
    EXPECT_TRUE(w.applies.empty());
    EXPECT_FALSE(coordinator.message());
}

TEST(StartupPresetCoordinatorTest, MessagesAreAnnounced)
{
    World w;
    // No UUID, so the run ends with a message without any wait, and 0.1 s is enough to see it.
    w.selection = "not-a-uuid";
    SPC coordinator(w.collaborators(), &w.main.queue);
    int announced = 0;
    auto token = coordinator.changes().addObserver(SPC::kMessageChangedNotification,
                                                   [&](const platform::Notification&) { ++announced; });
    coordinator.startRun();
    w.run(0.1);
    // Setting the message must be announced exactly once. The count is read before the message is
    // cleared, so clearing has no part in it.
    EXPECT_EQ(announced, 1);
    coordinator.clearMessage();
    EXPECT_FALSE(coordinator.message());
}

} // namespace
