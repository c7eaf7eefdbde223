// The stand-in Dock, its supervisor and scripts/macenv, as processes.
#include "core/docktiles/FolderView.h"
#include "core/docktiles/TileReader.h"
#include "platform/plist/Plist.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Plist;
using testing::EmulatedMac;

std::string processName(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Gone, or a zombie nobody has reaped yet.
bool processGone(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
}

bool waitGone(pid_t pid)
{
    for (int i = 0; i < 500 && !processGone(pid); ++i)
        std::this_thread::sleep_for(20ms);
    return processGone(pid);
}

// The Dock that published `stateFile` runs under the name "Dock", as `killall Dock` needs. Other
// tests' `killall Dock` may end it at any moment; then its successor is looked at.
bool publishedDockIsNamedDock(const fs::path& stateFile)
{
    for (int i = 0; i < 500; ++i) {
        auto state = dockkit::readDockState(stateFile);
        if (state) {
            const std::string name = processName(state->pid);
            if (name == "Dock")
                return true;
            if (!processGone(state->pid))
                return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The Dock shows real Docks' domains tile for tile, with their orientation and folder views.
TEST(Dock, PublishesWhatTheDomainHolds)
{
    EmulatedMac mac;
    for (const char* sample : {"danmunoz__dotfiles.plist", "johnstegeman__dotfiles.plist", "keanecodes__dotfiles.plist",
                               "fonimus__dotfiles.plist", "nevali__dotfiles.plist"}) {
        SCOPED_TRACE(sample);
        const fs::path file = testing::corpusDir() / "dock-plists" / sample;
        fs::copy_file(file, mac.dockPreferencesFile(), fs::copy_options::overwrite_existing);
        auto state = mac.restartDock();
        ASSERT_TRUE(state);
        auto domain = *Plist::readFile(file);

        const auto* orientation = domain.find("orientation");
        EXPECT_EQ(state->orientation, orientation && orientation->string() ? *orientation->string() : "bottom");
        std::vector<docktiles::TileFields> expected;
        for (auto key : {docktiles::kPersistentApps, docktiles::kPersistentOthers})
            for (const auto& tile : docktiles::tilesOf(domain, key))
                expected.push_back(docktiles::readTile(tile));
        ASSERT_EQ(state->tiles.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto& shown = state->tiles[i];
            EXPECT_EQ(shown.tileType, expected[i].tileType.value_or(""));
            if (expected[i].kind == docktiles::TileKind::Spacer || expected[i].kind == docktiles::TileKind::SmallSpacer)
                continue;
            EXPECT_EQ(shown.url, expected[i].fileURL);
            EXPECT_EQ(shown.label, expected[i].fileLabel);
            if (expected[i].kind == docktiles::TileKind::Directory) {
                EXPECT_EQ(shown.displayAs, docktiles::displayAsName(expected[i].displayAs));
                EXPECT_EQ(shown.showAs, docktiles::showAsName(expected[i].showAs));
                EXPECT_EQ(shown.arrangement, docktiles::arrangementName(expected[i].arrangement));
            }
        }
    }

    // No domain, or a damaged one: an empty Dock, still running.
    for (const char* contents : {"", "{ this is not a plist"}) {
        fs::remove(mac.dockPreferencesFile());
        if (*contents)
            testing::writeFile(mac.dockPreferencesFile(), contents);
        auto state = mac.restartDock();
        ASSERT_TRUE(state);
        EXPECT_TRUE(state->tiles.empty());
        EXPECT_EQ(state->orientation, "bottom");
    }
}

TEST(Dock, SupervisorRestartsAKilledDockNamedDock)
{
    EmulatedMac mac;
    const fs::path stateFile = dockkit::dockStateFile();
    EXPECT_TRUE(publishedDockIsNamedDock(stateFile));
    const pid_t first = mac.dockState()->pid;
    const auto before = std::chrono::steady_clock::now();
    ::kill(first, SIGKILL);
    auto state = mac.waitForDockStartedAfter(before);
    ASSERT_TRUE(state);
    EXPECT_NE(state->pid, first);
    EXPECT_EQ(state->tiles.size(), 6u);
    EXPECT_TRUE(publishedDockIsNamedDock(stateFile));

    // Stopping ends the Dock with its supervisor.
    const pid_t last = mac.dockState()->pid;
    mac.stopDock();
    EXPECT_TRUE(processGone(last));
}

TEST(Dock, RunsItsWindowOnAnOffscreenDisplay)
{
    testing::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    EmulatedMac mac{{.dockWindow = true}};
    // The state is published once the window is up.
    auto state = mac.dockState();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->tiles.size(), 6u);
}

TEST(Macenv, StartsAnEmulatedMacAndStopsWhatItStarted)
{
    testing::TempDir dir;
    const fs::path macenv = testing::sourceDir() / "scripts/macenv";
    auto run = [&](std::vector<std::string> args) {
        platform::ProcessRequest request;
        request.program = "/bin/bash";
        request.args = {macenv.string()};
        request.args.insert(request.args.end(), args.begin(), args.end());
        request.environment["TARNWICK_LIBEXEC"] = testing::libexecDir().string();
        request.timeLimit = std::chrono::milliseconds(60000);
        return platform::ProcessRunner().run(request);
    };
    struct Stop {
        std::function<void()> f;
        ~Stop() { f(); }
    } stop{[&] { run({"stop", (dir / "mac").string()}); }};

    auto started = run({"start", (dir / "mac").string()});
    ASSERT_TRUE(started.succeeded()) << started.err;
    const fs::path home = dir / "mac/home";
    for (const std::string& line : {"export HOME='" + home.string() + "'",
                                   "export TARNWICK_ROOT='" + (dir / "mac/root").string() + "'",
                                   "export PATH='" + testing::libexecDir().string() + "':\"$PATH\""})
        EXPECT_NE(started.out.find(line + "\n"), std::string::npos) << line << "\nin:\n" << started.out;

    const fs::path stateFile = home / "Library/Caches/com.apple.dock/stand-in-state.json";
    auto state = dockkit::readDockState(stateFile);
    ASSERT_TRUE(state);
    EXPECT_TRUE(publishedDockIsNamedDock(stateFile));
    std::vector<std::string> labels;
    for (const auto& tile : state->tiles)
        labels.push_back(tile.label.value_or(tile.kind));
    EXPECT_EQ(labels, (std::vector<std::string>{"Safari", "Mail", "Notes", "Calendar", "Terminal", "Downloads"}));
    EXPECT_TRUE(fs::exists(dir / "mac/root/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder"));

    // Starting again reuses the running supervisor.
    const pid_t supervisor = std::stoi(testing::readFile(dir / "mac/run/dock-supervisor.pid"));
    auto again = run({"start", (dir / "mac").string()});
    ASSERT_TRUE(again.succeeded()) << again.err;
    EXPECT_EQ(std::stoi(testing::readFile(dir / "mac/run/dock-supervisor.pid")), supervisor);

    auto stopped = run({"stop", (dir / "mac").string()});
    ASSERT_TRUE(stopped.succeeded()) << stopped.err;
    EXPECT_TRUE(waitGone(supervisor));
    // The supervisor ends its Dock before it ends itself.
    EXPECT_TRUE(processGone(dockkit::readDockState(stateFile)->pid));
}

} // namespace
} // namespace tarnwick
