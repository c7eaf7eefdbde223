// The three actions carried out in an emulated Mac with fake applications that record their
// launches and signals.
#include "core/actions/ActionErrors.h"
#include "core/actions/AppActions.h"
#include "core/actions/BrowserProfileLauncherLite.h"
#include "core/actions/BrowserProfileManager.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Console.h"
#include "tests/services/support/Await.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

using namespace tarnwick;
using namespace tarnwick::core;
using tarnwick::testing::EmulatedMac;
using tarnwick::testing::FakeAppEvent;
namespace fs = std::filesystem;

namespace {

// Captures the console for as long as it lives: it swaps in its own sink and puts the previous one
// back on destruction. The sink holds `this`, so captures that overlap must end in reverse order.
class ConsoleLines {
public:
    // The sink goes live in the initializer of `previous_`, the last member declared, so the mutex
    // and the vector already exist when the first line arrives. Declaring `previous_` above them
    // would break that.
    ConsoleLines()
        : previous_(platform::setConsoleSink([this](platform::ConsoleStream, std::string_view line) {
              std::lock_guard lock(mutex_);
              // Stored as a string of its own, since the view need not stay valid after the call.
              lines_.emplace_back(line);
          }))
    {
    }
    ~ConsoleLines() { platform::setConsoleSink(previous_); }
    // Empties the store as it returns it, so each check sees just the lines written since the
    // previous one.
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex_);
        auto out = lines_;
        lines_.clear();
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    platform::ConsoleSink previous_;
};

// The error `execute` fails with, as its text; "success" when it does not.
std::string outcome(const AppAction& action, const std::string& appURL)
{
    try {
        // A failure inside the coroutine surfaces here as a rethrown exception.
        tarnwick::testing::await(action.execute(appURL));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "success";
}

// Counts what is recorded at this moment and does not wait, so a test first waits for the launch
// it expects. Each matching record adds the comparison's `true` as 1.
std::size_t launchesOf(const EmulatedMac& mac, const std::string& app)
{
    std::size_t n = 0;
    for (const auto& e : mac.fakeAppEvents())
        n += e.event == "launch" && e.app == app;
    return n;
}

// Filters by process and not by name, which keeps the signals of an old instance apart from those
// of its replacement.
std::vector<FakeAppEvent> signalsTo(const EmulatedMac& mac, pid_t pid)
{
    std::vector<FakeAppEvent> out;
    for (const auto& e : mac.fakeAppEvents())
        if (e.event == "signal" && e.pid == pid)
            out.push_back(e);
    return out;
}

TEST(OpenApp, OpensTheApplicationAndSkipsEverySpacer)
{
    EmulatedMac mac(EmulatedMac::Options{.startDock = false});
    ConsoleLines console;
    OpenAppAction action;
    EXPECT_EQ(outcome(action, mac.appURL("Slack")), "success");
    // The action's return does not show that the application has recorded its launch yet, so the
    // record is waited for. The count of 1 below relies on it.
    auto launch = mac.waitForFakeAppEvent([](const FakeAppEvent& e) { return e.event == "launch" && e.app == "Slack"; });
    ASSERT_TRUE(launch);
    EXPECT_EQ(console.take(), std::vector<std::string>{"Successfully opened app: Slack.app"});

    // A plain path works as its URL does; an instance that runs is not started again.
    EXPECT_EQ(outcome(action, mac.appPath("Slack").string()), "success");
    EXPECT_EQ(launchesOf(mac, "Slack"), 1u);
    EXPECT_EQ(console.take(), std::vector<std::string>{"Successfully opened app: Slack.app"});

    // The bundle has an empty `Contents/MacOS`, so there is nothing in it to start; its place
    // under `CustomSpaces` is what the test relies on.
    const auto customSpacer = mac.home() / "Library/Application Support/Tarnwick/CustomSpaces/Gap.app";
    fs::create_directories(customSpacer / "Contents/MacOS");
    // The total of all events is kept, so any launch or signal caused by the three entries would
    // change it.
    const auto before = mac.fakeAppEvents().size();
    for (const std::string& entry : {std::string("tarnwick-spacer-3"), std::string("tarnwick-small-spacer-2"),
                                    platform::Url::fileURL(customSpacer, true).string()})
        EXPECT_EQ(outcome(action, entry), "success") << entry;
    EXPECT_EQ(mac.fakeAppEvents().size(), before);
    // Spacers succeed silently, without the line a real application gets.
    EXPECT_TRUE(console.take().empty());

    EXPECT_EQ(outcome(action, "file:///Applications/Removed.app/"), "appNotFound");
}

TEST(OpenInIDE, RestartsTheIDEWithTheProject)
{
    EmulatedMac mac(EmulatedMac::Options{.startDock = false});
    ConsoleLines console;
    // The space in the name has to survive the way from path to file URL to one launch argument.
    const auto project = mac.home() / "Projects/demo app";
    fs::create_directories(project);
    // Started before the action so there is an instance to close; its process identifier later
    // tells old from new.
    auto running = mac.launchApp("Visual Studio Code");

    OpenInIDEAction action(project.string());
    EXPECT_EQ(outcome(action, mac.appURL("Visual Studio Code")), "success");
    auto signals = signalsTo(mac, running.processIdentifier());
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].signal, "SIGTERM");
    // The first instance's launch record matches by name too, so its process is excluded.
    auto fresh = mac.waitForFakeAppEvent([&](const FakeAppEvent& e) {
        return e.event == "launch" && e.app == "Visual Studio Code" && e.pid != running.processIdentifier();
    });
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->args, std::vector<std::string>{platform::Url::fileURL(project, true).string()});
    // The whole list is compared, which fixes the order as well: closing comes first, then the
    // request, then the check of the new instance. The extra parentheses keep the preprocessor
    // from taking the commas for macro argument separators.
    EXPECT_EQ(console.take(),
              (std::vector<std::string>{
                  "🔄 Found 1 running instance(s) of Visual Studio Code.app. Closing them...",
                  "✅ All IDE instances terminated successfully",
                  "✅ Successfully requested to open project '" + project.string() + "' with 'Visual Studio Code.app'.",
                  "✅ IDE launched with 1 instance(s)", "✅ IDE instance is active and ready"}));
}

