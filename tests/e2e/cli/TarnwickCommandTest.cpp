// The `tarnwick` program run as a user runs it, in an emulated Mac with the stand-in Dock: its
// output, its exit status, the Dock it leaves and the last-applied record it shares with the
// application.
#include "cli/core/CommandLine.h"
#include "core/docktiles/DockTiles.h"
#include "core/model/PresetApplyState.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Url.h"
#include "platform/paths/Paths.h"
#include "platform/plist/Plist.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspace/Bundle.h"
#include "tests/cli/support/CliFixtures.h"
#include "tests/cli/support/PresetStore.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using platform::PlistValue;
using testing::EmulatedMac;
using testing::lines;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

fs::path tarnwickProgram()
{
    return testing::buildDir() / "Tarnwick.app" / "Contents" / "MacOS" / "TarnwickCLI";
}

class TarnwickCommand : public ::testing::Test {
protected:
    platform::ProcessResult tarnwick(std::vector<std::string> args)
    {
        return mac.run(tarnwickProgram().string(), std::move(args));
    }

    // The record the application reads, from its own defaults domain.
    std::pair<std::optional<std::string>, std::optional<std::string>> lastApplied()
    {
        platform::UserDefaults defaults(PresetApplyState::applicationBundleIdentifier);
        defaults.synchronize();
        return {defaults.stringForKey(PresetApplyState::lastAppliedIDKey),
                defaults.stringForKey(PresetApplyState::lastAppliedNameKey)};
    }

    EmulatedMac mac;
};

TEST_F(TarnwickCommand, ListShowsPresetsByOrderThenNewestFirst)
{
    auto missing = tarnwick({});
    EXPECT_EQ(missing.exitStatus, 0);
    EXPECT_THAT(lines(missing.out), ElementsAre("Fetching presets...", "⚠️ Database file not found. No presets available.",
                                                "⚠️ No presets found."));

    auto keys = testing::writeStore({{.name = "Evening", .order = 1, .createdAt = 50},
                                     {.name = "Morning", .order = 0, .createdAt = 10},
                                     {.name = "Work", .order = 0, .createdAt = 30},
                                     {.name = std::nullopt, .order = 2}});
    auto listed = tarnwick({"list"});
    EXPECT_EQ(listed.exitStatus, 0);
    EXPECT_THAT(lines(listed.out),
                ElementsAre("Fetching presets...", "🎯 Available Presets:", "- Work (ID: " + std::to_string(keys[2]) + ")",
                            "- Morning (ID: " + std::to_string(keys[1]) + ")",
                            "- Evening (ID: " + std::to_string(keys[0]) + ")", "-  (ID: " + std::to_string(keys[3]) + ")"));
    EXPECT_EQ(listed.err, "");

    // The command alone is `list`.
    auto alone = tarnwick({});
    EXPECT_EQ(alone.exitStatus, 0);
    EXPECT_EQ(alone.out, listed.out);
}

