// Starting browsers with a profile in an emulated Mac: the lightweight launcher through the
// launcher script and through the shell, closing running instances up to SIGKILL, and the profile
// manager's older launch. The browsers are fake applications that record their arguments.
#include "core/actions/ActionErrors.h"
#include "core/actions/BrowserProfileLauncherLite.h"
#include "core/actions/BrowserProfileManager.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Executors.h"
#include "platform/dispatch/VirtualClock.h"
#include "tests/core/actions/LogLines.h"
#include "tests/services/support/Await.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <future>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::core;
using namespace std::chrono_literals;
using tarnwick::testing::EmulatedMac;
using tarnwick::testing::FakeAppEvent;
using tarnwick::testing::hasLine;
using tarnwick::testing::hasLineStartingWith;
using tarnwick::testing::logMessages;
namespace fs = std::filesystem;

namespace {

// Has to equal the category the launcher logs under, or the log lookups below find nothing.
constexpr const char* kCategory = "BrowserProfileLauncherLite";

fs::path launcherScript() { return tarnwick::testing::sourceDir() / "core/actions/Scripts/browser_launcher.sh"; }

// Taken before a launch, this is the set that `waitForLaunch` excludes to recognise the new
// instance.
std::set<pid_t> launchedPids(const EmulatedMac& mac, const std::string& app)
{
    std::set<pid_t> out;
    for (const auto& e : mac.fakeAppEvents())
        if (e.event == "launch" && e.app == app)
            out.insert(e.pid);
    return out;
}

// The launch record of an instance of `app` that is none of `known`.
std::optional<FakeAppEvent> waitForLaunch(const EmulatedMac& mac, const std::string& app,
                                          const std::set<pid_t>& known = {})
{
    return mac.waitForFakeAppEvent(
        [&](const FakeAppEvent& e) { return e.event == "launch" && e.app == app && !known.count(e.pid); });
}

// Ignored signals are included and carry the `ignored` flag. Like the other lookups it reads the
// present records without waiting.
std::vector<FakeAppEvent> signalsTo(const EmulatedMac& mac, pid_t pid)
{
    std::vector<FakeAppEvent> out;
    for (const auto& e : mac.fakeAppEvents())
        if (e.event == "signal" && e.pid == pid)
            out.push_back(e);
    return out;
}

// Three states: no value removes the setting, which is how the tests reach the launcher's default,
// as opposed to storing false.
void setClosing(std::optional<bool> on)
{
    if (on)
        platform::UserDefaults::standard().set("closeBrowsersBeforeSwitching", *on);
    else
        platform::UserDefaults::standard().removeObject("closeBrowsersBeforeSwitching");
}

TEST(LiteLauncher, StartsEachBrowserWithItsProfileViaScriptAndViaShell)
{
    EmulatedMac mac(EmulatedMac::Options{.startDock = false});
    // The script pass goes first because the log is read back as a whole: a shell pass before it
    // could leave the fallback line behind, which the script pass must not show.
    for (bool withScript : {true, false}) {
        SCOPED_TRACE(withScript ? "script" : "shell");
        // Ends the applications of the previous pass, so both start from the same state.
        mac.killApps();
        BrowserProfileLauncherLite launcher(withScript ? std::optional(launcherScript()) : std::nullopt);
        // Closing is off while the setting is absent: the running Chrome is left alone.
        setClosing(std::nullopt);
        auto running = mac.launchApp("Google Chrome");
        // Collected per browser before anything is launched through the launcher. The running
        // Chrome, or an instance from the first pass, could otherwise be taken for the one being
        // waited for.
        auto knownChrome = launchedPids(mac, "Google Chrome");
        auto knownFirefox = launchedPids(mac, "Firefox");
        auto knownBrave = launchedPids(mac, "Brave Browser");

        tarnwick::testing::await(launcher.launchBrowser(mac.appPath("Google Chrome").string(), "Profile 1"));
        auto chrome = waitForLaunch(mac, "Google Chrome", knownChrome);
        ASSERT_TRUE(chrome);
        // "Profile 1" stays inside a single argument in spite of its space, by either route.
        EXPECT_EQ(chrome->args, (std::vector<std::string>{"--profile-directory=Profile 1", "--new-window"}));
        EXPECT_EQ(chrome->executable, mac.appPath("Google Chrome").string() + "/Contents/MacOS/Google Chrome");
        EXPECT_TRUE(signalsTo(mac, running.processIdentifier()).empty());
        EXPECT_FALSE(running.isTerminated());

        // Firefox takes its profile as a separate argument after `-P`, whereas the Chromium
        // browsers take one joined argument.
        tarnwick::testing::await(launcher.launchBrowser(mac.appPath("Firefox").string(), "work"));
        auto firefox = waitForLaunch(mac, "Firefox", knownFirefox);
        ASSERT_TRUE(firefox);
        EXPECT_EQ(firefox->args, (std::vector<std::string>{"-P", "work", "--new-instance"}));

        // A name is never split, expanded or interpreted.
        const std::string hostile = "x; touch y $(z) 'q' \"$HOME\"";
        tarnwick::testing::await(launcher.launchBrowser(mac.appPath("Brave Browser").string(), hostile));
        auto brave = waitForLaunch(mac, "Brave Browser", knownBrave);
        ASSERT_TRUE(brave);
        EXPECT_EQ(brave->args, (std::vector<std::string>{"--profile-directory=" + hostile, "--new-window"}));

        auto lines = logMessages(kCategory);
        // One check for both passes: the line must be there without a script and must not be there
        // with one.
        EXPECT_EQ(hasLine(lines, "No cached launcher script available, falling back to nohup"), !withScript);
        EXPECT_TRUE(hasLineStartingWith(lines, "🔍 [HANG-DIAG] launchBrowser END — Google Chrome profile=Profile 1, "
                                               "totalTime="));
        EXPECT_TRUE(hasLine(lines, "Firefox launch completed for profile work"));
    }
    // The hostile name contains `touch y`. Had a shell interpreted it on either route, a file `y`
    // would now be in the working directory.
    EXPECT_FALSE(fs::exists("y"));
}

TEST(LiteLauncher, ClosingEscalatesToSigkillForAnInstanceIgnoringSigterm)
{
    EmulatedMac mac(EmulatedMac::Options{.startDock = false});
    // Set before the launch below, so that the instance to be closed ignores the polite request.
    tarnwick::testing::ScopedEnv ignore("TARNWICK_FAKEAPP_IGNORE_SIGTERM", "Google Chrome");
    setClosing(true);
    auto stubborn = mac.launchApp("Google Chrome");
    BrowserProfileLauncherLite launcher(launcherScript());

    // Closing is part of this call, so when it returns the old instance must be gone and the
    // checks need no wait.
    tarnwick::testing::await(launcher.launchBrowser(mac.appPath("Google Chrome").string(), "Profile 1"));
    EXPECT_TRUE(stubborn.isTerminated());
    auto signals = signalsTo(mac, stubborn.processIdentifier());
    // One record although two signals were needed: a process cannot catch SIGKILL and so cannot
    // record it. The forced end shows in `isTerminated` and in the log.
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].signal, "SIGTERM");
    EXPECT_TRUE(signals[0].ignored);
    auto fresh = waitForLaunch(mac, "Google Chrome", {stubborn.processIdentifier()});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->args, (std::vector<std::string>{"--profile-directory=Profile 1", "--new-window"}));

    auto lines = logMessages(kCategory);
    const std::string pid = std::to_string(stubborn.processIdentifier());
    EXPECT_TRUE(hasLine(lines, "Found 1 running instance(s) of com.google.Chrome, terminating... PIDs: [" + pid + "]"));
    EXPECT_TRUE(hasLine(lines, "1 instance(s) of com.google.Chrome still running after 0.800000s, force terminating "
                               "PIDs: [" + pid + "]"));
    // The prefix stops right before the elapsed time, so the number can be read from where it
    // ends.
    const std::string end = "🔍 [HANG-DIAG] closeRunningBrowserInstances END (force killed) — com.google.Chrome, ";
    auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(end); });
    // Guards the dereference below. `std::stoi` reads the leading digits and ignores whatever
    // follows. The bound is the polling alone, 11 × 80 = 880 ms; the pause would bring it to 1080
    // ms, so 200 ms are left as margin.
    ASSERT_NE(it, lines.end());
    // Eleven polls of 80 ms and the 200 ms pause lie behind it.
    EXPECT_GE(std::stoi(it->substr(end.size())), 880);
    // EXIT or SLOW, by how busy the machine is: the hop is timed either way.
    const std::string hop = "closeRunningBrowserInstances/findAndTerminate(com.google.Chrome) took ";
    EXPECT_TRUE(hasLineStartingWith(lines, "🔍 [HANG-DIAG] MainActor.run EXIT: " + hop) ||
                hasLineStartingWith(lines, "🔍 [HANG-DIAG] MainActor.run SLOW: " + hop));
    // The warning would mean that even the forced end had failed.
    EXPECT_FALSE(hasLineStartingWith(lines, "🔍 [HANG-DIAG] Some browser instances may not have closed properly"));
}

