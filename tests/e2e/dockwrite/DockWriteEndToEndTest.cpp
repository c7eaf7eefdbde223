// One Dock write at a time, and a write cut short put back, with the real application and the real
// `tarnwick` as writers in an emulated Mac: a second writer started while the first writes, and
// SIGTERM, SIGTERM twice, SIGINT, SIGHUP and SIGKILL while a Dock command hangs or while the Dock
// restarts. After each case and the next start of the program: the Dock's preferences and the Dock
// show exactly one preset (or exactly what was there before), the last-applied record names what
// the Dock shows, no Dock command is left running, and what the program said is true. What the
// user changed in the Dock's preferences meanwhile or since is never undone; the Dock restarts
// when a roll-back put its tiles back; a lock, journal or record that cannot be used is named.
#include "core/model/PresetApplyState.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/plist/Plist.h"
#include "tests/e2e/app/SwitchTestSupport.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::vector<std::string>> kApps{
    {"Work", {"Safari", "Mail"}}, {"Music", {"Music", "Spotify"}}, {"Home", {"Notes", "Terminal"}}};

fs::path cliExecutable() { return buildDir() / "Tarnwick.app/Contents/MacOS/TarnwickCLI"; }

std::string contents(const fs::path& file)
{
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool hasEnded(pid_t pid)
{
    const std::string stat = contents("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
}

// What happens to the first writer once its Dock command hangs (or its Dock restart stalls).
enum class Stop { sigterm, sigtermTwice, sigint, sighup, sigkill };

struct Case {
    const char* name;
    Stop stop;
    bool duringRestart; // the command that stalls is the Dock's restart: the Dock shows the preset
};

const Case kCases[] = {
    {"SIGTERM", Stop::sigterm, false},       {"SIGTERM twice", Stop::sigtermTwice, false},
    {"SIGINT", Stop::sigint, false},         {"SIGHUP", Stop::sighup, false},
    {"SIGKILL", Stop::sigkill, false},       {"SIGTERM during the restart", Stop::sigterm, true},
    {"SIGKILL during the restart", Stop::sigkill, true},
};

class DockWriteEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string seeds = "[";
        for (const auto& [name, apps] : kApps)
            seeds += std::string(seeds.size() > 1 ? ", " : "") + "{\"name\": \"" + name + "\", \"apps\": [\"" + apps[0]
                + "\", \"" + apps[1] + "\"]}";
        writeFile(mac.dir() / "presets.json", seeds + "]");
        auto seeded = mac.run((libexecDir() / "seed-presets").string(), {(mac.dir() / "presets.json").string()});
        ASSERT_TRUE(seeded.succeeded()) << seeded.err;
        fs::create_directories(bin());
        path = bin().string() + ":" + std::getenv("PATH");
        start("Work");
    }

    // Each case starts from Work on the Dock, recorded, with nothing marked.
    void start(const std::string& preset)
    {
        fs::remove_all(mac.systemRoot() / "opt/homebrew/bin");
        fs::remove(mac.systemRoot() / "usr/bin/killall");
        fs::remove(mac.systemRoot() / "usr/bin/defaults");
        for (const auto& file : {"calls", "hung", "killall-calls"})
            fs::remove(mac.dir() / file);
        auto applied = mac.run(cliExecutable().string(), {"apply", "-n", preset});
        ASSERT_EQ(applied.exitStatus, 0) << applied.out << applied.err;
        ASSERT_TRUE(waitUntil([&] { return dockShows() == preset; }, 30s));
    }

    fs::path bin() const { return mac.dir() / "bin"; }
    std::string hungPid() const { return contents(mac.dir() / "hung"); }

    // A program that runs the stand-in `real` until its call number `hangAt` of the kind that
    // `counts` matches, where it records its pid and never ends (with `thenRun`, after running the
    // real command once). Every call sleeps `slow` seconds first.
    void writeStub(const fs::path& file, const std::string& real, int hangAt, const std::string& counts = "*",
                   bool runFirst = false, const std::string& slow = "0")
    {
        const std::string calls = (mac.dir() / (file.filename() == "killall" ? "killall-calls" : "calls")).string();
        const std::string hung = (mac.dir() / "hung").string();
        fs::create_directories(file.parent_path());
        writeFile(file, "#!/bin/sh\n"
                        "sleep " + slow + "\n"
                        "case \"$*\" in " + counts + ") ;; *) exec '" + real + "' \"$@\";; esac\n"
                        "calls=$(( $(cat '" + calls + "' 2>/dev/null || echo 0) + 1 ))\n"
                        "echo $calls > '" + calls + "'\n"
                        "if [ $calls -eq " + std::to_string(hangAt) + " ]; then\n"
                        + (runFirst ? "  '" + real + "' \"$@\"\n" : std::string())
                        + "  echo $$ > '" + hung + ".new'; mv '" + hung + ".new' '" + hung + "'; exec sleep 600\n"
                          "fi\n"
                          "exec '" + real + "' \"$@\"\n");
        fs::permissions(file, fs::perms::owner_all);
    }

    // The tool's Dock commands: dockutil (found in /opt/homebrew/bin first) and /usr/bin/killall.
    // The stub runs the Mac's own killall: the system's would end the Dock of every Mac on the
    // machine, those of the tests beside this one too.
    void stallTool(bool duringRestart)
    {
        if (duringRestart)
            writeStub(mac.systemRoot() / "usr/bin/killall", (libexecDir() / "killall").string(), 1, "*", true);
        else
            writeStub(mac.systemRoot() / "opt/homebrew/bin/dockutil", (libexecDir() / "dockutil").string(), 3);
    }
    // The application's, with its defaults writer: `defaults import FILE` and `killall`, found on PATH.
    void stallApp(bool duringRestart)
    {
        if (duringRestart)
            writeStub(bin() / "killall", (libexecDir() / "killall").string(), 1, "*", true);
        else
            writeStub(bin() / "defaults", (libexecDir() / "defaults").string(), 2, "import*.plist");
    }

    // A program that runs `before` (shell text) at its call number `at` of the kind that `counts`
    // matches, then fails there; every other call runs the stand-in `real`.
    void writeFailingStub(const fs::path& file, const std::string& real, int at, const std::string& counts,
                          const std::string& before)
    {
        const std::string calls = (mac.dir() / "calls").string();
        fs::create_directories(file.parent_path());
        writeFile(file, "#!/bin/sh\n"
                        "case \"$*\" in " + counts + ") ;; *) exec '" + real + "' \"$@\";; esac\n"
                        "calls=$(( $(cat '" + calls + "' 2>/dev/null || echo 0) + 1 ))\n"
                        "echo $calls > '" + calls + "'\n"
                        "if [ $calls -eq " + std::to_string(at) + " ]; then\n" + before + "\n  exit 1\nfi\n"
                        "exec '" + real + "' \"$@\"\n");
        fs::permissions(file, fs::perms::owner_all);
    }
    std::string stubs() const { return libexecDir().string(); }
    // A setting of the Dock as `defaults read` prints it, "-" when absent.
    std::string dockSetting(const std::string& key) const
    {
        auto read = mac.run("defaults", {"read", "com.apple.dock", key});
        if (!read.succeeded())
            return "-";
        std::string value = read.out;
        while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
            value.pop_back();
        return value;
    }
    // Settings of the user's own that every case starts from.
    void setUsersSettings()
    {
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"write", "com.apple.dock", "orientation", "bottom"},
                 {"write", "com.apple.dock", "tilesize", "-int", "48"},
                 {"write", "com.apple.dock", "autohide", "-bool", "false"}})
            ASSERT_TRUE(mac.run("defaults", args).succeeded());
    }
    // The labels of the application tiles in the Dock's preferences.
    std::vector<std::string> preferredApps() const
    {
        auto plist = platform::Plist::readFile(mac.dockPreferencesFile());
        std::vector<std::string> labels;
        if (!plist || !plist->dictionary())
            return labels;
        auto apps = plist->dictionary()->find("persistent-apps");
        if (apps == plist->dictionary()->end() || !apps->second.array())
            return labels;
        for (const auto& tile : *apps->second.array()) {
            const auto* fields = tile.dictionary();
            auto data = fields ? fields->find("tile-data") : platform::PlistDictionary::const_iterator();
            const std::string* label = nullptr;
            if (fields && data != fields->end() && data->second.dictionary()) {
                auto found = data->second.dictionary()->find("file-label");
                if (found != data->second.dictionary()->end())
                    label = found->second.string();
            }
            labels.push_back(label ? *label : "?");
        }
        return labels;
    }

    // The preset whose applications the Dock's preferences hold, "?" for anything else.
    std::string preferencesShow() const
    {
        auto plist = platform::Plist::readFile(mac.dockPreferencesFile());
        if (!plist || !plist->dictionary())
            return "?";
        auto apps = plist->dictionary()->find("persistent-apps");
        if (apps == plist->dictionary()->end() || !apps->second.array())
            return "?";
        std::vector<std::string> labels;
        for (const auto& tile : *apps->second.array()) {
            const auto* fields = tile.dictionary();
            auto data = fields ? fields->find("tile-data") : platform::PlistDictionary::const_iterator();
            const auto* label = fields && data != fields->end() && data->second.dictionary()
                ? [&]() -> const std::string* {
                      auto found = data->second.dictionary()->find("file-label");
                      return found == data->second.dictionary()->end() ? nullptr : found->second.string();
                  }()
                : nullptr;
            labels.push_back(label ? *label : "?");
        }
        for (const auto& [name, presetApps] : kApps)
            if (labels == presetApps)
                return name;
        return "?";
    }
    // The preset the running Dock shows, "?" for anything else.
    std::string dockShows() const { return presetOnDock(mac, kApps); }
    PresetApplyState state() const { return PresetApplyState(platform::UserDefaults("com.ovrin.Tarnwick")); }
    std::string recorded() const { return state().lastAppliedName().value_or("-"); }

    // The invariants after a case: one preset (`expected`) in the preferences, on the Dock and in
    // the record, nothing marked, no journal, no Dock command running.
    void expectSettled(const std::string& expected, const std::string& output)
    {
        EXPECT_TRUE(waitUntil([&] { return dockShows() == expected; }, 30s)) << dockShows() << "\n" << output;
        EXPECT_EQ(preferencesShow(), expected) << output;
        EXPECT_EQ(recorded(), expected) << output;
        EXPECT_FALSE(state().applyInProgress()) << output;
        EXPECT_FALSE(fs::exists(mac.home() / "Library/Application Support/Tarnwick/DockWrite.journal")) << output;
        if (!hungPid().empty())
            EXPECT_TRUE(waitUntil([&] { return hasEnded(std::stoi(hungPid())); }, 10s)) << "a Dock command still runs";
    }

    std::unique_ptr<Background> startApp(const fs::path& log, std::map<std::string, std::string> env = {})
    {
        return startAppInBackground(log, std::move(env));
    }
    static void signal(Background& process, Stop stop)
    {
        switch (stop) {
        case Stop::sigterm: ::kill(process.pid(), SIGTERM); break;
        case Stop::sigint: ::kill(process.pid(), SIGINT); break;
        case Stop::sighup: ::kill(process.pid(), SIGHUP); break;
        case Stop::sigkill: ::kill(process.pid(), SIGKILL); break;
        case Stop::sigtermTwice:
            ::kill(process.pid(), SIGTERM);
            std::this_thread::sleep_for(200ms);
            ::kill(process.pid(), SIGTERM);
            break;
        }
    }
    static int signalNumber(Stop stop)
    {
        switch (stop) {
        case Stop::sigint: return SIGINT;
        case Stop::sighup: return SIGHUP;
        case Stop::sigkill: return SIGKILL;
        default: return SIGTERM;
        }
    }

    EmulatedMac mac;
    std::string path;
};

