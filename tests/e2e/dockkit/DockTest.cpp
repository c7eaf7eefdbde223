// The stand-in Dock, its supervisor and scripts/macenv, as processes.
#include "core/docktiles/FolderView.h"
#include "core/docktiles/TileReader.h"
#include "platform/plist/Plist.h"
#include "tests/e2e/app/AppTestSupport.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <unistd.h>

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

// A supervisor whose emulated Mac is deleted ends within seconds: also when its Dock, starting
// while the Mac is deleted, makes the home's Library/Caches again and fails (as a Dock told to use
// a display that is not there did); a folder made again at the home's path is not its home.
TEST(Dock, TheSupervisorEndsSoonAfterItsHomeIsDeleted)
{
    const struct {
        const char* name;
        bool failingDock;
    } cases[] = {{"a running Dock", false}, {"a Dock that makes the home again and fails", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const fs::path home = dir / "home", tries = dir / "tries", failing = dir / "failing-dock";
        fs::create_directories(home);
        // It starts, waits (up to 30 s) for its home to go, then makes it again and fails.
        testing::writeFile(failing, "#!/bin/sh\necho try >>'" + tries.string()
                                        + "'\ni=0\nwhile [ -d \"$HOME\" ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done\n"
                                          "mkdir -p \"$HOME/Library/Caches\"\nexit 1\n");
        fs::permissions(failing, fs::perms::owner_all);

        // No display: the Dock publishes its state without a window.
        std::vector<std::string> argv{(testing::libexecDir() / "dock-supervisor").string(), "--exit-with-parent"};
        if (c.failingDock)
            argv.insert(argv.end(), {"--dock", failing.string()});
        testing::Background supervisor(
            argv, {{"HOME", home.string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
        ASSERT_GT(supervisor.pid(), 0);
        auto started = [&] {
            return c.failingDock ? fs::exists(tries) : fs::exists(home / "Library/Caches/com.apple.dock/stand-in-state.json");
        };
        ASSERT_TRUE(testing::waitUntil(started, 10s)) << "the Dock never started";

        fs::remove_all(home);
        EXPECT_TRUE(supervisor.waitExit(std::chrono::seconds(10))) << "the supervisor outlived its home";
    }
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

// The display a Mac started here may use: none, or one of the test's own. The suite's display is
// shared with tests that run at the same time, whose status items a menu bar there would take in
// and whose screen it would cut a strip from.
void leaveTheSharedDisplay(platform::ProcessRequest& request, const std::string& own = {})
{
    request.environment["DISPLAY"] = own.empty() ? std::nullopt : std::optional<std::string>(own);
    request.environment["WAYLAND_DISPLAY"] = std::nullopt;
}

// scripts/macenv with the build's stand-ins and `environment` changed (nullopt: unset).
platform::ProcessResult macenv(std::vector<std::string> args,
                               std::map<std::string, std::optional<std::string>> environment = {})
{
    platform::ProcessRequest request;
    request.program = "/bin/bash";
    request.args = {(testing::sourceDir() / "scripts/macenv").string()};
    request.args.insert(request.args.end(), args.begin(), args.end());
    request.environment["TARNWICK_LIBEXEC"] = testing::libexecDir().string();
    leaveTheSharedDisplay(request);
    for (auto& [name, value] : environment)
        request.environment[name] = value;
    request.timeLimit = std::chrono::milliseconds(60000);
    return platform::ProcessRunner().run(request);
}

TEST(Macenv, StartsAnEmulatedMacAndStopsWhatItStarted)
{
    testing::TempDir dir;
    auto run = [](std::vector<std::string> args) { return macenv(std::move(args)); };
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

// Processes whose environment gives them the emulated home: everything the Mac started.
std::vector<pid_t> processesWithHome(const fs::path& home)
{
    std::vector<pid_t> found;
    const std::string entry = "HOME=" + home.string();
    std::error_code ec;
    for (const auto& p : fs::directory_iterator("/proc", ec)) {
        const std::string name = p.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == getpid())
            continue;
        std::ifstream in(p.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(in, variable, '\0'))
            if (variable == entry) {
                found.push_back(std::stoi(name));
                break;
            }
    }
    return found;
}

// As the README has it: eval the environment in a shell, then stop with no folder. The
// environment then points XDG_DATA_HOME into the emulated home, so only TARNWICK_MACENV names
// the Mac to stop.
TEST(Macenv, StopInTheShellThatEvaluatedItEndsEveryProcessOfThatMac)
{
    testing::TempDir dir;
    const fs::path mac = dir / "mac", home = mac / "home";
    const fs::path macenv = testing::sourceDir() / "scripts/macenv";
    // A display of its own: the Mac's menu bar starts too, and must end with the rest.
    testing::PrivateDisplay display;
    auto shell = [&](const std::string& script) {
        platform::ProcessRequest request;
        request.program = "/bin/bash";
        request.args = {"-c", script, "shell", macenv.string(), mac.string()};
        request.environment["TARNWICK_LIBEXEC"] = testing::libexecDir().string();
        leaveTheSharedDisplay(request, display.name());
        request.timeLimit = std::chrono::milliseconds(60000);
        return platform::ProcessRunner().run(request);
    };
    struct Cleanup {
        std::function<void()> f;
        ~Cleanup() { f(); }
    } cleanup{[&] { shell("\"$1\" stop \"$2\""); }};

    auto session = shell("set -e; eval \"$(\"$1\" start \"$2\")\"; "
                         "[ -s \"$HOME/Library/Caches/com.apple.systemuiserver/stand-in-state.json\" ] "
                         "&& echo menubar=running; \"$1\" stop");
    ASSERT_TRUE(session.succeeded()) << session.err;
    if (!display.name().empty())
        EXPECT_NE(session.out.find("menubar=running"), std::string::npos) << "the menu bar did not start\n" << session.err;
    EXPECT_NE(session.err.find("stopped the emulated Mac at " + mac.string()), std::string::npos) << session.err;
    std::vector<pid_t> left;
    for (int i = 0; i < 100; ++i) {
        left = processesWithHome(home);
        if (left.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the emulated Mac remain, the first " << left[0];
    // stop looked for no record inside the emulated home.
    EXPECT_FALSE(fs::exists(home / ".local/share/tarnwick/macenv"));

    // Nothing left to stop, or no Mac at all: said, and a failure.
    auto again = shell("eval \"$(\"$1\" create \"$2\")\"; \"$1\" stop");
    EXPECT_FALSE(again.succeeded());
    EXPECT_NE(again.err.find("nothing of the emulated Mac at " + mac.string() + " was running"), std::string::npos)
        << again.err;
    auto none = shell("\"$1\" stop \"$2/absent\"");
    EXPECT_FALSE(none.succeeded());
    EXPECT_NE(none.err.find("no emulated Mac at " + mac.string() + "/absent"), std::string::npos) << none.err;
    EXPECT_FALSE(fs::exists(mac / "absent"));
}

// A start whose Dock cannot start (Qt told to use X with no display) fails and leaves nothing of
// that Mac running: under the run's private bus, and with the bus and keyring it started itself.
TEST(Macenv, AStartWhoseDockCannotStartLeavesNothingRunning)
{
    for (const bool privateBus : {true, false}) {
        SCOPED_TRACE(privateBus ? "the run's private bus" : "a bus of its own");
        testing::TempDir dir;
        const fs::path mac = dir / "mac", home = mac / "home";
        auto run = [&](std::vector<std::string> args) {
            std::map<std::string, std::optional<std::string>> environment{
                {"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
            if (!privateBus)
                environment["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
            return macenv(std::move(args), environment);
        };
        struct Stop {
            std::function<void()> f;
            ~Stop() { f(); }
        } stop{[&] { run({"stop", mac.string()}); }};

        auto started = run({"start", mac.string()});
        EXPECT_FALSE(started.succeeded());
        EXPECT_NE(started.err.find("the Dock did not start; see " + (mac / "run/dock.log").string()), std::string::npos)
            << started.err;
        EXPECT_TRUE(fs::exists(mac / "run/dock.log")) << "the log the message names";
        // What the start left is gone when it returns.
        EXPECT_EQ(processesWithHome(home), std::vector<pid_t>{}) << "processes of the failed Mac remain";
        EXPECT_FALSE(fs::exists(mac / "run/dock-supervisor.pid"));
    }
}

// The default folder, as a newcomer meets it: `tarnwick` is on PATH inside, a second start in the
// same shell takes the same Mac (never a new one inside its home), and `eval "$(macenv stop)"` gives
// the shell its own HOME, XDG folders and PATH back while the Mac's folder stays.
TEST(Macenv, ASecondStartTakesTheSameMacAndStopGivesTheShellItsEnvironmentBack)
{
    testing::TempDir dir;
    const fs::path home = dir / "user", mac = home / ".local/share/tarnwick/macenv";
    fs::create_directories(home);
    const fs::path macenv = testing::sourceDir() / "scripts/macenv";
    auto shell = [&](const std::string& script) {
        platform::ProcessRequest request;
        request.program = "/bin/bash";
        request.args = {"-c", script, "shell", macenv.string()};
        request.environment["TARNWICK_LIBEXEC"] = testing::libexecDir().string();
        leaveTheSharedDisplay(request);
        request.environment["HOME"] = home.string();
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "TARNWICK_MACENV", "TARNWICK_MACENV_RESTORE"})
            request.environment[name] = std::nullopt;
        request.timeLimit = std::chrono::milliseconds(60000);
        return platform::ProcessRunner().run(request);
    };
    struct Cleanup {
        std::function<void()> f;
        ~Cleanup() { f(); }
    } cleanup{[&] { shell("\"$1\" stop \"" + mac.string() + "\""); }};

    auto session = shell(R"sh(set -e
before="$HOME|$PATH"
eval "$("$1")"
echo "first=$TARNWICK_MACENV"
echo "tool=$(readlink -f "$(command -v tarnwick)")"
tarnwick list >/dev/null
eval "$("$1")"
echo "second=$TARNWICK_MACENV"
echo "home=$HOME"
eval "$("$1" stop)"
[ "$HOME|$PATH" = "$before" ] && echo "restored=yes" || echo "restored=no"
echo "left=${TARNWICK_MACENV-}${XDG_DATA_HOME-}${XDG_CONFIG_HOME-}${TARNWICK_MACENV_RESTORE-}"
)sh");
    ASSERT_TRUE(session.succeeded()) << session.err << session.out;
    const std::string expected = "first=" + mac.string() + "\n" + "tool="
                                 + fs::canonical(testing::buildDir() / "Tarnwick.app/Contents/MacOS/TarnwickCLI").string()
                                 + "\nsecond=" + mac.string() + "\nhome=" + (mac / "home").string()
                                 + "\nrestored=yes\nleft=\n";
    EXPECT_EQ(session.out, expected) << session.err;
    EXPECT_FALSE(fs::exists(mac / "home/.local/share/tarnwick/macenv"));
    // Stopped, and kept.
    EXPECT_NE(session.err.find("stopped the emulated Mac at " + mac.string()), std::string::npos) << session.err;
    auto left = processesWithHome(mac / "home");
    for (int i = 0; i < 100 && !left.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        left = processesWithHome(mac / "home");
    }
    EXPECT_TRUE(left.empty()) << left.size() << " processes of the emulated Mac remain";
    EXPECT_TRUE(fs::is_directory(mac / "home/Library"));
}

// Processes named `comm` whose environment holds `entry`.
std::vector<pid_t> processesNamed(const std::string& comm, const std::string& entry)
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& p : fs::directory_iterator("/proc", ec)) {
        const std::string name = p.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || processName(std::stoi(name)) != comm)
            continue;
        std::ifstream in(p.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(in, variable, '\0');)
            if (variable == entry) {
                found.push_back(std::stoi(name));
                break;
            }
    }
    return found;
}

// A Mac started from a shell whose session bus is not one a script made for the run (none at all,
// on a display, or a desktop's) starts a bus of its own with a keyring in its home: Tarnwick
// started in it registers there, nothing runs dbus-launch on the display, and the stop ends
// Tarnwick, the keyring and the bus with the rest. Under a run's private bus the Mac uses that.
TEST(Macenv, TheMacUsesABusOfItsOwnUnlessTheRunsIsPrivateAndItsStopEndsTarnwick)
{
    testing::PrivateDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "Xvfb is not available";
    const fs::path script = testing::sourceDir() / "scripts/macenv";
    const fs::path tarnwick = testing::buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick";
    // The shell starts the Mac and Tarnwick in it, says which bus Tarnwick took, then waits for
    // the test to look before it stops the Mac.
    const std::string shell = R"sh(set -e
case "$4" in
  private) export TARNWICK_PRIVATE_BUS=$DBUS_SESSION_BUS_ADDRESS ;;
  none) unset DBUS_SESSION_BUS_ADDRESS ;;
esac
echo "outside=${DBUS_SESSION_BUS_ADDRESS-}"
eval "$("$1" start "$2")"
echo "bus=${DBUS_SESSION_BUS_ADDRESS-}"
QT_QPA_PLATFORM=offscreen "$3" --background-launch >"$2/app.log" 2>&1 &
app=$!
echo "app=$app"
owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:com.ovrin.Tarnwick 2>/dev/null | sed -n 's/.*uint32 //p'
}
for i in $(seq 600); do [ "$(owner)" = "$app" ] && break; sleep 0.1; done
echo "registered=$(owner)"
touch "$2/ready"
for i in $(seq 600); do [ -e "$2/go" ] && break; sleep 0.1; done
"$1" stop
# Ended by the stop itself, while the shell's bus still runs: a zombie not yet reaped, or gone.
echo "tarnwick=$(sed -E 's/.*\) (.).*/\1/' "/proc/$app/stat" 2>/dev/null || echo gone)"
)sh";
    struct Case {
        const char* mode;
        bool ownBus;
    };
    for (const Case c : {Case{"none", true}, Case{"desktop", true}, Case{"private", false}}) {
        SCOPED_TRACE(c.mode);
        testing::TempDir dir;
        const fs::path mac = dir / "mac", home = mac / "home";
        platform::ProcessRequest request;
        // Not "none": the shell's bus is one dbus-run-session makes, as on a desktop, marked
        // private or not.
        request.program = std::string(c.mode) == "none" ? "/bin/bash" : "dbus-run-session";
        if (std::string(c.mode) != "none")
            request.args = {"--", "/bin/bash"};
        request.args.insert(request.args.end(), {"-c", shell, "shell", script.string(), mac.string(),
                                                 tarnwick.string(), c.mode});
        request.environment["TARNWICK_LIBEXEC"] = testing::libexecDir().string();
        request.environment["TARNWICK_PRIVATE_BUS"] = std::nullopt;
        leaveTheSharedDisplay(request, display.name());
        request.timeLimit = std::chrono::milliseconds(120000);
        struct Cleanup {
            std::function<void()> f;
            ~Cleanup() { f(); }
        } cleanup{[&] { macenv({"stop", mac.string()}); }};
        auto session = std::async(std::launch::async, [&] { return platform::ProcessRunner().run(request); });
        // However the test ends, the shell goes on to its stop before the session is waited for.
        Cleanup go{[&] { testing::writeFile(mac / "go", ""); }};
        ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(mac / "ready"); }, 120s)) << "the Mac did not start";

        const std::string displayEntry = "DISPLAY=" + display.name();
        EXPECT_EQ(processesNamed("dbus-launch", displayEntry), std::vector<pid_t>{}) << "dbus-launch ran on the display";
        const auto keyrings = processesNamed("gnome-keyring-d", "HOME=" + home.string());
        if (c.ownBus) {
            EXPECT_EQ(keyrings.size(), 1u) << "no keyring in the Mac's home";
            EXPECT_TRUE(fs::exists(home / ".local/share/keyrings")) << "the keyring keeps its files elsewhere";
        } else {
            EXPECT_EQ(keyrings, std::vector<pid_t>{}) << "a keyring of its own beside the run's";
        }
        testing::writeFile(mac / "go", "");
        const auto result = session.get();
        ASSERT_TRUE(result.succeeded()) << result.err;
        std::map<std::string, std::string> said;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);)
            if (auto eq = line.find('='); eq != std::string::npos)
                said[line.substr(0, eq)] = line.substr(eq + 1);
        EXPECT_EQ(said["registered"], said["app"]) << "Tarnwick is not on the shell's bus\n" << result.out;
        if (c.ownBus) {
            EXPECT_FALSE(said["bus"].empty());
            EXPECT_NE(said["bus"], said["outside"]) << "the Mac took the shell's bus";
        } else {
            EXPECT_EQ(said["bus"], said["outside"]);
        }
        EXPECT_NE(result.err.find("stopped the emulated Mac at " + mac.string()), std::string::npos) << result.err;
        EXPECT_TRUE(said["tarnwick"] == "Z" || said["tarnwick"] == "gone") << "Tarnwick outlived the stop";
        std::vector<pid_t> left;
        for (int i = 0; i < 100; ++i) {
            left = processesWithHome(home);
            if (left.empty())
                break;
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(left.empty()) << left.size() << " processes of the emulated Mac remain, the first " << left[0]
                                  << " (" << processName(left[0]) << ")";
        EXPECT_EQ(processesNamed("dbus-launch", displayEntry), std::vector<pid_t>{});
    }
}

