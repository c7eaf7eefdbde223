// One Dock write at a time, and a write cut short put back, with the real application and the real
// `tarnwick` as writers in an emulated Mac, each program with both of its writers (the tool's
// dockutil and --native, the application's defaults and its bundled dockutil): a second writer
// started while the first writes, and SIGTERM, SIGTERM twice, SIGINT, SIGHUP and SIGKILL while a
// Dock command hangs, while the Dock restarts or while the writer waits for the lock; a journal
// that cannot keep a step; the order of the journal's removal and the lock's release. After each case and the next start of the program: the Dock's preferences and the Dock
// show exactly one preset (or exactly what was there before), the last-applied record names what
// the Dock shows, no Dock command is left running, and what the program said is true. What the
// user changed in the Dock's preferences meanwhile or since is never undone; the Dock restarts
// when a roll-back put its tiles back; a lock, journal or record that cannot be used is named.
#include "core/model/DockWrite.h"
#include "core/model/PresetApplyState.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/plist/Plist.h"
#include "tests/e2e/app/SwitchTestSupport.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The writers of both programs, as the tables below drive them; a stalled or failing step is a
// writer's third dockutil call, or the second `defaults import` of a tile list.
enum class Writer { toolDockutil, toolNative, appDefaults, appDockutil };
const std::pair<const char*, Writer> kWriters[] = {
    {"the tool with dockutil", Writer::toolDockutil},
    {"the tool with --native", Writer::toolNative},
    {"the application with defaults", Writer::appDefaults},
    {"the application with its dockutil", Writer::appDockutil},
};

