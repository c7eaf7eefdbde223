// App mode and login item as the settings change them: the mode table at run time, the status
// item following in a later main-queue step, the Dock tile file, and the login item's lines over
// a real XDG autostart folder.
#include "app/shell/AppModeController.h"
#include "app/shell/DockPresence.h"
#include "app/shell/MenuBarManager.h"
#include "tests/app/dock/ConsoleCapture.h"
#include "tests/app/shell/ShellDoubles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

// Reads the file whole, newlines included. A file that cannot be opened gives an empty string, not
// an error.
std::string readFile(const fs::path& file)
{
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AppModeTest : public ::testing::Test {
protected:
    AppModeTest()
    {
        // The login item received this path when the members were built; the empty file is put
        // there now, before any test registers it.
        fs::create_directories(executable.parent_path());
        std::ofstream(executable) << "";
        MenuBarManager::Dependencies menuDeps;
        menuDeps.settings = &settings;
        menuDeps.mainQueue = &main.queue;
        menuBar = std::make_unique<MenuBarManager>(ShellServices{}, menuDeps);
        menuBar->setStatusBar(bar);
        // The controller comes last because it takes the raw pointer of the menu bar made above.
        // From here on, changes to the settings reach it through these services.
        settings.setServices(AppSettingsServices{nullptr, nullptr, nullptr, makeController()});
    }

    std::shared_ptr<AppModeController> makeController()
    {
        AppModeController::Dependencies deps;
        deps.settings = &settings;
        deps.menuBar = menuBar.get();
        deps.mainQueue = &main.queue;
        deps.presence = presence;
        deps.loginItem = loginItem;
        // The expected place lies under the test's own root, so a helper is found there only after
        // installHelper has run.
        deps.expectedHelper = root / "Applications/TarnwickHelper.app";
        // Stands in for the lookup by bundle identifier: it logs each id asked for and answers
        // with knownHelper, which is empty unless a test fills it.
        deps.applicationWithIdentifier = [this](const std::string& id) -> std::optional<fs::path> {
            lookedUp.push_back(id);
            return knownHelper;
        };
        // Logs the bundle and returns the status the test chose, 0 by default.
        deps.registerURL = [this](const fs::path& bundle) {
            registeredURLs.push_back(bundle);
            return registerStatus;
        };
        deps.mainBundleIdentifier = [] { return std::optional<std::string>("com.ovrin.Tarnwick"); };
        controller = std::make_shared<AppModeController>(std::move(deps));
        return controller;
    }

    // An empty bundle folder is enough for the controller to report the helper as found.
    void installHelper()
    {
        fs::create_directories(root / "Applications/TarnwickHelper.app/Contents");
    }
    fs::path autostartEntry() const { return home.path() / ".config/autostart/com.ovrin.Tarnwick.desktop"; }

    // Members are built in this order and destroyed in reverse. The home must come first, since
    // the config variable, the root and the executable path are all derived from it, and it must
    // be the last to go.
    ShellHome home;
    // Points the XDG configuration folder into the test home, so the autostart entry is written
    // there and not into the account of whoever runs the tests.
    ScopedEnv config{"XDG_CONFIG_HOME", (home.path() / ".config").string()};
    fs::path root = home.path() / "root";
    AppSettings settings{platform::UserDefaults("com.ovrin.Tarnwick")};
    // The queue moves only when a test runs it, which lets a test look at the state between two
    // steps.
    VirtualMain main;
    Journal journal;
    std::shared_ptr<RecordingStatusBar> bar = std::make_shared<RecordingStatusBar>(journal);
    std::unique_ptr<MenuBarManager> menuBar;
    std::shared_ptr<DockPresence> presence =
        std::make_shared<DockPresence>(DockPresence::Announcement{"file:///Applications/Tarnwick.app/", "com.ovrin.Tarnwick",
                                                                  "Tarnwick", "/tmp/app.sock"});
    fs::path executable = home.path() / "Tarnwick.app/Contents/MacOS/Tarnwick";
    std::shared_ptr<platform::AutostartLoginItem> loginItem = std::make_shared<platform::AutostartLoginItem>(executable);
    std::shared_ptr<AppModeController> controller;
    std::vector<std::string> lookedUp;
    std::optional<fs::path> knownHelper;
    std::vector<fs::path> registeredURLs;
    int registerStatus = 0;
    ConsoleCapture console;
};

TEST_F(AppModeTest, EachModeSetsPolicyLineAndStatusItemInALaterStep)
{
    struct Case {
        std::string mode;
        ActivationPolicy policy;
        bool statusItem;
        std::string line;
    };
    // The order matters, as each row starts from the state the previous one left. "MenuBarOnly"
    // differs from "menuBarOnly" only in its first letter and so takes the unknown-mode line, yet
    // ends with the same policy and status item. The last row returns to a regular policy, so the
    // tile's entry must come back after having been removed.
    const Case cases[] = {
        {"dockAppOnly", ActivationPolicy::regular, false, "AppSettings: Changing to dock app only mode"},
        {"withDockIcon", ActivationPolicy::regular, true, "AppSettings: Changing to menu bar with dock icon mode"},
        {"menuBarOnly", ActivationPolicy::accessory, true, "AppSettings: Changing to menu bar only mode"},
        {"MenuBarOnly", ActivationPolicy::accessory, true, "AppSettings: Unknown app mode, defaulting to menu bar only"},
        // The same mode twice repeats the whole step, line included.
        {"MenuBarOnly", ActivationPolicy::accessory, true, "AppSettings: Unknown app mode, defaulting to menu bar only"},
        {"dockAppOnly", ActivationPolicy::regular, false, "AppSettings: Changing to dock app only mode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        console.clear();
        settings.setAppMode(c.mode);
        EXPECT_TRUE(console.lines().empty()) << "nothing happens before the main queue runs";
        // This first run brings the line, the policy and the tile's entry. The status item is
        // checked only after the drain below, because it follows in a later step.
        main.queue.runPending();
        EXPECT_EQ(console.lines(), std::vector<std::string>{c.line});
        EXPECT_EQ(presence->activationPolicy(), c.policy);
        // The Dock tile's entry follows the policy.
        EXPECT_EQ(fs::exists(presence->entryFile()), c.policy == ActivationPolicy::regular);
        main.queue.drain();
        // The bar counts live items, so going from "withDockIcon" to "menuBarOnly" must leave
        // exactly one, not a second beside the first.
        EXPECT_EQ(bar->alive, c.statusItem ? 1 : 0);
    }
}

TEST_F(AppModeTest, TheModeOfTheMomentWins)
{
    settings.setAppMode("dockAppOnly");
    // Set before the queue has run at all. Two steps are then pending, and each reads the mode
    // when it runs, not when it was queued, so both print the line for the second mode and the
    // first mode's line never appears.
    settings.setAppMode("withDockIcon");
    main.queue.drain();
    std::vector<std::string> modeLines;
    // Other console lines are dropped by prefix, so the comparison covers the mode lines alone.
    for (const auto& line : console.lines())
        if (line.starts_with("AppSettings:"))
            modeLines.push_back(line);
    EXPECT_EQ(modeLines, (std::vector<std::string>{"AppSettings: Changing to menu bar with dock icon mode",
                                                         "AppSettings: Changing to menu bar with dock icon mode"}));
    // Two passes for the same mode still leave a single status item.
    EXPECT_EQ(bar->alive, 1);
}

TEST_F(AppModeTest, DockTileEntryNamesTheApplicationAndItsEndpoint)
{
    // The entry is written within this call; no queue has to run before it can be read.
    presence->setActivationPolicy(ActivationPolicy::regular);
    auto entry = nlohmann::json::parse(readFile(presence->entryFile()));
    EXPECT_EQ(entry["pid"], ::getpid());
    EXPECT_EQ(entry["bundleIdentifier"], "com.ovrin.Tarnwick");
    EXPECT_EQ(entry["bundleURL"], "file:///Applications/Tarnwick.app/");
    EXPECT_EQ(entry["name"], "Tarnwick");
    EXPECT_EQ(entry["endpoint"], "/tmp/app.sock");
    EXPECT_EQ(presence->entryFile().parent_path(), home.path() / "Library/Caches/com.apple.dock/running");
    // Leaving the regular policy removes the entry. That also empties the folder for the check at
    // the end of this test.
    presence->setActivationPolicy(ActivationPolicy::accessory);
    EXPECT_FALSE(fs::exists(presence->entryFile()));

    auto another = std::make_unique<DockPresence>(DockPresence::Announcement{"file:///A.app/", "a", "A", "/tmp/a"});
    another->setActivationPolicy(ActivationPolicy::regular);
    EXPECT_TRUE(fs::exists(another->entryFile()));
    // The destructor has to remove the entry, since this presence is still regular when it goes.
    another.reset();
    EXPECT_TRUE(fs::is_empty(home.path() / "Library/Caches/com.apple.dock/running")) << "removed at the end";
}

TEST_F(AppModeTest, LoginItemAppearsAndDisappears)
{
    installHelper();
    const std::string found = "Helper app found in Applications folder at: " +
                              (root / "Applications/TarnwickHelper.app").string();
    // Four calls follow: on, on again, off, off again. The helper is looked for first in each of
    // them, even when switching off, so its line always precedes the outcome.
    settings.setLaunchAtLogin(true);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{found, "Successfully registered main app as login item"}));
    ASSERT_TRUE(fs::exists(autostartEntry()));
    const std::string text = readFile(autostartEntry());
    // The path is quoted and the launch flag stands outside the quotes. The newline in the
    // searched text makes sure nothing follows the flag.
    EXPECT_NE(text.find("Exec=\"" + executable.string() + "\" --background-launch\n"), std::string::npos) << text;
    EXPECT_TRUE(settings.launchAtLogin());

    console.clear();
    settings.setLaunchAtLogin(true);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{found, "Login item is already enabled"}));

    console.clear();
    settings.setLaunchAtLogin(false);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{found, "Successfully unregistered main app as login item"}));
    EXPECT_FALSE(fs::exists(autostartEntry()));

    console.clear();
    settings.setLaunchAtLogin(false);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{found, "Login item is already disabled"}));
    // Registering the bundle's URL is a fallback after a failure, and no call here failed.
    EXPECT_TRUE(registeredURLs.empty());
}

