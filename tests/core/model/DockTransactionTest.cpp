// One apply's Dock write as both programs run it: a scripted writer whose commands succeed, fail
// or are stopped by an interruption, over an in-memory Dock, with the real lock, journal and
// record under a private HOME. What counts is what the user is left with: the preferences, the
// record, the Dock's restarts, and when the writer's own restart ran.
#include "core/model/DockTransaction.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/plist/Plist.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tarnwick {

// Named in a failure message.
void PrintTo(DockTransaction::Outcome::Result result, std::ostream* out)
{
    using Result = DockTransaction::Outcome::Result;
    *out << (result == Result::refused ? "refused" : result == Result::rolledBack ? "rolledBack" : "committed");
}
void PrintTo(DockWrite::Undo undo, std::ostream* out)
{
    *out << (undo == DockWrite::Undo::putBack ? "putBack" : undo == DockWrite::Undo::leftAsArranged ? "leftAsArranged"
                                                                                                      : "notPutBack");
}

} // namespace tarnwick

using namespace tarnwick;
using namespace tarnwick::testing;
using platform::Uuid;
namespace fs = std::filesystem;

namespace {

const Uuid kMusic = *Uuid::parse("0B5F5D7E-2A51-4C8F-9E43-6D1B8C2F7A10");

PresetApplyState applyState() { return PresetApplyState(platform::UserDefaults("com.ovrin.Tarnwick")); }

// The Dock's preferences (the tile list as one text, beside a setting of the user's) and its
// restarts by the write itself (finishing or putting back).
struct MemoryDock {
    std::string tiles = "Safari";
    int restarts = 0;
    bool failExports = false;

    DockWrite::Hooks hooks()
    {
        DockWrite::Hooks hooks;
        hooks.exportPreferences = [this]() -> std::optional<std::string> {
            if (failExports)
                return std::nullopt;
            return platform::Plist::toXML(platform::PlistValue(platform::PlistDictionary{
                {"persistent-apps", platform::PlistValue(tiles)}, {"tilesize", platform::PlistValue(std::int64_t{48})}}));
        };
        hooks.restorePreferences = [this](const std::string& text) {
            auto given = platform::Plist::parse(text);
            const auto* apps = given ? given->find("persistent-apps") : nullptr;
            if (apps && apps->string())
                tiles = *apps->string();
            return apps != nullptr;
        };
        hooks.restartDock = [this] {
            ++restarts;
            return true;
        };
        return hooks;
    }
};

// What one of the writer's steps does.
enum class Step {
    succeeds,           // writes its tiles
    fails,              // writes nothing and fails, as a refused command
    interrupted,        // the interruption arrives while it runs: it is stopped and fails
    interruptedButDone, // the interruption arrives as it ends well
};

struct Case {
    const char* name;
    Step first;
    Step last;
    Step restart; // the writer's `killall Dock`
    DockTransaction::Outcome::Result result;
    std::string tilesAfter;
    std::vector<std::string> events;
    int restartsByTheWrite;
    bool restartFinished;
};

using Result = DockTransaction::Outcome::Result;
const std::vector<std::string> kWholeWrite = {"locked", "command Music (half)", "command Music", "restart", "written"};

const Case kCases[] = {
    {"every command and the restart succeed", Step::succeeds, Step::succeeds, Step::succeeds, Result::committed, "Music",
     kWholeWrite, 0, false},
    {"the last command fails", Step::succeeds, Step::fails, Step::succeeds, Result::rolledBack, "Safari",
     {"locked", "command Music (half)", "command Music"}, 1, false},
    {"interrupted during the first command", Step::interrupted, Step::succeeds, Step::succeeds, Result::rolledBack,
     "Safari", {"locked", "command Music (half)"}, 0, false},
    {"interrupted during the last command", Step::succeeds, Step::interrupted, Step::succeeds, Result::rolledBack,
     "Safari", {"locked", "command Music (half)", "command Music"}, 1, false},
    {"interrupted as the last command ended", Step::succeeds, Step::interruptedButDone, Step::interrupted,
     Result::committed, "Music",
     {"locked", "command Music (half)", "command Music", "restart", "finishing the restart", "written"}, 1, true},
    {"interrupted during the restart", Step::succeeds, Step::succeeds, Step::interrupted, Result::committed, "Music",
     {"locked", "command Music (half)", "command Music", "restart", "finishing the restart", "written"}, 1, true},
    {"interrupted while the restart runs to its end", Step::succeeds, Step::succeeds, Step::interruptedButDone,
     Result::committed, "Music", kWholeWrite, 0, false},
    {"the restart fails by itself", Step::succeeds, Step::succeeds, Step::fails, Result::rolledBack, "Safari",
     {"locked", "command Music (half)", "command Music", "restart"}, 1, false},
};

// The writer of the preset "Music": two commands, each reported as a step, then the restart.
struct ScriptedWriter {
    MemoryDock& dock;
    std::vector<std::string>& events;
    bool& interrupted;