bool isApp(Writer writer) { return writer == Writer::appDefaults || writer == Writer::appDockutil; }
bool usesDockutil(Writer writer) { return writer == Writer::toolDockutil || writer == Writer::appDockutil; }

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
        for (const auto& stub : {bin() / "defaults", bin() / "killall", bundledDockutilStub()})
            fs::remove(stub);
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

    // The application's own dockutil is in its bundle, which tests share: the application runs
    // from a copy of the bundle (the program copied, the rest linked) whose dockutil runs this
    // file when there is one, else the bundle's own.
    fs::path bundledDockutilStub() const { return mac.dir() / "bundled-dockutil"; }
    fs::path bundledDockutil() const { return buildDir() / "Tarnwick.app/Contents/Resources/dockutil"; }
    fs::path appCopy()
    {
        const fs::path copy = mac.dir() / "copy/Tarnwick.app";
        const fs::path executable = copy / "Contents/MacOS/Tarnwick";
        if (fs::exists(executable))
            return executable;
        const fs::path real = buildDir() / "Tarnwick.app";
        fs::create_directories(copy / "Contents/MacOS");
        fs::create_directories(copy / "Contents/Resources");
        fs::create_directory_symlink(buildDir() / "libexec", mac.dir() / "copy/libexec");
        for (const auto& entry : fs::directory_iterator(real / "Contents"))
            if (entry.path().filename() != "MacOS" && entry.path().filename() != "Resources")
                fs::create_symlink(entry.path(), copy / "Contents" / entry.path().filename());
        for (const auto& entry : fs::directory_iterator(real / "Contents/MacOS"))
            if (entry.path().filename() != "Tarnwick")
                fs::create_symlink(entry.path(), copy / "Contents/MacOS" / entry.path().filename());
        for (const auto& entry : fs::directory_iterator(real / "Contents/Resources"))
            if (entry.path().filename() != "dockutil")
                fs::create_symlink(entry.path(), copy / "Contents/Resources" / entry.path().filename());
        fs::copy_file(real / "Contents/MacOS/Tarnwick", executable);
        writeFile(copy / "Contents/Resources/dockutil",
                  "#!/bin/sh\n[ -x '" + bundledDockutilStub().string() + "' ] && exec '" + bundledDockutilStub().string()
                      + "' \"$@\"\nexec '" + bundledDockutil().string() + "' \"$@\"\n");
        fs::permissions(copy / "Contents/Resources/dockutil", fs::perms::owner_all);
        return executable;
    }

    // The program each of the writer's steps runs, the stand-in it stands for, the calls that
    // count as steps, and the step that stalls or fails: the third dockutil call (the second
    // tile), or the import of the second tile list.
    fs::path stepProgram(Writer writer) const
    {
        switch (writer) {
        case Writer::toolDockutil: return mac.systemRoot() / "opt/homebrew/bin/dockutil";
        case Writer::toolNative: return mac.systemRoot() / "usr/bin/defaults";
        case Writer::appDefaults: return bin() / "defaults";
        case Writer::appDockutil: break;
        }
        return bundledDockutilStub();
    }
    std::string stepReal(Writer writer) const
    {
        if (writer == Writer::appDockutil)
            return bundledDockutil().string();
        return (libexecDir() / (usesDockutil(writer) ? "dockutil" : "defaults")).string();
    }
    static std::string stepCounts(Writer writer) { return usesDockutil(writer) ? "*" : "import*.plist"; }
    static int laterStep(Writer writer) { return usesDockutil(writer) ? 3 : 2; }
    // The tool runs /usr/bin/killall, the application `killall` on PATH. The stub runs the Mac's
    // own killall: the system's would end the Dock of every Mac on the machine, those of the
    // tests beside this one too.
    fs::path restartProgram(Writer writer) const
    {
        return isApp(writer) ? bin() / "killall" : mac.systemRoot() / "usr/bin/killall";
    }
    // The writer's later step hangs, or its Dock restart does (after restarting the Dock).
    void stall(Writer writer, bool duringRestart)
    {
        if (duringRestart)
            writeStub(restartProgram(writer), (libexecDir() / "killall").string(), 1, "*", true);
        else
            writeStub(stepProgram(writer), stepReal(writer), laterStep(writer), stepCounts(writer));
    }
    // Starts the writer applying `preset`; the tool writes what it says to `output`, the
    // application its console.
    std::unique_ptr<Background> startWriting(Writer writer, const std::string& preset, const fs::path& output)
    {
        if (isApp(writer)) {
            EXPECT_TRUE(mac.run("defaults", {"write", "com.ovrin.Tarnwick", "useDockutil", "-bool",
                                             writer == Writer::appDockutil ? "true" : "false"})
                            .succeeded());
            auto app = writer == Writer::appDockutil ? startAppAt(appCopy(), output, {{"PATH", path}})
                                                     : startApp(output, {{"PATH", path}});
            EXPECT_TRUE(requestSwitch(preset));
            return app;
        }
        return std::make_unique<Background>(std::vector<std::string>{
            "/bin/sh", "-c", "exec \"$0\" apply -n \"$2\" $3 >\"$1\" 2>&1", cliExecutable().string(), output.string(),
            preset, writer == Writer::toolNative ? "--native" : ""});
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
    // The application from `executable`, as startAppInBackground() starts the built one.
    std::unique_ptr<Background> startAppAt(const fs::path& executable, const fs::path& log,
                                           std::map<std::string, std::string> env)
    {
        env["QT_QPA_PLATFORM"] = "offscreen";
        auto app = std::make_unique<Background>(
            std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" --background-launch >>\"$1\" 2>&1",
                                     executable.string(), log.string()},
            env);
        platform::InstanceRequest menu;
        menu.action = platform::InstanceRequest::Action::dockMenu;
        EXPECT_TRUE(waitUntil(
            [&] { return platform::queryRunningInstance(platform::appInstanceSocketPath(), menu, 3s).has_value(); },
            60s))
            << "the application did not start";
        return app;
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

// The tool as the writer (with dockutil and with --native), cut short.
TEST_F(DockWriteEndToEnd, TheToolCutShortLeavesOnePreset)
{
    for (const Writer writer : {Writer::toolDockutil, Writer::toolNative})
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(writer == Writer::toolNative ? "--native, " : "dockutil, ") + c.name);
        start("Work");
        stall(writer, c.duringRestart);
        const fs::path output = mac.dir() / "tool.out";
        auto writing = startWriting(writer, "Music", output);
        Background& tool = *writing;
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

// The application as the writer (with defaults and with its own dockutil), cut short; the next
// start of the application puts back what a killed one left.
TEST_F(DockWriteEndToEnd, TheApplicationCutShortLeavesOnePreset)
{
    const fs::path log = mac.dir() / "app.log";
    for (const Writer writer : {Writer::appDefaults, Writer::appDockutil})
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(writer == Writer::appDockutil ? "dockutil, " : "defaults, ") + c.name);
        start("Work");
        stall(writer, c.duringRestart);
        if (c.stop == Stop::sigtermTwice) {
            // Putting the preferences back takes a second, so the second signal comes while it runs.
            const fs::path slowImport = mac.systemRoot() / "usr/bin/defaults";
            fs::create_directories(slowImport.parent_path());
            writeFile(slowImport, "#!/bin/sh\ncase \"$*\" in import*dockRestore-*) sleep 1;; esac\nexec '"
                                      + (libexecDir() / "defaults").string() + "' \"$@\"\n");
            fs::permissions(slowImport, fs::perms::owner_all);
        }
        auto app = startWriting(writer, "Music", log);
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
        fs::remove(stepProgram(writer));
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

// A writer killed midway, then the user changes the Dock: the next start of the tool keeps the
// user's change. A changed setting is never written over, and the tiles the writer left are put
// back; tiles the user arranged since are theirs, and the tool says it left them.
TEST_F(DockWriteEndToEnd, AKilledApplyNeverUndoesWhatTheUserChangedSince)
{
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
            const fs::path output = mac.dir() / "tool.out";
            stall(writer, false);
            std::unique_ptr<Background> killed = startWriting(writer, "Music", isApp(writer) ? log : output);
            ASSERT_TRUE(waitUntil([&] { return !hungPid().empty(); }, 60s)) << contents(output) << contents(log);
            const std::vector<std::string> half = preferredApps();
            ::kill(killed->pid(), SIGKILL);
            ASSERT_TRUE(killed->waitExit(30s));
            killed.reset();
            fs::remove(stepProgram(writer));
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
    const std::string userChange = "  '" + (libexecDir() / "defaults").string()
        + "' write com.apple.dock tilesize -int 64";
    const fs::path log = mac.dir() / "app.log";
    for (const auto& [writerName, writer] : kWriters) {
        SCOPED_TRACE(writerName);
        start("Work");
        setUsersSettings();
        writeFailingStub(stepProgram(writer), stepReal(writer), laterStep(writer), stepCounts(writer), userChange);
        if (isApp(writer)) {
            auto app = startWriting(writer, "Music", log);
            EXPECT_TRUE(waitUntil([&] {
                return contents(log).find("the Dock's preferences were put back as they were") != std::string::npos;
            }, 60s))
                << contents(log);
            app.reset();
        } else {
            auto applied = mac.run(cliExecutable().string(),
                                   writer == Writer::toolNative ? std::vector<std::string>{"apply", "-n", "Music", "--native"}
                                                                : std::vector<std::string>{"apply", "-n", "Music"});
            EXPECT_EQ(applied.exitStatus, 64) << applied.out;
            EXPECT_NE(applied.out.find("The Dock was left as it was."), std::string::npos) << applied.out;
        }
        fs::remove(stepProgram(writer));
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
        const std::string real = stepReal(writer);
        const fs::path stub = stepProgram(writer);
        const int firstChange = laterStep(writer) - 1;
        const std::string counts = stepCounts(writer);
        writeFile(stub, "#!/bin/sh\n"
                        "case \"$*\" in " + counts + ") ;; *) exec '" + real + "' \"$@\";; esac\n"
                        "calls=$(( $(cat '" + (mac.dir() / "calls").string() + "' 2>/dev/null || echo 0) + 1 ))\n"
                        "echo $calls > '" + (mac.dir() / "calls").string() + "'\n"
                        "if [ $calls -eq " + std::to_string(firstChange) + " ]; then '" + real + "' \"$@\" || exit 1\n"
                        + restart + "  exit 0\nfi\n"
                        "if [ $calls -eq " + std::to_string(firstChange + 1) + " ]; then\n" + waitForGo + "\n  exit 1\nfi\n"
                        "exec '" + real + "' \"$@\"\n");
        fs::permissions(stub, fs::perms::owner_all);
        const fs::path output = mac.dir() / "tool.out";
        std::unique_ptr<Background> writing = startWriting(writer, "Music", isApp(writer) ? log : output);
        const std::vector<std::string> half = usesDockutil(writer) ? std::vector<std::string>{"Music"}
                                                                   : kApps.at("Music");
        ASSERT_TRUE(waitUntil([&] { return mac.dockAppLabels() == half; }, 60s)) << "the Dock shows the first change";
        writeFile(go, "");
        if (isApp(writer)) {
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
    for (const Writer writer : {Writer::toolDockutil, Writer::toolNative})
    for (const bool atCommit : {false, true}) {
        SCOPED_TRACE(std::string(writer == Writer::toolNative ? "--native, " : "dockutil, ")
                     + (atCommit ? "unwritable at the commit" : "unwritable before the write"));
        start("Work");
        // Every step is counted; the first blocks the record when it is to fail at the commit.
        writeStub(stepProgram(writer), stepReal(writer), 0, stepCounts(writer));
        if (atCommit)
            writeFile(stepProgram(writer), "#!/bin/sh\ncase \"$*\" in " + stepCounts(writer) + ") [ -e '"
                                               + aside.string() + "' ] || {\n" + block + "\n};; esac\nexec '"
                                               + stepReal(writer) + "' \"$@\"\n");
        else {
            fs::rename(record, aside);
            fs::create_directories(record);
        }
        auto applied = mac.run(cliExecutable().string(), writer == Writer::toolNative
                                                             ? std::vector<std::string>{"apply", "-n", "Music", "--native"}
                                                             : std::vector<std::string>{"apply", "-n", "Music"});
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

// Whether `pid` has `file` open (a writer opens the lock, then waits on it).
bool holdsOpen(pid_t pid, const fs::path& file)
{
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        if (fs::read_symlink(fd.path(), unreadable) == file)
            return true;
    }
    return false;
}

// Another program holds the Dock-write lock; the writer, waiting for it, is asked to stop: it
// ends before the holder lets go (it does not wait the lock's wait out, nor refuse as busy),
// runs no Dock command and leaves the Dock, the record and the folder as they were.
TEST_F(DockWriteEndToEnd, AWriterWaitingForTheLockStopsWhenAskedAndChangesNothing)
{
    const fs::path lock = mac.home() / "Library/Application Support/Tarnwick/DockWrite.lock";
    const fs::path log = mac.dir() / "app.log";
    const std::pair<Writer, Stop> rows[] = {
        {Writer::toolDockutil, Stop::sigint}, {Writer::toolDockutil, Stop::sigterm},
        {Writer::toolDockutil, Stop::sighup}, {Writer::toolNative, Stop::sigint},
        {Writer::appDockutil, Stop::sigterm}, {Writer::appDefaults, Stop::sigint},
    };
    for (const auto& [writer, stop] : rows) {
        SCOPED_TRACE(std::string(kWriters[static_cast<int>(writer)].first) + ", signal "
                     + std::to_string(signalNumber(stop)));
        start("Work");
        // Every step of the writer is counted: none may run.
        writeStub(stepProgram(writer), stepReal(writer), 0, stepCounts(writer));
        const int holder = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        const fs::path output = isApp(writer) ? log : mac.dir() / "tool.out";
        auto writing = startWriting(writer, "Music", output);
        EXPECT_TRUE(waitUntil([&] { return holdsOpen(writing->pid(), lock); }, 60s)) << contents(output);
        signal(*writing, stop);
        // The holder lets go once the writer has ended, or half the lock's wait after the signal:
        // a writer that went on waiting still waits then, and gets the lock.
        const bool endedFirst = writing->waitExit(DockWrite::kLockWait / 2).has_value();
        ::close(holder);
        EXPECT_TRUE(endedFirst) << "the writer still waited for the lock after the signal";
        const auto status = writing->waitExit(60s);
        ASSERT_TRUE(status) << contents(output);
        const std::string said = contents(output);
        EXPECT_EQ(*status, isApp(writer) ? 0 : 128 + signalNumber(stop)) << said;
        EXPECT_EQ(said.find("Another apply"), std::string::npos) << said;
        if (!isApp(writer))
            EXPECT_NE(said.find("before the Dock was written: nothing was changed."), std::string::npos) << said;
        else
            EXPECT_EQ(said.find("Applying preset using"), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(mac.dir() / "calls")) << "a Dock command ran";
        writing.reset();
        expectSettled("Work", said);
        std::ofstream(log, std::ios::trunc);
    }
}

// The journal cannot keep a step (a folder takes its path once the first change is written): the
// writer goes no further and puts the Dock back itself. One that went on, killed, would leave a
// half that no journal names, so no start puts it back.
TEST_F(DockWriteEndToEnd, AStepTheJournalCannotKeepEndsTheWrite)
{
    const fs::path journal = mac.home() / "Library/Application Support/Tarnwick/DockWrite.journal";
    const fs::path log = mac.dir() / "app.log";
    for (const auto& [writerName, writer] : kWriters) {
        SCOPED_TRACE(writerName);
        start("Work");
        // The step before the later one writes, then takes the journal's path; the later one hangs.
        const std::string calls = (mac.dir() / "calls").string();
        const std::string hung = (mac.dir() / "hung").string();
        const fs::path stub = stepProgram(writer);
        const std::string real = stepReal(writer);
        fs::create_directories(stub.parent_path());
        writeFile(stub, "#!/bin/sh\n"
                        "case \"$*\" in " + stepCounts(writer) + ") ;; *) exec '" + real + "' \"$@\";; esac\n"
                        "calls=$(( $(cat '" + calls + "' 2>/dev/null || echo 0) + 1 ))\n"
                        "echo $calls > '" + calls + "'\n"
                        "if [ $calls -eq " + std::to_string(laterStep(writer) - 1) + " ]; then\n"
                        "  '" + real + "' \"$@\" || exit 1\n"
                        "  rm -f '" + journal.string() + "' && mkdir '" + journal.string() + "'\n"
                        "  exit 0\n"
                        "fi\n"
                        "if [ $calls -eq " + std::to_string(laterStep(writer)) + " ]; then\n"
                        "  echo $$ > '" + hung + ".new'; mv '" + hung + ".new' '" + hung + "'; exec sleep 600\n"
                        "fi\n"
                        "exec '" + real + "' \"$@\"\n");
        fs::permissions(stub, fs::perms::owner_all);
        const fs::path output = isApp(writer) ? log : mac.dir() / "tool.out";
        auto writing = startWriting(writer, "Music", output);
        std::optional<int> status;
        ASSERT_TRUE(waitUntil([&] {
            if (!hungPid().empty())
                return true;
            if (isApp(writer))
                return contents(log).find("the Dock's preferences were put back") != std::string::npos;
            return (status = writing->waitExit(0ms)).has_value();
        }, 60s))
            << contents(output);
        EXPECT_TRUE(hungPid().empty()) << "a step ran after one the journal could not keep\n" << contents(output);
        if (!hungPid().empty())
            ::kill(writing->pid(), SIGKILL);
        const std::string said = contents(output);
        if (!isApp(writer) && status) {
            EXPECT_EQ(*status, 64) << said;
            EXPECT_NE(said.find("Could not write " + journal.string()), std::string::npos) << said;
            EXPECT_NE(said.find("The Dock was left as it was."), std::string::npos) << said;
        }
        writing.reset();
        fs::remove(journal);
        fs::remove(stub);
        const auto next = mac.run(cliExecutable().string(), {"list"});
        expectSettled("Work", said + next.out);
        std::ofstream(log, std::ios::trunc);
    }
}

// The Dock-write folder's events, in the order they happened.
class FolderEvents {
public:
    explicit FolderEvents(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(),
                                      IN_OPEN | IN_CLOSE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO),
                  0);
    }
    ~FolderEvents() { ::close(fd_); }
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    std::vector<std::pair<std::uint32_t, std::string>> take()
    {
        std::vector<std::pair<std::uint32_t, std::string>> events;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                events.emplace_back(event->mask, event->len ? std::string(event->name) : std::string());
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return events;
    }

private:
    int fd_;
};

// A write that ends (applied, or failed and put back) removes its journal before it lets go of
// the lock: a program waiting on the lock that got it while the journal is there would take the
// finished write for one cut short. The folder's events tell the order exactly: the lock is free
// once nobody has the lock file open.
TEST_F(DockWriteEndToEnd, TheLockIsFreedOnlyOnceTheJournalIsGone)
{
    const fs::path folder = mac.home() / "Library/Application Support/Tarnwick";
    const fs::path log = mac.dir() / "app.log";
    for (const auto& [writerName, writer] : kWriters) {
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(std::string(writerName) + (fails ? ", failing" : ", applied"));
            start("Work");
            if (fails)
                writeFailingStub(stepProgram(writer), stepReal(writer), laterStep(writer), stepCounts(writer), "  :");
            FolderEvents events(folder);
            const fs::path output = isApp(writer) ? log : mac.dir() / "tool.out";
            auto writing = startWriting(writer, "Music", output);
            if (isApp(writer)) {
                EXPECT_TRUE(waitUntil([&] {
                    return fails ? contents(log).find("the Dock's preferences were put back") != std::string::npos
                                 : recorded() == "Music" && !fs::exists(folder / "DockWrite.journal");
                }, 60s))
                    << contents(log);
            } else {
                EXPECT_EQ(writing->waitExit(60s), fails ? 64 : 0) << contents(output);
            }
            writing.reset();
            int open = 0;
            bool journal = false;
            bool journalWritten = false;
            for (const auto& [mask, name] : events.take()) {
                if (name == "DockWrite.journal") {
                    if (mask & (IN_CREATE | IN_MOVED_TO))
                        journal = journalWritten = true;
                    if (mask & (IN_DELETE | IN_MOVED_FROM))
                        journal = false;
                } else if (name == "DockWrite.lock") {
                    if (mask & IN_OPEN)
                        ++open;
                    if (mask & IN_CLOSE) {
                        --open;
                        EXPECT_FALSE(open == 0 && journal) << "the lock was free while the journal was there";
                    }
                }
            }
            EXPECT_TRUE(journalWritten) << "the write kept no journal";
            fs::remove(stepProgram(writer));
            expectSettled(fails ? "Work" : "Music", contents(output));
            std::ofstream(log, std::ios::trunc);
        }
    }
}

} // namespace
