// Applying a preset from the store to the stand-in Dock, in-process: both writers, what the user
// reads, and command lines that no value of a preset can turn into other commands.
#include "cli/core/TarnwickCoreBridge.h"
#include "core/docktiles/DockTiles.h"
#include "platform/foundation/Url.h"
#include "platform/paths/Paths.h"
#include "platform/plist/Plist.h"
#include "tests/cli/support/CliFixtures.h"
#include "tests/cli/support/PresetStore.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using platform::PlistValue;
using testing::EmulatedMac;
using testing::StoredItem;
using testing::StoredPreset;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

std::string fileURL(const fs::path& path, bool directory = true)
{
    return platform::Url::fileURL(path, directory).string();
}

class PresetApply : public ::testing::Test {
protected:
    PresetApply()
    {
        fs::create_directories(mac.home() / "Work" / "Projects");
        fs::create_directories(mac.home() / "Play" / "Projects");
        testing::writeFile(mac.home() / "notes.txt", "notes");
        const auto apps = mac.systemRoot() / "Applications";
        bobs = testing::makeAppBundle(apps, "Bob's Editor", "com.example.bobs");
        percent = testing::makeAppBundle(apps, "100% Done", "com.example.done");
    }

    // Applies the preset stored under `name`: whether it was, and the output lines.
    struct Outcome {
        bool applied = false;
        std::vector<std::string> lines;
    };
    Outcome apply(const std::string& name, bool native)
    {
        std::ostringstream out;
        Outcome outcome;
        outcome.applied = TarnwickCoreBridge(out).applyPresetNamed(name, native, false);
        outcome.lines = testing::lines(out.str());
        return outcome;
    }

    // The Dock once it shows `count` tiles.
    std::optional<dockkit::DockState> dockWithTiles(std::size_t count)
    {
        return testing::waitForDock(mac, [count](const dockkit::DockState& s) { return s.tiles.size() == count; });
    }

    std::string path(std::string_view app) const { return mac.appPath(app).string(); }

    EmulatedMac mac;
    fs::path bobs, percent;
};

TEST_F(PresetApply, DockutilWritesSpacersAppsAndItemsInOrder)
{
    const auto work = mac.home() / "Work" / "Projects";
    const auto play = mac.home() / "Play" / "Projects";
    testing::writeStore({{.name = "Mixed",
                          .apps = testing::appsJSON({"tarnwick-spacer-1", mac.appURL("Safari"), "tarnwick-small-spacer-1",
                                                     fileURL(bobs), fileURL(percent), mac.appURL("Slack"),
                                                     "tarnwick-spacer-2"}),
                          .items = {{.itemType = "folder", .path = fileURL(work), .displayAs = "stack", .showAs = "fan",
                                     .sortOrder = "date added", .order = 0},
                                    {.itemType = "folder", .path = fileURL(play), .displayAs = "folder",
                                     .showAs = "list", .sortOrder = "kind", .order = 1},
                                    {.itemType = "folder", .path = fileURL(mac.home() / "Downloads"), .label = "Unused",
                                     .order = 2},
                                    {.itemType = "file", .path = fileURL(mac.home() / "notes.txt", false), .order = 3},
                                    {.itemType = "url", .url = "https://example.com/", .label = "Example", .order = 4}}}});

    auto outcome = apply("Mixed", false);
    ASSERT_TRUE(outcome.applied);
    const std::string escapedBobs = (bobs.parent_path() / "Bob'\\''s Editor.app").string();
    EXPECT_THAT(outcome.lines,
                ElementsAre("Clearing existing persistent apps and folders...", "Adding apps and spacers...",
                            "Added spacer after start of dock", "Added app: " + path("Safari"),
                            "Added small-spacer after " + path("Safari"), "Added app: " + escapedBobs,
                            "WARNING: Could not parse app URL: " + fileURL(percent), "Added app: " + path("Slack"),
                            "Added spacer after " + path("Slack"), "Adding dock items...",
                            "Added folder with settings: " + work.string()
                                + " (label: Projects (Work), view: fan, display: stack, sort: dateadded)",
                            "Added folder with settings: " + play.string()
                                + " (label: Projects (Play), view: list, display: folder, sort: kind)",
                            "Added folder with settings: " + (mac.home() / "Downloads").string()
                                + " (view: grid, display: folder, sort: name)",
                            "Added file: " + (mac.home() / "notes.txt").string(),
                            "Added URL: https://example.com/ with label: Example", "Restarting Dock...",
                            "Preset applied successfully."));

    auto dock = dockWithTiles(11);
    ASSERT_TRUE(dock);
    std::vector<std::string> shown;
    for (const auto& tile : dock->tiles)
        shown.push_back(tile.kind + ":" + tile.label.value_or("") + ":" + tile.displayAs.value_or("")
                        + tile.showAs.value_or("") + tile.arrangement.value_or(""));
    EXPECT_THAT(shown, ElementsAre("spacer::", "application:Safari:", "small-spacer::", "application:Bob's Editor:",
                                   "application:Slack:", "spacer::", "folder:Projects (Work):stackfandate added",
                                   "folder:Projects (Play):folderlistkind", "folder:Downloads:foldergridname",
                                   "file:notes.txt:", "url:Example:"));
}