TEST(OpenInIDE, AnInstanceIgnoringSigtermDelaysButDoesNotStopTheProject)
{
    EmulatedMac mac(EmulatedMac::Options{.startDock = false});
    // Set before `launchApp`, so the instance started there can pick it up from its environment.
    tarnwick::testing::ScopedEnv hung("TARNWICK_FAKEAPP_IGNORE_SIGTERM", "Visual Studio Code");
    ConsoleLines console;
    const auto project = mac.home() / "Projects/demo";
    fs::create_directories(project);
    auto running = mac.launchApp("Visual Studio Code");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(OpenInIDEAction(project.string()), mac.appURL("Visual Studio Code")), "success");
    // Only a lower bound: real time passes here, and a busy machine may need longer than the five
    // seconds of waiting.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    auto lines = console.take();
    // Guards the indexing below; the lines after the third are left open.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "⚠️ Timeout waiting for IDE termination");
    EXPECT_EQ(lines[2], "✅ Successfully requested to open project '" + project.string() +
                            "' with 'Visual Studio Code.app'.");
    // The arguments are part of the condition, so a new instance without the project would not
    // satisfy the wait.
    EXPECT_TRUE(mac.waitForFakeAppEvent([&](const FakeAppEvent& e) {
        return e.event == "launch" && e.app == "Visual Studio Code" && e.pid != running.processIdentifier()
            && e.args == std::vector<std::string>{platform::Url::fileURL(project, true).string()};
    }));
}