TEST_F(TarnwickCommand, EmptyStoreListsNothing)
{
    testing::runStoreSQL(testing::storeTablesSQL());
    auto result = tarnwick({"list"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_THAT(lines(result.out), ElementsAre("Fetching presets...", "⚠️ No presets found."));
}

// A store damaged after it was written (cut short, emptied, overwritten) is an error, never a
// library without presets.
TEST_F(TarnwickCommand, ADamagedStoreIsAnErrorNotAnEmptyLibrary)
{
    std::vector<testing::StoredPreset> many;
    for (int i = 0; i < 60; ++i)
        many.push_back({.name = "Preset " + std::to_string(i),
                        .apps = testing::appsJSON({mac.appURL("Safari"), mac.appURL("Notes"), mac.appURL("Slack")}),
                        .order = static_cast<std::int16_t>(i)});
    const fs::path store = platform::paths::storeFile();
    struct Case {
        const char* what;
        void (*damage)(const fs::path&);
    };
    const Case cases[] = {
        {"cut to 4 KiB", [](const fs::path& file) { fs::resize_file(file, 4096); }},
        {"zero bytes", [](const fs::path& file) { fs::resize_file(file, 0); }},
        {"overwritten with text", [](const fs::path& file) { testing::writeFile(file, "not a database"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(store.string() + suffix);
        testing::writeStore(many);
        ASSERT_GT(fs::file_size(store), 8192u);
        c.damage(store);

        const std::string unreadable = "❌ The preset store " + store.string() + " could not be read; it may be damaged.";
        auto listed = tarnwick({"list"});
        EXPECT_EQ(listed.exitStatus, kExitStoreUnreadable);
        EXPECT_THAT(lines(listed.out), ElementsAre("Fetching presets...", unreadable));
        EXPECT_NE(listed.err, "") << "sqlite3's own message";

        // An apply reads the same list, and fails the same way: no usage error, no other line.
        auto byName = tarnwick({"apply", "-n", "Preset 1"});
        EXPECT_EQ(byName.exitStatus, kExitStoreUnreadable);
        EXPECT_THAT(lines(byName.out), ElementsAre("Applying preset: Preset 1", unreadable));
        auto byID = tarnwick({"apply", "-i", "1"});
        EXPECT_EQ(byID.exitStatus, kExitStoreUnreadable);
        EXPECT_THAT(lines(byID.out), ElementsAre("Applying preset with ID: 1", unreadable));
    }
}

// Only a regular file is a store: a FIFO in its place would block sqlite3, and the tool waiting
// for it, for ever; a device or a folder is no store either. Each is unreadable at once, and no
// reader is left behind.
TEST_F(TarnwickCommand, AStoreThatIsNoRegularFileIsUnreadableWithoutStartingAReader)
{
    const fs::path store = platform::paths::storeFile();
    struct Case {
        const char* what;
        void (*make)(const fs::path&);
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a link to a device", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
        {"a folder", [](const fs::path& file) { fs::create_directory(file); }},
    };
    const std::string unreadable = "❌ The preset store " + store.string() + " could not be read; it may be damaged.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(store.parent_path());
        fs::remove_all(store);
        c.make(store);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"list"}, {"apply", "-n", "Work"}}) {
            platform::ProcessRequest request;
            request.program = tarnwickProgram();
            request.args = args;
            request.timeLimit = std::chrono::seconds(20);
            auto result = platform::ProcessRunner().run(request);
            EXPECT_FALSE(result.timedOut) << args[0] << " waited on the store";
            EXPECT_EQ(result.exitStatus, kExitStoreUnreadable) << args[0];
            EXPECT_THAT(lines(result.out), ::testing::Contains(unreadable)) << args[0];
        }
        // No sqlite3 of this Mac's store is running (one would be blocked on the FIFO).
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string cmdline = testing::readFile(entry.path() / "cmdline");
            EXPECT_EQ(cmdline.find(store.string()), std::string::npos) << "left running: " << entry.path();
        }
    }
    fs::remove_all(store);
}

// sqlite3 opens the journal and the write-ahead log beside the store too, the journal before the
// store's first page: a FIFO at any of those names would block it, and the tool, for ever. The
// store is unreadable at once, and the companion is left where it is.
TEST_F(TarnwickCommand, ACompanionFileThatIsNoRegularFileMakesTheStoreUnreadable)
{
    testing::writeStore({{.name = "Work", .apps = testing::appsJSON({mac.appURL("Safari")})}});
    const fs::path store = platform::paths::storeFile();
    const std::string unreadable = "❌ The preset store " + store.string() + " could not be read; it may be damaged.";
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        const fs::path companion = store.string() + suffix;
        for (const char* other : {"-journal", "-wal", "-shm"})
            fs::remove_all(store.string() + other);
        ASSERT_EQ(::mkfifo(companion.c_str(), 0600), 0);
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"list"}, {"apply", "-n", "Work"}}) {
            platform::ProcessRequest request;
            request.program = tarnwickProgram();
            request.args = args;
            request.timeLimit = std::chrono::seconds(10);
            auto result = platform::ProcessRunner().run(request);
            EXPECT_FALSE(result.timedOut) << args[0] << " waited on " << companion;
            EXPECT_EQ(result.exitStatus, kExitStoreUnreadable) << args[0];
            EXPECT_THAT(lines(result.out), ::testing::Contains(unreadable)) << args[0];
        }
        struct stat status {};
        ASSERT_EQ(::lstat(companion.c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "left as it was";
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string cmdline = testing::readFile(entry.path() / "cmdline");
            EXPECT_EQ(cmdline.find(store.string()), std::string::npos) << "left running: " << entry.path();
        }
    }
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        fs::remove_all(store.string() + suffix);
    EXPECT_EQ(tarnwick({"list"}).exitStatus, 0) << "the store itself was never touched";
}