TEST_F(AppModeTest, OnlyAnEnabledItemCountsAsOn)
{
    installHelper();
    settings.setLaunchAtLogin(true);
    // The desktop's startup settings switched the entry off.
    std::ofstream(autostartEntry(), std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(loginItem->status(), platform::LoginItemService::Status::requiresApproval);
    console.clear();
    settings.setLaunchAtLogin(false);
    // Only the last line is compared, as the helper's line comes before it.
    EXPECT_EQ(console.lines().back(), "Login item is already disabled");
    EXPECT_TRUE(fs::exists(autostartEntry())) << "an entry that is not enabled is left alone";
}

TEST_F(AppModeTest, MissingHelperTouchesNothingAndTheSwitchShowsTheRealState)
{
    // Neither installHelper nor knownHelper was used, so both searches fail: first the expected
    // folder, then the lookup by identifier. The setting was asked to be true and must have fallen
    // back to false by the time the call returns.
    settings.setLaunchAtLogin(true);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Helper app not found in Applications folder",
                                                         "Helper app not found with bundle ID: com.ovrin.TarnwickHelper"}));
    EXPECT_EQ(lookedUp, std::vector<std::string>{"com.ovrin.TarnwickHelper"});
    EXPECT_FALSE(fs::exists(autostartEntry()));
    EXPECT_FALSE(settings.launchAtLogin()) << "the switch shows that nothing was registered";
    // Putting the switch back is itself a change of the setting. Had it started another update,
    // the helper would have been looked up a second time.
    EXPECT_EQ(lookedUp.size(), 1u) << "the correction does not run the update again";
}