    bool run(Step step, const std::string& tiles)
    {
        if (step == Step::interrupted || step == Step::interruptedButDone)
            interrupted = true;
        const bool done = step == Step::succeeds || step == Step::interruptedButDone;
        if (tiles.empty()) // the restart: the preferences stay
            return done;
        if (done)
            dock.tiles = tiles;
        DockWrite::stepWritten();
        return done;
    }
    DockWriter writer(const Case& c)
    {
        DockWriter writer;
        writer.writeCommands = [this, &c] {
            events.push_back("command Music (half)");
            if (!run(c.first, "Music (half)"))
                return false;
            events.push_back("command Music");
            return run(c.last, "Music");
        };
        writer.restartDock = [this, &c] {
            events.push_back("restart");
            return run(c.restart, "");
        };
        return writer;
    }
};

} // namespace

// The restart comes only after every command succeeded; an interruption before that puts the
// Dock back, one from there on finishes the restart and commits, as the Dock then shows the
// whole preset. A restart that fails by itself puts back too.
TEST(DockTransaction, TheRestartFollowsEveryCommandAndDecidesBetweenPutBackAndCommit)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir home("dock-transaction-home");
        ScopedEnv homeEnv("HOME", home.path().string());
        MemoryDock dock;
        std::vector<std::string> events;
        bool interrupted = false;
        ScriptedWriter scripted{dock, events, interrupted};

        DockTransaction::Parameters steps;
        steps.interrupted = [&] { return interrupted; };
        steps.locked = [&] {
            EXPECT_TRUE(DockWrite::writeUnderWay());
            EXPECT_FALSE(applyState().applyInProgress()) << "marked before the caller read what it needs";
            events.push_back("locked");
        };
        steps.finishingRestart = [&] { events.push_back("finishing the restart"); };
        steps.written = [&] {
            EXPECT_TRUE(DockWrite::writeUnderWay()) << "the lock went before the caller's last step";
            EXPECT_EQ(applyState().lastAppliedID(), std::nullopt) << "recorded before the caller's last step";
            events.push_back("written");
        };
        const auto outcome = DockTransaction::run({{kMusic, "Music"}, applyState, dock.hooks(), std::chrono::seconds(1)},
                                                  scripted.writer(c), steps);

        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(dock.tiles, c.tilesAfter);
        EXPECT_EQ(dock.restarts, c.restartsByTheWrite);
        EXPECT_EQ(outcome.restartFinished, c.restartFinished);
        EXPECT_EQ(outcome.interrupted, interrupted);
        if (c.result == Result::committed) {
            EXPECT_TRUE(outcome.recorded);
            EXPECT_EQ(applyState().lastAppliedID(), kMusic);
        } else {
            EXPECT_EQ(outcome.undo, DockWrite::Undo::putBack);
            EXPECT_EQ(applyState().lastAppliedID(), std::nullopt);
        }
        EXPECT_FALSE(applyState().applyInProgress());
        EXPECT_FALSE(fs::exists(DockWrite::journalFile()));
        EXPECT_FALSE(DockWrite::writeUnderWay());
    }
}

// Without its copy of the preferences the write is refused before any command runs.
TEST(DockTransaction, ARefusedWriteRunsNoCommand)
{
    TempDir home("dock-transaction-home");
    ScopedEnv homeEnv("HOME", home.path().string());
    MemoryDock dock;
    dock.failExports = true;
    std::vector<std::string> events;
    bool interrupted = false;
    ScriptedWriter scripted{dock, events, interrupted};
    const Case& whole = kCases[0];
    const auto outcome = DockTransaction::run({{kMusic, "Music"}, applyState, dock.hooks(), std::chrono::seconds(1)},
                                              scripted.writer(whole), {});
    EXPECT_EQ(outcome.result, Result::refused);
    ASSERT_TRUE(outcome.refusal);
    EXPECT_EQ(outcome.refusal->reason, DockWrite::Refusal::Reason::noCopy);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(dock.tiles, "Safari");
    EXPECT_FALSE(DockWrite::writeUnderWay());
}
