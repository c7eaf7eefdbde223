// The application as a user meets it: started in an emulated Mac with a private X display and the
// stand-in menu bar, its status item clicked with xdotool, the Dock read back from its state.
#include "tests/e2e/app/AppTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class AppEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (display.name().empty())
            GTEST_SKIP() << "Xvfb is not available";
        writeFile(mac.dir() / "presets.json",
                  R"([{"name": "Work", "apps": ["Safari", "spacer", "Slack"], "folders": ["~/Downloads"]},
                      {"name": "Music", "apps": ["Music", "small-spacer", "Spotify"]}])");
        auto seeded = mac.run((libexecDir() / "seed-presets").string(), {(mac.dir() / "presets.json").string()});
        ASSERT_TRUE(seeded.succeeded()) << seeded.err;
        menuBar = std::make_unique<Background>(std::vector<std::string>{(libexecDir() / "SystemUIServer").string()},
                                               displayEnv());
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(menuBarState()); }));
    }

    // A failing test leaves a picture of its screen for whoever reads the failure.
    void TearDown() override
    {
        if (!HasFailure() || display.name().empty())
            return;
        auto folder = buildDir() / "test-screenshots";
        std::filesystem::create_directories(folder);
        auto file = folder / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".png");
        auto grab = mac.run("env", {"DISPLAY=" + display.name(), (libexecDir() / "screencapture").string(), file.string()});
        std::cerr << "Screen at failure: " << file.string() << (grab.succeeded() ? "" : " (not saved)") << "\n";
    }

    std::map<std::string, std::string> displayEnv() const
    {
        return {{"DISPLAY", display.name()}, {"QT_QPA_PLATFORM", "xcb"}};
    }
    std::filesystem::path menuBarState() const
    {
        return mac.home() / "Library/Caches/com.apple.systemuiserver/stand-in-state.json";
    }
    std::unique_ptr<Background> startApp(std::vector<std::string> args = {})
    {
        std::vector<std::string> argv{(buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Background>(argv, displayEnv());
    }
    // The status item of `pid` in the menu bar, as {x, y, width, height}.
    std::optional<nlohmann::json> statusItemOf(pid_t pid) const
    {
        auto json = nlohmann::json::parse(readFile(menuBarState()), nullptr, false);
        if (json.is_discarded())
            return std::nullopt;
        for (const auto& item : json.value("items", nlohmann::json::array()))
            if (item.value("pid", 0L) == pid && item.value("width", 0) > 0)
                return item;
        return std::nullopt;
    }
    bool xdotool(std::vector<std::string> args) const
    {
        auto r = mac.run("env", [&] {
            std::vector<std::string> a{"DISPLAY=" + display.name(), "xdotool"};
            a.insert(a.end(), args.begin(), args.end());
            return a;
        }());
        return r.succeeded();
    }
    std::vector<std::string> windowsNamed(const std::string& pattern) const
    {
        return visibleWindows({"--name", pattern});
    }
    std::vector<std::string> visibleWindows(const std::vector<std::string>& filter) const
    {
        std::vector<std::string> args{"DISPLAY=" + display.name(), "xdotool", "search", "--onlyvisible"};
        args.insert(args.end(), filter.begin(), filter.end());
        auto r = mac.run("env", args);
        std::vector<std::string> ids;
        std::istringstream in(r.out);
        for (std::string id; in >> id;)
            ids.push_back(id);
        return ids;
    }
    // Opens the status menu with a primary click and walks it with the keyboard. The menu takes
    // the keyboard as its window maps, so the keys go once a new window of the application shows.
    // The pointer leaves the status item at once: resting there, it would bring up a tooltip,
    // another new window.
    void chooseFromStatusMenu(pid_t pid, const std::vector<std::string>& keys)
    {
        std::optional<nlohmann::json> item;
        ASSERT_TRUE(waitUntil([&] { return (item = statusItemOf(pid)).has_value(); })) << "no status item";
        int x = (*item)["x"].get<int>() + (*item)["width"].get<int>() / 2;
        int y = (*item)["y"].get<int>() + (*item)["height"].get<int>() / 2;
        const auto before = visibleWindows({"--pid", std::to_string(pid)});
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1", "mousemove", "0", "0"}));
        std::string menu;
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& id : visibleWindows({"--pid", std::to_string(pid)}))
                if (std::find(before.begin(), before.end(), id) == before.end())
                    menu = id;
            return !menu.empty();
        })) << "the status menu did not open";
        std::vector<std::string> args{"key", "--delay", "150"};
        args.insert(args.end(), keys.begin(), keys.end());
        ASSERT_TRUE(xdotool(args));
        // The menu closes as it hands the chosen item its action.
        ASSERT_TRUE(waitUntil([&] {
            auto now = visibleWindows({"--pid", std::to_string(pid)});
            return std::find(now.begin(), now.end(), menu) == now.end();
        })) << "the status menu stayed open";
    }
    std::vector<std::string> dockLabels() const
    {
        std::vector<std::string> labels;
        if (auto state = mac.dockState())
            for (const auto& tile : state->tiles)
                labels.push_back(tile.label.value_or(tile.kind));
        return labels;
    }

    EmulatedMac mac;
    PrivateDisplay display;
    std::unique_ptr<Background> menuBar;
};

