// One Dock write at a time across processes, and a write whose writer is gone put back: the lock,
// the journal and the in-progress mark, with the Dock's preferences held in memory. The other
// writer is a forked copy of this process, so its lock is a real other holder and its end a real
// end (the kernel releases its lock, as for a killed program).
#include "core/model/DockWrite.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;
using platform::Uuid;
namespace fs = std::filesystem;

namespace {

const Uuid kWork = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const Uuid kMusic = *Uuid::parse("0B5F5D7E-2A51-4C8F-9E43-6D1B8C2F7A10");

// The Dock's preferences and its restarts, in memory; a forked writer changes only its own copy,
// so its changes are made visible through a file.
class MemoryDock {
public:
    explicit MemoryDock(fs::path file) : file_(std::move(file)) { writeFile(file_, "Safari"); }
    std::string preferences() const { return readFile(file_); }
    void write(const std::string& text) const { writeFile(file_, text); }
    int restarts() const { return restarts_; }
    void failExports(bool fail) { failExports_ = fail; }
    void failRestores(bool fail) { failRestores_ = fail; }

    DockWrite::Hooks hooks()
    {
        DockWrite::Hooks hooks;
        hooks.exportPreferences = [this]() -> std::optional<std::string> {
            if (failExports_)
                return std::nullopt;
            return preferences();
        };
        hooks.restorePreferences = [this](const std::string& text) {
            if (failRestores_)
                return false;
            write(text);
            return true;
        };
        hooks.restartDock = [this] {
            ++restarts_;
            return true;
        };
        return hooks;
    }

private:
    fs::path file_;
    int restarts_ = 0;
    bool failExports_ = false;
    bool failRestores_ = false;
};

PresetApplyState applyState() { return PresetApplyState(platform::UserDefaults("com.ovrin.Tarnwick")); }

class DockWriteTest : public ::testing::Test {
protected:
    TempDir home{"dock-write-home"};
    ScopedEnv homeEnv{"HOME", home.path().string()};
    MemoryDock dock{home / "dock-preferences"};

    DockWrite::Request request(const std::string& name, const Uuid& id, std::chrono::milliseconds wait = 200ms)
    {
        return DockWrite::Request{{id, name}, applyState, dock.hooks(), wait};
    }
    std::unique_ptr<DockWrite> started(const std::string& name, const Uuid& id)
    {
        auto write = DockWrite::acquire(request(name, id));
        EXPECT_TRUE(write);
        if (!write)
            return nullptr;
        EXPECT_EQ((*write)->start(), std::nullopt);
        return std::move(*write);
    }

    // A forked writer that starts a write of Music, changes the preferences halfway and then
    // either waits until told to go on (its write then stays under way) or ends at once, as a
    // killed writer does. Answers its pid once the write is under way.
    pid_t forkWriter(bool endMidway, int* goOn)
    {
        int ready[2];
        int wait[2];
        if (::pipe(ready) != 0 || ::pipe(wait) != 0)
            return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(wait[1]);
            auto write = started("Music", kMusic);
            dock.write("Safari\nMusic (half)");
            char byte = 1;
            [[maybe_unused]] auto n = ::write(ready[1], &byte, 1);
            if (!endMidway) {
                [[maybe_unused]] auto m = ::read(wait[0], &byte, 1);
            }
            ::_exit(0); // no destructor runs: the writer is gone, its journal stays
        }
        ::close(ready[1]);
        ::close(wait[0]);
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        *goOn = wait[1];
        return pid;
    }
    static void reap(pid_t pid)
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

} // namespace

// A write keeps what was there before its first change, marks the apply, and on commit records the
// preset and leaves no journal behind; a rolled-back write leaves the preferences as they were.
TEST_F(DockWriteTest, AWriteIsCommittedOrPutBackWhole)
{
    auto write = started("Work", kWork);
    ASSERT_TRUE(write);
    EXPECT_TRUE(fs::exists(DockWrite::journalFile()));
    EXPECT_TRUE(DockWrite::writeUnderWay());
    ASSERT_TRUE(applyState().applyInProgress());
    EXPECT_EQ(applyState().applyInProgress()->name, "Work");
    dock.write("Slack");
    EXPECT_TRUE(write->commit());
    EXPECT_FALSE(fs::exists(DockWrite::journalFile()));
    EXPECT_FALSE(DockWrite::writeUnderWay());
    EXPECT_FALSE(applyState().applyInProgress());
    EXPECT_EQ(applyState().lastAppliedID(), kWork);
    EXPECT_EQ(dock.preferences(), "Slack");

    write = started("Music", kMusic);
    dock.write("Slack\nMusic (half)");
    EXPECT_TRUE(write->rollBack());
    EXPECT_EQ(dock.preferences(), "Slack");
    EXPECT_FALSE(applyState().applyInProgress());
    EXPECT_EQ(applyState().lastAppliedID(), kWork);
    EXPECT_FALSE(fs::exists(DockWrite::journalFile()));

    // Dropped midway (an exception in the writer), it is put back too.
    write = started("Music", kMusic);
    dock.write("Music (half)");
    write.reset();
    EXPECT_EQ(dock.preferences(), "Slack");
    EXPECT_FALSE(DockWrite::writeUnderWay());
}

