// One Dock write at a time across processes, and a write whose writer is gone put back: the lock,
// the journal and the in-progress mark, with the Dock's preferences in a property-list file that
// the hooks export and import as `defaults` does. The other writer is a forked copy of this
// process, so its lock is a real other holder and its end a real end (the kernel releases its
// lock, as for a killed program).
#include "core/model/DockWrite.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/plist/Plist.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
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

// The Dock's preferences and its restarts. The tile list is one text standing for the apps
// ("Safari"); other settings sit beside it. A forked writer's changes reach the parent through
// the file. write() is someone writing the tiles; step() is the writer's own step, reported.
class MemoryDock {
public:
    explicit MemoryDock(fs::path file) : file_(std::move(file))
    {
        platform::PlistDictionary domain{{"persistent-apps", platform::PlistValue(std::string("Safari"))},
                                         {"tilesize", platform::PlistValue(std::int64_t{48})}};
        writeFile(file_, platform::Plist::toXML(platform::PlistValue(std::move(domain))));
    }
    platform::PlistDictionary domain() const { return *platform::Plist::parse(readFile(file_))->dictionary(); }
    std::string preferences() const { return value("persistent-apps"); }
    // A setting as text: "48", "left", "true"; "-" when absent.
    std::string value(const std::string& key) const
    {
        const auto all = domain();
        const auto found = all.find(key);
        if (found == all.end())
            return "-";
        if (const auto* text = found->second.string())
            return *text;
        if (const auto number = found->second.integer())
            return std::to_string(*number);
        if (const auto flag = found->second.boolean())
            return *flag ? "true" : "false";
        return "?";
    }
    void set(const std::string& key, platform::PlistValue value) const
    {
        auto all = domain();
        all[key] = std::move(value);
        writeFile(file_, platform::Plist::toXML(platform::PlistValue(std::move(all))));
    }
    void write(const std::string& tiles) const { set("persistent-apps", platform::PlistValue(tiles)); }
    void step(const std::string& tiles) const
    {
        write(tiles);
        DockWrite::stepWritten();
    }
    int restarts() const { return restarts_; }
    void failExports(bool fail) { failExports_ = fail; }
    void failRestores(bool fail) { failRestores_ = fail; }

