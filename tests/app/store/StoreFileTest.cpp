// The application's store file as other processes see it: a second process reading it with
// the object store, and the sqlite3 program running the command-line tool's queries, both
// while the application still has it open.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/store/PersistenceController.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "tests/app/store/PresetDump.h"
#include "tests/support/TempDir.h"

#include <sys/stat.h>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace platform;

struct Fixture {
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    PersistenceController controller{false};
    ManagedObjectContext& context = *controller.safeViewContext();
};

std::shared_ptr<DockPreset> addPreset(ManagedObjectContext& context, std::optional<std::string> name, std::int16_t order,
                                      double createdAt, std::optional<Uuid> id = Uuid::generate())
{
    auto p = context.insertNewObject<DockPreset>();
    p->setId(id);
    p->setName(std::move(name));
    p->setOrder(order);
    p->setCreatedAt(dateFromReferenceSeconds(createdAt));
    return p;
}

std::shared_ptr<DockFolderStack> addItem(ManagedObjectContext& context, const std::shared_ptr<DockPreset>& preset,
                                         std::int16_t order, std::optional<std::string> type, std::optional<std::string> path,
                                         std::optional<std::string> label)
{
    auto i = context.insertNewObject<DockFolderStack>();
    i->setOrder(order);
    i->setItemType(std::move(type));
    i->setPath(std::move(path));
    i->setLabel(std::move(label));
    i->setPreset(preset);
    return i;
}

ProcessResult sqlite3(const std::vector<std::string>& args)
{
    ProcessRequest r;
    r.program = "/usr/bin/sqlite3";
    r.args = args;
    return ProcessRunner().run(r);
}