// A store written by hand with the sqlite3 program, with two presets of one name.
TEST_F(TarnwickCommand, ApplyFindsPresetsByUniqueNameOrByID)
{
    const auto slack = testing::sqlText(testing::appsJSON({mac.appURL("Slack"), "tarnwick-spacer-1", mac.appURL("Notes")}));
    testing::runStoreSQL(testing::storeTablesSQL()
                         + "INSERT INTO ZDOCKPRESET (Z_PK, Z_ENT, Z_OPT, ZORDER, ZCREATEDAT, ZID, ZNAME, ZAPPS) VALUES"
                           " (3, 1, 1, 0, 0, X'11111111222233334444555555555555', 'Focus', "
                         + slack + "), (4, 1, 1, 1, 0, NULL, 'Twin', " + slack + "), (5, 1, 1, 2, 0, NULL, 'Twin', '[]');");
    const std::string couldNotApply = "Tarnwick could not apply the preset. See the diagnostic above.";
    const std::string ambiguous = "❌ Preset name was not found or is ambiguous. Use list and apply --id to select a preset.";

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> out;
        std::string err; // a part of the parser's report
    } refused[] = {
        {{"apply", "-n", "Twin"}, {"Applying preset: Twin", ambiguous}, couldNotApply},
        {{"apply", "--name", "focus"}, {"Applying preset: focus", ambiguous}, couldNotApply},
        {{"apply", "-n", "Nowhere", "-i", "3"}, {"Applying preset: Nowhere", ambiguous}, couldNotApply},
        {{"apply", "-i", "99"}, {"Applying preset with ID: 99", "❌ Could not find preset with ID 99"}, couldNotApply},
        {{"apply", "-i", "5"}, {"Applying preset with ID: 5", "❌ Preset is empty. Nothing to apply."}, couldNotApply},
        {{"apply"},
         {"❌ Error: You must specify either a preset name or ID."},
         "Missing required option: either --name or --id must be provided."},
        {{"apply", "-i", "three"}, {}, "--id"},
        {{"apply", "--name"}, {}, "--name"},
        {{"switch"}, {}, "switch"},
    };
    for (const auto& c : refused) {
        auto result = tarnwick(c.args);
        EXPECT_EQ(result.exitStatus, 64) << c.args.back();
        EXPECT_EQ(lines(result.out), c.out) << c.args.back();
        EXPECT_THAT(result.err, HasSubstr(c.err)) << c.args.back();
    }
    EXPECT_EQ(lastApplied(), std::pair(std::optional<std::string>(), std::optional<std::string>()));

    // By unique name, the id given as well is never looked at.
    auto before = std::chrono::steady_clock::now();
    auto byName = tarnwick({"apply", "-n", "Focus", "--id", "99"});
    EXPECT_EQ(byName.exitStatus, 0) << byName.out << byName.err;
    EXPECT_EQ(lines(byName.out).front(), "Applying preset: Focus");
    EXPECT_EQ(lines(byName.out).back(), "Preset applied successfully.");
    auto dock = testing::waitForDock(mac, [](const dockkit::DockState& s) { return s.section("apps").size() == 3; });
    ASSERT_TRUE(dock);
    ASSERT_EQ(dock->section("apps").size(), 3u);
    EXPECT_EQ(dock->section("apps")[0].url, mac.appURL("Slack"));
    EXPECT_EQ(dock->section("apps")[1].kind, "spacer");
    EXPECT_EQ(lastApplied(), std::pair(std::optional<std::string>("11111111-2222-3333-4444-555555555555"),
                                       std::optional<std::string>("Focus")));

    // By store key, one of the twins; without a UUID the record keeps no identifier.
    before = std::chrono::steady_clock::now();
    auto byID = tarnwick({"apply", "-i", "4", "--native"});
    EXPECT_EQ(byID.exitStatus, 0) << byID.out << byID.err;
    EXPECT_THAT(lines(byID.out), ::testing::IsSupersetOf({"Applying preset with ID: 4",
                                                          "Using native macOS defaults method as requested.",
                                                          "Added spacer at index 1", "Preset applied successfully."}));
    EXPECT_TRUE(mac.waitForDockStartedAfter(before));
    EXPECT_EQ(lastApplied(), std::pair(std::optional<std::string>(), std::optional<std::string>("Twin")));
}