    DockWrite::Hooks hooks()
    {
        DockWrite::Hooks hooks;
        hooks.exportPreferences = [this]() -> std::optional<std::string> {
            if (failExports_)
                return std::nullopt;
            return readFile(file_);
        };
        // As `defaults import`: the keys given are set, the others left alone.
        hooks.restorePreferences = [this](const std::string& text) {
            if (failRestores_)
                return false;
            auto given = platform::Plist::parse(text);
            if (!given || !given->dictionary())
                return false;
            for (const auto& [key, value] : *given->dictionary())
                set(key, value);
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
            dock.step("Safari\nMusic (half)");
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
    dock.step("Slack");
    EXPECT_TRUE(write->commit());
    EXPECT_FALSE(fs::exists(DockWrite::journalFile()));
    EXPECT_FALSE(DockWrite::writeUnderWay());
    EXPECT_FALSE(applyState().applyInProgress());
    EXPECT_EQ(applyState().lastAppliedID(), kWork);
    EXPECT_EQ(dock.preferences(), "Slack");

    write = started("Music", kMusic);
    dock.step("Slack\nMusic (half)");
    EXPECT_EQ(write->rollBack(), DockWrite::Undo::putBack);
    EXPECT_EQ(dock.preferences(), "Slack");
    EXPECT_FALSE(applyState().applyInProgress());
    EXPECT_EQ(applyState().lastAppliedID(), kWork);
    EXPECT_FALSE(fs::exists(DockWrite::journalFile()));

    // Dropped midway (an exception in the writer), it is put back too.
    write = started("Music", kMusic);
    dock.step("Music (half)");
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
    dock.step("Music (half)");
    dock.failRestores(true);
    EXPECT_EQ(write->rollBack(), DockWrite::Undo::notPutBack);
    write.reset();
    EXPECT_TRUE(fs::exists(DockWrite::journalFile()));
    EXPECT_FALSE(DockWrite::writeUnderWay());
    auto recovery = DockWrite::recover(applyState, dock.hooks());
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->outcome, DockWrite::Recovery::Outcome::notPutBack);
    EXPECT_TRUE(fs::exists(DockWrite::journalFile()));

    write = started("Work", kWork);
    ASSERT_TRUE(write);
    dock.step("Work (half)");
    dock.failRestores(false);
    EXPECT_EQ(write->rollBack(), DockWrite::Undo::putBack);
    EXPECT_EQ(dock.preferences(), "Safari");
    EXPECT_FALSE(fs::exists(DockWrite::journalFile()));
}

namespace {

using Outcome = DockWrite::Recovery::Outcome;

void setNumber(const MemoryDock& dock, const char* key, std::int64_t value)
{
    dock.set(key, platform::PlistValue(value));
}

} // namespace

// A journal left by a writer that is gone puts back only the tile lists, and only while they
// still hold what its writer left: the settings the user changed since are never touched, and
// tiles the user arranged since are kept; either way it is said once and the journal goes.
TEST_F(DockWriteTest, AJournalPutsBackOnlyWhatItsWriterLeftWhileItIsThere)
{
    struct Change {
        const char* name;
        std::function<void(const MemoryDock&)> make;
        Outcome outcome;
        const char* tiles;
        const char* key;
        const char* value;
    };
    const Change changes[] = {
        {"nothing", [](const MemoryDock&) {}, Outcome::rolledBack, "Safari", "tilesize", "48"},
        {"tiles added", [](const MemoryDock& d) { d.write("Safari\nMusic (half)\nNotes"); }, Outcome::leftAsArranged,
         "Safari\nMusic (half)\nNotes", "tilesize", "48"},
        {"orientation", [](const MemoryDock& d) { d.set("orientation", platform::PlistValue(std::string("left"))); },
         Outcome::rolledBack, "Safari", "orientation", "left"},
        {"tile size", [](const MemoryDock& d) { setNumber(d, "tilesize", 64); }, Outcome::rolledBack, "Safari",
         "tilesize", "64"},
        {"autohide", [](const MemoryDock& d) { d.set("autohide", platform::PlistValue(true)); }, Outcome::rolledBack,
         "Safari", "autohide", "true"},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        dock.write("Safari");
        setNumber(dock, "tilesize", 48);
        int goOn = -1;
        const pid_t writer = forkWriter(true, &goOn);
        reap(writer);
        ::close(goOn);
        change.make(dock);
        const int restarts = dock.restarts();

        auto recovery = DockWrite::recover(applyState, dock.hooks());
        ASSERT_TRUE(recovery);
        EXPECT_EQ(recovery->outcome, change.outcome);
        EXPECT_EQ(dock.preferences(), change.tiles);
        EXPECT_EQ(dock.value(change.key), change.value);
        EXPECT_EQ(dock.restarts(), restarts + (change.outcome == Outcome::rolledBack ? 1 : 0));
        if (change.outcome == Outcome::leftAsArranged)
            EXPECT_EQ(recovery->text(),
                      "The apply of 'Music' was cut short; the Dock has changed since, so it was left as you arranged it.");
        EXPECT_FALSE(fs::exists(DockWrite::journalFile()));
        EXPECT_FALSE(applyState().defaults.dictionaryForKey(PresetApplyState::applyInProgressKey)) << "mark cleared";
        EXPECT_EQ(DockWrite::recover(applyState, dock.hooks()), std::nullopt) << "told once";
    }
}

// A write that fails puts back only the tile lists it wrote, and restarts the Dock when they had
// changed (it may have read the half); tiles someone else wrote meanwhile are theirs.
TEST_F(DockWriteTest, ARollBackPutsBackOnlyTheTilesItWrote)
{
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::function<void(const MemoryDock&)> meanwhile;
        DockWrite::Undo undo;
        const char* tiles;
        const char* tileSize;
        int restarts;
    };
    const Case cases[] = {
        {"nothing written", {}, [](const MemoryDock&) {}, DockWrite::Undo::putBack, "Safari", "48", 0},
        {"written", {"", "Music"}, [](const MemoryDock&) {}, DockWrite::Undo::putBack, "Safari", "48", 1},
        {"tile size changed meanwhile", {"Music (half)"}, [](const MemoryDock& d) { setNumber(d, "tilesize", 64); },
         DockWrite::Undo::putBack, "Safari", "64", 1},
        {"tiles changed meanwhile", {"Music (half)"}, [](const MemoryDock& d) { d.write("Music (half)\nNotes"); },
         DockWrite::Undo::leftAsArranged, "Music (half)\nNotes", "48", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dock.write("Safari");
        setNumber(dock, "tilesize", 48);
        const int restarts = dock.restarts();
        auto write = started("Music", kMusic);
        ASSERT_TRUE(write);
        for (const auto& step : c.steps)
            dock.step(step);
        c.meanwhile(dock);
        EXPECT_EQ(write->rollBack(), c.undo);
        EXPECT_EQ(dock.preferences(), c.tiles);
        EXPECT_EQ(dock.value("tilesize"), c.tileSize);
        EXPECT_EQ(dock.restarts() - restarts, c.restarts);
        EXPECT_FALSE(fs::exists(DockWrite::journalFile()));
        EXPECT_FALSE(applyState().applyInProgress());
        EXPECT_FALSE(DockWrite::writeUnderWay());
    }
}

// A journal of the first kind holds the whole domain and no steps: only the tile lists are taken
// from it, and only while they still hold what they held before the write.
TEST_F(DockWriteTest, AWholeDomainJournalPutsBackNoMoreThanTheTiles)
{
    struct Case {
        const char* name;
        const char* tilesNow;
        Outcome outcome;
        const char* tiles;
    };
    const Case cases[] = {
        {"tiles as before", "Safari", Outcome::rolledBack, "Safari"},
        {"tiles changed", "Music (half)", Outcome::leftAsArranged, "Music (half)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = platform::Plist::toXML(platform::PlistValue(platform::PlistDictionary{
            {"persistent-apps", platform::PlistValue(std::string("Safari"))},
            {"tilesize", platform::PlistValue(std::int64_t{36})}}));
        fs::create_directories(DockWrite::journalFile().parent_path());
        writeFile(DockWrite::journalFile(), "Tarnwick Dock write 1\nstate: writing\ntoken: T\nid: \nname: Music\n"
                                            "preferences: "
                                                + std::to_string(before.size()) + "\n\n" + before);
        dock.write(c.tilesNow);
        setNumber(dock, "tilesize", 48);