TEST(LiteLauncher, ClosingAnInstanceThatQuitsAndNoInstanceAtAll)
{
    EmulatedMac mac(EmulatedMac::Options{.startDock = false});
    setClosing(true);
    BrowserProfileLauncherLite launcher(launcherScript());
    // With no instance running the answer is true: it tells whether the way is clear, not whether
    // something was closed.
    EXPECT_TRUE(tarnwick::testing::await(launcher.closeRunningBrowserInstances(mac.appPath("Microsoft Edge").string())));
    auto quitter = mac.launchApp("Microsoft Edge");
    EXPECT_TRUE(tarnwick::testing::await(launcher.closeRunningBrowserInstances(mac.appPath("Microsoft Edge").string())));
    EXPECT_TRUE(quitter.isTerminated());
    // No bundle identifier: false at once.
    EXPECT_FALSE(tarnwick::testing::await(launcher.closeRunningBrowserInstances(mac.dir().string() + "/Nothing.app")));

    // The two true results above look alike to a caller; only these lines show that one found no
    // instance and the other saw a graceful exit.
    auto lines = logMessages(kCategory);
    EXPECT_TRUE(hasLineStartingWith(lines, "🔍 [HANG-DIAG] closeRunningBrowserInstances END (no instances) — "
                                           "com.microsoft.edgemac, "));
    EXPECT_TRUE(hasLineStartingWith(lines, "🔍 [HANG-DIAG] closeRunningBrowserInstances END (graceful) — "
                                           "com.microsoft.edgemac, "));
    EXPECT_TRUE(hasLine(lines, "Could not get bundle identifier for browser at " + mac.dir().string() + "/Nothing.app"));
}