// An id is plain decimal digits that fit: octal, hexadecimal, blanks and overflow are refused by
// the parser before the tool prints anything (they used to apply preset 8, or the largest key).
TEST_F(TarnwickCommand, OnlyADecimalIdSelectsAPreset)
{
    const auto safari = testing::sqlText(testing::appsJSON({mac.appURL("Safari")}));
    testing::runStoreSQL(testing::storeTablesSQL()
                         + "INSERT INTO ZDOCKPRESET (Z_PK, Z_ENT, Z_OPT, ZORDER, ZCREATEDAT, ZID, ZNAME, ZAPPS) VALUES"
                           " (2, 1, 1, 0, 0, NULL, 'Two', " + safari + "), (8, 1, 1, 1, 0, NULL, 'Eight', " + safari + ");");
    // Leading zeros read as decimal: 010 is key 10, which no preset has.
    auto ten = tarnwick({"apply", "-i", "010"});
    EXPECT_EQ(ten.exitStatus, 64);
    EXPECT_THAT(lines(ten.out), ElementsAre("Applying preset with ID: 10", "❌ Could not find preset with ID 10"));
    for (const char* id : {"0x8", " 2", "99999999999999999999", "+2", "-2", ""}) {
        auto result = tarnwick({"apply", "-i", id});
        EXPECT_EQ(result.exitStatus, 64) << id;
        EXPECT_EQ(result.out, "") << id;
        EXPECT_THAT(result.err, HasSubstr("--id")) << id;
    }
    EXPECT_EQ(lastApplied().second, std::nullopt);
    auto two = tarnwick({"apply", "-i", "2"});
    EXPECT_EQ(two.exitStatus, 0) << two.out << two.err;
    EXPECT_EQ(lastApplied().second, "Two");
}

// dockutil refuses the second application midway: the preferences are put back, so the Dock
// does not show half the preset at its next restart.
TEST_F(TarnwickCommand, AFailedWriteLeavesTheDockAsItWas)
{
    testing::writeStore({{.name = "Half", .apps = testing::appsJSON({mac.appURL("Terminal"), mac.appURL("Notes")})}});
    fs::remove_all(mac.appPath("Notes"));
    const auto before = mac.run("defaults", {"export", "com.apple.dock", "-"});
    ASSERT_TRUE(before.succeeded());
    auto result = tarnwick({"apply", "-n", "Half"});
    EXPECT_EQ(result.exitStatus, 64);
    EXPECT_THAT(result.out, HasSubstr("❌ Dock command failed: "));
    EXPECT_EQ(lines(result.out).back(), "The Dock was left as it was.");
    EXPECT_EQ(mac.run("defaults", {"export", "com.apple.dock", "-"}).out, before.out);
    EXPECT_EQ(lastApplied().second, std::nullopt);
}

// The Dock keeps a link tile without a label (the Dock shows its address), and a capture keeps it
// without one: both writers put it back as it was, dockutil's through `defaults` as it would
// make up a label. A link without an address, which no tile can show, is named on the output,
// and the rest of the preset is applied.
TEST_F(TarnwickCommand, ALinkWithoutALabelIsWrittenByBothWriters)
{
    const std::string unlabelled = "https://example.com/no-label";
    testing::writeStore({{.name = "Links",
                          .apps = testing::appsJSON({mac.appURL("Safari")}),
                          .items = {{.itemType = "url", .url = unlabelled, .order = 0},
                                    {.itemType = "url", .url = "mailto:a@b.example", .order = 1},
                                    {.itemType = "url", .url = "https://example.com/docs", .label = "Docs", .order = 2},
                                    {.itemType = "url", .label = "No address", .order = 3}}}});
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "defaults" : "dockutil");
        ASSERT_TRUE(mac.run("dockutil", {"--remove", "all", "--no-restart"}).succeeded());
        const auto before = std::chrono::steady_clock::now();
        std::vector<std::string> args{"apply", "-n", "Links"};
        if (native)
            args.push_back("--native");
        auto result = tarnwick(args);
        EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
        EXPECT_THAT(lines(result.out), ::testing::Contains("⚠️ Left out of the Dock: the link No address — it has no address"));
        EXPECT_EQ(lines(result.out).back(), "Preset applied successfully.");
        auto dock = mac.waitForDockStartedAfter(before);
        ASSERT_TRUE(dock);
        std::vector<std::string> shown;
        for (const auto& tile : dock->section("others"))
            shown.push_back(tile.kind + " " + tile.url.value_or("-") + " [" + tile.label.value_or("-") + "]");
        EXPECT_EQ(shown, (std::vector<std::string>{"url " + unlabelled + " [-]", "url mailto:a@b.example [-]",
                                                   "url https://example.com/docs [Docs]"}));
    }
}