// The tool as the writer, cut short.
TEST_F(DockWriteEndToEnd, TheToolCutShortLeavesOnePreset)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        start("Work");
        stallTool(c.duringRestart);
        const fs::path output = mac.dir() / "tool.out";
        Background tool({"/bin/sh", "-c", "exec \"$0\" apply -n Music >\"$1\" 2>&1", cliExecutable().string(),
                         output.string()});
        ASSERT_TRUE(waitUntil([&] { return !hungPid().empty(); }, 60s)) << contents(output);
        signal(tool, c.stop);
        const auto status = tool.waitExit(30s);
        ASSERT_TRUE(status) << "the tool is still running";
        EXPECT_EQ(*status, 128 + signalNumber(c.stop)) << contents(output);
        std::string said = contents(output);
        // The next start of the tool puts back what a killed one left (and says so once).
        auto next = mac.run(cliExecutable().string(), {"list"});
        said += next.out;
        const std::string expected = c.duringRestart && c.stop != Stop::sigkill ? "Music" : "Work";
        if (c.stop == Stop::sigkill)
            EXPECT_NE(next.out.find("The apply of 'Music' was cut short; the Dock was put back as it was before it."),
                      std::string::npos)
                << said;
        else if (c.duringRestart)
            EXPECT_NE(said.find("the Dock shows 'Music', which is recorded as applied"), std::string::npos) << said;
        else
            EXPECT_NE(said.find("The Dock was left as it was."), std::string::npos) << said;
        EXPECT_EQ(mac.run(cliExecutable().string(), {"list"}).out.find("cut short"), std::string::npos)
            << "told once";
        expectSettled(expected, said);
    }
}

