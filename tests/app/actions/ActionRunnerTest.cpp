// The run over stored presets with executor doubles that take virtual time: which entries run,
// how they are grouped, what overlaps, the lines and the counts; then bad input and the network
// diagnostics with the real executors.
#include "tests/app/actions/ActionTestSupport.h"

#include "core/actions/ActionErrors.h"
#include "platform/network/NetworkPath.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace tarnwick::testing {
namespace {

using std::chrono::milliseconds;
namespace json = platform::json;

// Executors that record when each entry started and ended (ms of virtual time since the run
// began) and fail where told.
class ScriptedRunner final : public PresetActionRunner {
public:
    // The value -1 means the moment was not reached. A failing entry still gets both times,
    // because act() writes the end before it throws.
    struct Span {
        long start = -1;
        long end = -1;
    };

    // The base class gets a copy of the pointer before the parameter is moved into clock_. From
    // then on the parameter is empty, so origin_ has to read the member.
    ScriptedRunner(DockPresetManager& presets, std::shared_ptr<platform::VirtualClock> clock)
        : PresetActionRunner({.presets = &presets, .clock = clock}), clock_(std::move(clock)), origin_(clock_->now())
    {
    }

    // Keyed by the entry exactly as listed; an entry without a value takes 1000 ms. act() reads
    // this map and failures without the lock, so both must be filled before the run starts.
    std::map<std::string, milliseconds> durations;
    std::map<std::string, std::string> failures; // entry -> executionFailed message, "appNotFound"

    // Returns a copy made under the lock, so the caller can index and compare it without holding
    // the mutex.
    std::map<std::string, Span> spans() const
    {
        std::lock_guard lock(mutex_);
        return spans_;
    }
    std::map<std::string, std::string> received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // This executor receives no stored entry, so the type is written out here. The other two take
    // it from the entry they are given, which lets received() show that the right entry reached
    // them; "?" would mark one without an actionType.
    asio::awaitable<void> executeOpenAppAction(std::string appURL) override { co_await act(appURL, "open_app"); }
    asio::awaitable<void> executeOpenInIDEAction(std::string appURL, json::Value config) override
    {
        co_await act(appURL, config.value("actionType", "?"));
    }
    asio::awaitable<void> executeOpenBrowserProfileAction(std::string appURL, json::Value config) override
    {
        co_await act(appURL, config.value("actionType", "?"));
    }

private:
    // Time counts from the construction of the runner, not from runActions(). A start of 0
    // therefore holds only if the clock has not moved between the two.
    long nowMs() const
    {
        return static_cast<long>(std::chrono::duration_cast<milliseconds>(clock_->now() - origin_).count());
    }
    // The strings are taken by value so that they live in the coroutine frame across the pause.
    // Every outcome goes the same way: note the start, wait, note the end, then throw if the entry
    // is listed in failures.
    asio::awaitable<void> act(std::string appURL, std::string type)
    {
        {
            // The block ends the lock before the co_await below. A mutex held over a suspension
            // would stall the other parallel actions and might be released on a different pool
            // thread.
            std::lock_guard lock(mutex_);
            spans_[appURL].start = nowMs();
            received_[appURL] = type;
        }
        auto it = durations.find(appURL);
        const milliseconds duration = it == durations.end() ? milliseconds(1000) : it->second;
        std::shared_ptr<platform::Clock> timer = clock_;
        co_await platform::pauseFor(timer, duration);
        {
            std::lock_guard lock(mutex_);
            spans_[appURL].end = nowMs();
        }
        // The failure comes after the full duration, so a failing action overlaps the others just
        // as a successful one does. The text "appNotFound" selects that error; other text becomes
        // the message of executionFailed.
        auto failure = failures.find(appURL);
        if (failure != failures.end()) {
            if (failure->second == "appNotFound")
                throw core::ActionExecutionError::appNotFound();
            throw core::ActionExecutionError::executionFailed(failure->second);
        }
    }