TEST(LiteLauncher, ACallOnTheMainThreadLeavesItFree)
{
    EmulatedMac mac(EmulatedMac::Options{.startDock = false});
    BrowserProfileLauncherLite launcher(launcherScript());
    std::atomic<int> ticks{0};
    // The next tick, cancelled whenever the test ends: a tick left queued would run in the next
    // test of this process, with this one's locals gone.
    platform::DelayedWork next;
    // Declared after `next`, so it is destroyed before it, and it works as well when a failing
    // ASSERT leaves the test early.
    struct StopTicking {
        platform::DelayedWork& next;
        ~StopTicking() { next.cancel(); }
    } stopTicking{next};
    std::function<void()> tick = [&] {
        ++ticks;
        // Each tick books the following one and stores it in `next`. At most one is pending at a
        // time, so cancelling that one ends the chain.
        next = platform::MainQueue::shared().postAfter(10ms, [&] { tick(); });
    };
    // The first tick is a direct call; the later ones need the main queue to turn.
    tick();
    std::atomic<bool> done{false};
    std::exception_ptr error;
    // Spawned on the main queue on purpose, to put the launcher in the situation it has to get out
    // of by itself.
    asio::co_spawn(platform::mainQueueExecutor(),
                   launcher.launchBrowser(mac.appPath("Arc").string(), "Default"), [&](std::exception_ptr e) {
                       error = e;
                       done = true;
                   });
    // Read before the queue turns, so the difference counts only ticks during the launch. Half a
    // second has room for about 50 ticks of 10 ms; more than 5 are asked for, which a busy machine
    // still reaches but a blocked main thread would not.
    const int before = ticks.load();
    // Drives both the ticks and the launch's main-queue work until completion. The limit of 30 s
    // keeps a hang from blocking the test run, and the ASSERT after it reports one.
    platform::MainQueue::shared().runUntil([&] { return done.load(); }, 30s);
    ASSERT_TRUE(done);
    EXPECT_FALSE(error);
    // The launch pauses 0.5 s after the start; the main queue's timer fired meanwhile.
    EXPECT_GT(ticks.load() - before, 5);
    auto lines = logMessages(kCategory);
    // Exactly one such line: the launch moves to the background once, and the START line below
    // confirms that it then runs off the main thread.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "🔍 [HANG-DIAG] launchBrowser called on main thread — dispatching to background to prevent "
                         "layout interference"),
              1);
    EXPECT_TRUE(hasLineStartingWith(lines, "🔍 [HANG-DIAG] launchBrowser START — path: " +
                                               mac.appPath("Arc").string() +
                                               ", profile: Default, url: nil, isMainThread: false"));
    ASSERT_TRUE(waitForLaunch(mac, "Arc"));
}

