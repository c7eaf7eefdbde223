// Actions after real applies in an emulated Mac: the apply engine, the store file, the stand-in
// Dock and fake applications that record their launches and signals. Also the order of the runs
// of two applies whose actions take their time.
#include "tests/app/actions/ActionTestSupport.h"
#include "tests/app/apply/ApplyTestSupport.h"

#include "core/actions/ActionErrors.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/services/support/Await.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <iostream>
#include <functional>
#include <mutex>
#include <set>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The process's engine over the world's store, with the given runner (none: the engine's own).
void installEngine(ApplyWorld& world, std::shared_ptr<DockBackend> dock, std::shared_ptr<platform::Clock> clock,
                   std::shared_ptr<AppActionRunner> actions = nullptr)
{
    // The engine gets plain pointers to the world's presets and settings, so the world has to
    // outlive every use of the shared engine.
    DockApplyEnvironment environment;
    environment.presets = &world.presets();
    environment.settings = &world.settings();
    environment.dock = std::move(dock);
    environment.actions = std::move(actions);
    // Both recorders are given world.events, the same log the tests wait on for their "context
    // ..." entries.
    environment.pelloray = std::make_shared<RecordingPelloray>(world.events);
    environment.lockDock = std::make_shared<RecordingLockDock>(world.events);
    environment.clock = std::move(clock);
    DockApplyEngine::resetShared(std::move(environment));
}

// Takes a snapshot and does not wait. An empty result therefore proves something only after the
// test has waited for a later step, such as the end of the run. The events keep the order in which
// the emulated Mac returns them.
std::vector<FakeAppEvent> eventsOf(const EmulatedMac& mac, const std::string& app, const std::string& kind)
{
    std::vector<FakeAppEvent> out;
    for (const auto& e : mac.fakeAppEvents())
        if (e.app == app && e.event == kind)
            out.push_back(e);
    return out;
}

// Waits for a launch whose pid differs from the given one, so the instance the test started itself
// is not taken for the restart. Pass 0 when the application was not running before: no launched
// process has that pid. The result is empty if no such launch came, hence the ASSERT_TRUE at the
// callers.
std::optional<FakeAppEvent> newLaunch(const EmulatedMac& mac, const std::string& app, pid_t before)
{
    return mac.waitForFakeAppEvent(
        [&](const FakeAppEvent& e) { return e.event == "launch" && e.app == app && e.pid != before; });
}

// GoogleTest builds a new fixture for each test, so launches, signals and captured lines do not
// carry over. The emulated Mac is declared first and thus outlives the transcript.
class ActionsInEmulatedMac : public ::testing::Test {
protected:
    EmulatedMac mac;
    Transcript transcript;

    void TearDown() override
    {
        // TearDown runs before the members are destroyed, so the captured lines are still there to
        // print. Passing tests stay quiet.
        if (HasFailure())
            std::cerr << transcript.dump();
    }
};