        auto recovery = DockWrite::recover(applyState, dock.hooks());
        ASSERT_TRUE(recovery);
        EXPECT_EQ(recovery->outcome, c.outcome);
        EXPECT_EQ(recovery->owner.name, "Music");
        EXPECT_EQ(dock.preferences(), c.tiles);
        EXPECT_EQ(dock.value("tilesize"), "48") << "never the journal's whole domain";
        EXPECT_FALSE(fs::exists(DockWrite::journalFile()));
    }
}

// Without its in-progress mark or its journal no write starts: the refusal names the file, the
// lock goes, nothing is left marked.
TEST_F(DockWriteTest, NoWriteStartsWithoutItsMarkOrItsJournal)
{
    const fs::path record = applyState().defaults.file();
    for (const auto& blocked : {record, DockWrite::journalFile()}) {
        SCOPED_TRACE(blocked.string());
        auto write = DockWrite::acquire(request("Work", kWork));
        ASSERT_TRUE(write);
        // A folder where the file goes: not written over, whoever runs this.
        fs::create_directories(blocked);
        auto refused = (*write)->start();
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->reason, DockWrite::Refusal::Reason::unwritable);
        EXPECT_EQ(refused->file, blocked);
        EXPECT_NE(refused->text().find(blocked.string()), std::string::npos) << refused->text();
        EXPECT_NE(refused->text().find("the Dock was not changed"), std::string::npos) << refused->text();
        EXPECT_FALSE(DockWrite::writeUnderWay());
        fs::remove_all(blocked);
        EXPECT_FALSE(applyState().applyInProgress());
        EXPECT_FALSE(fs::exists(DockWrite::journalFile()));
    }
}

// A folder, a FIFO or a link where the lock or the journal goes is named, with what to do; never
// taken for another apply under way or for unreadable preferences, and never waited on.
TEST_F(DockWriteTest, ALockOrJournalThatIsNoRegularFileIsNamed)
{
    const std::pair<const char*, std::function<void(const fs::path&)>> kinds[] = {
        {"folder", [](const fs::path& p) { fs::create_directories(p); }},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link", [this](const fs::path& p) {
             writeFile(home / "elsewhere", "");
             fs::create_symlink(home / "elsewhere", p);
         }},
    };
    fs::create_directories(DockWrite::lockFile().parent_path());
    for (const fs::path& file : {DockWrite::lockFile(), DockWrite::journalFile()}) {
        for (const auto& [kind, make] : kinds) {
            SCOPED_TRACE(file.filename().string() + " as a " + kind);
            fs::remove_all(file); // the lock file a write left
            make(file);
            auto write = DockWrite::acquire(request("Work", kWork));
            ASSERT_FALSE(write);
            EXPECT_EQ(write.error().reason, DockWrite::Refusal::Reason::notRegular);
            EXPECT_EQ(write.error().text(),
                      file.string() + " is not a regular file: remove it and try again. The Dock was not changed.");
            EXPECT_FALSE(DockWrite::writeUnderWay());
            EXPECT_EQ(dock.preferences(), "Safari");
            fs::remove_all(file);
            EXPECT_TRUE(DockWrite::acquire(request("Work", kWork))) << "once removed, a write goes ahead";
        }
    }
}

