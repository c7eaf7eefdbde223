// The real application killed (SIGKILL) in the middle of a preset switch, then started again and
// switched on with auto-save on: no preset's stored applications may change, since nobody edited
// the Dock. Once at the one moment that used to corrupt a preset (the Dock written, the switch not
// yet recorded; for the application and for the command-line tool), then at random moments of a
// switch, 100 runs in all over the shards, each run a row of the table in
// build/test-reports/kill-during-switch.tsv.
#include "core/model/PresetApplyState.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/e2e/app/SwitchTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kShards = 25;
constexpr int kRunsPerShard = 4;

// Three presets of distinct applications, switched in this cycle.
const std::vector<std::string> kPresets{"Work", "Home", "Music"};
const std::map<std::string, std::vector<std::string>> kApps{
    {"Work", {"Safari", "Mail"}}, {"Home", {"Notes", "Terminal"}}, {"Music", {"Music", "Spotify"}}};

fs::path cliExecutable() { return buildDir() / "Tarnwick.app/Contents/MacOS/TarnwickCLI"; }

std::string nextAfter(const std::string& preset)
{
    auto it = std::find(kPresets.begin(), kPresets.end(), preset);
    return kPresets[(static_cast<std::size_t>(it - kPresets.begin()) + 1) % kPresets.size()];
}

class SwitchKill : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string seeds = "[";
        for (const auto& name : kPresets) {
            seeds += (seeds.size() > 1 ? ", " : "") + ("{\"name\": \"" + name + "\", \"apps\": [");
            for (std::size_t i = 0; i < kApps.at(name).size(); ++i)
                seeds += (i ? ", \"" : "\"") + kApps.at(name)[i] + "\"";
            seeds += "]}";
        }
        writeFile(mac.dir() / "presets.json", seeds + "]");
        auto seeded = mac.run((libexecDir() / "seed-presets").string(), {(mac.dir() / "presets.json").string()});
        ASSERT_TRUE(seeded.succeeded()) << seeded.err;
        ASSERT_TRUE(mac.run("defaults", {"write", "com.ovrin.Tarnwick", "autoSaveCurrentDockToLastPreset", "-bool", "true"})
                        .succeeded());
        auto applied = mac.run(cliExecutable().string(), {"apply", "-n", "Work"});
        ASSERT_EQ(applied.exitStatus, 0) << applied.out << applied.err;
        ASSERT_TRUE(waitUntil([&] { return dockShows() == "Work"; }, 30s));
        original = stored();
        ASSERT_EQ(original.size(), 3u);
    }

    // Every preset's stored application list, by name.
    std::map<std::string, std::vector<std::string>> stored() const
    {
        auto store = mac.home() / "Library/Application Support/Tarnwick/Tarnwick.sqlite";
        auto r = mac.run("sqlite3", {store.string(), "SELECT ZNAME || '=' || ZAPPS FROM ZDOCKPRESET"});
        std::map<std::string, std::vector<std::string>> out;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (auto eq = line.find('='); eq != std::string::npos)
                out[line.substr(0, eq)] =
                    nlohmann::json::parse(line.substr(eq + 1), nullptr, false).get<std::vector<std::string>>();
        return out;
    }
    // The same applications as at the start, entry for entry (as a preset compares with the Dock).
    bool unchangedPresets() const
    {
        auto now = stored();
        if (now.size() != original.size())
            return false;
        for (const auto& [name, apps] : original)
            if (!now.count(name) || !PresetApplyState::appsMatch(now.at(name), apps))
                return false;
        return true;
    }
    std::string describeStored() const
    {
        std::string text;
        for (const auto& [name, apps] : stored())
            text += name + ": " + nlohmann::json(apps).dump() + "\n";
        return text;
    }

    // The preset the running Dock shows, "?" for anything else.
    std::string dockShows() const { return presetOnDock(mac, kApps); }

    PresetApplyState state() const { return PresetApplyState(platform::UserDefaults("com.ovrin.Tarnwick")); }
    std::string recorded() const { return state().lastAppliedName().value_or("-"); }
    std::string marked() const
    {
        auto mark = state().applyInProgress();
        return mark ? mark->name : "-";
    }

    std::unique_ptr<Background> startApp(const fs::path& log, std::map<std::string, std::string> env = {})
    {
        return startAppInBackground(log, std::move(env));
    }
    // Waits until `preset` is recorded as applied and no apply is marked.
    bool waitForSwitchTo(const std::string& preset, std::chrono::milliseconds limit = 60s) const
    {
        return waitUntil([&] { return recorded() == preset && marked() == "-"; }, limit);
    }
    static void kill(std::unique_ptr<Background>& app)
    {
        ::kill(app->pid(), SIGKILL);
        app->waitExit(10s);
        app.reset();
    }
    static void quit(std::unique_ptr<Background>& app)
    {
        ::kill(app->pid(), SIGTERM);
        if (!app->waitExit(20s))
            ::kill(app->pid(), SIGKILL);
        app.reset();
    }
    static std::string contents(const fs::path& file)
    {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    EmulatedMac mac;
    std::map<std::string, std::vector<std::string>> original;
};

// A `killall` that tells the test it was reached and then waits: the Dock's preferences hold the
// new preset, and the switch is not recorded yet.
fs::path stallingKillall(const fs::path& folder)
{
    fs::create_directories(folder);
    auto script = folder / "killall";
    writeFile(script, "#!/bin/sh\necho $$ > \"$TW_KILLALL_REACHED\"\nexec sleep 120\n");
    fs::permissions(script, fs::perms::owner_all);
    return folder;
}