// The tools that write a library or a keyring refuse a HOME that is not an emulated Mac's: from a
// normal shell they would write into the user's own.
TEST(SeedTools, WriteNothingOutsideAnEmulatedMacUnlessGivenAHome)
{
    testing::TempDir dir;
    const fs::path home = dir / "someone";
    fs::create_directories(home);
    {
        std::ofstream presets(dir / "presets.json");
        presets << R"([{"name": "Work"}])";
    }
    auto run = [&](const std::string& tool, std::vector<std::string> args) {
        platform::ProcessRequest request;
        request.program = "/usr/bin/env";
        request.args = {"-u", "TARNWICK_ROOT", "HOME=" + home.string(), (testing::libexecDir() / tool).string()};
        request.args.insert(request.args.end(), args.begin(), args.end());
        request.timeLimit = std::chrono::milliseconds(60000);
        return platform::ProcessRunner().run(request);
    };
    const std::string presets = (dir / "presets.json").string();
    struct Case {
        std::string tool;
        std::vector<std::string> args;
    };
    for (const Case& refused : {Case{"seed-presets", {presets}},
                                Case{"seed-grant", {"mivorel", "com.example.Consumer", "tarnwick.presets.read"}}}) {
        auto result = run(refused.tool, refused.args);
        EXPECT_EQ(result.exitStatus, 1) << refused.tool;
        EXPECT_NE(result.err.find("is not an emulated Mac's home: nothing written"), std::string::npos)
            << refused.tool << ": " << result.err;
        EXPECT_TRUE(fs::is_empty(home)) << refused.tool << " wrote into " << home;
    }
    // Asked for help, each says how it is used, --home included, and writes nothing.
    for (const std::string tool : {"seed-presets", "seed-grant"}) {
        auto help = run(tool, {"--help"});
        EXPECT_EQ(help.exitStatus, 0) << tool << ": " << help.err;
        EXPECT_NE(help.out.find("--home"), std::string::npos) << tool << ": " << help.out;
        EXPECT_TRUE(fs::is_empty(home)) << tool << " wrote into " << home;
    }

    auto named = run("seed-presets", {"--home", home.string(), presets});
    ASSERT_TRUE(named.succeeded()) << named.err;
    EXPECT_NE(named.out.find(" Work\n"), std::string::npos) << named.out;
    EXPECT_FALSE(fs::is_empty(home));
}

} // namespace
} // namespace tarnwick