TEST(OpenInIDE, ConfigurationAndApplicationAreCheckedBeforeAnythingCloses)
{
    EmulatedMac mac(EmulatedMac::Options{.startDock = false});
    // Serves as a witness: a check made too late would show as a signal to this instance.
    auto running = mac.launchApp("Cursor");
    const auto project = mac.home() / "Projects/gone";
    EXPECT_EQ(outcome(OpenInIDEAction(project.string()), mac.appURL("Cursor")), "invalidConfiguration");
    EXPECT_EQ(outcome(OpenInIDEAction(""), mac.appURL("Cursor")), "invalidConfiguration");
    // With the folder in place the configuration is valid, so the next failure can come only from
    // the application.
    fs::create_directories(project);
    EXPECT_EQ(outcome(OpenInIDEAction(project.string()), "file:///Applications/Nowhere.app/"), "appNotFound");
    EXPECT_TRUE(signalsTo(mac, running.processIdentifier()).empty());
    EXPECT_FALSE(running.isTerminated());
}

// Launchers that only record what they were asked.
class RecordingLite final : public BrowserProfileLauncherLite {
public:
    RecordingLite() : BrowserProfileLauncherLite(std::nullopt) {}
    std::vector<std::pair<std::string, std::string>> calls;
    // When set, a call is recorded first and then fails, so it still shows up in `calls`.
    bool fail = false;
    asio::awaitable<void> launchBrowser(std::string path, std::string profileName, std::optional<std::string>) override
    {
        calls.emplace_back(path, profileName);
        if (fail)
            throw BrowserProfileError::unknownBrowserType();
        // Makes the function a coroutine, so the exception above reaches whoever awaits it and is
        // not thrown at the call.
        co_return;
    }
};

class RecordingManager final : public BrowserProfileManager {
public:
    // Mutable because the overridden method is const and still has to record.
    mutable std::vector<std::pair<std::string, BrowserProfile>> calls;
    asio::awaitable<void> launchBrowser(std::string path, BrowserProfile profile) const override
    {
        calls.emplace_back(path, profile);
        co_return;
    }
};

// Registers its own two members as the launchers for all actions. Two of these must not overlap,
// since the first to go would also unregister the other's.
struct LauncherDoubles {
    RecordingLite lite;
    RecordingManager manager;
    LauncherDoubles() { OpenBrowserProfileAction::useLaunchers(&lite, &manager); }
    // Runs before the members are destroyed, so no later action is left with a dangling pointer.
    ~LauncherDoubles() { OpenBrowserProfileAction::useLaunchers(nullptr, nullptr); }
};