// Killed exactly between writing the Dock and recording the switch, by the application and by the
// command-line tool: the next start puts the Dock back as the record names it, so the next switch's
// auto-save stores into that preset only what it held.
TEST_F(SwitchKill, AnApplyKilledAfterTheDockWasWrittenLetsNoAutoSaveOverwriteAPreset)
{
    const fs::path stall = stallingKillall(mac.dir() / "stall");
    const fs::path reached = mac.dir() / "killall-reached";
    const std::string path = stall.string() + ":" + std::getenv("PATH");
    for (const std::string writer : {"application", "command-line tool"}) {
        SCOPED_TRACE(writer);
        fs::remove(reached);
        const std::string from = recorded();
        const std::string target = nextAfter(from);
        const std::string then = nextAfter(target);
        const fs::path log = mac.dir() / ("app-" + writer + ".log");

        std::unique_ptr<Background> app;
        std::unique_ptr<Background> tool;
        if (writer == "application") {
            app = startApp(log, {{"PATH", path}, {"TW_KILLALL_REACHED", reached.string()}});
            ASSERT_TRUE(requestSwitch(target));
        } else {
            // The tool runs the Mac's own /usr/bin/killall, not the one on its PATH.
            fs::create_directories(mac.systemRoot() / "usr/bin");
            fs::copy_file(stall / "killall", mac.systemRoot() / "usr/bin/killall", fs::copy_options::overwrite_existing);
            tool = std::make_unique<Background>(std::vector<std::string>{cliExecutable().string(), "apply", "-n", target},
                                                std::map<std::string, std::string>{{"PATH", path},
                                                                                   {"TW_KILLALL_REACHED", reached.string()}});
        }
        ASSERT_TRUE(waitUntil([&] { return !contents(reached).empty(); }, 60s)) << "the switch never reached killall";
        const pid_t sleeper = std::stoi(contents(reached));
        if (app)
            kill(app);
        else
            kill(tool);
        ::kill(sleeper, SIGKILL);
        fs::remove(mac.systemRoot() / "usr/bin/killall");
        EXPECT_EQ(recorded(), from);
        // Its writer gone, the mark no longer counts as an apply under way: the journal beside it
        // is put back at the next start.
        EXPECT_EQ(marked(), "-");

        auto again = startApp(log);
        EXPECT_TRUE(waitUntil([&] {
            return contents(log).find("The apply of '" + target + "' was cut short; the Dock was put back as it was "
                                      "before it.")
                != std::string::npos;
        })) << contents(log);
        EXPECT_TRUE(waitUntil([&] { return dockShows() == from; }));
        ASSERT_TRUE(requestSwitch(then));
        ASSERT_TRUE(waitForSwitchTo(then)) << contents(log);
        EXPECT_TRUE(waitUntil([&] { return dockShows() == then; }));
        EXPECT_TRUE(unchangedPresets()) << describeStored() << contents(log);
        quit(again);
    }
}

class SwitchKillAtRandom : public SwitchKill, public ::testing::WithParamInterface<int> {};

// Killed at a random moment of a switch, started again and switched on: the presets stay as they
// were, whatever the moment.
TEST_P(SwitchKillAtRandom, NoPresetChangesWithoutAnEdit)
{
    const int shard = GetParam();
    std::random_device device;
    const unsigned seed = std::getenv("TARNWICK_KILL_SEED") ? static_cast<unsigned>(std::stoul(std::getenv("TARNWICK_KILL_SEED")))
                                                             : device();
    std::mt19937 random(seed + static_cast<unsigned>(shard));
    const fs::path log = mac.dir() / "app.log";

    // How long a whole switch takes on this machine now: the kills fall within it and a little after.
    auto app = startApp(log);
    const std::string first = nextAfter(recorded());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(requestSwitch(first));
    ASSERT_TRUE(waitForSwitchTo(first)) << contents(log);
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    quit(app);
    std::uniform_int_distribution<long> delay(0, whole.count() * 5 / 4);

    const fs::path reports = buildDir() / "test-reports";
    fs::create_directories(reports);
    const fs::path table = reports / "kill-during-switch.tsv";
    for (int run = 0; run < kRunsPerShard; ++run) {
        const int number = shard * kRunsPerShard + run + 1;
        SCOPED_TRACE("run " + std::to_string(number) + ", seed " + std::to_string(seed));
        const std::string from = recorded();
        const std::string target = nextAfter(from);
        const std::string then = nextAfter(target);

        app = startApp(log);
        const long killAfter = delay(random);
        ASSERT_TRUE(requestSwitch(target));
        std::this_thread::sleep_for(std::chrono::milliseconds(killAfter));
        kill(app);
        const std::string shown = dockShows(), record = recorded(), mark = marked();

        app = startApp(log);
        ASSERT_TRUE(requestSwitch(then));
        const bool switched = waitForSwitchTo(then);
        quit(app);
        const bool unchanged = unchangedPresets();

        std::ostringstream row;
        row << number << '\t' << killAfter << '\t' << from << "->" << target << '\t' << shown << '\t' << record << '\t'
            << mark << '\t' << (switched ? then : "not switched") << '\t' << (unchanged ? "unchanged" : "CHANGED") << '\n';
        std::cout << row.str() << std::flush;
        const int fd = ::open(table.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            [[maybe_unused]] auto written = ::write(fd, row.str().data(), row.str().size());
            ::close(fd);
        }
        EXPECT_TRUE(switched) << contents(log);
        ASSERT_TRUE(unchanged) << describeStored() << contents(log);
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, SwitchKillAtRandom, ::testing::Range(0, kShards));

} // namespace