// Every link reaches the Dock in its place, with either writer: dockutil takes only
// "scheme://…", so the tool writes the others with `defaults` once dockutil is done, and says so.
// When that way fails too, the rest is applied and each link left out is named on the output.
TEST_F(PresetApply, EveryLinkReachesTheDockInItsPlaceOrIsNamed)
{
    const std::vector<std::pair<std::string, std::string>> links{
        {"https://example.com/a?b=c#d", "Web"}, {"ftp://files.example.com/pub/a", "Files"}, {"myapp://x", "My App"},
        {"mailto:a@b.example", "Mail"},       {"tel:+1555", "Call"},                       {"news:comp.lang", "News"},
        {"x-apple.systempreferences:com.apple.x", "Settings"}, {"file:///tmp/a", "Local"}, {"example.org", "Bare host"},
        {"javascript:alert(1)", "Script"},    {"data:text/html,x", "Data"},
    };
    StoredPreset preset{.name = "Links", .apps = testing::appsJSON({mac.appURL("Safari")})};
    std::vector<PlistValue> expected;
    std::int16_t order = 0;
    for (const auto& [url, label] : links) {
        // The Downloads stack between the links: each keeps its place.
        if (order == 4) {
            preset.items.push_back({.itemType = "folder", .path = fileURL(mac.home() / "Downloads"), .order = order++});
            expected.push_back(docktiles::directoryTile(fileURL(mac.home() / "Downloads"), "Downloads", 1, 2, 1));
        }
        preset.items.push_back({.itemType = "url", .url = url, .label = label, .order = order++});
        expected.push_back(docktiles::urlTile(url, label));
    }
    testing::writeStore({preset});
    auto others = [&] {
        auto domain = platform::Plist::readFile(mac.dockPreferencesFile());
        return domain && domain->find("persistent-others") && domain->find("persistent-others")->array()
                   ? *domain->find("persistent-others")->array()
                   : platform::PlistArray{};
    };
    // What a folder tile holds beyond the tile itself differs by writer (dockutil labels it).
    auto kinds = [](const platform::PlistArray& tiles) {
        std::vector<std::string> out;
        for (const auto& tile : tiles) {
            const auto* data = tile.find("tile-data");
            const auto* url = data ? data->find("url") : nullptr;
            out.push_back(url ? *url->find("_CFURLString")->string() + " " + *data->find("label")->string()
                              : *tile.find("tile-type")->string());
        }
        return out;
    };

    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "defaults" : "dockutil");
        ASSERT_TRUE(mac.run("dockutil", {"--remove", "all", "--no-restart"}).succeeded());
        auto outcome = apply("Links", native);
        ASSERT_TRUE(outcome.applied);
        EXPECT_EQ(kinds(others()), kinds(expected));
        if (!native)
            EXPECT_THAT(outcome.lines, Contains("Added URL with defaults: mailto:a@b.example with label: Mail"));
        EXPECT_THAT(outcome.lines, Not(Contains(::testing::HasSubstr("Left out"))));
    }

    // `defaults` refuses the links' import: dockutil's tiles stay, and the links left out are named.
    const auto realDefaults = platform::paths::systemProgram("/usr/bin/defaults");
    const auto wrapper = mac.systemRoot() / "usr/bin/defaults";
    fs::create_directories(wrapper.parent_path());
    testing::writeFile(wrapper, "#!/bin/sh\nif [ \"$1\" = import ] && [ \"$3\" = - ]; then echo refused >&2; exit 1; fi\n"
                                "exec '" + realDefaults.string() + "' \"$@\"\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    auto outcome = apply("Links", false);
    ASSERT_TRUE(outcome.applied);
    EXPECT_THAT(outcome.lines, Contains("⚠️ Left out of the Dock: URL mailto:a@b.example — defaults import failed"));
    EXPECT_THAT(outcome.lines, Contains("⚠️ Left out of the Dock: URL example.org — defaults import failed"));
    std::vector<std::string> taken;
    for (const auto& [url, label] : links)
        if (url.find("://") != std::string::npos && !url.starts_with("file:"))
            taken.push_back(url + " " + label);
    taken.insert(taken.begin() + 3, "directory-tile");
    EXPECT_EQ(kinds(others()), taken);
}