namespace {

// A tile as the Dock keeps it, pointing at `url`; a spacer without one.
platform::PlistValue tile(const std::string& url)
{
    if (url.empty())
        return platform::PlistValue(platform::PlistDictionary{
            {"tile-type", platform::PlistValue(std::string("spacer-tile"))}});
    platform::PlistDictionary fileData{{"_CFURLString", platform::PlistValue(url)},
                                       {"_CFURLStringType", platform::PlistValue(std::int64_t{15})}};
    platform::PlistDictionary tileData{{"file-data", platform::PlistValue(std::move(fileData))}};
    return platform::PlistValue(platform::PlistDictionary{{"tile-data", platform::PlistValue(std::move(tileData))}});
}

void writeTiles(const MemoryDock& dock, const std::vector<std::string>& urls)
{
    platform::PlistArray tiles;
    for (const auto& url : urls)
        tiles.push_back(tile(url));
    dock.set("persistent-apps", platform::PlistValue(std::move(tiles)));
}

std::vector<std::string> tileUrls(const MemoryDock& dock)
{
    std::vector<std::string> urls;
    const auto domain = dock.domain();
    const auto found = domain.find("persistent-apps");
    if (found == domain.end() || !found->second.array())
        return urls;
    for (const auto& t : *found->second.array()) {
        const auto* url = t.find("tile-data") ? t.find("tile-data")->find("file-data") : nullptr;
        urls.push_back(url && url->find("_CFURLString") ? *url->find("_CFURLString")->string() : "");
    }
    return urls;
}

} // namespace

// A writer killed inside a command leaves tiles no step recorded. Tiles that were there before or
// that the write adds (in the spellings presets and the Dock use) are its own: put back, the
// record left naming the preset before. A tile pointing anywhere else is someone else's: the Dock
// is left so, and the record names no preset any more, so that nothing stores that Dock into the
// preset before as if it showed it.
TEST_F(DockWriteTest, AWriterKilledInsideACommandIsToldFromTheUsersTiles)
{
    const std::string safari = "file:///Applications/Safari.app/";
    const std::string music = "file:///System/Applications/Music%20Box.app/";
    const std::string notes = "file:///System/Applications/Notes.app/";
    struct Case {
        const char* name;
        std::vector<std::string> left;
        Outcome outcome;
        std::vector<std::string> tiles;
    };
    const std::vector<std::string> before{safari};
    const Case cases[] = {
        {"all removed", {}, Outcome::rolledBack, before},
        {"one tile of the preset added", {music}, Outcome::rolledBack, before},
        {"before and the preset's, with a spacer", {safari, "", music}, Outcome::rolledBack, before},
        {"a tile of someone else's", {music, notes}, Outcome::leftAsArranged, {music, notes}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeTiles(dock, before);
        applyState().recordSuccessfulApply(kWork, "Work");
        const pid_t pid = ::fork();
        if (pid == 0) {
            auto req = request("Music", kMusic);
            req.places = {"/System/Applications/Music Box.app", "https://example.com/"};
            auto write = DockWrite::acquire(std::move(req));
            if (!write || (*write)->start())
                ::_exit(1);
            writeTiles(dock, c.left); // the command wrote; its step was never recorded
            ::_exit(0);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        auto recovery = DockWrite::recover(applyState, dock.hooks());
        ASSERT_TRUE(recovery);
        EXPECT_EQ(recovery->outcome, c.outcome);
        EXPECT_EQ(tileUrls(dock), c.tiles);
        if (c.outcome == Outcome::rolledBack)
            EXPECT_EQ(applyState().lastAppliedID(), kWork);
        else
            EXPECT_EQ(applyState().lastAppliedName(), std::nullopt) << "no preset is named as on the Dock";
        EXPECT_FALSE(applyState().defaults.dictionaryForKey(PresetApplyState::applyInProgressKey));
        EXPECT_FALSE(fs::exists(DockWrite::journalFile()));
    }
}