TEST(LiteLauncher, FailuresStartNothing)
{
    EmulatedMac mac(EmulatedMac::Options{.startDock = false});
    // Pauses taken on this clock do not end by themselves, and the test never advances it. A
    // launch that reaches its pause therefore stays there until it is cancelled; the failures
    // checked first end without needing the clock to move.
    auto clock = std::make_shared<platform::VirtualClock>();
    BrowserProfileLauncherLite launcher(launcherScript(), clock);

    auto failure = [&](const std::string& path) -> std::string {
        try {
            tarnwick::testing::await(launcher.launchBrowser(path, "Default"));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "success";
    };
    const std::string apps = mac.systemRoot().string() + "/Applications/";
    // The type is judged before the bundle's presence. Safari is no supported type, while "Google
    // Chrome Beta" is recognised and fails only because nothing is at its path.
    EXPECT_EQ(failure(apps + "Safari.app"), "unknownBrowserType");
    EXPECT_EQ(failure(apps + "Nowhere.app"), "unknownBrowserType");
    EXPECT_EQ(failure(apps + "Google Chrome Beta.app"), "appNotFound");
    EXPECT_EQ(failure(mac.appPath("Archive Utility").string()), "unknownBrowserType");
    // A bundle without an executable gets past the presence check and fails one step later.
    // Firefox has an error of its own for this; Vivaldi, below, falls back to
    // `unknownBrowserType`.
    fs::create_directories(apps + "Firefox Nightly.app/Contents");
    EXPECT_EQ(failure(apps + "Firefox Nightly.app"), "firefoxNotFound");
    fs::create_directories(apps + "Vivaldi.app/Contents");
    EXPECT_EQ(failure(apps + "Vivaldi.app"), "unknownBrowserType");
    auto lines = logMessages(kCategory);
    EXPECT_TRUE(hasLine(lines, "Browser not found at path: " + apps + "Google Chrome Beta.app"));
    EXPECT_TRUE(hasLine(lines, "Firefox executable not found at " + apps + "Firefox Nightly.app/Contents/MacOS/firefox"));
    EXPECT_TRUE(hasLine(lines, "Could not resolve executable for browser at " + apps + "Vivaldi.app"));

    // Cancelled during the pause after closing: nothing is started.
    setClosing(true);
    // The log may already hold such lines, so the count is compared with this one and not with
    // zero.
    const auto launchesBefore = tarnwick::testing::countLinesStartingWith(logMessages(kCategory), "Launching Chromium browser ");
    asio::cancellation_signal cancel;
    // Carries the outcome from the pool thread to this one; a null pointer would mean that the
    // launch succeeded.
    std::promise<std::exception_ptr> result;
    asio::co_spawn(platform::poolExecutor(), launcher.launchBrowser(mac.appPath("Google Chrome").string(), "Default"),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { result.set_value(e); }));
    // The first step's main-thread query needs the main queue turning.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return clock->pendingTimers() > 0; }, 20s));
    // Sent only once a timer is pending, so the cancellation meets the pause and not an earlier
    // step.
    cancel.emit(asio::cancellation_type::terminal);
    // Blocks until the launch has ended, so the checks of log and events below see its final
    // state.
    auto error = result.get_future().get();
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), CancellationError);
    EXPECT_TRUE(hasLine(logMessages(kCategory),
                        "Pause after closing browser instances was cancelled — the browser is not started"));
    // The launch has ended without reaching the start, which it logs before it runs the starter.
    EXPECT_EQ(tarnwick::testing::countLinesStartingWith(logMessages(kCategory), "Launching Chromium browser "), launchesBefore);
    // Any event of Chrome counts here, not just a launch.
    for (const auto& e : mac.fakeAppEvents())
        EXPECT_NE(e.app, "Google Chrome");
}

