// The application's presence as a user meets it: deep links from a second start and from the
// desktop (gio open), the Tarnwick tile in the stand-in Dock with its menu, and the startup
// preset at launch. A private Xvfb shows the Dock's window.
#include "platform/appinstance/AppInstance.h"
#include "tests/e2e/app/AppTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>
#include <iostream>
#include <sstream>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

class AppPresenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (display.name().empty())
            GTEST_SKIP() << "Xvfb is not available";
        displayEnv = std::make_unique<ScopedEnv>("DISPLAY", display.name());
        qtEnv = std::make_unique<ScopedEnv>("QT_QPA_PLATFORM", "xcb");
        EmulatedMac::Options options;
        options.dockWindow = true;
        mac = std::make_unique<EmulatedMac>(options);
        writeFile(mac->dir() / "presets.json",
                  R"([{"name": "Work", "apps": ["Safari", "spacer", "Slack"], "folders": ["~/Downloads"]},
                      {"name": "Music", "apps": ["Music", "small-spacer", "Spotify"]}])");
        auto seeded = mac->run((libexecDir() / "seed-presets").string(), {(mac->dir() / "presets.json").string()});
        ASSERT_TRUE(seeded.succeeded()) << seeded.err;
        std::istringstream lines(seeded.out);
        for (std::string id, name; lines >> id && std::getline(lines >> std::ws, name);)
            presetIds[name] = id;
    }

    void TearDown() override
    {
        if (!HasFailure() || display.name().empty() || !mac)
            return;
        auto folder = buildDir() / "test-screenshots";
        std::filesystem::create_directories(folder);
        auto file = folder / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".png");
        mac->run((libexecDir() / "screencapture").string(), {file.string()});
        std::cerr << "Screen at failure: " << file.string() << "\n";
    }

    std::filesystem::path appExecutable() const { return buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick"; }

    std::unique_ptr<Background> startApp(const std::string& appMode, std::vector<std::string> args = {})
    {
        EXPECT_TRUE(mac->run("defaults", {"write", "com.ovrin.Tarnwick", "appMode", "-string", appMode}).succeeded());
        std::vector<std::string> argv{appExecutable().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Background>(argv);
    }

    // The application's tile in the Dock's published state, once it is drawn.
    std::optional<dockkit::DockStateRunningApp> tileOf(pid_t pid) const
    {
        if (auto state = mac->dockState())
            for (const auto& app : state->runningApplications)
                if (app.pid == pid && app.frame && app.frame->width > 0)
                    return app;
        return std::nullopt;
    }

    std::vector<std::string> dockLabels() const
    {
        std::vector<std::string> labels;
        if (auto state = mac->dockState())
            for (const auto& tile : state->tiles)
                labels.push_back(tile.label.value_or(tile.kind));
        return labels;
    }
    bool dockShows(const std::string& label) const
    {
        auto labels = dockLabels();
        return std::find(labels.begin(), labels.end(), label) != labels.end();
    }

    bool xdotool(std::vector<std::string> args) const { return mac->run("xdotool", std::move(args)).succeeded(); }
    std::size_t windowsNamed(const std::string& pattern) const { return visibleWindows({"--name", pattern}); }
    std::size_t visibleWindows(std::vector<std::string> filter) const
    {
        return visibleWindowIds(std::move(filter)).size();
    }
    std::vector<std::string> visibleWindowIds(std::vector<std::string> filter) const
    {
        std::vector<std::string> args{"search", "--onlyvisible"};
        args.insert(args.end(), filter.begin(), filter.end());
        auto r = mac->run("xdotool", args);
        std::istringstream in(r.out);
        std::vector<std::string> ids;
        for (std::string id; in >> id;)
            ids.push_back(id);
        return ids;
    }
    std::vector<std::string> dockWindowIds(const std::string& dockPid) const { return visibleWindowIds({"--pid", dockPid}); }

    PrivateDisplay display;
    std::unique_ptr<ScopedEnv> displayEnv, qtEnv;
    std::unique_ptr<EmulatedMac> mac;
    std::map<std::string, std::string> presetIds;
};

TEST_F(AppPresenceTest, DeepLinksFromASecondStartAndFromTheDesktopSwitchPresets)
{
    auto app = startApp("dockAppOnly", {"--background-launch"});
    ASSERT_TRUE(waitUntil([&] { return tileOf(app->pid()).has_value(); })) << "Tarnwick shows in the Dock";
    EXPECT_TRUE(std::filesystem::exists(mac->home() / ".local/share/applications/com.ovrin.Tarnwick.desktop"));

    auto before = std::chrono::steady_clock::now();
    auto second = mac->run(appExecutable().string(), {"tarnwick://switch?name=Music"});
    EXPECT_EQ(second.exitStatus, 0) << second.err;
    ASSERT_TRUE(mac->waitForDockStartedAfter(before, 30s));
    EXPECT_TRUE(dockShows("Spotify"));
    EXPECT_FALSE(dockShows("Safari"));

    // The desktop finds the handler through the scheme entry and mimeapps.list. Switch links are
    // spaced 4 seconds from the end of the last apply, which under load can come well after the
    // Dock's restart: a link refused for the spacing (its alert says so) is dismissed and opened
    // again, until the application logs that it applies one.
    bool switched = false;
    for (int attempt = 0; attempt < 10 && !switched; ++attempt) {
        const auto applying = mac->loggedEntries("Applying preset from deep link");
        before = std::chrono::steady_clock::now();
        auto opened = mac->run("gio", {"open", "tarnwick://switch?id=" + presetIds.at("Work")});
        EXPECT_TRUE(opened.succeeded()) << opened.err;
        std::vector<std::string> refused;
        ASSERT_TRUE(waitUntil([&] {
            switched = mac->loggedEntries("Applying preset from deep link") > applying;
            refused = visibleWindowIds({"--name", "^Deep Link Error$"});
            return switched || !refused.empty();
        }, 30s)) << "the link was neither applied nor refused";
        if (!switched) {
            ASSERT_TRUE(xdotool({"windowfocus", "--sync", refused.front()}));
            ASSERT_TRUE(xdotool({"key", "Return"}));
            ASSERT_TRUE(waitUntil([&] { return windowsNamed("^Deep Link Error$") == 0; })) << "the alert stayed";
        }
    }
    ASSERT_TRUE(switched);
    ASSERT_TRUE(mac->waitForDockStartedAfter(before, 30s)) << "the Dock was not restarted for Work";
    EXPECT_TRUE(waitUntil([&] { return dockShows("Safari"); }));
    EXPECT_FALSE(dockShows("Spotify"));

    ::kill(app->pid(), SIGTERM);
    EXPECT_EQ(app->waitExit(15s), 0);
    EXPECT_TRUE(waitUntil([&] { return mac->dockState() && mac->dockState()->runningApplications.empty(); }))
        << "the tile goes with the application";
}

TEST_F(AppPresenceTest, TheDockTileMenuAppliesAPresetAndAClickShowsTheMainWindow)
{
    auto app = startApp("dockAppOnly", {"--background-launch"});
    std::optional<dockkit::DockStateRunningApp> tile;
    ASSERT_TRUE(waitUntil([&] { return (tile = tileOf(app->pid())).has_value(); }));
    EXPECT_EQ(tile->label, "Tarnwick");
    EXPECT_EQ(windowsNamed("^Tarnwick$"), 0u);

    auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(mac->dockState());
    const std::string dockPid = std::to_string(mac->dockState()->pid);
    // The Dock asks Tarnwick for its rows and shows nothing when no answer comes within its limit,
    // as a busy start can make it: Tarnwick answers the same question quickly first, and a click
    // that opened nothing is made again (it changes nothing).
    platform::InstanceRequest askForTheMenu;
    askForTheMenu.action = platform::InstanceRequest::Action::dockMenu;
    ASSERT_TRUE(waitUntil([&] {
        return platform::queryRunningInstance(platform::appInstanceSocketPath(), askForTheMenu, 1s).has_value();
    })) << "Tarnwick does not answer for its Dock menu";
    std::string menu;
    for (int attempt = 0; attempt < 3 && menu.empty(); ++attempt) {
        const auto windowsBefore = dockWindowIds(dockPid);
        // Where the tile is now: the Dock re-centres itself whenever its tiles change.
        ASSERT_TRUE(waitUntil([&] { return (tile = tileOf(app->pid())).has_value(); }));
        const int x = tile->frame->x + tile->frame->width / 2, y = tile->frame->y + tile->frame->height / 2;
        // The pointer leaves the tile at once: resting there, it would bring up the tile's tooltip.
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "3", "mousemove", "0", "0"}));
        waitUntil([&] {
            for (const auto& id : dockWindowIds(dockPid))
                if (std::find(windowsBefore.begin(), windowsBefore.end(), id) == windowsBefore.end())
                    menu = id;
            return !menu.empty();
        }, 10s);
    }
    ASSERT_FALSE(menu.empty()) << "the tile's menu did not open";
    // The menu takes the keyboard as its window maps. Show App, (separator and header skipped),
    // Work, Music.
    ASSERT_TRUE(xdotool({"key", "--delay", "150", "Down", "Down", "Down", "Return"}));
    ASSERT_TRUE(mac->waitForDockStartedAfter(before, 30s)) << "the Dock was not restarted";
    EXPECT_TRUE(waitUntil([&] { return dockShows("Spotify"); }));

    ASSERT_TRUE(waitUntil([&] { return (tile = tileOf(app->pid())).has_value(); })) << "the new Dock shows it again";
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(tile->frame->x + 10), std::to_string(tile->frame->y + 10), "click", "1"}));
    EXPECT_TRUE(waitUntil([&] { return windowsNamed("^Tarnwick$") == 1; })) << "a click on the tile shows the main window";
}