// The application as the writer (its defaults writer), cut short; the next start of the
// application puts back what a killed one left.
TEST_F(DockWriteEndToEnd, TheApplicationCutShortLeavesOnePreset)
{
    ASSERT_TRUE(mac.run("defaults", {"write", "com.ovrin.Tarnwick", "useDockutil", "-bool", "false"}).succeeded());
    const fs::path log = mac.dir() / "app.log";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        start("Work");
        stallApp(c.duringRestart);
        if (c.stop == Stop::sigtermTwice) {
            // Putting the preferences back takes a second, so the second signal comes while it runs.
            const fs::path slowImport = mac.systemRoot() / "usr/bin/defaults";
            fs::create_directories(slowImport.parent_path());
            writeFile(slowImport, "#!/bin/sh\ncase \"$*\" in import*dockRestore-*) sleep 1;; esac\nexec '"
                                      + (libexecDir() / "defaults").string() + "' \"$@\"\n");
            fs::permissions(slowImport, fs::perms::owner_all);
        }
        auto app = startApp(log, {{"PATH", path}});
        ASSERT_TRUE(requestSwitch("Music"));
        ASSERT_TRUE(waitUntil([&] { return !hungPid().empty(); }, 60s)) << contents(log);
        const auto signalled = std::chrono::steady_clock::now();
        signal(*app, c.stop);
        const auto status = app->waitExit(40s);
        ASSERT_TRUE(status) << "the application is still running\n" << contents(log);
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 30s);
        if (c.stop == Stop::sigtermTwice || c.stop == Stop::sigkill)
            EXPECT_EQ(*status, 128 + signalNumber(c.stop)) << contents(log);
        else
            EXPECT_EQ(*status, 0) << contents(log);
        app.reset();
        fs::remove(bin() / "defaults");
        fs::remove(bin() / "killall");
        const std::string expected = c.duringRestart && c.stop != Stop::sigkill ? "Music" : "Work";
        // Settled before the next start for every stop but SIGKILL, which the next start settles.
        if (c.stop != Stop::sigkill)
            expectSettled(expected, contents(log));
        auto again = startApp(log);
        if (c.stop == Stop::sigkill)
            EXPECT_TRUE(waitUntil([&] {
                return contents(log).find("The apply of 'Music' was cut short; the Dock was put back as it was before it.")
                    != std::string::npos;
            }))
                << contents(log);
        expectSettled(expected, contents(log));
        again.reset();
        std::ofstream(log, std::ios::trunc);
    }
}