// No write starts without its copy of what was there; the lock goes with the refusal.
TEST_F(DockWriteTest, NoWriteStartsWithoutItsCopy)
{
    dock.failExports(true);
    auto write = DockWrite::acquire(request("Work", kWork));
    ASSERT_TRUE(write);
    auto refused = (*write)->start();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, DockWrite::Refusal::Reason::noCopy);
    EXPECT_FALSE(DockWrite::writeUnderWay());
    EXPECT_FALSE(applyState().applyInProgress());
    EXPECT_FALSE(fs::exists(DockWrite::journalFile()));
    EXPECT_FALSE((*write)->commit()) << "a write that never started cannot be recorded";
    EXPECT_EQ(applyState().lastAppliedName(), std::nullopt);
}

// A second writer (another process) waits for the lock up to its bound and then refuses, naming the
// apply under way; once the first is done it writes.
TEST_F(DockWriteTest, ASecondWriterWaitsThenRefusesNamingTheApplyUnderWay)
{
    int goOn = -1;
    const pid_t writer = forkWriter(false, &goOn);
    ASSERT_GT(writer, 0);
    EXPECT_TRUE(DockWrite::writeUnderWay());
    ASSERT_TRUE(applyState().applyInProgress());

    const auto before = std::chrono::steady_clock::now();
    auto second = DockWrite::acquire(request("Work", kWork, 300ms));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().reason, DockWrite::Refusal::Reason::busy);
    ASSERT_TRUE(second.error().holder);
    EXPECT_EQ(second.error().holder->name, "Music");
    EXPECT_EQ(second.error().text(),
              "Another apply ('Music') is writing the Dock; this one was not started. Try again once it has finished.");
    // Nor does a start's recovery touch a write that is under way.
    EXPECT_EQ(DockWrite::recover(applyState, dock.hooks()), std::nullopt);
    EXPECT_EQ(dock.preferences(), "Safari\nMusic (half)");

    // The first writer waits on: a second writer given time gets the lock once it has ended, and
    // finds its journal hot (it ended without finishing) and puts it back before writing.
    std::optional<DockWrite::Recovery> recovered;
    std::thread release([&] {
        std::this_thread::sleep_for(200ms);
        ::close(goOn);
    });
    auto third = DockWrite::acquire(request("Work", kWork, 30s), &recovered);
    release.join();
    reap(writer);
    ASSERT_TRUE(third);
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->outcome, DockWrite::Recovery::Outcome::rolledBack);
    EXPECT_EQ(dock.preferences(), "Safari");
}

// A writer that is gone (killed: its lock freed by the kernel) leaves a hot journal: its mark no
// longer counts as an apply under way, and the next start puts the preferences back, restarts the
// Dock, clears the mark and says so once.
TEST_F(DockWriteTest, AWriteWhoseWriterIsGoneIsPutBackAtTheNextStart)
{
    applyState().recordSuccessfulApply(kWork, "Work");
    int goOn = -1;
    const pid_t writer = forkWriter(true, &goOn);
    reap(writer);
    ::close(goOn);
    EXPECT_EQ(dock.preferences(), "Safari\nMusic (half)");
    EXPECT_TRUE(fs::exists(DockWrite::journalFile()));
    EXPECT_FALSE(applyState().applyInProgress()) << "a stale mark must not hold back the update shortcut";

    auto recovery = DockWrite::recover(applyState, dock.hooks());
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->outcome, DockWrite::Recovery::Outcome::rolledBack);
    EXPECT_EQ(recovery->owner.name, "Music");
    EXPECT_EQ(recovery->owner.id, kMusic);
    EXPECT_EQ(recovery->text(), "The apply of 'Music' was cut short; the Dock was put back as it was before it.");
    EXPECT_EQ(dock.preferences(), "Safari");
    EXPECT_EQ(dock.restarts(), 1);
    EXPECT_FALSE(fs::exists(DockWrite::journalFile()));
    EXPECT_FALSE(applyState().defaults.dictionaryForKey(PresetApplyState::applyInProgressKey)) << "mark cleared";
    EXPECT_EQ(applyState().lastAppliedID(), kWork);
    // Told once.
    EXPECT_EQ(DockWrite::recover(applyState, dock.hooks()), std::nullopt);
}

// Preferences that cannot be put back keep the journal for the next start, and the next write
// carries on from what the Dock showed before the half-written one: its own roll-back goes there.
TEST_F(DockWriteTest, PreferencesThatCannotBePutBackAreTriedAgain)
{
    auto write = started("Music", kMusic);
    dock.write("Music (half)");
    dock.failRestores(true);
    EXPECT_FALSE(write->rollBack());
    write.reset();
    EXPECT_TRUE(fs::exists(DockWrite::journalFile()));
    EXPECT_FALSE(DockWrite::writeUnderWay());
    auto recovery = DockWrite::recover(applyState, dock.hooks());
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->outcome, DockWrite::Recovery::Outcome::notPutBack);
    EXPECT_TRUE(fs::exists(DockWrite::journalFile()));

    write = started("Work", kWork);
    ASSERT_TRUE(write);
    dock.write("Work (half)");
    dock.failRestores(false);
    EXPECT_TRUE(write->rollBack());
    EXPECT_EQ(dock.preferences(), "Safari");
    EXPECT_FALSE(fs::exists(DockWrite::journalFile()));
}