// Values reach dockutil as single arguments, whatever quotes or shell syntax they hold.
TEST_F(PresetApply, PresetValuesNeverRunAsShellCode)
{
    const std::string name = "it's $(cd; touch pwned-label)";
    fs::create_directories(mac.home() / "A" / name);
    fs::create_directories(mac.home() / "B" / name);
    const auto marker = [&](const std::string& file) { return fs::exists(mac.home() / file); };
    testing::writeStore({
        {.name = "Labels",
         .apps = testing::appsJSON({mac.appURL("Safari")}),
         .items = {{.itemType = "folder", .path = fileURL(mac.home() / "A" / name), .order = 0},
                   {.itemType = "folder", .path = fileURL(mac.home() / "B" / name), .order = 1}}},
        {.name = "Settings",
         .apps = testing::appsJSON({mac.appURL("Safari")}),
         .items = {{.itemType = "folder", .path = fileURL(mac.home() / "Downloads"),
                    .displayAs = "stack;cd;touch pwned-display", .showAs = "$(cd; touch pwned-view)",
                    .sortOrder = "name`cd; touch pwned-sort`"}}},
    });

    auto labels = apply("Labels", false);
    EXPECT_TRUE(labels.applied);
    auto dock = dockWithTiles(3);
    ASSERT_TRUE(dock);
    ASSERT_EQ(dock->section("others").size(), 2u);
    EXPECT_EQ(dock->section("others")[0].label, name + " (A)");
    EXPECT_EQ(dock->section("others")[1].label, name + " (B)");

    // dockutil refuses the settings as they are, which ends the write before any restart.
    auto settings = apply("Settings", false);
    EXPECT_FALSE(settings.applied);
    EXPECT_THAT(settings.lines, Contains(::testing::StartsWith("❌ Dock command failed: ")));
    EXPECT_THAT(settings.lines, Not(Contains("Restarting Dock...")));

    for (const char* file : {"pwned-label", "pwned-display", "pwned-view", "pwned-sort"})
        EXPECT_FALSE(marker(file)) << file;
}