// Without a runtime folder the tool's files go into the user's private folder (in the user's
// cache folder) and are gone when it ends; the folder itself is shared with the application and
// stays. Nothing is left in the temporary folder.
TEST_F(TarnwickCommand, NativeApplyLeavesNoTemporaryFiles)
{
    testing::writeStore({{.name = "Work", .apps = testing::appsJSON({mac.appURL("Safari")})}});
    testing::TempDir tmp{"tarnwick-tmpdir"};
    auto result = mac.run("env", {"-u", "XDG_RUNTIME_DIR", "-u", "XDG_CACHE_HOME", "TMPDIR=" + tmp.path().string(),
                                  tarnwickProgram().string(), "apply", "-n", "Work", "--native"});
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    const fs::path shared = mac.home() / ".cache/tarnwick-runtime";
    EXPECT_THAT(result.out, HasSubstr("Wrote apps to " + shared.string() + "/"));
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    EXPECT_TRUE(fs::is_empty(shared));
}

TEST_F(TarnwickCommand, SkipIfActiveSkipsThePresetOnTheDock)
{
    auto keys = testing::writeStore({{.name = "Work", .apps = testing::appsJSON({mac.appURL("Safari"), mac.appURL("Slack")})},
                                     {.name = "Loose", .id = std::nullopt, .apps = testing::appsJSON({mac.appURL("Mail")})}});
    const std::string skipped = "Skipped: preset 'Work' is already active.";

    auto first = tarnwick({"apply", "-n", "Work", "--skip-if-active"});
    EXPECT_EQ(first.exitStatus, 0);
    EXPECT_EQ(lines(first.out).back(), "Preset applied successfully.");
    const std::string dockAfterFirst = testing::readFile(mac.dockPreferencesFile());

    auto second = tarnwick({"apply", "-n", "Work", "--skip-if-active"});
    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_THAT(lines(second.out), ElementsAre("Applying preset: Work", skipped));
    EXPECT_EQ(testing::readFile(mac.dockPreferencesFile()), dockAfterFirst);

    // Without the flag the preset is written again, unless the application's setting asks to skip.
    auto again = tarnwick({"apply", "-n", "Work"});
    EXPECT_EQ(lines(again.out).back(), "Preset applied successfully.");
    platform::UserDefaults(PresetApplyState::applicationBundleIdentifier)
        .set(PresetApplyState::skipIfSamePresetKey, PlistValue(true));
    EXPECT_THAT(lines(tarnwick({"apply", "-i", std::to_string(keys[0])}).out),
                ElementsAre("Applying preset with ID: " + std::to_string(keys[0]), skipped));

    // A Dock that no longer shows the preset is written, as is a preset without a UUID.
    mac.run("dockutil", {"--add", mac.appPath("Notes").string(), "--no-restart"});
    EXPECT_EQ(lines(tarnwick({"apply", "-n", "Work", "--skip-if-active"}).out).back(), "Preset applied successfully.");
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(lines(tarnwick({"apply", "-n", "Loose", "--skip-if-active"}).out).back(), "Preset applied successfully.");
}