TEST_F(AppEndToEndTest, StatusMenuAppliesAPresetAndSigtermQuits)
{
    auto app = startApp({"--background-launch"});
    auto before = std::chrono::steady_clock::now();
    // Show App, (header skipped), Work, Music.
    chooseFromStatusMenu(app->pid(), {"Down", "Down", "Down", "Return"});
    auto state = mac.waitForDockStartedAfter(before, 30s);
    ASSERT_TRUE(state) << "the Dock was not restarted";
    auto labels = dockLabels();
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Music"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Spotify"), labels.end());
    EXPECT_EQ(std::find(labels.begin(), labels.end(), "Safari"), labels.end());

    ::kill(app->pid(), SIGTERM);
    EXPECT_EQ(app->waitExit(15s), 0);
}

TEST_F(AppEndToEndTest, ASecondStartHandsOverAndQuitFromTheMenuExitsZero)
{
    auto first = startApp({"--background-launch"});
    ASSERT_TRUE(waitUntil([&] { return statusItemOf(first->pid()).has_value(); }));
    EXPECT_TRUE(windowsNamed("^Tarnwick$").empty());

    auto second = startApp();
    EXPECT_EQ(second->waitExit(15s), 0);
    EXPECT_TRUE(waitUntil([&] { return windowsNamed("^Tarnwick$").size() == 1; })) << "the first shows its window";

    // Settings from the status menu: one window, reused on a second request.
    chooseFromStatusMenu(first->pid(), {"Up", "Up", "Return"});
    ASSERT_TRUE(waitUntil([&] { return windowsNamed("^Tarnwick Settings$").size() == 1; }));
    chooseFromStatusMenu(first->pid(), {"Up", "Up", "Return"});
    EXPECT_EQ(windowsNamed("^Tarnwick Settings$").size(), 1u);

    chooseFromStatusMenu(first->pid(), {"Up", "Return"});
    EXPECT_EQ(first->waitExit(15s), 0);
    auto frame = mac.run("defaults", {"read", "com.ovrin.Tarnwick", "NSWindow Frame SettingsWindow"});
    EXPECT_TRUE(frame.succeeded()) << "the settings window's frame is kept: " << frame.err;
}

// Started with a soft descriptor limit below its hard one, as a login session sets it, the
// application raises it to the hard limit: it holds windows, its store and Wyrlo connections.
TEST_F(AppEndToEndTest, TheApplicationTakesItsWholeDescriptorAllowance)
{
    auto argv = std::vector<std::string>{"prlimit", "--nofile=256:", "--",
                                         (buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick").string(),
                                         "--background-launch"};
    Background app(argv, displayEnv());
    ASSERT_TRUE(waitUntil([&] { return statusItemOf(app.pid()).has_value(); })) << "no status item";
    std::string soft, hard;
    std::ifstream limits("/proc/" + std::to_string(app.pid()) + "/limits");
    for (std::string line; std::getline(limits, line);)
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream fields(line.substr(std::string("Max open files").size()));
            fields >> soft >> hard;
        }
    ASSERT_FALSE(hard.empty());
    EXPECT_EQ(soft, hard);
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(15s), 0);
}