// Six entries cover the outcomes side by side: Slack opens, Visual Studio Code restarts with a
// project, Cursor fails on a missing folder, and the spacer, Notes (no action stored) and Mail (an
// action type of another kind) start nothing.
TEST_F(ActionsInEmulatedMac, AnApplyOpensAppsAndRestartsIDEs)
{
    // Names the fake application that ignores SIGTERM, which forces the closing step into its
    // timeout. It must be set before launchApp, because a process receives its environment when it
    // starts.
    ScopedEnv hung("TARNWICK_FAKEAPP_IGNORE_SIGTERM", "Visual Studio Code");
    auto clock = std::make_shared<platform::VirtualClock>();
    ApplyWorld world(std::make_shared<PatientDock>(), clock);
    // No runner given: the engine runs the actions itself.
    installEngine(world, std::make_shared<PatientDock>(), clock);

    const fs::path project = mac.home() / "Projects/site";
    fs::create_directories(project);
    // Just a path: no folder is created for it, and that is what makes Cursor's action fail.
    const fs::path deleted = mac.home() / "Projects/old";
    const std::vector<std::string> apps{mac.appURL("Slack"),       mac.appURL("Visual Studio Code"),
                                        mac.appURL("Cursor"),      "tarnwick-spacer-1",
                                        mac.appURL("Notes"),       mac.appURL("Mail")};
    auto preset = world.makePreset("Work", apps);
    storeAction(world.presets(), *preset, mac.appURL("Slack"), core::OpenAppAction());
    storeAction(world.presets(), *preset, mac.appURL("Visual Studio Code"), core::OpenInIDEAction(project.string()));
    storeAction(world.presets(), *preset, mac.appURL("Cursor"), core::OpenInIDEAction(deleted.string()));
    // Mail's entry is added to the JSON text directly. The table is read back after the three
    // storeAction calls and written as a whole, so reading it earlier would lose their entries.
    // The dereference also relies on those calls having stored some text. The key must be the
    // normalized one, as for the other entries.
    auto table = platform::json::parse(*preset->appActions()).value();
    table[core::normalizedAppKey(mac.appURL("Mail"))] = actionEntry("compose_mail", "{}");
    storeRawActions(world.presets(), *preset, table.dump());

    // Started before the apply so that there is one running instance to close. Its pid later tells
    // the signalled process from the new one.
    auto vscode = mac.launchApp("Visual Studio Code");
    ASSERT_TRUE(world.apply("Work", true));
    // The context entry comes after the action summary, so once it is seen the run is over and the
    // snapshots below are complete.
    ASSERT_TRUE(world.events.waitFor("context Work"));

    // Waited for rather than read from a snapshot, since the launched application records its own
    // start and may do so a little after the run has ended.
    ASSERT_TRUE(mac.waitForFakeAppEvent([](const FakeAppEvent& e) { return e.event == "launch" && e.app == "Slack"; }));
    auto signals = eventsOf(mac, "Visual Studio Code", "signal");
    // One signal means the ignored SIGTERM was not repeated. A SIGKILL could not show up here,
    // because a process cannot catch it.
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].pid, vscode.processIdentifier());
    EXPECT_EQ(signals[0].signal, "SIGTERM");
    EXPECT_TRUE(signals[0].ignored);
    // The new launch comes although the old process ignored its signal: after the timeout the
    // project is opened all the same.
    auto fresh = newLaunch(mac, "Visual Studio Code", vscode.processIdentifier());
    ASSERT_TRUE(fresh);
    // The project arrives as a single argument in the form of a file URL, not as a plain path.
    EXPECT_EQ(fresh->args, std::vector<std::string>{platform::Url::fileURL(project, true).string()});
    EXPECT_TRUE(eventsOf(mac, "Cursor", "launch").empty());
    EXPECT_TRUE(eventsOf(mac, "Notes", "launch").empty());
    EXPECT_TRUE(eventsOf(mac, "Mail", "launch").empty());

    // Each line is looked up on its own and not in sequence, because the actions run in parallel
    // and their lines may interleave.
    for (const std::string& line : std::vector<std::string>{
             "     🎯 Opened: Slack", "     ✅ Slack action completed",
          "     🔄 Found 1 running instance(s) of Visual Studio Code.app. Closing them...",
          "     ⚠️ Timeout waiting for application termination",
          "     ✅ Successfully requested to open project '" + project.string() + "' with 'Visual Studio Code.app'.",
          "     ✅ Visual Studio Code IDE action completed",
          "     ❌ Project path '" + deleted.string() + "' is invalid or does not exist.",
             "     ❌ Cursor IDE action failed: invalidConfiguration"})
        EXPECT_TRUE(transcript.contains(line)) << line;
    // The counts by kind include failed actions: one open-app and two IDE actions make three,
    // while two were executed, as Cursor failed. Executed and skipped add up to 2 + 3 = 5, so one
    // of the six processed entries is in neither count. The comparison is exact to the end, so
    // nothing may follow the context line.
    EXPECT_EQ(transcript.from("\n--- ACTION EXECUTION COMPLETE ---"),
              (std::vector<std::string>{"\n--- ACTION EXECUTION COMPLETE ---", "✅ Actions executed: 2",
                                        "  • Open app actions: 1", "  • IDE actions: 2", "➡️ Actions skipped: 3",
                                        "📱 Total apps processed: 6\n", "<context Work>"}));
    // A missing line gives a negative index, which would pass the "less than" check below. Its
    // presence is therefore asserted first.
    const long didApply = transcript.index("<didApply Work>");
    ASSERT_GE(didApply, 0);
    EXPECT_LT(didApply, transcript.index("\n--- EXECUTING APP ACTIONS (PARALLEL) ---"));
}