TEST(OpenBrowserProfile, TheSettingAndTheFlagChooseTheLauncher)
{
    EmulatedMac mac(EmulatedMac::Options{.startDock = false});
    const std::string chrome = mac.appURL("Google Chrome");
    const std::string chromePath = mac.appPath("Google Chrome").string();
    struct Case {
        std::optional<platform::PlistValue> setting;
        bool usePermissionFree;
        bool manager;
    };
    // Just one row reaches the manager: a stored Boolean false together with a false flag. With
    // the setting absent the flag makes no difference, and a stored true wins over a false flag.
    // The string "NO" and the number 0 do not count as a stored false: with the flag false they
    // still lead to the lightweight launcher.
    const Case cases[] = {
        {std::nullopt, false, false},
        {std::nullopt, true, false},
        {platform::PlistValue(false), true, false},
        {platform::PlistValue(false), false, true},
        {platform::PlistValue(true), false, false},
        {platform::PlistValue("NO"), false, false},
        {platform::PlistValue(0), false, false},
    };
    for (const auto& c : cases) {
        // New for each row, so the recorded calls start from none.
        LauncherDoubles doubles;
        // The defaults outlive a row, so an absent setting has to be produced by removing it.
        if (c.setting)
            platform::UserDefaults::standard().set("useLightweightBrowserLaunching", *c.setting);
        else
            platform::UserDefaults::standard().removeObject("useLightweightBrowserLaunching");
        OpenBrowserProfileAction action("Profile 1", "Work", c.usePermissionFree);
        EXPECT_EQ(outcome(action, chrome), "success");
        if (c.manager) {
            ASSERT_EQ(doubles.manager.calls.size(), 1u);
            EXPECT_TRUE(doubles.lite.calls.empty());
            // The action was given a URL, but the launcher receives the plain path.
            EXPECT_EQ(doubles.manager.calls[0].first, chromePath);
            EXPECT_EQ(doubles.manager.calls[0].second.directory(), "Profile 1");
            EXPECT_EQ(doubles.manager.calls[0].second.displayName(), "Work");
            EXPECT_FALSE(doubles.manager.calls[0].second.path());
        } else {
            ASSERT_EQ(doubles.lite.calls.size(), 1u);
            EXPECT_TRUE(doubles.manager.calls.empty());
            EXPECT_EQ(doubles.lite.calls[0], std::make_pair(chromePath, std::string("Profile 1")));
        }
    }

    LauncherDoubles doubles;
    EXPECT_EQ(outcome(OpenBrowserProfileAction("", "Work", true), chrome), "invalidConfiguration");
    EXPECT_EQ(outcome(OpenBrowserProfileAction(), chrome), "invalidConfiguration");
    // The empty display name is not what fails here: the last call below has one too and gets as
    // far as the launcher. Only the directory is required.
    EXPECT_EQ(outcome(OpenBrowserProfileAction("Default", "", true), "file:///Applications/Firefox%20Old.app/"),
              "appNotFound");
    EXPECT_TRUE(doubles.lite.calls.empty());
    doubles.lite.fail = true;
    // The launcher's own error is not passed on as it is; its text ends up inside the action's
    // error.
    EXPECT_EQ(outcome(OpenBrowserProfileAction("Default", "", true), chrome),
              "executionFailed(\"Failed to launch browser with profile: unknownBrowserType\")");
}

TEST(OpenBrowserProfile, ARealLaunchThroughTheLightweightLauncher)
{
    EmulatedMac mac(EmulatedMac::Options{.startDock = false});
    BrowserProfileLauncherLite lite(tarnwick::testing::sourceDir() / "core/actions/Scripts/browser_launcher.sh");
    OpenBrowserProfileAction::useLaunchers(&lite, nullptr);
    // The result is kept and checked only after the launchers are reset: a failing ASSERT returns
    // at once and would leave a pointer to the local launcher registered.
    const auto result = outcome(OpenBrowserProfileAction("work", "Work", true), mac.appURL("Firefox"));
    OpenBrowserProfileAction::useLaunchers(nullptr, nullptr);
    EXPECT_EQ(result, "success");
    auto launch = mac.waitForFakeAppEvent([](const FakeAppEvent& e) { return e.event == "launch" && e.app == "Firefox"; });
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->args, (std::vector<std::string>{"-P", "work", "--new-instance"}));
}

TEST(OpenBrowserProfile, Availability)
{
    EXPECT_TRUE(OpenBrowserProfileAction::isAvailable("/Applications/Google Chrome.app"));
    // The trailing slash must not change the answer.
    EXPECT_TRUE(OpenBrowserProfileAction::isAvailable("/Applications/Firefox.app/"));
    EXPECT_FALSE(OpenBrowserProfileAction::isAvailable("/Applications/Safari.app"));
    EXPECT_FALSE(OpenBrowserProfileAction::isAvailable("/System/Library/CoreServices/Applications/Archive Utility.app"));
    EXPECT_TRUE(OpenInIDEAction::isAvailable("/Applications/Xcode.app"));
    EXPECT_TRUE(OpenInIDEAction::isAvailable("/Applications/Rider.app"));
    EXPECT_FALSE(OpenInIDEAction::isAvailable("/Applications/Safari.app"));
}

} // namespace