TEST_F(AppPresenceTest, TheStartupPresetIsAppliedOnceAtLaunch)
{
    ASSERT_TRUE(mac->run("defaults", {"write", "com.ovrin.Tarnwick", "startupPresetID", "-string", presetIds.at("Music")})
                    .succeeded());
    auto before = std::chrono::steady_clock::now();
    auto app = startApp("menuBarOnly", {"--background-launch"});
    auto state = mac->waitForDockStartedAfter(before, 30s);
    ASSERT_TRUE(state);
    EXPECT_TRUE(waitUntil([&] { return dockShows("Spotify"); }));
    const pid_t dock = state->pid;
    // The apply has ended once it is recorded as the last one. Every apply the engine runs is
    // logged as it starts, and one asked for while another runs is logged as queued or joined.
    EXPECT_TRUE(waitUntil([&] {
        return mac->run("defaults", {"read", "com.ovrin.Tarnwick", "Tarnwick.lastAppliedPresetName"}).out == "Music\n";
    })) << "the apply was not recorded";
    EXPECT_EQ(mac->loggedEntries("applyPreset '"), 1u) << "applied once";
    EXPECT_EQ(mac->loggedEntries("applyPreset QUEUED") + mac->loggedEntries("applyPreset COALESCED"), 0u);
    ASSERT_TRUE(mac->dockState());
    EXPECT_EQ(mac->dockState()->pid, dock) << "the Dock restarted once";
    EXPECT_TRUE(mac->dockState()->runningApplications.empty()) << "menu bar only: no Dock tile";
}