// Drives the runner directly, without the engine or an apply, so the settings, the store and the
// application list are all the input there is.
TEST_F(ActionsInEmulatedMac, BrowsersRestartWithTheirProfiles)
{
    // The space in the folder name is deliberate input: the whole path must reach Opera within one
    // argument, not split in two.
    const fs::path operaData = mac.home() / "Opera Profiles/Work";
    const std::vector<std::string> apps{mac.appURL("Google Chrome"), mac.appURL("Firefox Developer Edition"),
                                        mac.appURL("Opera"), mac.appURL("Safari"), mac.appURL("Archive Utility")};
    // Declared before the store and the manager, so it is destroyed after them; the manager holds
    // a callback obtained from it.
    TestHotkeys hotkeys;
    StoreStack store;
    DockPresetManager presets(store.context(), false, hotkeys.onPresetDeleted());
    auto preset = presets.createPreset("Browsers");
    presets.updatePresetContents(*preset, apps, {});
    // The directory and the name differ here, which shows where each goes: "Profile 1" into
    // Chrome's argument, "Work" into the log line.
    storeAction(presets, *preset, mac.appURL("Google Chrome"), core::OpenBrowserProfileAction("Profile 1", "Work", true));
    storeAction(presets, *preset, mac.appURL("Firefox Developer Edition"),
                core::OpenBrowserProfileAction("work", "work", true));
    storeAction(presets, *preset, mac.appURL("Safari"), core::OpenBrowserProfileAction("Personal", "Personal", true));
    storeAction(presets, *preset, mac.appURL("Archive Utility"),
                core::OpenBrowserProfileAction("Default", "Default", true));
    // Opera's entry carries a "path" member, which the three-argument constructor used above does
    // not take, so it is written as JSON. The path goes into the literal unescaped and so must not
    // contain quotes or backslashes.
    auto table = platform::json::parse(*preset->appActions()).value();
    table[core::normalizedAppKey(mac.appURL("Opera"))] = actionEntry(
        "open_browser_profile",
        R"({"profileDirectory":"Opera Work","profileName":"Opera Work","path":")" + operaData.string() + R"("})");
    storeRawActions(presets, *preset, table.dump());

    // The user asked for running browsers to be closed first.
    platform::UserDefaults::standard().set("closeBrowsersBeforeSwitching", true);
    // Chrome and Firefox run beforehand to be closed, Archive Utility to show that it is not.
    // Opera and Safari are left stopped, so their first launch must come from the run.
    auto chrome = mac.launchApp("Google Chrome");
    auto firefox = mac.launchApp("Firefox Developer Edition");
    auto archive = mac.launchApp("Archive Utility");
    PresetActionRunner runner({.presets = &presets});
    // Blocks until the whole run has ended, so the signal snapshots below miss nothing.
    await(runner.runActions("Browsers", apps));

    for (const auto& [app, pid] : {std::pair<std::string, pid_t>{"Google Chrome", chrome.processIdentifier()},
                                   {"Firefox Developer Edition", firefox.processIdentifier()}}) {
        auto signals = eventsOf(mac, app, "signal");
        ASSERT_EQ(signals.size(), 1u) << app;
        EXPECT_EQ(signals[0].pid, pid);
        EXPECT_EQ(signals[0].signal, "SIGTERM");
    }
    auto chromeAgain = newLaunch(mac, "Google Chrome", chrome.processIdentifier());
    ASSERT_TRUE(chromeAgain);
    EXPECT_EQ(chromeAgain->args, (std::vector<std::string>{"--profile-directory=Profile 1", "--new-window"}));
    // Checks that the program inside the application's own bundle was started, beside the check of
    // its arguments.
    EXPECT_EQ(fs::path(chromeAgain->executable).parent_path(), mac.appPath("Google Chrome") / "Contents/MacOS");
    auto firefoxAgain = newLaunch(mac, "Firefox Developer Edition", firefox.processIdentifier());
    ASSERT_TRUE(firefoxAgain);
    EXPECT_EQ(firefoxAgain->args, (std::vector<std::string>{"-P", "work", "--new-instance"}));
    EXPECT_EQ(fs::path(firefoxAgain->executable).parent_path(),
              mac.appPath("Firefox Developer Edition") / "Contents/MacOS");
    auto opera = newLaunch(mac, "Opera", 0);
    ASSERT_TRUE(opera);
    // With a "path" stored, Opera is given that folder as its data directory, and the profile name
    // appears in the log line alone.
    EXPECT_EQ(opera->args, std::vector<std::string>{"--user-data-dir=" + operaData.string()});
    auto safari = newLaunch(mac, "Safari", 0);
    ASSERT_TRUE(safari);
    // Safari is started without arguments: the stored profile name shows up in the log and is not
    // passed on.
    EXPECT_TRUE(safari->args.empty());
    // Archive Utility is no browser: it is left alone.
    EXPECT_TRUE(eventsOf(mac, "Archive Utility", "signal").empty());
    // The one launch is the test's own from above; the failed action added none.
    EXPECT_EQ(eventsOf(mac, "Archive Utility", "launch").size(), 1u);

    for (const std::string line :
         {"  🌐 Processing Google Chrome profiles...",
          "     ✅ Successfully launched Chromium browser with profile 'Work'",
          "     ✅ Successfully launched Firefox with profile 'work'",
          "     ✅ Successfully launched Opera with profile 'Opera Work'",
          "     ✅ Successfully launched Safari with profile 'Personal'",
          "       ❌ Profile switch failed: executionFailed(\"Unsupported browser type\")"})
        EXPECT_TRUE(transcript.contains(line)) << line;
    // Four of five actions succeeded. The browser count of 5 includes the failed Archive Utility
    // action, which is also the one counted as skipped: 4 + 1 = 5.
    EXPECT_EQ(transcript.from("\n--- ACTION EXECUTION COMPLETE ---"),
              (std::vector<std::string>{"\n--- ACTION EXECUTION COMPLETE ---", "✅ Actions executed: 4",
                                        "  • Browser profiles: 5", "➡️ Actions skipped: 1",
                                        "📱 Total apps processed: 5\n"}));
    // Adding the bool counts the matching lines. Just the beginning is compared, as the text after
    // the comma is left open. Two are expected, for Chrome and Firefox, the browsers that were
    // running.
    std::size_t graceful = 0;
    for (const auto& line : presetLogLines())
        graceful += line.starts_with("info: 🔍 [HANG-DIAG] closeRunningBrowserInstances completed (graceful) — <private>, ");
    EXPECT_EQ(graceful, 2u);
    EXPECT_TRUE(contains(presetLogLines(), "info: Found 1 running instance(s) of <private>, terminating..."));
}

