// Reading the preset store through the sqlite3 program: stores the object store wrote, stores
// written by hand with values the object store never writes, and stores that cannot be read.
#include "cli/core/CommandLine.h"
#include "cli/core/TarnwickCoreBridge.h"
#include "platform/foundation/Json.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "tests/cli/support/CliFixtures.h"
#include "tests/cli/support/PresetStore.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick {
namespace {

using testing::StoredItem;
using testing::StoredPreset;
using ::testing::ElementsAre;
using Preset = TarnwickCoreBridge::Preset;

class StoreReader : public ::testing::Test {
protected:
    testing::TempDir dir{"tarnwick-cli-store"};
    testing::ScopedEnv home{"HOME", dir.path().string()};
    std::ostringstream out;
    TarnwickCoreBridge bridge{out};
};

TEST_F(StoreReader, ObjectStoreFileListsByOrderThenNewestFirst)
{
    const auto a = platform::Uuid::parse("0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9");
    auto keys = testing::writeStore({
        {.name = "Late", .id = a, .order = 1, .createdAt = 100},
        {.name = "Old", .order = 0, .createdAt = 10},
        {.name = "New", .order = 0, .createdAt = 20},
        {.name = std::nullopt, .id = std::nullopt, .order = 2, .createdAt = 5},
    });

    auto presets = bridge.fetchPresetList();
    ASSERT_EQ(presets.size(), 4u);
    EXPECT_EQ(presets[0], (Preset{keys[2], "New", presets[0].uuidHex}));
    EXPECT_EQ(presets[1].name, "Old");
    EXPECT_EQ(presets[2], (Preset{keys[0], "Late", "0A1B2C3D4E5F40618293A4B5C6D7E8F9"}));
    EXPECT_EQ(presets[2].uuid(), a);
    // No name reads as the empty name, no UUID as none.
    EXPECT_EQ(presets[3], (Preset{keys[3], "", ""}));
    EXPECT_EQ(presets[3].uuid(), std::nullopt);
    EXPECT_EQ(out.str(), "");
}

TEST_F(StoreReader, ObjectStoreFileGivesApplicationsAndItemsInOrder)
{
    const std::vector<std::string> apps = {"file:///Applications/Safari.app/", "tarnwick-spacer-1",
                                           "file:///Applications/Visual%20Studio%20Code.app/"};
    auto keys = testing::writeStore({
        {.name = "Work",
         .apps = testing::appsJSON(apps),
         .items = {{.itemType = "url", .url = "https://example.com", .label = "Example", .order = 2},
                   {.itemType = "folder", .path = "file:///Users/me/Downloads/", .displayAs = "stack",
                    .showAs = "fan", .sortOrder = "date added", .order = 0},
                   {.itemType = "file", .path = "file:///Users/me/notes.txt", .order = 1}}},
        {.name = "Empty"},
    });

    EXPECT_EQ(bridge.fetchPresetApps(keys[0]), apps);
    auto items = bridge.fetchPresetDockItems(keys[0]);
    ASSERT_TRUE(items);
    // A link or label the item never had is absent, as the application reads it.
    EXPECT_THAT(*items, ElementsAre(DockItemRow{"folder", "file:///Users/me/Downloads/", "stack", "fan", "date added",
                                                std::nullopt, std::nullopt},
                                    // Settings the store lacks read as their defaults.
                                    DockItemRow{"file", "file:///Users/me/notes.txt", "folder", "grid", "name",
                                                std::nullopt, std::nullopt},
                                    DockItemRow{"url", "", "folder", "grid", "name", "https://example.com", "Example"}));

    // A preset without an application list or items reads as empty, not as unreadable.
    EXPECT_EQ(bridge.fetchPresetApps(keys[1]), std::vector<std::string>{});
    EXPECT_EQ(bridge.fetchPresetDockItems(keys[1]), std::vector<DockItemRow>{});
}

TEST_F(StoreReader, HandWrittenValuesWithSeparatorsAndLineBreaksReadIntact)
{
    using testing::sqlText;
    testing::runStoreSQL(
        testing::storeTablesSQL()
        + "INSERT INTO ZDOCKPRESET (Z_PK, Z_ENT, Z_OPT, ZORDER, ZCREATEDAT, ZID, ZNAME, ZAPPS) VALUES"
          " (7, 1, 1, 0, 0, X'00112233445566778899AABBCCDDEEFF', 'A|B\nC', "
        + sqlText(R"(["file:///Apps/Pipe%7CApp.app/"])") + "),"
        + " (8, 1, 1, 1, 0, X'', 'Not JSON', 'Safari'),"
          " (9, 1, 1, 2, 0, NULL, 'No list', NULL);\n"
          "INSERT INTO ZDOCKFOLDERSTACK (Z_PK, Z_ENT, Z_OPT, ZPRESET, ZORDER, ZITEMTYPE, ZPATH, ZDISPLAYAS, ZSHOWAS,"
          " ZSORTORDER, ZURL, ZLABEL) VALUES"
          " (1, 2, 1, 7, 0, 'folder', '/Users/me/a|b', 'stack', 'list', 'kind', NULL, 'two\nlines'),"
          " (2, 2, 1, 7, 1, NULL, '/nowhere', NULL, NULL, NULL, NULL, NULL),"
          " (3, 2, 1, 7, 2, 'stack', '/nowhere', NULL, NULL, NULL, NULL, NULL),"
          " (4, 2, 1, 7, 3, 'url', NULL, NULL, NULL, NULL, NULL, 'Link|label'),"
          " (5, 2, 1, 7, 4, 'file', 42, NULL, NULL, NULL, NULL, NULL),"
          " (6, 2, 1, 7, 5, 'url', NULL, NULL, NULL, NULL, '', '');\n");

    auto presets = bridge.fetchPresetList();
    ASSERT_EQ(presets.size(), 3u);
    EXPECT_EQ(presets[0], (Preset{7, "A|B\nC", "00112233445566778899AABBCCDDEEFF"}));
    // An empty UUID value gives no UUID.
    EXPECT_EQ(presets[1], (Preset{8, "Not JSON", ""}));

    EXPECT_EQ(bridge.fetchPresetApps(7), std::vector<std::string>{"file:///Apps/Pipe%7CApp.app/"});
    EXPECT_EQ(bridge.fetchPresetApps(8), std::nullopt);
    EXPECT_EQ(bridge.fetchPresetApps(9), std::vector<std::string>{});
    EXPECT_EQ(bridge.fetchPresetApps(99), std::nullopt);

    auto items = bridge.fetchPresetDockItems(7);
    ASSERT_TRUE(items);
    // Rows without a known type are skipped; a link or label without a value is absent, while
    // the empty text stays the empty text.
    EXPECT_THAT(*items, ElementsAre(DockItemRow{"folder", "/Users/me/a|b", "stack", "list", "kind", std::nullopt,
                                                "two\nlines"},
                                    DockItemRow{"url", "", "folder", "grid", "name", std::nullopt, "Link|label"},
                                    DockItemRow{"file", "42", "folder", "grid", "name", std::nullopt, std::nullopt},
                                    DockItemRow{"url", "", "folder", "grid", "name", "", ""}));
    EXPECT_EQ(out.str(), "");
}

TEST_F(StoreReader, UnreadableStores)
{
    // No store file: the list says so twice over; the other queries are silent.
    EXPECT_TRUE(bridge.fetchPresetList().empty());
    EXPECT_EQ(out.str(), "⚠️ Database file not found. No presets available.\n");
    out.str("");
    EXPECT_EQ(bridge.fetchPresetApps(1), std::nullopt);
    EXPECT_EQ(bridge.fetchPresetDockItems(1), std::nullopt);
    EXPECT_EQ(out.str(), "");

    EXPECT_EQ(bridge.readPresetList(), std::vector<TarnwickCoreBridge::Preset>{}) << "a missing file is no damage";
    out.str("");

    // A file that is no database, or an empty one: sqlite3 fails (and reports it itself), and
    // the list says the store cannot be read instead of taking it for an empty library.
    for (const std::string& bytes : {std::string("not a database, just text that is long enough to matter"),
                                    std::string()}) {
        SCOPED_TRACE(bytes.size());
        testing::writeFile(platform::paths::storeFile(), bytes);
        EXPECT_EQ(bridge.readPresetList(), std::nullopt);
        EXPECT_TRUE(bridge.fetchPresetList().empty());
        EXPECT_EQ(bridge.fetchPresetDockItems(1), std::nullopt);
        const std::string unreadable =
            "❌ The preset store " + platform::paths::storeFile().string() + " could not be read; it may be damaged.\n";
        EXPECT_EQ(out.str(), unreadable + unreadable);
        out.str("");
    }

    // A database with rows of the wrong shape: the decoding failure is reported.
    std::filesystem::remove(platform::paths::storeFile());
    testing::runStoreSQL("CREATE TABLE ZDOCKPRESET (Z_PK INTEGER PRIMARY KEY, ZNAME, ZID, ZORDER, ZCREATEDAT);"
                         "INSERT INTO ZDOCKPRESET VALUES (1, 5, NULL, 0, 0);");
    EXPECT_TRUE(bridge.fetchPresetList().empty());
    EXPECT_THAT(out.str(), ::testing::StartsWith("❌ Failed to fetch presets: "));
}

// A store another program holds for a moment (the application checkpointing it, another tool
// closing it last) is waited for, not reported as unreadable: two commands at once both work.
TEST_F(StoreReader, AStoreHeldByAnotherProgramIsWaitedFor)
{
    const std::vector<std::string> apps = {"file:///Applications/Safari.app/"};
    auto keys = testing::writeStore({{.name = "Work", .apps = testing::appsJSON(apps)}});
    const std::string sqlite = platform::paths::systemProgram("/usr/bin/sqlite3").string();
    const std::string store = platform::paths::storeFile().string();

    // A sqlite3 that holds the store alone until its input ends.
    int input[2], output[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        ::execl(sqlite.c_str(), "sqlite3", store.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    const std::string hold = "PRAGMA locking_mode=EXCLUSIVE;\nBEGIN EXCLUSIVE;\nSELECT 'held';\n";
    ASSERT_EQ(::write(input[1], hold.data(), hold.size()), static_cast<ssize_t>(hold.size()));
    std::string said;
    char buffer[64];
    for (ssize_t n; said.find("held") == std::string::npos && (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    ASSERT_NE(said.find("held"), std::string::npos);

    auto read = std::async(std::launch::async, [&] { return bridge.fetchPresetApps(keys[0]); });
    // The reader's sqlite3, asleep between its tries: only then is the store let go.
    const auto readerWaits = [&] {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == holder)
                continue;
            const std::string stat = testing::readFile(entry.path() / "stat");
            const auto close = stat.rfind(')');
            int parent = 0;
            if (close == std::string::npos || std::sscanf(stat.c_str() + close + 2, "%*c %d", &parent) != 1
                || parent != ::getpid())
                continue;
            const std::string call = testing::readFile(entry.path() / "syscall");
            if (call.starts_with("35 ") || call.starts_with("230 "))
                return true;
        }
        return false;
    };
    while (read.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready && !readerWaits()) {
    }
    ::close(input[1]);
    int status = 0;
    ::waitpid(holder, &status, 0);
    ::close(output[0]);
    EXPECT_EQ(read.get(), apps) << "stderr said what sqlite3 said";
    EXPECT_EQ(out.str(), "");
}

// The list is read from sqlite3's JSON output row by row; for every name a preset can hold it
// gives what a JSON document of that output holds, and refuses what such a document refuses.
TEST_F(StoreReader, ListNamesReadAsTheJsonDocumentOfSqlite3sOutputHoldsThem)
{
    struct Case {
        const char* what;
        std::string name; // an SQL expression
        bool readable = true;
    } cases[] = {
        {"plain", "'Work'"},
        {"quotes, backslashes, slashes", "'say \"hi\" \\ back/slash'"},
        {"JSON-looking text", "'\",\"id\":7,\"name\":\"x'"},
        {"line breaks and tabs", "'a' || char(10) || 'b' || char(13) || char(9) || 'c'"},
        {"every other control character", "char(1) || char(8) || char(12) || char(27) || char(31) || char(127)"},
        {"C1 control and line separator", "'x' || char(155) || char(8232) || 'y'"},
        {"emoji and accents", "'Café 🚀 日本'"},
        {"empty", "''"},
        {"absent", "NULL"},
        {"a NUL inside text (sqlite3 stops there)", "CAST(X'41004243' AS TEXT)"},
        {"a blob, NUL inside", "X'410042'"},
        {"a number, which the text column keeps as text", "42"},
        {"ill-formed UTF-8", "CAST(X'C328' AS TEXT)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(platform::paths::storeFile());
        testing::runStoreSQL(testing::storeTablesSQL()
                             + "INSERT INTO ZDOCKPRESET (Z_PK, Z_ENT, Z_OPT, ZORDER, ZCREATEDAT, ZID, ZNAME) VALUES"
                               " (3, 1, 1, 0, 0, X'00112233445566778899AABBCCDDEEFF', 'Before'),"
                               " (9, 1, 1, 1, 0, NULL, "
                             + c.name + "), (12, 1, 1, 2, 0, X'FFEEDDCCBBAA99887766554433221100', 'After');\n");
        platform::ProcessRequest sqlite;
        sqlite.program = platform::paths::systemProgram("/usr/bin/sqlite3");
        sqlite.args = {"-json", platform::paths::storeFile().string(), TarnwickCoreBridge::kPresetListQuery};
        auto printed = platform::ProcessRunner().run(sqlite);
        ASSERT_TRUE(printed.succeeded()) << printed.err;
        auto document = platform::json::parse(printed.out);

        out.str("");
        auto presets = bridge.readPresetList();
        if (!c.readable) {
            EXPECT_EQ(presets, std::nullopt);
            EXPECT_THAT(out.str(), ::testing::StartsWith("❌ Failed to fetch presets: "));
            if (document)
                EXPECT_FALSE((*document)[1]["name"].is_string());
            continue;
        }
        ASSERT_TRUE(document) << document.error().message();
        ASSERT_TRUE(presets) << out.str();
        ASSERT_EQ(presets->size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ((*presets)[i].id, (*document)[i]["id"].get<std::int64_t>());
            EXPECT_EQ((*presets)[i].name, (*document)[i]["name"].get<std::string>());
            EXPECT_EQ((*presets)[i].uuidHex, (*document)[i]["uuidHex"].get<std::string>());
        }
        EXPECT_EQ((*presets)[2], (Preset{12, "After", "FFEEDDCCBBAA99887766554433221100"}));
        EXPECT_EQ(out.str(), "");
    }
}

TEST(StorePreset, UuidFromItsHexadecimalText)
{
    struct Case {
        std::string hex;
        std::optional<std::string> uuid;
    } cases[] = {
        {"00112233445566778899aabbccddeeff", "00112233-4455-6677-8899-AABBCCDDEEFF"},
        {"", std::nullopt},
        {"00112233445566778899AABBCCDDEE", std::nullopt},
        {"00112233445566778899AABBCCDDEEFF00", std::nullopt},
        {"0011223344556677889GAABBCCDDEEFF", std::nullopt},
    };
    for (const auto& c : cases) {
        auto uuid = Preset{1, "x", c.hex}.uuid();
        EXPECT_EQ(uuid ? std::optional(uuid->string()) : std::nullopt, c.uuid) << c.hex;
    }
}

// `list` builds its text while the rows are read. A library far longer than any buffer the
// output starts with prints every row as sqlite3's JSON document holds it, and a row that
// cannot be read, even the last one, leaves the list out entirely.
TEST_F(StoreReader, ListPrintsEveryRowOfALongLibraryOrNoneOfThem)
{
    std::vector<StoredPreset> presets;
    for (int i = 0; i < 12000; ++i)
        presets.push_back({.name = "Preset " + std::to_string(i) + std::string(i % 7, 'x'),
                           .order = static_cast<std::int16_t>(i % 40),
                           .createdAt = static_cast<double>(i)});
    testing::writeStore(presets);

    platform::ProcessRequest sqlite;
    sqlite.program = platform::paths::systemProgram("/usr/bin/sqlite3");
    sqlite.args = {"-json", platform::paths::storeFile().string(), TarnwickCoreBridge::kPresetListQuery};
    auto printed = platform::ProcessRunner().run(sqlite);
    ASSERT_TRUE(printed.succeeded()) << printed.err;
    auto document = platform::json::parse(printed.out);
    ASSERT_TRUE(document) << document.error().message();
    ASSERT_EQ(document->size(), presets.size());
    std::string expected = "Fetching presets...\n🎯 Available Presets:\n";
    for (const auto& row : *document)
        expected += "- " + row["name"].get<std::string>() + " (ID: " + std::to_string(row["id"].get<std::int64_t>()) + ")\n";

    const char* argv[] = {"tarnwick", "list"};
    std::ostringstream listed, errors;
    EXPECT_EQ(runTarnwickCLI(2, argv, listed, errors), 0);
    EXPECT_EQ(listed.str(), expected);
    EXPECT_EQ(errors.str(), "");

    // The last row by the list's order cannot be read.
    testing::runStoreSQL("INSERT INTO ZDOCKPRESET (Z_PK, Z_ENT, Z_OPT, ZORDER, ZCREATEDAT, ZNAME) VALUES"
                         " (99999, 1, 1, 1000, 0, CAST(X'C328' AS TEXT));");
    std::ostringstream failed;
    EXPECT_EQ(runTarnwickCLI(2, argv, failed, errors), kExitStoreUnreadable);
    EXPECT_THAT(failed.str(), ::testing::StartsWith("Fetching presets...\n❌ Failed to fetch presets: "));
    EXPECT_EQ(failed.str().find("- Preset"), std::string::npos);
    EXPECT_EQ(failed.str().find("Available Presets"), std::string::npos);
}

} // namespace
} // namespace tarnwick