// A second writer started while the first writes (0.1 to 1 s later) waits for it, then writes:
// the Dock shows one preset, never a mix, and the record names it.
TEST_F(DockWriteEndToEnd, ASecondWriterWaitsForTheFirst)
{
    const fs::path log = mac.dir() / "app.log";
    for (const auto& [writers, delay] : std::vector<std::pair<std::string, std::chrono::milliseconds>>{
             {"tool+tool", 100ms}, {"tool+tool", 1000ms}, {"app+tool", 100ms}, {"app+tool", 600ms}}) {
        SCOPED_TRACE(writers + " " + std::to_string(delay.count()) + " ms");
        start("Work");
        // Every dockutil call of the tool, and every import of the application, takes a while.
        writeStub(mac.systemRoot() / "opt/homebrew/bin/dockutil", (libexecDir() / "dockutil").string(), 0, "*", false,
                  "0.3");
        std::unique_ptr<Background> app;
        std::unique_ptr<Background> first;
        const fs::path firstOut = mac.dir() / "first.out";
        if (writers == "app+tool") {
            ASSERT_TRUE(mac.run("defaults", {"write", "com.ovrin.Tarnwick", "useDockutil", "-bool", "false"}).succeeded());
            writeStub(bin() / "defaults", (libexecDir() / "defaults").string(), 0, "import*.plist", false, "0.5");
            app = startApp(log, {{"PATH", path}});
            ASSERT_TRUE(requestSwitch("Music"));
        } else {
            first = std::make_unique<Background>(std::vector<std::string>{
                "/bin/sh", "-c", "exec \"$0\" apply -n Music >\"$1\" 2>&1", cliExecutable().string(), firstOut.string()});
        }
        std::this_thread::sleep_for(delay);
        auto second = mac.run(cliExecutable().string(), {"apply", "-n", "Home"});
        EXPECT_EQ(second.exitStatus, 0) << second.out;
        // Whichever began first, the other waited: one preset, recorded.
        if (first) {
            EXPECT_EQ(first->waitExit(60s), 0) << contents(firstOut);
        } else {
            EXPECT_TRUE(waitUntil([&] { return contents(log).find("Kill result: (defaults method)") != std::string::npos; },
                                  60s))
                << contents(log);
        }
        EXPECT_TRUE(waitUntil([&] { return !state().applyInProgress() && dockShows() == recorded(); }, 30s));
        const std::string shown = dockShows();
        EXPECT_TRUE(shown == "Music" || shown == "Home") << shown << contents(log) << second.out;
        expectSettled(shown, contents(log) + contents(firstOut) + second.out);
        if (app) {
            app.reset();
            fs::remove(bin() / "defaults");
            ASSERT_TRUE(mac.run("defaults", {"delete", "com.ovrin.Tarnwick", "useDockutil"}).succeeded());
            std::ofstream(log, std::ios::trunc);
        }
    }
}