TEST(ProfileManagerLaunch, QuitsWithSigtermOnlyAndStartsTheGivenBundle)
{
    EmulatedMac mac(EmulatedMac::Options{.startDock = false});
    auto& manager = BrowserProfileManager::shared();
    auto profile = [](std::string directory) {
        return BrowserProfile(directory, directory, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt,
                              false);
    };

    // Closing is off while the setting is absent: the running Chrome is left alone.
    setClosing(std::nullopt);
    auto untouched = mac.launchApp("Google Chrome");
    tarnwick::testing::await(manager.launchBrowser(mac.appPath("Google Chrome").string(), profile("Profile 2")));
    // The instance left running is excluded by its process, so this must be a second one beside
    // it.
    auto second = waitForLaunch(mac, "Google Chrome", {untouched.processIdentifier()});
    ASSERT_TRUE(second);
    // The manager passes the profile alone; the lightweight launcher adds `--new-window`.
    EXPECT_EQ(second->args, std::vector<std::string>{"--profile-directory=Profile 2"});
    EXPECT_TRUE(signalsTo(mac, untouched.processIdentifier()).empty());
    EXPECT_FALSE(untouched.isTerminated());
    // Clears both instances, so the closing part below starts with a single one.
    mac.killApps();

    setClosing(true);
    auto running = mac.launchApp("Google Chrome");
    // Also covers the instances of the first part, whose launch records would match by name.
    const auto known = launchedPids(mac, "Google Chrome");
    tarnwick::testing::await(manager.launchBrowser(mac.appPath("Google Chrome").string(), profile("Profile 1")));
    auto fresh = waitForLaunch(mac, "Google Chrome", known);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->args, std::vector<std::string>{"--profile-directory=Profile 1"});
    // The record is written by the signalled process and may arrive after the launch has returned,
    // so it is waited for before the signals are counted.
    ASSERT_TRUE(mac.waitForFakeAppEvent([&](const FakeAppEvent& e) {
        return e.event == "signal" && e.pid == running.processIdentifier();
    }));
    auto signals = signalsTo(mac, running.processIdentifier());
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].signal, "SIGTERM");

    tarnwick::testing::await(manager.launchBrowser(mac.appPath("Firefox Developer Edition").string(), profile("dev edition")));
    auto dev = waitForLaunch(mac, "Firefox Developer Edition");
    ASSERT_TRUE(dev);
    // The executable is named `firefox` whatever the bundle is called, so the bundle's path shows
    // that the requested edition was started.
    EXPECT_EQ(dev->executable, mac.appPath("Firefox Developer Edition").string() + "/Contents/MacOS/firefox");
    EXPECT_EQ(dev->args, (std::vector<std::string>{"-P", "dev edition", "-no-remote"}));

    // Running while closing is still switched on: an unsupported browser has to be refused before
    // anything is asked to quit, which the empty signal list confirms.
    auto safari = mac.launchApp("Safari");
    try {
        tarnwick::testing::await(manager.launchBrowser(mac.appPath("Safari").string(), profile("Default")));
        // Reached only if nothing was thrown; without it a launch that wrongly succeeded would
        // pass unnoticed.
        ADD_FAILURE() << "Safari launched";
    } catch (const BrowserProfileError& e) {
        EXPECT_EQ(e.code(), BrowserProfileError::Code::unknownBrowserType);
    }
    EXPECT_TRUE(signalsTo(mac, safari.processIdentifier()).empty());

    // No bundle at the path: nothing to quit, then the type error after the pause.
    try {
        // The name is a known browser's but the bundle is absent. The manager reports
        // `unknownBrowserType` for this, where the lightweight launcher reports `appNotFound`.
        tarnwick::testing::await(manager.launchBrowser(mac.dir().string() + "/Brave Browser.app", profile("Default")));
        ADD_FAILURE() << "launched without a bundle";
    } catch (const BrowserProfileError& e) {
        EXPECT_EQ(e.code(), BrowserProfileError::Code::unknownBrowserType);
    }
}

} // namespace