// A %00 in a stored path decodes to a NUL byte, which no command line carries: the write stops
// at that entry and says which one and why, instead of the shell's "unmatched '".
TEST_F(PresetApply, ANulByteInAPathIsNamedNotPassedToTheShell)
{
    const std::string nul = "file://" + (mac.systemRoot() / "Applications").string() + "/Sa%00fari.app/";
    testing::writeStore({{.name = "Nul", .apps = testing::appsJSON({mac.appURL("Mail"), nul})}});
    auto result = apply("Nul", false);
    EXPECT_FALSE(result.applied);
    EXPECT_THAT(result.lines,
                Contains("❌ Cannot pass " + nul + " to dockutil: its path holds a NUL byte (%00), which no command line can carry"));
    EXPECT_THAT(result.lines, Not(Contains(::testing::HasSubstr("unmatched"))));
}

TEST_F(PresetApply, DefaultsImportWritesTheTilesItBuilt)
{
    const auto missing = mac.systemRoot() / "Applications" / "Gone.app";
    testing::writeStore({{.name = "Native",
                          .apps = testing::appsJSON({mac.appURL("Safari"), "tarnwick-small-spacer-3", fileURL(missing),
                                                     "not a URL", fileURL(percent)}),
                          .items = {{.itemType = "folder", .path = fileURL(mac.home() / "Downloads"),
                                     .displayAs = "stack", .showAs = "fan", .sortOrder = "date modified", .order = 0},
                                    {.itemType = "file", .path = fileURL(mac.home() / "notes.txt", false),
                                     .label = "My notes", .order = 1},
                                    {.itemType = "url", .url = "https://example.com/a|b", .label = "Pipe|d", .order = 2},
                                    {.itemType = "stack", .path = "/x", .order = 3},
                                    // A label of the empty text is kept; a link without a label is written
                                    // without one, as the Dock held it.
                                    {.itemType = "folder", .path = fileURL(mac.home() / "Documents"), .label = "",
                                     .order = 4},
                                    {.itemType = "url", .url = "https://nolabel.example/", .order = 5}}}});
    // A private temporary folder whose path holds a quote.
    const auto runtime = mac.dir() / "it's runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    testing::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.string());

    auto outcome = apply("Native", true);
    ASSERT_TRUE(outcome.applied);
    ASSERT_GE(outcome.lines.size(), 7u);
    const std::string tmp = (runtime / "tarnwick").string() + "/";
    EXPECT_EQ(outcome.lines[0], "Using native macOS defaults method as requested.");
    EXPECT_EQ(outcome.lines[1], "Applying 5 apps to Dock (defaults method):");
    EXPECT_EQ(outcome.lines[2], "[0] " + mac.appURL("Safari"));
    EXPECT_THAT(std::vector(outcome.lines.begin() + 7, outcome.lines.end()),
                ElementsAre("Added app: Safari at index 0 with URL: " + mac.appURL("Safari"), "Added small spacer at index 1",
                            "WARNING: App does not exist at path: " + missing.string(),
                            "WARNING: Could not create URL from: not a URL",
                            // The once-decoded path serves when the second decoding fails.
                            "Added app: 100% Done at index 4 with URL: " + fileURL(percent),
                            "Processing 5 dock items (defaults method)",
                            "Processing folder stack: " + fileURL(mac.home() / "Downloads"),
                            "Added folder stack to array: " + fileURL(mac.home() / "Downloads"),
                            "Processing file item: " + fileURL(mac.home() / "notes.txt", false),
                            "Added file to array: " + fileURL(mac.home() / "notes.txt", false),
                            "Processing URL item: https://example.com/a|b with label: Pipe|d",
                            "Added URL to array: https://example.com/a|b",
                            "Processing folder stack: " + fileURL(mac.home() / "Documents"),
                            "Added folder stack to array: " + fileURL(mac.home() / "Documents"),
                            "Processing URL item: https://nolabel.example/ without a label",
                            "Added URL to array: https://nolabel.example/",
                            ::testing::MatchesRegex("Wrote apps to " + tmp + "[0-9A-F-]{36}/dockApps.plist \\(defaults method\\)"),
                            ::testing::MatchesRegex("Wrote folder stacks to " + tmp
                                                    + "[0-9A-F-]{36}/dockFolderStacks.plist \\(defaults method\\)"),
                            "Preset applied successfully."));
    // Every temporary file is gone.
    EXPECT_TRUE(fs::is_empty(runtime / "tarnwick"));

    auto domain = platform::Plist::readFile(mac.dockPreferencesFile());
    ASSERT_TRUE(domain);
    const auto& apps = *domain->find("persistent-apps")->array();
    ASSERT_EQ(apps.size(), 4u);
    auto withoutGUID = [](PlistValue tile) {
        tile.dictionary()->erase("GUID");
        return tile;
    };
    EXPECT_TRUE(apps[0].find("GUID"));
    EXPECT_EQ(withoutGUID(apps[0]), docktiles::applicationTile(mac.appURL("Safari"), "Safari", "", std::nullopt));
    EXPECT_EQ(apps[1], docktiles::spacerTile(docktiles::TileKind::SmallSpacer));
    EXPECT_EQ(apps[2], docktiles::reducedApplicationTile(fileURL(missing), "Gone"));
    EXPECT_EQ(withoutGUID(apps[3]), docktiles::applicationTile(fileURL(percent), "100% Done", "", std::nullopt));
    EXPECT_THAT(*domain->find("persistent-others")->array(),
                ElementsAre(docktiles::directoryTile(fileURL(mac.home() / "Downloads"), "Downloads", 0, 1, 3),
                            docktiles::documentTile(fileURL(mac.home() / "notes.txt", false), "My notes"),
                            docktiles::urlTile("https://example.com/a|b", "Pipe|d"),
                            docktiles::directoryTile(fileURL(mac.home() / "Documents"), "", 1, 2, 1),
                            docktiles::urlTile("https://nolabel.example/", std::nullopt)));
    auto dock = dockWithTiles(9);
    ASSERT_TRUE(dock);
    EXPECT_EQ(dock->section("apps").size(), 4u);
}