TEST_F(AppModeTest, HelperFoundElsewhereIsUsedWhereItIsEvenInDerivedData)
{
    const fs::path derived = home.path() / "Library/Developer/Xcode/DerivedData/Build/TarnwickHelper.app";
    fs::create_directories(derived);
    // The expected folder stays empty, so the search goes on to the identifier and gets this path.
    knownHelper = derived;
    settings.setLaunchAtLogin(true);
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{"Helper app not found in Applications folder", "Found helper app at: " + derived.string(),
                                        "Successfully registered main app as login item"}));
    EXPECT_FALSE(fs::exists(root / "Applications/TarnwickHelper.app")) << "never copied over /Applications";
    EXPECT_TRUE(settings.launchAtLogin());
}

TEST_F(AppModeTest, UnwritableAutostartFolderGivesTheFailureLinesInOrder)
{
    installHelper();
    // Root writes into read-only folders; a file where the folder should be stops it too.
    const fs::path folder = autostartEntry().parent_path();
    const bool asRoot = ::geteuid() == 0;
    // Permission bits do not stop root, so for root the autostart path becomes a regular file and
    // no entry can be created below it. For other users the folder exists but lacks the write bit.
    if (asRoot) {
        fs::create_directories(folder.parent_path());
        std::ofstream(folder) << "";
    } else {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    // A status other than 0 makes the fallback fail too, which gives the Launch Services line at
    // index 5.
    registerStatus = -10827;
    settings.setLaunchAtLogin(true);
    // The write bit is restored before the first assertion that can leave the test, so the
    // temporary home can still be deleted.
    if (!asRoot)
        fs::permissions(folder, fs::perms::owner_all);

    auto lines = console.lines();
    // This must be an ASSERT, because the checks below index up to 8. Index 0 is the helper's line
    // and the eight after it describe the failure.
    ASSERT_EQ(lines.size(), 9u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[1].starts_with("Failed to register login item: The operation couldn't be completed. (")) << lines[1];
    EXPECT_EQ(lines[2], "Current process is sandboxed: false");
    EXPECT_EQ(lines[3], "Current app bundle ID: com.ovrin.Tarnwick");
    EXPECT_EQ(lines[4], "Trying alternative approach...");
    EXPECT_EQ(lines[5], "Failed to register URL with Launch Services");
    EXPECT_EQ(lines[6], "Error domain: SMAppServiceErrorDomain");
    // The exact code is known only for the read-only folder, where creating the file gives EACCES.
    // With a file in the folder's place the error is a different one, so the check after this one
    // looks at the prefix alone.
    if (!asRoot) {
        EXPECT_EQ(lines[7], "Error code: " + std::to_string(EACCES));
    }
    EXPECT_TRUE(lines[7].starts_with("Error code: ")) << lines[7];
    EXPECT_TRUE(lines[8].starts_with("Error user info: {")) << lines[8];
    // The fallback ran once, and with the helper's bundle, not the main application's.
    EXPECT_EQ(registeredURLs, std::vector<fs::path>{root / "Applications/TarnwickHelper.app"});
    EXPECT_FALSE(fs::exists(autostartEntry()));
    EXPECT_FALSE(settings.launchAtLogin()) << "a failed registration does not show as on";
}

} // namespace