// Quit ends the process although a window refuses to close: the "Database Error" alert has no
// escape button, so asking windows to close never got past it.
TEST_F(AppEndToEndTest, QuitEndsTheProcessWhileTheDatabaseAlertIsOpen)
{
    // A folder where the store file belongs: no store can be loaded.
    auto store = mac.home() / "Library/Application Support/Tarnwick/Tarnwick.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(store.string() + suffix);
    std::filesystem::create_directories(store / "not-a-database");

    struct Case {
        const char* name;
        std::function<void(pid_t)> quit;
    };
    const std::vector<Case> cases{
        {"SIGTERM with the alert open", [](pid_t pid) { ::kill(pid, SIGTERM); }},
        {"the status menu's Quit after OK, then SIGTERM",
         [this](pid_t pid) {
             ASSERT_TRUE(xdotool({"key", "Return"}));
             ASSERT_TRUE(waitUntil([&] { return windowsNamed("^Database Error$").empty(); }));
             chooseFromStatusMenu(pid, {"Up", "Return"});
             // A second request while the first is under way is no reason to stay either.
             ::kill(pid, SIGTERM);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = startApp({"--background-launch"});
        ASSERT_TRUE(waitUntil([&] { return windowsNamed("^Database Error$").size() == 1; }, 30s))
            << "no Database Error alert";
        ASSERT_TRUE(waitUntil([&] { return statusItemOf(app->pid()).has_value(); }));
        // No window manager here: the keyboard goes to the alert by hand.
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", windowsNamed("^Database Error$").front()}));
        c.quit(app->pid());
        EXPECT_EQ(app->waitExit(15s), 0) << "the process is still running";
    }
}

} // namespace

namespace {

// The Last Context popup around switches made from the status menu, with its screenshots kept in
// a printed folder.
class LastContextEndToEndTest : public AppEndToEndTest {
protected:
    void SetUp() override
    {
        AppEndToEndTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(mac.run("defaults", {"write", "com.ovrin.Tarnwick", "lastContextEnabled", "-bool", "true"})
                        .succeeded());
        shots = buildDir() / "test-screenshots" / "last-context";
        std::filesystem::create_directories(shots);
        std::cout << "Last Context screenshots: " << shots.string() << "\n";
    }
    // The apply engine holds a switch back within 4 seconds of the last one and logs each it holds
    // back: such a switch is chosen again, until one is taken: the Dock restarts for it, or, when
    // `taken` is given, that says so.
    void switchTo(pid_t app, const std::string& preset, const std::function<bool()>& taken = {})
    {
        for (int attempt = 1;; ++attempt) {
            const auto heldBackBefore = mac.loggedEntries("blocked by cooldown");
            const auto before = std::chrono::steady_clock::now();
            if (preset == "Work")
                chooseFromStatusMenu(app, {"Down", "Down", "Return"});
            else
                chooseFromStatusMenu(app, {"Down", "Down", "Down", "Return"});
            bool heldBack = false;
            ASSERT_TRUE(waitUntil([&] {
                heldBack = mac.loggedEntries("blocked by cooldown") > heldBackBefore;
                return heldBack || (taken ? taken() : mac.waitForDockStartedAfter(before, 0s).has_value());
            }, 30s)) << "the switch to " << preset << " was neither taken nor held back";
            if (!heldBack)
                return;
            ASSERT_LT(attempt, 10) << "the switch to " << preset << " was held back " << attempt << " times";
        }
    }
    std::optional<std::string> popup() const
    {
        auto ids = windowsNamed("^Last Context$");
        if (ids.empty())
            return std::nullopt;
        return ids.front();
    }
    std::string run(std::vector<std::string> args) const
    {
        std::vector<std::string> a{"DISPLAY=" + display.name()};
        a.insert(a.end(), args.begin(), args.end());
        auto r = mac.run("env", a);
        std::string out = r.out;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // Whether the panel stands where its slide-in ends: its right edge 18 from the screen's (1280
    // wide), 18 below the menu bar's 24-pixel strip.
    bool slidIn(const std::string& window) const
    {
        std::map<std::string, int> values;
        std::istringstream lines(run({"xdotool", "getwindowgeometry", "--shell", window}));
        for (std::string line; std::getline(lines, line);)
            if (auto eq = line.find('='); eq != std::string::npos)
                values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        return values.contains("WIDTH") && values["X"] + values["WIDTH"] == 1280 - 18 && values["Y"] == 42;
    }
    fs::path store() const { return mac.home() / "Library/Application Support/Tarnwick/Tarnwick.sqlite"; }
    std::string storedStatus(const std::string& preset, std::optional<fs::path> file = std::nullopt) const
    {
        const auto store = file.value_or(this->store());
        auto r = mac.run("sqlite3", {store.string(), "SELECT ZLASTCONTEXTSTATUS FROM ZDOCKPRESET WHERE ZNAME = '" +
                                                         preset + "'"});
        std::string out = r.out;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    void screenshot(const std::string& name) const
    {
        mac.run("env", {"DISPLAY=" + display.name(), (libexecDir() / "screencapture").string(),
                        (shots / (name + ".png")).string()});
    }

    std::filesystem::path shots;
};

TEST_F(LastContextEndToEndTest, PromptSavesTheNoteOfThePresetLeftAndTheNextSwitchShowsIt)
{
    auto app = startApp({"--background-launch"});
    switchTo(app->pid(), "Work");
    switchTo(app->pid(), "Music");

    // "Switching to Music from Work", at the top right, with the keyboard.
    std::optional<std::string> window;
    ASSERT_TRUE(waitUntil([&] { return (window = popup()).has_value(); })) << "no Last Context popup";
    // Where the slide-in ends: 18 below the menu bar's 24-pixel strip, which the menu bar keeps out
    // of the visible frame.
    std::string geometry;
    EXPECT_TRUE(waitUntil([&] {
        geometry = run({"xdotool", "getwindowgeometry", "--shell", *window});
        return geometry.find("\nX=822\n") != std::string::npos && geometry.find("\nY=42\n") != std::string::npos;
    })) << geometry;
    EXPECT_TRUE(waitUntil([&] { return run({"xdotool", "getwindowfocus"}) == *window; }));
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "Draft the intro"}));
    screenshot("1-prompt-typed");
    ASSERT_TRUE(xdotool({"key", "shift+Return"}));
    EXPECT_TRUE(waitUntil([&] { return storedStatus("Work") == "Draft the intro"; })) << storedStatus("Work");
    EXPECT_TRUE(waitUntil([&] { return !popup(); }));

    // Back to Work: its prompt, then (after Escape) Work's note without the keyboard.
    switchTo(app->pid(), "Work");
    ASSERT_TRUE(waitUntil([&] { return (window = popup()).has_value(); }));
    EXPECT_TRUE(waitUntil([&] { return run({"xdotool", "getwindowfocus"}) == *window; }));
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    std::optional<std::string> incoming;
    ASSERT_TRUE(waitUntil([&] { return (incoming = popup()).has_value() && *incoming != *window; }))
        << "no incoming note";
    // The panel asks for the focus (when it does) as it shows, before its slide-in: once the X
    // server has moved it to where the slide-in ends, that request has been handled.
    EXPECT_TRUE(waitUntil([&] { return slidIn(*incoming); })) << run({"xdotool", "getwindowgeometry", "--shell", *incoming});
    screenshot("2-incoming-note");
    EXPECT_NE(run({"xdotool", "getwindowfocus"}), *incoming);

    // A prompt replaced by the next switch keeps its typed text.
    switchTo(app->pid(), "Music");
    ASSERT_TRUE(waitUntil([&] {
        auto id = popup();
        return id && run({"xdotool", "getwindowfocus"}) == *id;
    }));
    // Work's saved note is loaded into the editor: replace it.
    ASSERT_TRUE(xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "Left mid-review"}));
    screenshot("3-prompt-before-replacing");
    switchTo(app->pid(), "Work");
    EXPECT_TRUE(waitUntil([&] { return storedStatus("Work") == "Left mid-review"; })) << storedStatus("Work");

    ::kill(app->pid(), SIGTERM);
    EXPECT_EQ(app->waitExit(15s), 0);
    // The store file on its own holds what was saved: a copy of it alone (as a backup of the
    // folder that skips the journal makes) reads the note.
    const auto copy = mac.dir() / "copied-store";
    fs::create_directories(copy);
    fs::copy_file(store(), copy / "Tarnwick.sqlite");
    EXPECT_EQ(storedStatus("Work", copy / "Tarnwick.sqlite"), "Left mid-review");
}

TEST_F(LastContextEndToEndTest, WithoutAutoFocusThePromptClosesByItself)
{
    ASSERT_TRUE(mac.run("defaults", {"write", "com.ovrin.Tarnwick", "lastContextAutoFocusStatus", "-bool", "false"})
                    .succeeded());
    ASSERT_TRUE(mac.run("defaults", {"write", "com.ovrin.Tarnwick", "lastContextAutoCloseSeconds", "-float", "10"})
                    .succeeded());
    auto app = startApp({"--background-launch"});
    switchTo(app->pid(), "Work");
    // Watched from the click on: a slow Dock restart must not hide the popup's short life.
    switchTo(app->pid(), "Music", [&] { return popup().has_value(); });
    auto window = popup();
    EXPECT_TRUE(window && waitUntil([&] { return slidIn(*window); })) << "the prompt did not slide in";
    screenshot("4-countdown");
    EXPECT_TRUE(waitUntil([&] { return !popup(); }, 30s)) << "the prompt stayed open";

    ::kill(app->pid(), SIGTERM);
    EXPECT_EQ(app->waitExit(15s), 0);
}

} // namespace
