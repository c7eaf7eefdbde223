#pragma once
// A fresh emulated Mac for one test, made by scripts/macenv in a private temporary folder:
//
//   home()        HOME, with Library/{Preferences,Caches,Logs,Application Support}, Downloads, ...
//   systemRoot()  TARNWICK_ROOT, with fixture bundles: Applications/{Safari, Google Chrome, Firefox,
//                 Visual Studio Code, Slack, Spotify, Rectangle (LSUIElement), Microsoft Edge,
//                 Brave Browser, Arc, Firefox Developer Edition (executable "firefox"), Opera,
//                 Cursor}.app,
//                 System/Applications/{Mail, Notes, Calendar, Messages, Music, System Settings}.app,
//                 System/Applications/Utilities/Terminal.app, System/Library/CoreServices/Finder.app,
//                 System/Library/CoreServices/Applications/Archive Utility.app;
//                 each executable is a copy of the stand-in fakeapp; Applications/Pelloray 4.app
//                 ("tamblor.pelloRay") and Pelloray 5.app ("com.ovrinstudio.Pelloray") hold the
//                 stand-in Pelloray, not started
//   the Dock      domain com.apple.dock with Safari, Mail, Notes, Calendar, Terminal and a Downloads
//                 stack; the stand-in Dock running under its supervisor (unless told otherwise)
//
// While it exists, this process's environment points into it (HOME, TARNWICK_ROOT,
// XDG_RUNTIME_DIR, TARNWICK_FAKEAPP_LOG, and PATH with the stand-ins first), so every child
// process — defaults, dockutil, killall, the CLI, applications — lives in it too. The destructor
// stops the Dock, kills every application still running from its bundles, restores the
// environment and deletes the folder.
//
//   EmulatedMac mac;
//   auto before = std::chrono::steady_clock::now();
//   mac.run("dockutil", {"--add", mac.appPath("Slack").string(), "--no-restart"});
//   mac.run("killall", {"Dock"});
//   auto state = mac.waitForDockStartedAfter(before);   // the Dock that read the new domain
//
// The stand-in `killall` signals only processes whose HOME is this emulated Mac's, as macOS
// signals only the user's own; psmisc's killall, run by hand, would end every emulated Mac's Dock.
// Wait for "a Dock started after t" rather than for "the next Dock".
#include "macstubs/dockstate/DockState.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspace/RunningApplication.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <initializer_list>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tarnwick::testing {

// One fixture application bundle.
struct FixtureApp {
    std::string name;             // "Google Chrome" (the bundle's name without ".app")
    std::string bundleIdentifier; // "com.google.Chrome"
    std::filesystem::path path;   // .../root/Applications/Google Chrome.app
};

// One record of a fake application (see macstubs/fakeapp).
struct FakeAppEvent {
    std::string event; // "launch" or "signal"
    pid_t pid = 0;
    std::string app;   // bundle name without ".app"
    std::string executable;          // launch only
    std::vector<std::string> args;   // launch only
    std::string signal;              // signal only: "SIGTERM", ...
    bool ignored = false;            // signal only: SIGTERM ignored on request
};

class EmulatedMac {
public:
    using Duration = std::chrono::steady_clock::duration;
    static constexpr std::chrono::seconds kDefaultTimeout{20};
    // For run() of a program that bounds each of its own waits, such as the accessibility drivers
    // (each step waits at most 30 s): a few steps on a loaded machine take well over a minute.
    static constexpr std::chrono::minutes kDriverTimeLimit{10};

    struct Options {
        // Start the Dock supervisor (and so the Dock) at once.
        bool startDock = true;
        // Let the Dock open its window when a display is available; off by default, as tests
        // look at the published state.
        bool dockWindow = false;
    };

    EmulatedMac();
    explicit EmulatedMac(Options options);
    ~EmulatedMac();
    EmulatedMac(const EmulatedMac&) = delete;
    EmulatedMac& operator=(const EmulatedMac&) = delete;

    const std::filesystem::path& dir() const;
    std::filesystem::path home() const;
    std::filesystem::path systemRoot() const;
    // Logs and records: the supervisor's log, the fake applications' record.
    std::filesystem::path runDir() const;
    // ~/Library/Preferences/com.apple.dock.plist
    std::filesystem::path dockPreferencesFile() const;

    // Every fixture application, sorted by name.
    std::vector<FixtureApp> apps() const;
    // The bundle of the fixture application called `name` ("Safari"); throws when there is none.
    std::filesystem::path appPath(std::string_view name) const;
    // Its URL string as the Dock stores it: "file:///…/Safari.app/".
    std::string appURL(std::string_view name) const;
    // The URLs of these applications, in this order.
    std::vector<std::string> appURLs(std::initializer_list<std::string_view> names) const;

    // Runs a program with this Mac's environment; a bare name is found on PATH (stand-ins first,
    // then the system's programs such as killall). It is ended after `timeLimit`.
    platform::ProcessResult run(const std::string& program, std::vector<std::string> args = {},
                                std::optional<std::string> stdinText = std::nullopt,
                                std::chrono::milliseconds timeLimit = std::chrono::seconds(60)) const;

    // Copies the crash reports Tarnwick left in this Mac into build/test-screenshots as
    // <name>-<report>.json and names them on stderr: for a failed test, before the Mac goes away.
    void keepCrashReports(const std::string& name) const;

    // --- The Dock ---
    void startDock();
    // Ends the supervisor and its Dock and waits for both.
    void stopDock();
    // The state the last Dock published; none before any Dock started.
    std::optional<dockkit::DockState> dockState() const;
    // The labels of the application tiles the running Dock shows (a spacer by its kind); empty
    // when it publishes nothing.
    std::vector<std::string> dockAppLabels() const;
    // Waits until a Dock that started after `since` (steady clock) has published its state.
    std::optional<dockkit::DockState> waitForDockStartedAfter(std::chrono::steady_clock::time_point since,
                                                              Duration timeout = kDefaultTimeout) const;
    // Sends SIGTERM to this Mac's Dock only and waits for its successor's state.
    std::optional<dockkit::DockState> restartDock(Duration timeout = kDefaultTimeout) const;

    // --- Applications ---
    // Starts a new instance of the fixture application with `args` and waits until it is ready
    // (its launch is recorded, so it already handles signals as told).
    platform::RunningApplication launchApp(std::string_view name, std::vector<std::string> args = {}) const;
    std::filesystem::path fakeAppLog() const;
    std::vector<FakeAppEvent> fakeAppEvents() const;
    // Waits until a record matching `predicate` appears; returns it.
    std::optional<FakeAppEvent> waitForFakeAppEvent(const std::function<bool(const FakeAppEvent&)>& predicate,
                                                    Duration timeout = kDefaultTimeout) const;
    // SIGKILL to every process running from this Mac's bundles; waits until they have ended.
    void killApps() const;

    // --- The log (~/Library/Logs/Tarnwick), which the application writes as it works ---
    // How many entries so far hold `text` in their message: what a test waits on to know that
    // the application handled what it was sent.
    std::size_t loggedEntries(std::string_view text) const;

private:
    Options options_;
    TempDir dir_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    pid_t supervisor_ = 0;
};

} // namespace tarnwick::testing