// The writers of both programs, as the tables below drive them; a stalled or failing step is the
// tool's third dockutil call, or the second `defaults import` of a tile list.
enum class Writer { toolDockutil, toolNative, appDefaults };
const std::pair<const char*, Writer> kWriters[] = {
    {"the tool with dockutil", Writer::toolDockutil},
    {"the tool with --native", Writer::toolNative},
    {"the application with defaults", Writer::appDefaults},
};

// A writer killed midway, then the user changes the Dock: the next start of the tool keeps the
// user's change. A changed setting is never written over, and the tiles the writer left are put
// back; tiles the user arranged since are theirs, and the tool says it left them.
TEST_F(DockWriteEndToEnd, AKilledApplyNeverUndoesWhatTheUserChangedSince)
{
    ASSERT_TRUE(mac.run("defaults", {"write", "com.ovrin.Tarnwick", "useDockutil", "-bool", "false"}).succeeded());
    struct Change {
        const char* name;
        std::vector<std::string> command; // run in the Mac; empty: nothing
        const char* key;                  // the setting changed, or none for tiles
        const char* value;
    };
    const Change changes[] = {
        {"nothing", {}, "tilesize", "48"},
        {"tiles added", {"dockutil", "--add", mac.appPath("Notes").string(), "--no-restart"}, nullptr, nullptr},
        {"orientation", {"defaults", "write", "com.apple.dock", "orientation", "left"}, "orientation", "left"},
        {"tile size", {"defaults", "write", "com.apple.dock", "tilesize", "-int", "64"}, "tilesize", "64"},
        {"autohide", {"defaults", "write", "com.apple.dock", "autohide", "-bool", "true"}, "autohide", "1"},
    };
    const fs::path log = mac.dir() / "app.log";
    for (const auto& [writerName, writer] : kWriters) {
        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(writerName) + ", then " + change.name);
            start("Work");
            setUsersSettings();
            std::unique_ptr<Background> killed;
            const fs::path output = mac.dir() / "tool.out";
            if (writer == Writer::appDefaults) {
                stallApp(false);
                killed = startApp(log, {{"PATH", path}});
                ASSERT_TRUE(requestSwitch("Music"));
            } else {
                if (writer == Writer::toolDockutil)
                    stallTool(false);
                else
                    writeStub(mac.systemRoot() / "usr/bin/defaults", (libexecDir() / "defaults").string(), 2,
                              "import*.plist");
                killed = std::make_unique<Background>(std::vector<std::string>{
                    "/bin/sh", "-c", "exec \"$0\" apply -n Music $2 >\"$1\" 2>&1", cliExecutable().string(),
                    output.string(), writer == Writer::toolNative ? "--native" : ""});
            }
            ASSERT_TRUE(waitUntil([&] { return !hungPid().empty(); }, 60s)) << contents(output) << contents(log);
            const std::vector<std::string> half = preferredApps();
            ::kill(killed->pid(), SIGKILL);
            ASSERT_TRUE(killed->waitExit(30s));
            killed.reset();
            fs::remove(bin() / "defaults");
            fs::remove(mac.systemRoot() / "usr/bin/defaults");
            if (!change.command.empty()) {
                std::vector<std::string> args(change.command.begin() + 1, change.command.end());
                ASSERT_TRUE(mac.run(change.command[0], args).succeeded());
            }

            const auto next = mac.run(cliExecutable().string(), {"list"});
            if (change.key) {
                EXPECT_NE(next.out.find("The apply of 'Music' was cut short; the Dock was put back as it was before it."),
                          std::string::npos)
                    << next.out;
                EXPECT_EQ(dockSetting(change.key), change.value);
                expectSettled("Work", next.out);
            } else {
                EXPECT_NE(next.out.find("The apply of 'Music' was cut short; the Dock has changed since, so it was "
                                        "left as you arranged it."),
                          std::string::npos)
                    << next.out;
                std::vector<std::string> arranged = half;
                arranged.push_back("Notes");
                EXPECT_EQ(preferredApps(), arranged);
                // It shows neither Work nor Music: no preset is named as on it, so nothing stores
                // the half into Work.
                EXPECT_EQ(recorded(), "-");
                EXPECT_FALSE(state().applyInProgress());
                EXPECT_FALSE(fs::exists(mac.home() / "Library/Application Support/Tarnwick/DockWrite.journal"));
            }
            for (const char* key : {"orientation", "tilesize", "autohide"})
                if (!change.key || std::string(change.key) != key)
                    EXPECT_EQ(dockSetting(key), std::string(key) == "orientation" ? "bottom"
                                                 : std::string(key) == "tilesize" ? "48"
                                                                                  : "0")
                        << key;
            EXPECT_EQ(mac.run(cliExecutable().string(), {"list"}).out.find("cut short"), std::string::npos)
                << "told once";
            std::ofstream(log, std::ios::trunc);
        }
    }
}