    // Must stay declared before origin_: members are initialised in declaration order and origin_
    // is computed from this pointer.
    std::shared_ptr<platform::VirtualClock> clock_;
    platform::Clock::TimePoint origin_;
    // Guards spans_ and received_, which parallel actions write from pool threads. It is mutable
    // so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, Span> spans_;
    std::map<std::string, std::string> received_;
};

// The member order matters: presets is built from store and hotkeys, so it follows them and is
// destroyed before them. The transcript comes last, so it captures console output only once the
// rest exists and gives the sink back first.
class ActionRunnerTest : public ::testing::Test {
protected:
    TestHome home;
    TestHotkeys hotkeys;
    StoreStack store;
    DockPresetManager presets{store.context(), false, hotkeys.onPresetDeleted()};
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    Transcript transcript;

    // Stores the app list in the preset. The tests pass the same list to runActions() again, since
    // the run takes its entries as an argument and looks the preset up by name.
    std::shared_ptr<DockPreset> makePreset(const std::string& name, const std::vector<std::string>& apps)
    {
        auto preset = presets.createPreset(name);
        EXPECT_TRUE(preset) << name;
        presets.updatePresetContents(*preset, apps, {});
        return preset;
    }
    // Blocks until the run has ended and rethrows what escapes from it. The clock advances in
    // steps of 100 ms, so durations that are multiples of 100 give exact times in spans().
    void run(PresetActionRunner& runner, const std::string& name, const std::vector<std::string>& apps)
    {
        runOnVirtualTime(runner.runActions(name, apps), *clock);
    }
    // The summary block as printed, from its heading on.
    std::vector<std::string> summary() const { return transcript.from("\n--- ACTION EXECUTION COMPLETE ---"); }
};

std::string app(std::string name)
{
    for (auto at = name.find(' '); at != std::string::npos; at = name.find(' '))
        name.replace(at, 1, "%20");
    return "file:///Applications/" + name + ".app/";
}

// One run mixes all the kinds of entry: three spacers, an app without an action, one of unknown
// type, and seven actions of which two fail. The numbers checked at the end depend on this exact
// mix.
TEST_F(ActionRunnerTest, WalksGroupsRunsInParallelAndSummarises)
{
    const std::string customSpacer =
        "file:///Users/me/Library/Application%20Support/Tarnwick/CustomSpaces/Gap.app/";
    // Spotify is listed in a spelling that differs from the key its action is stored under.
    const std::string spotifyListed = "file:///Applications/Spotify%2Eapp/";
    // The position in this list is the number printed in brackets, so the custom spacer appears as
    // [2]. The small spacer at position 1 prints no line but still counts as skipped.
    const std::vector<std::string> apps{"tarnwick-spacer-1",
                                        "tarnwick-small-spacer-2",
                                        customSpacer,
                                        app("Slack"),
                                        app("Notes"),
                                        app("Mail"),
                                        app("Visual Studio Code"),
                                        app("Cursor"),
                                        app("Google Chrome"),
                                        app("Google Chrome - Work"),
                                        app("Firefox"),
                                        spotifyListed};
    auto preset = makePreset("Work", apps);
    storeAction(presets, *preset, app("Slack"), core::OpenAppAction());
    storeAction(presets, *preset, app("Spotify"), core::OpenAppAction());
    storeAction(presets, *preset, app("Visual Studio Code"), core::OpenInIDEAction("/p/site"));
    storeAction(presets, *preset, app("Cursor"), core::OpenInIDEAction("/p/api"));
    storeAction(presets, *preset, app("Google Chrome"), core::OpenBrowserProfileAction("Default", "Me", true));
    // This has its own URL and its own stored action, yet it is expected to join the "Google
    // Chrome" group, while Firefox forms a group of its own.
    storeAction(presets, *preset, app("Google Chrome - Work"),
                core::OpenBrowserProfileAction("Profile 1", "Work", true));
    storeAction(presets, *preset, app("Firefox"), core::OpenBrowserProfileAction("abc.work", "work", true));
    // Mail's type is none of the three: dropped without a line and without a count.
    auto table = json::parse(*preset->appActions()).value();
    // Writing the table directly bypasses setAction(), so the key has to be normalised here. The
    // stored table is read back and extended because storeRawActions() replaces the whole text,
    // and the seven actions above must survive.
    table[core::normalizedAppKey(app("Mail"))] = actionEntry("open_mail", "{}");
    storeRawActions(presets, *preset, table.dump());

    ScriptedRunner runner(presets, clock);
    // Keys are the listed spellings, as act() looks up the URL it is handed. Spotify therefore
    // appears under spotifyListed and not under the spelling its action was stored with.
    runner.durations = {{app("Slack"), milliseconds(2000)},
                        {spotifyListed, milliseconds(2000)},
                        {app("Visual Studio Code"), milliseconds(3000)},
                        {app("Cursor"), milliseconds(3000)},
                        {app("Google Chrome"), milliseconds(1000)},
                        {app("Google Chrome - Work"), milliseconds(1000)},
                        {app("Firefox"), milliseconds(1000)}};
    runner.failures = {{app("Cursor"), "Failed to open"}, {app("Firefox"), "appNotFound"}};
    // Drops whatever the preparation printed; the checks below address the first lines by
    // position.
    transcript.clear();
    run(runner, "Work", apps);

    // Every action reached the executor of its type, the entry as listed.
    EXPECT_EQ(runner.received(), (std::map<std::string, std::string>{{app("Slack"), "open_app"},
                                                                     {spotifyListed, "open_app"},
                                                                     {app("Visual Studio Code"), "open_in_ide"},
                                                                     {app("Cursor"), "open_in_ide"},
                                                                     {app("Google Chrome"), "open_browser_profile"},
                                                                     {app("Google Chrome - Work"), "open_browser_profile"},
                                                                     {app("Firefox"), "open_browser_profile"}}));
    // All tasks start together; the two Chrome profiles of one group run in turn, with the pause
    // after a switch between them.
    auto spans = runner.spans();
    // The second Chrome profile is left out because it has to wait for the first. Firefox is
    // included: different browser groups do not wait for each other.
    for (const auto& entry : {app("Slack"), spotifyListed, app("Visual Studio Code"), app("Cursor"),
                              app("Google Chrome"), app("Firefox")})
        EXPECT_EQ(spans[entry].start, 0) << entry;
    EXPECT_EQ(spans[app("Google Chrome")].end, 1000);
    // The first profile ends at 1000 ms and the pause after a switch adds 500, giving 1500. With
    // its own 1000 ms this profile ends at 2500.
    EXPECT_EQ(spans[app("Google Chrome - Work")].start, 1500);
    EXPECT_EQ(spans[app("Google Chrome - Work")].end, 2500);
    EXPECT_EQ(spans[app("Visual Studio Code")].end, 3000);

    // Only these first five lines can be checked by position. After them the parallel tasks write
    // in an order that is not fixed, so their lines are searched for instead.
    const auto lines = transcript.lines();
    EXPECT_EQ(lines[0], "\n--- EXECUTING APP ACTIONS (PARALLEL) ---");
    EXPECT_EQ(lines[1], "Preset: Work");
    EXPECT_EQ(lines[2], "[0] Spacer - [SPACER] Skipped");
    EXPECT_EQ(lines[3], "[2] Gap - [CUSTOM SPACE] Skipped");
    EXPECT_EQ(lines[4], "\n📱 Executing simple app actions in parallel...");
    // Keeps the lines that start with a line break or a bracket. Task lines start with spaces and
    // drop out, which leaves a sequence that stays the same however the tasks interleave.
    std::vector<std::string> headings;
    for (const auto& line : lines)
        if (line.starts_with("\n") || line.starts_with("["))
            headings.push_back(line);
    EXPECT_EQ(headings, (std::vector<std::string>{"\n--- EXECUTING APP ACTIONS (PARALLEL) ---",
                                                  "[0] Spacer - [SPACER] Skipped", "[2] Gap - [CUSTOM SPACE] Skipped",
                                                  "\n📱 Executing simple app actions in parallel...",
                                                  "\n🖥️ Executing IDE actions in parallel...",
                                                  "\n🌐 Executing browser profile switches...",
                                                  "\n--- ACTION EXECUTION COMPLETE ---"}));
    // Each text must equal a whole transcript line, in no particular order. The names are expected
    // in decoded form, with spaces instead of "%20".
    for (const std::string line :
         {"  • Slack - Executing open_app...", "  • Spotify - Executing open_app...", "     Action type: open_app",
          "     ✅ Slack action completed", "     ✅ Spotify action completed",
          "  • Visual Studio Code - Executing open_in_ide...", "     ✅ Visual Studio Code IDE action completed",
          "     ❌ Cursor IDE action failed: executionFailed(\"Failed to open\")",
          "  🌐 Processing Google Chrome profiles...", "    • Google Chrome - Switching profile...",
          "    • Google Chrome - Work - Switching profile...", "  🌐 Processing Firefox profiles...",
          "       ❌ Profile switch failed: appNotFound"})
        EXPECT_TRUE(transcript.contains(line)) << line << "\n" << transcript.dump();
    // Both Chrome profiles succeed and Firefox does not, hence two. The single group heading
    // checked next shows that the two profiles were handled as one group.
    EXPECT_EQ(transcript.count("       ✅ Profile switched"), 2u);
    EXPECT_EQ(transcript.count("  🌐 Processing Google Chrome profiles..."), 1u);
    // An executor's own error is shown as it is, not as a decoding failure.
    for (const auto& line : lines)
        EXPECT_FALSE(line.starts_with("     ❌ Failed to decode action configuration")) << line;

    // Skipped is 6: three spacers, Notes without an action, and the failed Cursor and Firefox.
    // Executed is 4 although five actions succeeded, which fits Slack, Spotify, Visual Studio Code
    // and the Chrome group counted once. The lines per kind count actions found, failed ones
    // included, so they add up to 7. Mail is only in the total of 12.
    EXPECT_EQ(summary(), (std::vector<std::string>{"\n--- ACTION EXECUTION COMPLETE ---", "✅ Actions executed: 4",
                                                   "  • Browser profiles: 3", "  • Open app actions: 2",
                                                   "  • IDE actions: 2", "➡️ Actions skipped: 6",
                                                   "📱 Total apps processed: 12\n"}));
}

TEST_F(ActionRunnerTest, BadInputIsCountedAndNeverLeavesTheRun)
{
    // The raw JSON below needs the normalised key. Under another key the entry would count as an
    // app without an action and the malformed member would not be reached.
    const std::string slackKey = core::normalizedAppKey(app("Slack"));
    // An absent appActions and an empty text are separate cases, hence the optional.
    struct Case {
        std::string what;
        std::vector<std::string> apps;
        std::optional<std::string> appActions;
        std::vector<std::string> lines; // lines that must appear, in this order
        std::vector<std::string> summary;
    };
    // Builds the expected summary block. The lines per kind stand between executed and skipped,
    // and a kind without actions has no line, so the default gives just four lines.
    auto counts = [](int executed, int skipped, int total, std::vector<std::string> kinds = {}) {
        std::vector<std::string> out{"\n--- ACTION EXECUTION COMPLETE ---", "✅ Actions executed: " + std::to_string(executed)};
        out.insert(out.end(), kinds.begin(), kinds.end());
        out.push_back("➡️ Actions skipped: " + std::to_string(skipped));
        out.push_back("📱 Total apps processed: " + std::to_string(total) + "\n");
        return out;
    };
    // Where the whole table is absent or unreadable, the app silently counts as skipped. A
    // malformed member is instead treated as an open-app action that fails: it gets its kind line
    // and counts as skipped. An unknown type adds to neither count, so the last case expects 0, 0
    // and a total of 1.
    const std::vector<Case> cases{
        {"empty list", {}, std::nullopt, {}, counts(0, 0, 0)},
        {"only spacers", {"tarnwick-spacer-1", "tarnwick-spacer-2"}, std::nullopt,
         {"[0] Spacer - [SPACER] Skipped", "[1] Spacer - [SPACER] Skipped"}, counts(0, 2, 2)},
        {"no appActions", {app("Slack"), app("Mail")}, std::nullopt, {}, counts(0, 2, 2)},
        {"empty appActions", {app("Slack")}, "", {}, counts(0, 1, 1)},
        {"unreadable appActions", {app("Slack")}, "{not json", {}, counts(0, 1, 1)},
        {"appActions not an object", {app("Slack")}, "[1,2]", {}, counts(0, 1, 1)},
        {"member no object", {app("Slack")}, R"({")" + slackKey + R"(":5})",
         {"  • Slack - Executing open_app...", "     ❌ Failed to decode action configuration: invalidConfiguration",
          "     ❌ Slack action failed: invalidConfiguration"},
         counts(0, 1, 1, {"  • Open app actions: 1"})},
        {"member without actionType", {app("Slack")}, R"({")" + slackKey + R"(":{"configuration":"e30="}})",
         {"     ❌ Failed to decode action configuration: invalidConfiguration",
          "     ❌ Slack action failed: invalidConfiguration"},
         counts(0, 1, 1, {"  • Open app actions: 1"})},
        {"only an unknown type", {app("Slack")}, R"({")" + slackKey + R"(":{"actionType":"teleport"}})", {},
         counts(0, 0, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        transcript.clear();
        // Each case uses its own preset name, because the presets of earlier cases stay in the
        // store and the run finds its preset by name.
        auto preset = makePreset("Case " + c.what, c.apps);
        storeRawActions(presets, *preset, c.appActions);
        ScriptedRunner runner(presets, clock);
        run(runner, "Case " + c.what, c.apps);
        // Malformed entries must fail before an executor is called. The runner is new for each
        // case, so the map can hold nothing from an earlier one.
        EXPECT_TRUE(runner.received().empty());
        auto lines = transcript.lines();
        auto at = lines.begin();
        for (const auto& line : c.lines) {
            // Each search resumes where the last one stopped, which checks the order while
            // allowing other lines in between. It resumes on the found line itself, so two equal
            // expected lines in a row would be satisfied by one.
            at = std::find(at, lines.end(), line);
            EXPECT_NE(at, lines.end()) << line << "\n" << transcript.dump();
        }
        EXPECT_EQ(summary(), c.summary) << transcript.dump();
    }

    // An unknown preset: one line, no tasks, no summary.
    transcript.clear();
    ScriptedRunner runner(presets, clock);
    run(runner, "Nope", {app("Slack")});
    EXPECT_EQ(transcript.lines(), (std::vector<std::string>{"\n--- EXECUTING APP ACTIONS (PARALLEL) ---", "Preset: Nope",
                                                            "❌ Could not find preset 'Nope' for action execution"}));
}

// Calls the real executors directly instead of through runActions(), so the error reaches the test
// as an exception and is not turned into a count.
TEST_F(ActionRunnerTest, ConfigurationsTheExecutorsRefuse)
{
    PresetActionRunner runner({.presets = &presets, .clock = clock});
    // A directory that exists, so the case with the extra number in its configuration can fail
    // only because of that value and not because of the path.
    const std::string project = home.path().string();
    struct Case {
        std::string what;
        // Chooses the executor: true for the IDE one, false for the browser one.
        bool ide;
        json::Value entry;
        std::string line;
    };
    // The IDE cases cover two stages with different lines. First the configuration must yield a
    // projectPath, then that path must be usable. An empty path passes the first stage and fails
    // the second, unlike a missing one. The browser executor has a single line for all its cases.
    const std::vector<Case> cases{
        {"IDE: configuration not Base64", true, json::Value{{"actionType", "open_in_ide"}, {"configuration", "%%%"}},
         "     ❌ Could not extract projectPath from action configuration."},
        {"IDE: a value that is no string", true,
         actionEntry("open_in_ide", R"({"projectPath":")" + project + R"(","recent":1})"),
         "     ❌ Could not extract projectPath from action configuration."},
        {"IDE: no projectPath", true, actionEntry("open_in_ide", R"({"id":"x"})"),
         "     ❌ Could not extract projectPath from action configuration."},
        {"IDE: empty projectPath", true, actionEntry("open_in_ide", R"({"projectPath":""})"),
         "     ❌ Project path '' is invalid or does not exist."},
        {"IDE: project gone", true, actionEntry("open_in_ide", R"({"projectPath":"/no/such/project"})"),
         "     ❌ Project path '/no/such/project' is invalid or does not exist."},
        {"browser: configuration missing", false, json::Value{{"actionType", "open_browser_profile"}},
         "     ❌ Invalid browser profile configuration"},
        {"browser: empty directory", false,
         actionEntry("open_browser_profile", R"({"profileDirectory":"","profileName":"Me"})"),
         "     ❌ Invalid browser profile configuration"},
        {"browser: no name", false, actionEntry("open_browser_profile", R"({"profileDirectory":"Default"})"),
         "     ❌ Invalid browser profile configuration"},
        {"browser: JSON array", false, actionEntry("open_browser_profile", "[]"),
         "     ❌ Invalid browser profile configuration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        transcript.clear();
        std::optional<core::ActionExecutionError> error;
        try {
            runOnVirtualTime(c.ide ? runner.executeOpenInIDEAction(app("Cursor"), c.entry)
                                   : runner.executeOpenBrowserProfileAction(app("Google Chrome"), c.entry),
                             *clock);
        } catch (const core::ActionExecutionError& e) {
            error = e;
        }
        // ASSERT rather than EXPECT, because the next line dereferences the optional. A failure
        // here ends the whole test, not just this case.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), core::ActionExecutionError::Code::invalidConfiguration);
        EXPECT_TRUE(transcript.contains(c.line)) << transcript.dump();
    }

    // A well-formed browser configuration for an application that is not there.
    std::optional<core::ActionExecutionError> error;
    // The configuration is valid this time, so the executor gets as far as printing the profile
    // and fails only at the application, with appNotFound instead of invalidConfiguration.
    try {
        runOnVirtualTime(runner.executeOpenBrowserProfileAction(
                             app("Gone Browser"),
                             actionEntry("open_browser_profile",
                                         R"({"profileDirectory":"Default","profileName":"Me","usePermissionFree":true})")),
                         *clock);
    } catch (const core::ActionExecutionError& e) {
        error = e;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), core::ActionExecutionError::Code::appNotFound);
    EXPECT_TRUE(transcript.contains("     Profile: Me (Directory: Default)"));
}

TEST_F(ActionRunnerTest, ApplicationsThatCannotBeStarted)
{
    namespace fs = std::filesystem;
    PresetActionRunner runner({.presets = &presets, .clock = clock});
    // Runs the work to its end and returns its ActionExecutionError, or nothing on success.
    // Exceptions of other types pass through and fail the test.
    auto failure = [&](asio::awaitable<void> work) -> std::optional<core::ActionExecutionError> {
        try {
            runOnVirtualTime(std::move(work), *clock);
        } catch (const core::ActionExecutionError& e) {
            return e;
        }
        return std::nullopt;
    };
    // A bundle whose executable is missing.
    const fs::path broken = home.path() / "Applications/Broken.app";
    fs::create_directories(broken / "Contents/MacOS");
    // The temporary stream is closed at the end of this statement, so the complete file is on disk
    // before the executor runs.
    std::ofstream(broken / "Contents/Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
        << R"(<key>CFBundleIdentifier</key><string>com.example.Broken</string>)"
        << R"(<key>CFBundleExecutable</key><string>Broken</string></dict></plist>)";
    auto error = failure(runner.executeOpenAppAction(platform::Url::fileURL(broken, true).string()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), core::ActionExecutionError::Code::executionFailed);
    // Only the prefix is compared; the reason that follows it is left open.
    EXPECT_TRUE(error->message().starts_with("The application could not be launched: ")) << error->message();

    // A folder that is no bundle: nothing can be closed, the project is still tried.
    const fs::path plain = home.path() / "Applications/Plain.app";
    // Contents stays empty: without an Info.plist there is no bundle identifier to find running
    // instances by.
    fs::create_directories(plain / "Contents");
    const fs::path project = home.path() / "Projects/site";
    fs::create_directories(project);
    // The exact line count below must not include output from the attempt with the broken bundle.
    transcript.clear();
    error = failure(runner.executeOpenInIDEAction(platform::Url::fileURL(plain, true).string(),
                                                  actionEntry("open_in_ide", R"({"projectPath":")" + project.string() + R"("})")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), core::ActionExecutionError::Code::executionFailed);
    auto lines = transcript.lines();
    ASSERT_EQ(lines.size(), 5u) << transcript.dump();
    EXPECT_EQ(lines[1], "     Project path: " + project.string());
    EXPECT_EQ(lines[2], "     ⚠️ Could not get bundle identifier for app at " + plain.string());
    EXPECT_EQ(lines[3], "     ⚠️ Some IDE instances may not have closed properly, continuing anyway...");
    EXPECT_EQ(lines[4], "     ❌ Failed to open project at '" + project.string() + "' with app '" + plain.string() + "': "
                            + error->message());
}

TEST_F(ActionRunnerTest, NetworkTransitionDiagnostics)
{
    // Replaces the clock shared by the process, so that the age of the last network change is
    // measured in virtual time.
    platform::Clock::setShared(clock);
    // Resets the shared clock in a destructor, so it also happens when an ASSERT below returns
    // early. Otherwise later tests in the process would keep this test's clock.
    struct RestoreClock {
        ~RestoreClock() { platform::Clock::setShared(nullptr); }
    } restore;
    const std::vector<std::string> apps{app("Gone")};
    auto preset = makePreset("Net", apps);
    storeAction(presets, *preset, app("Gone"), core::OpenAppAction());
    PresetActionRunner runner({.presets = &presets, .clock = clock});

    // Settled: nothing is logged.
    const auto before = presetLogLines().size();
    run(runner, "Net", apps);
    EXPECT_EQ(presetLogLines().size(), before);

    presets.handleNetworkPathUpdate(platform::NetworkPath{});
    // 1240 ms is logged as "1.2s". The value leaves no room for a clock step during the run:
    // another 100 ms would make 1340 ms and the text "1.3s".
    clock->advance(milliseconds(1240));
    run(runner, "Net", apps);
    auto lines = presetLogLines();
    // The log is not cleared between runs, so the entries from before the network change are cut
    // off by their count. Of the rest, the first is not compared.
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "error: 🔍 [HANG-DIAG] executeActionsForPreset starting during network transition (last change "
                        "1.2s ago) — MainActor operations in this flow have elevated constraint removal risk");
    EXPECT_EQ(lines[2], "error: 🔍 [HANG-DIAG] <private> running during network transition (last change 1.2s ago) — "
                        "elevated constraint removal risk");
    EXPECT_TRUE(transcript.contains("     ❌ Gone action failed: appNotFound"));
    // The run behaves as without a transition.
    EXPECT_EQ(transcript.count("➡️ Actions skipped: 1"), 2u);

    // A browser without a bundle identifier is reported in the log only.
    const auto bare = home.path() / "Bare Browser.app";
    std::filesystem::create_directories(bare / "Contents");
    // Starts as true, so the false expected below can come only from the call.
    bool closed = true;
    // Wraps the call because runOnVirtualTime() takes work without a result. The coroutine reaches
    // its captures through the lambda object, so that object is named and outlives the blocking
    // call below.
    auto close = [&]() -> asio::awaitable<void> {
        closed = co_await runner.closeRunningBrowserInstances(platform::Url::fileURL(bare, true));
    };
    runOnVirtualTime(close(), *clock);
    EXPECT_FALSE(closed);
    lines = presetLogLines();
    ASSERT_GE(lines.size(), 2u);
    // Compared from the end of the log, since earlier entries are still in it. The clock has not
    // moved since the last run, so the age is again 1.2 s.
    EXPECT_EQ(lines[lines.size() - 2], "error: 🔍 [HANG-DIAG] <private> running during network transition (last change "
                                       "1.2s ago) — elevated constraint removal risk");
    EXPECT_EQ(lines.back(), "error: Could not get bundle identifier for browser at <private>");
}

} // namespace
} // namespace tarnwick::testing