// A running Chrome and an apply whose action starts Chrome with a profile: the running browser is
// closed first only when "closeBrowsersBeforeSwitching" is stored as true; absent (the default,
// shown as off) or false, it is left as it is and Chrome is started with the profile beside it.
TEST_F(ActionsInEmulatedMac, AnApplyClosesTheRunningBrowserOnlyWhenTheSettingIsOn)
{
    ApplyWorld world(std::make_shared<ScriptedDock>(), nullptr);
    installEngine(world, std::make_shared<ScriptedDock>(), nullptr);
    const std::string chromeURL = mac.appURL("Google Chrome");

    struct Case {
        const char* preset;
        std::optional<bool> stored; // none: never stored
        bool closes;
    };
    // The rounds share one emulated Mac, one store and one defaults domain, so each sets or
    // removes the setting itself and does not rely on the round before.
    for (const Case& c : {Case{"Never set", std::nullopt, false}, Case{"Off", false, false}, Case{"On", true, true}}) {
        SCOPED_TRACE(c.preset);
        if (c.stored)
            platform::UserDefaults::standard().set("closeBrowsersBeforeSwitching", *c.stored);
        else
            platform::UserDefaults::standard().removeObject("closeBrowsersBeforeSwitching");
        auto preset = world.makePreset(c.preset, {chromeURL});
        storeAction(world.presets(), *preset, chromeURL, core::OpenBrowserProfileAction("Profile 1", "Work", true));
        auto running = mac.launchApp("Google Chrome");
        // Collects the pids of all Chrome launches recorded so far. Excluding the running process
        // alone would not do: in the "Off" round the launches of the "Never set" round are still
        // in the record and would match at once.
        std::set<pid_t> known;
        for (const auto& e : eventsOf(mac, "Google Chrome", "launch"))
            known.insert(e.pid);

        ASSERT_TRUE(world.apply(c.preset, true));
        ASSERT_TRUE(world.events.waitFor(std::string("context ") + c.preset));
        auto fresh = mac.waitForFakeAppEvent(
            [&](const FakeAppEvent& e) { return e.event == "launch" && e.app == "Google Chrome" && !known.count(e.pid); });
        ASSERT_TRUE(fresh);
        EXPECT_EQ(fresh->args, (std::vector<std::string>{"--profile-directory=Profile 1", "--new-window"}));
        EXPECT_TRUE(transcript.contains("     ✅ Successfully launched Chromium browser with profile 'Work'"));

        // The record spans all rounds, so the signals are narrowed to the process started in this
        // one.
        std::vector<FakeAppEvent> signals;
        for (const auto& e : eventsOf(mac, "Google Chrome", "signal"))
            if (e.pid == running.processIdentifier())
                signals.push_back(e);
        if (c.closes) {
            ASSERT_EQ(signals.size(), 1u);
            EXPECT_EQ(signals[0].signal, "SIGTERM");
            EXPECT_TRUE(running.isTerminated());
        } else {
            EXPECT_TRUE(signals.empty());
            EXPECT_FALSE(running.isTerminated());
        }
        // Ends the old and the new Chrome, so that the next round starts with just the one
        // instance it launches.
        mac.killApps();
    }
}