// A write that fails while the user changes a setting of the Dock: the tiles are put back, the
// setting stays the user's.
TEST_F(DockWriteEndToEnd, AFailedApplyKeepsASettingChangedMeanwhile)
{
    ASSERT_TRUE(mac.run("defaults", {"write", "com.ovrin.Tarnwick", "useDockutil", "-bool", "false"}).succeeded());
    const std::string userChange = "  '" + (libexecDir() / "defaults").string()
        + "' write com.apple.dock tilesize -int 64";
    const fs::path log = mac.dir() / "app.log";
    for (const auto& [writerName, writer] : kWriters) {
        SCOPED_TRACE(writerName);
        start("Work");
        setUsersSettings();
        if (writer == Writer::appDefaults) {
            writeFailingStub(bin() / "defaults", (libexecDir() / "defaults").string(), 2, "import*.plist", userChange);
            auto app = startApp(log, {{"PATH", path}});
            ASSERT_TRUE(requestSwitch("Music"));
            EXPECT_TRUE(waitUntil([&] {
                return contents(log).find("the Dock's preferences were put back as they were") != std::string::npos;
            }, 60s))
                << contents(log);
            app.reset();
        } else {
            if (writer == Writer::toolDockutil)
                writeFailingStub(mac.systemRoot() / "opt/homebrew/bin/dockutil", (libexecDir() / "dockutil").string(),
                                 3, "*", userChange);
            else
                writeFailingStub(mac.systemRoot() / "usr/bin/defaults", (libexecDir() / "defaults").string(), 2,
                                 "import*.plist", userChange);
            auto applied = mac.run(cliExecutable().string(),
                                   writer == Writer::toolNative ? std::vector<std::string>{"apply", "-n", "Music", "--native"}
                                                                : std::vector<std::string>{"apply", "-n", "Music"});
            EXPECT_EQ(applied.exitStatus, 64) << applied.out;
            EXPECT_NE(applied.out.find("The Dock was left as it was."), std::string::npos) << applied.out;
        }
        fs::remove(bin() / "defaults");
        EXPECT_EQ(dockSetting("tilesize"), "64");
        EXPECT_EQ(dockSetting("orientation"), "bottom");
        expectSettled("Work", contents(log));
        std::ofstream(log, std::ios::trunc);
    }
}