// A quit that comes while a preset is being applied waits for the apply: the Dock is written and
// restarted, the apply recorded, and the application ends cleanly. The Dock's restart is held
// at a gate (a `killall` first on the application's PATH) until the quit has begun.
TEST_F(AppPresenceTest, AQuitDuringAnApplyLetsTheApplyEndFirst)
{
    const auto gate = mac->dir() / "gate";
    std::filesystem::create_directories(gate);
    const auto realKillall = mac->run("sh", {"-c", "command -v killall"}).out;
    ASSERT_FALSE(realKillall.empty());
    writeFile(gate / "killall", "#!/bin/sh\n"
                                ": > \"" + (gate / "reached").string() + "\"\n"
                                "i=0\n"
                                "while [ ! -e \"" + (gate / "go").string() + "\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                                "exec " + realKillall.substr(0, realKillall.find('\n')) + " \"$@\"\n");
    std::filesystem::permissions(gate / "killall", std::filesystem::perms::owner_all);
    struct OpenGate {
        std::filesystem::path go;
        ~OpenGate() { writeFile(go, ""); }
    } openAtTheEnd{gate / "go"};

    EXPECT_TRUE(mac->run("defaults", {"write", "com.ovrin.Tarnwick", "appMode", "-string", "dockAppOnly"}).succeeded());
    Background app({appExecutable().string(), "--background-launch"},
                   {{"PATH", gate.string() + ":" + std::string(std::getenv("PATH"))}});
    ASSERT_TRUE(waitUntil([&] { return tileOf(app.pid()).has_value(); })) << "Tarnwick shows in the Dock";

    auto before = std::chrono::steady_clock::now();
    auto second = mac->run(appExecutable().string(), {"tarnwick://switch?name=Music"});
    EXPECT_EQ(second.exitStatus, 0) << second.err;
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(gate / "reached"); }, 30s)) << "no Dock restart began";

    // The quit either waits for the apply or, stopping the restart it caught, sees the restart
    // through itself: either way the preset ends written, restarted and recorded before the exit.
    ::kill(app.pid(), SIGTERM);
    writeFile(gate / "go", "");
    EXPECT_EQ(app.waitExit(30s), 0);
    EXPECT_TRUE(mac->waitForDockStartedAfter(before, 30s)) << "the Dock was not restarted";
    EXPECT_TRUE(waitUntil([&] { return dockShows("Spotify"); }));
    EXPECT_EQ(mac->run("defaults", {"read", "com.ovrin.Tarnwick", "Tarnwick.lastAppliedPresetName"}).out, "Music\n")
        << "the apply was not recorded";
}

} // namespace