// An open-app executor that takes two seconds of virtual time; it records when each
// application's action starts and ends.
class SlowRunner final : public PresetActionRunner {
public:
    // The base class is initialized before the members, so it receives a copy of the clock before
    // the pointer is moved into clock_. Both then run on the same virtual time.
    SlowRunner(DockPresetManager& presets, std::shared_ptr<platform::VirtualClock> clock)
        : PresetActionRunner({.presets = &presets, .clock = clock}), clock_(std::move(clock))
    {
    }
    // Atomic because the actions raise it while the test's thread polls it.
    std::atomic<int> started{0};
    asio::awaitable<void> executeOpenAppAction(std::string appURL) override
    {
        // Recorded before the counter goes up, so whoever sees started at 1 also finds the start
        // step in steps().
        record("start " + appURL);
        ++started;
        // A local of the coroutine, so the pointer lives in its frame for the whole wait.
        std::shared_ptr<platform::Clock> timer = clock_;
        // Ends when the virtual clock has moved two seconds on. Until the test advances it, the
        // action stays suspended and its run cannot finish.
        co_await platform::pauseFor(timer, milliseconds(2000));
        record("end " + appURL);
    }
    std::vector<std::string> steps() const
    {
        // Returns a copy made under the lock, so the caller can compare it while actions go on
        // recording.
        std::lock_guard lock(mutex_);
        return steps_;
    }

private:
    void record(std::string step)
    {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
    }

    std::shared_ptr<platform::VirtualClock> clock_;
    mutable std::mutex mutex_;
    std::vector<std::string> steps_;
};