// The Dock restarts midway (and shows the half); the write then fails: the roll-back restarts it,
// so it shows what was there before.
TEST_F(DockWriteEndToEnd, ARollBackRestartsTheDock)
{
    ASSERT_TRUE(mac.run("defaults", {"write", "com.ovrin.Tarnwick", "useDockutil", "-bool", "false"}).succeeded());
    const fs::path go = mac.dir() / "go";
    const std::string restart = "  '" + (libexecDir() / "killall").string() + "' Dock\n";
    const std::string waitForGo = "  while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done";
    const fs::path log = mac.dir() / "app.log";
    for (const auto& [writerName, writer] : kWriters) {
        SCOPED_TRACE(writerName);
        start("Work");
        fs::remove(go);
        // The first change goes through and the Dock restarts with it; the next step waits for the
        // test to see the half on the Dock, then fails.
        const std::string real = (libexecDir() / (writer == Writer::toolDockutil ? "dockutil" : "defaults")).string();
        const fs::path stub = writer == Writer::toolDockutil ? mac.systemRoot() / "opt/homebrew/bin/dockutil"
                              : writer == Writer::toolNative ? mac.systemRoot() / "usr/bin/defaults"
                                                             : bin() / "defaults";
        const int firstChange = writer == Writer::toolDockutil ? 2 : 1;
        const std::string counts = writer == Writer::toolDockutil ? "*" : "import*.plist";
        writeFile(stub, "#!/bin/sh\n"
                        "case \"$*\" in " + counts + ") ;; *) exec '" + real + "' \"$@\";; esac\n"
                        "calls=$(( $(cat '" + (mac.dir() / "calls").string() + "' 2>/dev/null || echo 0) + 1 ))\n"
                        "echo $calls > '" + (mac.dir() / "calls").string() + "'\n"
                        "if [ $calls -eq " + std::to_string(firstChange) + " ]; then '" + real + "' \"$@\" || exit 1\n"
                        + restart + "  exit 0\nfi\n"
                        "if [ $calls -eq " + std::to_string(firstChange + 1) + " ]; then\n" + waitForGo + "\n  exit 1\nfi\n"
                        "exec '" + real + "' \"$@\"\n");
        fs::permissions(stub, fs::perms::owner_all);
        std::unique_ptr<Background> writing;
        const fs::path output = mac.dir() / "tool.out";
        if (writer == Writer::appDefaults) {
            writing = startApp(log, {{"PATH", path}});
            ASSERT_TRUE(requestSwitch("Music"));
        } else {
            writing = std::make_unique<Background>(std::vector<std::string>{
                "/bin/sh", "-c", "exec \"$0\" apply -n Music $2 >\"$1\" 2>&1", cliExecutable().string(),
                output.string(), writer == Writer::toolNative ? "--native" : ""});
        }
        const std::vector<std::string> half = writer == Writer::toolDockutil ? std::vector<std::string>{"Music"}
                                                                             : kApps.at("Music");
        ASSERT_TRUE(waitUntil([&] { return mac.dockAppLabels() == half; }, 60s)) << "the Dock shows the first change";
        writeFile(go, "");
        if (writer == Writer::appDefaults) {
            EXPECT_TRUE(waitUntil([&] {
                return contents(log).find("the Dock's preferences were put back as they were") != std::string::npos;
            }, 60s))
                << contents(log);
        } else {
            EXPECT_EQ(writing->waitExit(60s), 64) << contents(output);
        }
        EXPECT_TRUE(waitUntil([&] { return dockShows() == "Work"; }, 20s)) << "the Dock still shows the half";
        writing.reset();
        fs::remove(stub);
        expectSettled("Work", contents(output) + contents(log));
        std::ofstream(log, std::ios::trunc);
    }
}