TEST_F(PresetApply, WithoutDockutilTheDefaultsImportServesSilently)
{
    // No dockutil anywhere: not on PATH, not in the bundle.
    std::string path;
    for (auto dir : {std::string("/usr/bin"), std::string("/bin")})
        path += (path.empty() ? "" : ":") + dir;
    testing::ScopedEnv noPath("PATH", path);
    testing::ScopedEnv bundle("TARNWICK_BUNDLE", (mac.dir() / "Elsewhere.app").string());
    testing::writeStore({{.name = "Plain", .apps = testing::appsJSON({mac.appURL("Notes")})}});

    auto outcome = apply("Plain", false);
    EXPECT_TRUE(outcome.applied);
    EXPECT_EQ(outcome.lines.at(0), "Applying 1 apps to Dock (defaults method):");
    auto dock = dockWithTiles(1);
    ASSERT_TRUE(dock);
    ASSERT_EQ(dock->tiles.size(), 1u);
    EXPECT_EQ(dock->tiles[0].url, mac.appURL("Notes"));
}

TEST_F(PresetApply, PresetsThatCannotBeApplied)
{
    testing::runStoreSQL(testing::storeTablesSQL()
                         + "INSERT INTO ZDOCKPRESET (Z_PK, ZORDER, ZNAME, ZAPPS) VALUES (1, 0, 'Empty', '[]'),"
                           " (2, 1, 'Broken', '{\"not\": \"a list\"}');");
    const auto before = mac.dockPreferencesFile();
    const std::string dockBefore = testing::readFile(before);
    struct Case {
        std::string name;
        std::string message;
    } cases[] = {
        {"Empty", "❌ Preset is empty. Nothing to apply."},
        {"Broken", "❌ Could not read preset contents."},
    };
    for (const auto& c : cases) {
        auto outcome = apply(c.name, false);
        EXPECT_FALSE(outcome.applied) << c.name;
        EXPECT_THAT(outcome.lines, ElementsAre(c.message)) << c.name;
    }
    EXPECT_EQ(testing::readFile(before), dockBefore);
}

} // namespace
} // namespace tarnwick