// Two applies whose actions take their time: B's run waits until A's has ended, and their
// results come in apply order.
TEST(ActionRuns, FollowEachOtherInApplyOrder)
{
    // Declared first and so destroyed last, after the world and the transcript that are used
    // within it.
    TestHome home;
    Transcript transcript;
    auto clock = std::make_shared<platform::VirtualClock>();
    auto dock = std::make_shared<ScriptedDock>();
    ApplyWorld world(dock, clock);
    auto runner = std::make_shared<SlowRunner>(world.presets(), clock);
    installEngine(world, dock, clock, runner);
    auto& main = platform::MainQueue::shared();
    // However the test ends, every run handed over ends before the world waits for the pool: time
    // moves on and the main queue runs until each has posted its context.
    auto runsEnded = [&] {
        // Each run handed over logs one "APP ACTION LOGGING" header and posts one context at its
        // end. Equal counts mean that no run is still open.
        std::size_t contexts = 0;
        for (const auto& line : transcript.lines())
            contexts += line.starts_with("<context ");
        return contexts == transcript.count("\n--- APP ACTION LOGGING ---");
    };
    // The work sits in a destructor because a failing ASSERT returns from the test early. Being
    // declared after the world, the runner and the clock, it runs while they still exist.
    struct EndTheRuns {
        std::function<void()> end;
        ~EndTheRuns() { end(); }
    } endTheRuns{[&] {
        // An hour per step is far more than the two seconds an action needs. The step limit keeps
        // a run that never ends from hanging the test: 3000 waits of 10 ms are about 30 seconds.
        for (int step = 0; step < 3000 && !runsEnded(); ++step) {
            clock->advance(std::chrono::hours(1));
            main.runUntil(runsEnded, milliseconds(10));
        }
    }};
    // Plain URLs are enough, as SlowRunner replaces the opening of the application and nothing is
    // launched.
    const std::string slack = "file:///Applications/Slack.app/", mail = "file:///Applications/Mail.app/";
    for (const auto& [name, app] : {std::pair<std::string, std::string>{"A", slack}, {"B", mail}}) {
        auto preset = world.makePreset(name, {app});
        storeAction(world.presets(), *preset, app, core::OpenAppAction());
    }

    ASSERT_TRUE(world.apply("A", true));
    ASSERT_TRUE(world.apply("B", true));
    const std::string runStart = "\n--- EXECUTING APP ACTIONS (PARALLEL) ---";
    // A's action waits for the clock, and B's apply has handed its run over (its actions are
    // logged just before).
    auto bHandedOver = [&] {
        // The header and the preset's name are separate lines, and another thread may log between
        // them. The match therefore uses the next line of the same thread, not the next line
        // overall.
        const auto lines = transcript.lines();
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == "\n--- APP ACTION LOGGING ---"
                && transcript.nextOnItsThread(static_cast<long>(i)) == "Preset: B")
                return true;
        return false;
    };
    // runUntil keeps serving the main queue while it waits, so work posted there can go on. Both
    // conditions are needed: A must be in its pause and B's run must already be queued for the
    // next checks to mean anything.
    ASSERT_TRUE(main.runUntil([&] { return runner->started >= 1 && bHandedOver(); }, std::chrono::seconds(20)))
        << transcript.dump();
    // Work handed to the pool before this marker has been taken up by the time the marker runs.
    auto marker = std::make_shared<std::atomic<bool>>(false);
    // The flag is shared with the posted job, so the job can still write to it if the test has
    // already returned on a failed ASSERT.
    platform::ThreadPool::shared().post([marker] { *marker = true; });
    ASSERT_TRUE(main.runUntil([&] { return marker->load(); }, std::chrono::seconds(20)));
    EXPECT_EQ(runner->started, 1) << "B's run began while A's action waited";
    EXPECT_EQ(transcript.count(runStart), 1u);

    // Time moves in small steps because B's pause starts only after A's has ended: 2000 ms take 20
    // steps of 100 ms for each, so about 40 of the 1000 allowed. One big jump would pass before
    // B's timer existed.
    for (int step = 0; step < 1000 && !world.events.find("context B"); ++step) {
        clock->advance(milliseconds(100));
        main.runUntil([&] { return world.events.find("context B").has_value(); }, milliseconds(10));
    }
    ASSERT_TRUE(world.events.find("context B")) << transcript.dump();
    // The exact sequence shows that A's action ended before B's began, with no overlap.
    EXPECT_EQ(runner->steps(), (std::vector<std::string>{"start " + slack, "end " + slack, "start " + mail,
                                                         "end " + mail}));

    auto lines = transcript.lines();
    std::vector<long> starts;
    std::vector<long> ends;
    // Gathers the positions of each run's first and last marker line, so that the order of the
    // runs can be compared within one transcript.
    for (long i = 0; i < static_cast<long>(lines.size()); ++i) {
        if (lines[i] == runStart)
            starts.push_back(i);
        if (lines[i] == "📱 Total apps processed: 1\n")
            ends.push_back(i);
    }
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(transcript.nextOnItsThread(starts[0]), "Preset: A") << transcript.dump();
    EXPECT_EQ(transcript.nextOnItsThread(starts[1]), "Preset: B") << transcript.dump();
    // The first summary precedes the second start, so even the logging of the runs does not
    // overlap.
    EXPECT_LT(ends[0], starts[1]) << transcript.dump();
    EXPECT_LT(transcript.index("<context A>"), transcript.index("<context B>"));
}

} // namespace
} // namespace tarnwick::testing