// A folder, a FIFO or a link where the lock or the journal goes: the tool names it and what to
// do, changes nothing and never waits on it.
TEST_F(DockWriteEndToEnd, ALockOrJournalThatIsNoRegularFileIsNamed)
{
    const fs::path folder = mac.home() / "Library/Application Support/Tarnwick";
    const std::pair<const char*, std::function<void(const fs::path&)>> kinds[] = {
        {"folder", [](const fs::path& p) { fs::create_directories(p); }},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link", [&](const fs::path& p) { fs::create_symlink(mac.dir() / "presets.json", p); }},
    };
    for (const char* name : {"DockWrite.lock", "DockWrite.journal"}) {
        for (const auto& [kind, make] : kinds) {
            SCOPED_TRACE(std::string(name) + " as a " + kind);
            fs::remove_all(folder / name); // the lock file the last apply left
            make(folder / name);
            auto applied = mac.run(cliExecutable().string(), {"apply", "-n", "Music"}, std::nullopt, 60s);
            EXPECT_EQ(applied.exitStatus, 64) << applied.out;
            EXPECT_NE(applied.out.find((folder / name).string()
                                       + " is not a regular file: remove it and try again. The Dock was not changed."),
                      std::string::npos)
                << applied.out;
            EXPECT_EQ(applied.out.find("Another apply"), std::string::npos) << applied.out;
            EXPECT_EQ(applied.out.find("could not be read"), std::string::npos) << applied.out;
            fs::remove_all(folder / name);
            expectSettled("Work", applied.out);
        }
    }
}

// The record is part of the write: without the in-progress mark the tool changes nothing, and a
// Dock written but not recorded is said, with the file, and is no success.
TEST_F(DockWriteEndToEnd, TheRecordIsPartOfTheWrite)
{
    const fs::path record = state().defaults.file();
    const fs::path aside = record.string() + ".aside";
    const std::string block = "  mv '" + record.string() + "' '" + aside.string() + "' && mkdir '" + record.string() + "'";
    for (const bool atCommit : {false, true}) {
        SCOPED_TRACE(atCommit ? "unwritable at the commit" : "unwritable before the write");
        start("Work");
        // Every dockutil call is counted; the first blocks the record when it is to fail at the commit.
        writeStub(mac.systemRoot() / "opt/homebrew/bin/dockutil", (libexecDir() / "dockutil").string(), 0);
        if (atCommit)
            writeFile(mac.systemRoot() / "opt/homebrew/bin/dockutil",
                      "#!/bin/sh\n[ -e '" + aside.string() + "' ] || {\n" + block + "\n}\nexec '"
                          + (libexecDir() / "dockutil").string() + "' \"$@\"\n");
        else {
            fs::rename(record, aside);
            fs::create_directories(record);
        }
        auto applied = mac.run(cliExecutable().string(), {"apply", "-n", "Music"});
        EXPECT_EQ(applied.exitStatus, 64) << applied.out;
        EXPECT_EQ(applied.out.find("Preset applied successfully."), std::string::npos) << applied.out;
        if (atCommit) {
            EXPECT_NE(applied.out.find("❌ The Dock shows 'Music', but it could not be recorded as applied: "
                                       + record.string() + " could not be written."),
                      std::string::npos)
                << applied.out;
            EXPECT_TRUE(waitUntil([&] { return dockShows() == "Music"; }, 30s));
        } else {
            EXPECT_NE(applied.out.find("Could not write " + record.string()), std::string::npos) << applied.out;
            EXPECT_FALSE(fs::exists(mac.dir() / "calls")) << "a Dock command ran";
            EXPECT_EQ(preferencesShow(), "Work");
        }
        fs::remove_all(record);
        fs::rename(aside, record);
        EXPECT_FALSE(fs::exists(mac.home() / "Library/Application Support/Tarnwick/DockWrite.journal"));
    }
}

} // namespace