TEST_F(TarnwickCommand, GetAppsNamesTheDockTiles)
{
    platform::PlistArray tiles;
    auto safari = docktiles::applicationTile(mac.appURL("Safari"), "Safari", "com.apple.Safari", 7);
    // The bookmark data the Dock keeps beside each application.
    (*safari.dictionary())["tile-data"].dictionary()->emplace("book", platform::PlistData(600, 0x62));
    tiles.push_back(safari);
    tiles.push_back(docktiles::spacerTile(docktiles::TileKind::Spacer));
    tiles.push_back(docktiles::applicationTile(mac.appURL("Visual Studio Code"), "Code", "", std::nullopt));
    tiles.push_back(docktiles::spacerTile(docktiles::TileKind::SmallSpacer));
    tiles.push_back(docktiles::spacerTile(docktiles::TileKind::Spacer));
    const auto file = mac.dir() / "dock.plist";
    ASSERT_TRUE(platform::Plist::writeFile(file, PlistValue(platform::PlistDictionary{{"persistent-apps", tiles}})));
    ASSERT_TRUE(mac.run("defaults", {"import", "com.apple.dock", file.string()}).succeeded());
    ASSERT_THAT(mac.run("defaults", {"read", "com.apple.dock", "persistent-apps"}).out, HasSubstr("book = {length = 600"));

    auto result = tarnwick({"get-apps"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_THAT(lines(result.out), ElementsAre("Getting current Dock apps...", "🚀 Current Dock Apps:", "1. Safari",
                                               "2. [Spacer]", "3. Visual Studio Code", "4. [Small Spacer]", "5. [Spacer]"));

    ASSERT_TRUE(mac.run("defaults", {"write", "com.apple.dock", "persistent-apps", "-array"}).succeeded());
    auto empty = tarnwick({"get-apps"});
    EXPECT_EQ(empty.exitStatus, 0);
    EXPECT_THAT(lines(empty.out), ElementsAre("Getting current Dock apps...", "⚠️ No apps found in Dock."));
}

TEST_F(TarnwickCommand, ListWithMoreArgumentsIsLeftToTheOptionParser)
{
    // Only a plain `list` is read without the parser: help stays help, and a stray argument
    // is a usage error that lists nothing.
    testing::writeStore({{.name = "Work"}});
    struct Case {
        std::vector<std::string> args;
        int exitStatus;
        const char* out;
        const char* err;
    };
    for (const Case& c : std::vector<Case>{
             {{"list", "--help"}, 0, "Usage: tarnwick list", ""},
             {{"list", "extra"}, kExitUsage, "", "The following argument was not expected: extra"},
             {{"list", "--name", "Work"}, kExitUsage, "", "not expected"},
         }) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto result = tarnwick(c.args);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_THAT(result.out, HasSubstr(c.out));
        EXPECT_THAT(result.out, ::testing::Not(HasSubstr("Work")));
        EXPECT_THAT(result.err, HasSubstr(c.err));
    }
}

TEST_F(TarnwickCommand, VersionAndHelp)
{
    auto version = tarnwick({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out, "1.1.0\n");
    auto help = tarnwick({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_THAT(help.out, HasSubstr("Tarnwick CLI - manage your Dock presets easily."));
    EXPECT_THAT(help.out, HasSubstr("get-apps"));
}

} // namespace
} // namespace tarnwick

namespace tarnwick {
namespace {

// Every application of the user is a candidate for closing, so the Dock, the applications and
// the program run in a PID namespace of their own, where they are the only processes: closing
// never reaches the applications of tests running beside this one.
bool pidNamespacesAvailable()
{
    platform::ProcessRequest probe;
    probe.program = "unshare";
    probe.args = {"--pid", "--fork", "--mount-proc", "true"};
    return platform::ProcessRunner().run(probe).succeeded();
}

const char* kInNamespace = R"sh(
cli=$1; shift
state="$HOME/Library/Caches/com.apple.dock/stand-in-state.json"
dock-supervisor >/dev/null 2>&1 &
i=0; while [ ! -s "$state" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
pids=
for exe in "$@"; do "$exe" & pids="$pids $!"; done
i=0; while [ "$(grep -c '"event":"launch"' "$TARNWICK_FAKEAPP_LOG" 2>/dev/null)" != "$#" ] && [ $i -lt 400 ]; do
  sleep 0.05; i=$((i+1))
done
"$cli" apply -n Focus >"$HOME/apply.out"; status=$?
cat "$HOME/apply.out"
# Applications that were asked to quit record it before they go; give them that time before the
# namespace ends and takes every process in it along.
closed=$(grep -c "^  - Closing" "$HOME/apply.out")
i=0; while [ "$(grep -c '"event":"signal"' "$TARNWICK_FAKEAPP_LOG")" -lt "$closed" ] && [ $i -lt 400 ]; do
  sleep 0.05; i=$((i+1))
done
alive=0; for pid in $pids; do kill -0 "$pid" 2>/dev/null && alive=$((alive+1)); done
echo "$alive" >"$HOME/alive.out"
exit $status
)sh";

// Runs `tarnwick apply -n Focus` in a PID namespace beside the stand-in Dock and `apps`.
platform::ProcessResult applyFocusAmong(const EmulatedMac& mac, const std::vector<std::string>& apps)
{
    std::vector<std::string> args = {"--pid", "--fork", "--mount-proc", "/bin/sh", "-c", kInNamespace, "sh",
                                     tarnwickProgram().string()};
    for (const auto& app : apps) {
        auto bundle = platform::Bundle::atPath(mac.appPath(app));
        args.push_back(bundle->executablePath()->string());
    }
    return mac.run("unshare", args);
}

TEST(TarnwickCommandClosing, ClosesRunningApplicationsNotInThePreset)
{
    if (!pidNamespacesAvailable())
        GTEST_SKIP() << "PID namespaces are not available (run as root)";
    EmulatedMac mac{EmulatedMac::Options{.startDock = false}};
    testing::writeStore({{.name = "Focus", .apps = testing::appsJSON({mac.appURL("Slack"), mac.appURL("Notes")})}});
    platform::UserDefaults settings(PresetApplyState::applicationBundleIdentifier);
    settings.set("closeOtherApps", PlistValue(true));
    settings.set("excludedApps", PlistValue(platform::PlistArray{mac.appPath("Spotify").string() + "/"}));

    auto result = applyFocusAmong(mac, {"Safari", "Slack", "Notes", "Spotify", "Terminal", "Firefox"});
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    auto output = lines(result.out);
    const auto closing = std::find(output.begin(), output.end(), "Closing applications not in preset...");
    ASSERT_NE(closing, output.end()) << result.out;
    EXPECT_EQ(closing[-1], "");
    // Every "Keeping" line first, then the closings in launch order, which is the workspace's
    // (pid) order.
    EXPECT_THAT(std::vector(closing + 1, output.end()),
                ElementsAre("  - Keeping 'Spotify' (in exclusion list)", "  - Closing 'Safari'", "  - Closing 'Firefox'",
                            "Closed 2 application(s)."));

    std::vector<std::string> terminated;
    for (const auto& event : mac.fakeAppEvents())
        if (event.event == "signal" && event.signal == "SIGTERM")
            terminated.push_back(event.app);
    EXPECT_THAT(terminated, ::testing::UnorderedElementsAre("Safari", "Firefox"));
}

// A preset of folders alone names no application: compared against it, every running
// application would be "not in the preset". The tool closed them all; now it closes nothing.
TEST(TarnwickCommandClosing, APresetWithoutApplicationsClosesNothing)
{
    if (!pidNamespacesAvailable())
        GTEST_SKIP() << "PID namespaces are not available (run as root)";
    EmulatedMac mac{EmulatedMac::Options{.startDock = false}};
    fs::create_directories(mac.home() / "Downloads");
    testing::writeStore({{.name = "Focus",
                          .apps = testing::appsJSON({}),
                          .items = {{.itemType = "folder",
                                     .path = platform::Url::fileURL(mac.home() / "Downloads", true).string(),
                                     .displayAs = "stack",
                                     .showAs = "fan"}}}});
    platform::UserDefaults settings(PresetApplyState::applicationBundleIdentifier);
    settings.set("closeOtherApps", PlistValue(true));

    auto result = applyFocusAmong(mac, {"Slack", "Spotify"});
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    auto output = lines(result.out);
    EXPECT_THAT(output, ::testing::Contains("Skipping app closure - the preset lists no applications")) << result.out;
    EXPECT_THAT(output, ::testing::Each(::testing::Not(::testing::AnyOf(HasSubstr("Closing"), HasSubstr("Closed")))))
        << result.out;
    for (const auto& event : mac.fakeAppEvents())
        EXPECT_NE(event.event, "signal") << event.app << " got " << event.signal;
    EXPECT_EQ(testing::readFile(mac.home() / "alive.out"), "2\n") << "both applications still run after the apply";
}

} // namespace
} // namespace tarnwick