TEST(AppStoreFile, PresetsReadBackUnchangedInAnotherProcess)
{
    Fixture f;
    auto work = addPreset(f.context, "Work \xE2\x80\x94 caf\xC3\xA9", 0, 700000000.5);
    work->setApps(R"(["file:///Applications/Safari.app/","tarnwick-spacer-1","file:///Applications/My%20Tool.app/"])");
    work->setAppActions(R"({"file:///Applications/Safari.app/":{"type":"openApp"}})");
    work->setAppNotes(R"({"Safari":"read later"})");
    work->setPellorayConfig(R"({"docks":[]})");
    work->setPellorayOnlyMode(true);
    work->setLastContextStatus("half done");
    work->setLastContextNextSteps("line one\nline two");
    work->setLastContextUpdatedAt(dateFromReferenceSeconds(700000123.25));
    addItem(f.context, work, 1, "url", std::nullopt, "Docs")->setUrl("https://example.com/docs");
    auto folder = addItem(f.context, work, 0, std::nullopt, "file:///Users/me/My%20Folder/", std::nullopt);
    folder->setDisplayAs("stack");
    folder->setShowAs("fan");
    folder->setSortOrder("date added");
    folder->setDisplayType("kept");
    addPreset(f.context, std::nullopt, 1, 600000000, std::nullopt); // nothing but the required values
    ASSERT_TRUE(f.context.save());

    ProcessRequest probe;
    probe.program = buildDir() / STORE_PROBE;
    probe.environment["HOME"] = f.home.path().string();
    auto result = ProcessRunner().run(probe);
    ASSERT_TRUE(result.succeeded()) << result.err;
    const std::string expected = dumpPresets(f.context);
    EXPECT_EQ(result.out, expected);
    EXPECT_NE(expected.find("pellorayOnlyMode=1"), std::string::npos) << expected;
    EXPECT_NE(expected.find("label=\"Docs\""), std::string::npos) << expected;
}

// A store written before the presets' lookup indexes existed opens with its presets and gains
// the indexes; the rows and their order are what they were.
TEST(AppStoreFile, AStoreWithoutTheLookupIndexesOpensAndGainsThem)
{
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    const std::string file = paths::storeFile().string();
    const std::string indexes = "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'ZDOCKPRESET' ORDER BY name;";
    {
        PersistenceController first(false);
        auto& context = *first.safeViewContext();
        addPreset(context, "Work", 1, 100);
        addPreset(context, "Home", 2, 200);
        ASSERT_TRUE(context.save());
    }
    ASSERT_TRUE(sqlite3({file, "DROP INDEX ZDOCKPRESET_ZID_INDEX; DROP INDEX ZDOCKPRESET_ZNAME_INDEX; "
                               "DROP INDEX ZDOCKPRESET_ZORDER_INDEX;"})
                    .succeeded());
    EXPECT_EQ(sqlite3({file, indexes}).out, "");

    PersistenceController again(false);
    ASSERT_TRUE(again.isStoreReady());
    auto& context = *again.safeViewContext();
    auto request = DockPreset::fetchRequest();
    request.sortDescriptors = {{"order", true}};
    auto presets = context.fetch<DockPreset>(request);
    ASSERT_TRUE(presets);
    ASSERT_EQ(presets->size(), 2u);
    EXPECT_EQ((*presets)[0]->name(), std::optional<std::string>("Work"));
    EXPECT_EQ(sqlite3({file, indexes}).out, "ZDOCKPRESET_ZID_INDEX\nZDOCKPRESET_ZNAME_INDEX\nZDOCKPRESET_ZORDER_INDEX\n");
}

// SQLite reads a journal beside the store before the store's first page, and opens the
// write-ahead log and its index beside it: a FIFO at any of those names would block the open, and
// the application's start with it, for ever. The store stays unopened at once, and the files as
// they were.
TEST(AppStoreFile, ACompanionFileThatIsNoRegularFileLeavesTheStoreUnopened)
{
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    const fs::path store = paths::storeFile();
    {
        PersistenceController writer(false);
        addPreset(*writer.safeViewContext(), "Work", 0, 100);
        ASSERT_TRUE(writer.safeViewContext()->save());
    }
    MainQueue::shared().drain();
    const std::string intact = readFile(store);
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        for (const char* other : {"-journal", "-wal", "-shm"})
            fs::remove_all(store.string() + other);
        const fs::path companion = store.string() + suffix;
        ASSERT_EQ(::mkfifo(companion.c_str(), 0600), 0);

        ProcessRequest probe;
        probe.program = buildDir() / STORE_PROBE;
        probe.environment["HOME"] = home.path().string();
        probe.timeLimit = std::chrono::seconds(10);
        auto result = ProcessRunner().run(probe);
        EXPECT_FALSE(result.timedOut) << "the open waited on " << companion;
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.err, "store not ready\n");

        struct stat status {};
        ASSERT_EQ(::lstat(companion.c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "left where it was";
        EXPECT_EQ(readFile(store), intact);
    }
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        fs::remove_all(store.string() + suffix);
    PersistenceController again(false);
    EXPECT_TRUE(again.isStoreReady()) << "the store itself was never touched";
}

TEST(AppStoreFile, CommandLineQueriesSeeRowsHexIdentifiersAndOrder)
{
    Fixture f;
    const auto idA = Uuid::parse("0F8A2C1E-9B7D-4E3A-8C6B-5D4E3F2A1B0C").value();
    const auto idB = Uuid::parse("A1B2C3D4-E5F6-4789-9ABC-DEF012345678").value();
    auto later = addPreset(f.context, "Later", 2, 100);
    auto older = addPreset(f.context, "Older", 1, 100, idA);
    auto newer = addPreset(f.context, "Newer", 1, 200, idB);
    auto bare = addPreset(f.context, std::nullopt, 3, 50, std::nullopt); // no name, no id, no apps
    newer->setApps(R"(["file:///Applications/Safari.app/","tarnwick-small-spacer-1"])");
    addItem(f.context, newer, 1, "url", "https://example.com", "Site")->setUrl("https://example.com");
    auto docs = addItem(f.context, newer, 0, "folder", "file:///Users/me/Documents/", std::nullopt);
    docs->setDisplayAs("stack");
    docs->setShowAs("grid");
    docs->setSortOrder("name");
    addItem(f.context, older, 0, "file", "/tmp/a.txt", "A");
    ASSERT_TRUE(f.context.save());
    const std::string file = paths::storeFile().string();
    ASSERT_EQ(file, (f.home.path() / "Library/Application Support/Tarnwick/Tarnwick.sqlite").string());

    auto list = sqlite3({"-json", file,
                         "SELECT Z_PK AS id, COALESCE(ZNAME, '') AS name, hex(ZID) AS uuidHex FROM ZDOCKPRESET ORDER BY "
                         "ZORDER, ZCREATEDAT DESC;"});
    ASSERT_TRUE(list.succeeded()) << list.err;
    auto rows = nlohmann::json::parse(list.out);
    auto pk = [](const std::shared_ptr<DockPreset>& p) { return p->objectID().primaryKey(); };
    auto hex = [](const Uuid& id) {
        auto s = id.string();
        s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
        return s;
    };
    EXPECT_EQ(rows, nlohmann::json::parse(R"([
        {"id": )" + std::to_string(pk(newer)) + R"(, "name": "Newer", "uuidHex": "A1B2C3D4E5F647899ABCDEF012345678"},
        {"id": )" + std::to_string(pk(older)) + R"(, "name": "Older", "uuidHex": "0F8A2C1E9B7D4E3A8C6B5D4E3F2A1B0C"},
        {"id": )" + std::to_string(pk(later)) + R"(, "name": "Later", "uuidHex": ")" + hex(*later->id()) + R"("},
        {"id": )" + std::to_string(pk(bare)) + R"(, "name": "", "uuidHex": ""}
    ])"));

    auto apps = [&](const std::shared_ptr<DockPreset>& p) {
        auto r = sqlite3({file, "SELECT COALESCE(ZAPPS, '[]') FROM ZDOCKPRESET WHERE Z_PK = " + std::to_string(pk(p)) + ";"});
        EXPECT_TRUE(r.succeeded()) << r.err;
        return r.out;
    };
    EXPECT_EQ(apps(newer), "[\"file:///Applications/Safari.app/\",\"tarnwick-small-spacer-1\"]\n");
    EXPECT_EQ(apps(bare), "[]\n");

    auto items = [&](const std::shared_ptr<DockPreset>& p) {
        auto r = sqlite3({file, "SELECT ZITEMTYPE, ZPATH, ZDISPLAYAS, ZSHOWAS, ZSORTORDER, ZURL, ZLABEL\nFROM "
                                "ZDOCKFOLDERSTACK\nWHERE ZPRESET = "
                                    + std::to_string(pk(p)) + "\nORDER BY ZORDER;"});
        EXPECT_TRUE(r.succeeded()) << r.err;
        return r.out;
    };
    EXPECT_EQ(items(newer), "folder|file:///Users/me/Documents/|stack|grid|name||\n"
                            "url|https://example.com||||https://example.com|Site\n");
    EXPECT_EQ(items(older), "file|/tmp/a.txt|||||A\n");
    EXPECT_EQ(items(bare), "");
}

} // namespace
} // namespace tarnwick::testing
