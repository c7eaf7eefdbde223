// Tile dictionaries: what the builders write reads back the same, uses only the keys real Docks
// write, and the readers understand every real Dock domain of the corpus.
#include "core/docktiles/DockTiles.h"
#include "core/docktiles/FolderView.h"
#include "core/docktiles/TileReader.h"
#include "platform/plist/Plist.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <set>

namespace tarnwick::docktiles {
namespace {

namespace fs = std::filesystem;
using platform::Plist;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

fs::path corpus()
{
    return testing::corpusDir() / "dock-plists";
}

std::vector<PlistValue> corpusDomains()
{
    std::vector<PlistValue> domains;
    for (const auto& entry : fs::directory_iterator(corpus())) {
        // Every original that is a real plist; the one `defaults read` transcript is not.
        if (entry.path().extension() != ".plist" || entry.path().filename().string().starts_with("MartinEBravo"))
            continue;
        auto domain = Plist::readFile(entry.path());
        EXPECT_TRUE(domain) << entry.path() << ": " << domain.error().message();
        if (domain)
            domains.push_back(std::move(*domain));
    }
    return domains;
}

TEST(DockTiles, BuiltTilesReadBackAsWritten)
{
    const std::string app = "file:///Applications/Google%20Chrome.app/";
    struct Case {
        const char* name;
        PlistValue tile;
        TileFields expected;
    };
    const Case cases[] = {
        {"application", applicationTile(app, "Google Chrome", "com.google.Chrome", 42),
         {.tileType = "file-tile", .kind = TileKind::File, .hasTileData = true, .fileURL = app, .fileURLType = 15,
          .fileLabel = "Google Chrome", .bundleIdentifier = "com.google.Chrome"}},
        {"reduced application", reducedApplicationTile(app, "Gone"),
         {.tileType = "file-tile", .kind = TileKind::File, .hasTileData = true, .fileURL = app, .fileURLType = 15,
          .fileLabel = "Gone"}},
        {"document", documentTile("file:///Users/me/notes.txt", "notes.txt"),
         {.tileType = "file-tile", .kind = TileKind::File, .hasTileData = true,
          .fileURL = "file:///Users/me/notes.txt", .fileURLType = 15, .fileLabel = "notes.txt"}},
        {"folder", directoryTile("file:///Users/me/Downloads/", "Downloads", 0, 3, 4),
         {.tileType = "directory-tile", .kind = TileKind::Directory, .hasTileData = true,
          .fileURL = "file:///Users/me/Downloads/", .fileURLType = 15, .fileLabel = "Downloads", .displayAs = "0",
          .showAs = "3", .arrangement = "4"}},
        {"link", urlTile("https://example.com/a?b=c", "Example"),
         {.tileType = "url-tile", .kind = TileKind::Url, .hasTileData = true, .link = "https://example.com/a?b=c",
          .linkType = 15, .label = "Example"}},
        {"spacer", spacerTile(TileKind::Spacer), {.tileType = "spacer-tile", .kind = TileKind::Spacer}},
        {"small spacer", spacerTile(TileKind::SmallSpacer),
         {.tileType = "small-spacer-tile", .kind = TileKind::SmallSpacer}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TileFields got = readTile(c.tile);
        EXPECT_EQ(got.tileType, c.expected.tileType);
        EXPECT_EQ(got.kind, c.expected.kind);
        EXPECT_EQ(got.hasTileData, c.expected.hasTileData);
        EXPECT_EQ(got.fileURL, c.expected.fileURL);
        EXPECT_EQ(got.fileURLType, c.expected.fileURLType);
        EXPECT_EQ(got.fileLabel, c.expected.fileLabel);
        EXPECT_EQ(got.link, c.expected.link);
        EXPECT_EQ(got.linkType, c.expected.linkType);
        EXPECT_EQ(got.label, c.expected.label);
        EXPECT_EQ(got.bundleIdentifier, c.expected.bundleIdentifier);
        EXPECT_EQ(got.displayAs, c.expected.displayAs);
        EXPECT_EQ(got.showAs, c.expected.showAs);
        EXPECT_EQ(got.arrangement, c.expected.arrangement);
        // Survives the trip through every file format the Dock's domain is stored in.
        EXPECT_EQ(*Plist::parse(Plist::toBinary(c.tile)), c.tile);
        EXPECT_EQ(*Plist::parse(Plist::toXML(c.tile)), c.tile);
    }
}

TEST(DockTiles, ApplicationTileHasTheShapeTheWriterPromises)
{
    PlistValue withGuid = applicationTile("file:///Applications/Safari.app/", "Safari", "", 7);
    PlistValue expectedData = PlistDictionary{
        {"file-data", PlistDictionary{{"_CFURLString", "file:///Applications/Safari.app/"}, {"_CFURLStringType", 15}}},
        {"file-label", "Safari"},
        {"file-type", 41},
        {"bundle-identifier", ""},
        {"dock-extra", 0},
    };
    EXPECT_EQ(withGuid, PlistValue(PlistDictionary{
                            {"GUID", 7}, {"tile-type", "file-tile"}, {"tile-data", expectedData}}));
    EXPECT_EQ(applicationTile("file:///x.app/", "x", "", std::nullopt).find("GUID"), nullptr);
    EXPECT_EQ(spacerTile(TileKind::Spacer), PlistValue(PlistDictionary{{"tile-type", "spacer-tile"}}));
    EXPECT_NE(newTileGUID(), newTileGUID());
}

// Every key we write is one that real Docks write for a tile of that type.
TEST(DockTiles, WritesOnlyKeysRealDocksWrite)
{
    std::map<std::string, std::set<std::string>> realKeys; // tile-type -> tile-data keys seen
    for (const auto& domain : corpusDomains())
        for (auto key : {kPersistentApps, kPersistentOthers})
            for (const auto& tile : tilesOf(domain, key)) {
                auto type = readTile(tile).tileType.value_or("");
                if (const PlistValue* data = tile.find("tile-data"); data && data->dictionary())
                    for (const auto& [k, v] : *data->dictionary())
                        realKeys[type].insert(k);
            }
    const std::pair<const char*, PlistValue> ours[] = {
        {"file-tile", applicationTile("file:///a.app/", "a", "id", 1)},
        {"file-tile", documentTile("file:///a.txt", "a.txt")},
        {"directory-tile", directoryTile("file:///d/", "d", 1, 2, 3)},
    };
    for (const auto& [type, tile] : ours)
        for (const auto& [key, value] : *tile.find("tile-data")->dictionary())
            EXPECT_TRUE(realKeys[type].contains(key)) << type << " has no key " << key << " in real Docks";
}

TEST(DockTiles, ReadsEveryRealDock)
{
    int apps = 0, spacers = 0, folders = 0;
    for (const auto& domain : corpusDomains()) {
        for (const auto& tile : tilesOf(domain, kPersistentApps)) {
            TileFields f = readTile(tile);
            if (f.kind == TileKind::Spacer || f.kind == TileKind::SmallSpacer) {
                ++spacers;
                continue;
            }
            ASSERT_EQ(f.kind, TileKind::File);
            ASSERT_TRUE(f.fileURL);
            EXPECT_TRUE(f.fileURL->starts_with("file:///")) << *f.fileURL;
            // Old-style files hold the type as text, which reads as absent.
            EXPECT_EQ(f.fileURLType.value_or(15), 15);
            ++apps;
        }
        for (const auto& tile : tilesOf(domain, kPersistentOthers)) {
            TileFields f = readTile(tile);
            if (f.kind != TileKind::Directory)
                continue;
            ASSERT_TRUE(f.fileURL);
            EXPECT_TRUE(f.fileURL->ends_with("/")) << *f.fileURL;
            // Real folders carry their codes (as integers, or as text in old-style files).
            EXPECT_TRUE(f.displayAs && f.showAs && f.arrangement) << *f.fileURL;
            ++folders;
        }
    }
    // The corpus holds hundreds of application tiles, several folders and both spacer kinds.
    EXPECT_GT(apps, 100);
    EXPECT_GT(folders, 10);
    EXPECT_EQ(spacers, 9);
}

TEST(DockTiles, TilesOfRejectsAnythingButAnArrayOfDictionaries)
{
    const PlistValue spacer = spacerTile(TileKind::Spacer);
    struct Case {
        const char* name;
        PlistValue domain;
        std::size_t expected;
    };
    const Case cases[] = {
        {"missing key", PlistDictionary{}, 0},
        {"not an array", PlistDictionary{{"persistent-apps", "x"}}, 0},
        {"one element not a dictionary", PlistDictionary{{"persistent-apps", PlistArray{spacer, "x"}}}, 0},
        {"dictionaries", PlistDictionary{{"persistent-apps", PlistArray{spacer, spacer}}}, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tilesOf(c.domain, kPersistentApps).size(), c.expected) << c.name;
}

TEST(DockTiles, ValuesOfTheWrongTypeReadAsAbsent)
{
    PlistValue tile = PlistDictionary{
        {"tile-type", 5},
        {"tile-data", PlistDictionary{{"file-data", PlistDictionary{{"_CFURLString", 3}, {"_CFURLStringType", "15"}}},
                                      {"file-label", PlistArray{}},
                                      {"displayas", true},
                                      {"url", "https://a"}}},
    };
    TileFields f = readTile(tile);
    EXPECT_FALSE(f.tileType);
    EXPECT_EQ(f.kind, TileKind::Other);
    EXPECT_TRUE(f.hasTileData);
    EXPECT_FALSE(f.fileURL);
    EXPECT_FALSE(f.fileURLType);
    EXPECT_FALSE(f.fileLabel);
    EXPECT_FALSE(f.displayAs);
    EXPECT_FALSE(f.link);
    EXPECT_EQ(readTile(PlistValue("not a tile")).kind, TileKind::Other);
}

TEST(FolderView, NamesAndCodes)
{
    struct Code {
        PlistValue stored;
        const char* displayAs;
        const char* showAs;
        const char* arrangement;
    };
    const Code codes[] = {
        {0, "stack", "auto", "name"},        {"0", "stack", "auto", "name"},
        {1, "folder", "fan", "name"},        {2, "folder", "grid", "date added"},
        {3, "folder", "list", "date modified"}, {4, "folder", "grid", "date created"},
        {5, "folder", "grid", "kind"},       {7, "folder", "grid", "name"},
        {2.0, "folder", "grid", "name"}, // a real number is no code at all
    };
    for (const auto& c : codes) {
        auto text = viewCodeText(&c.stored);
        EXPECT_EQ(displayAsName(text), c.displayAs);
        EXPECT_EQ(showAsName(text), c.showAs);
        EXPECT_EQ(arrangementName(text), c.arrangement);
    }
    EXPECT_EQ(displayAsName(viewCodeText(nullptr)), "folder");
    EXPECT_EQ(showAsName(std::nullopt), "grid");

    // Names to codes, exact and case-sensitive, and back.
    EXPECT_EQ(displayAsCode("stack"), 0);
    EXPECT_EQ(displayAsCode("Stack"), 1);
    for (const char* name : {"auto", "fan", "grid", "list"})
        EXPECT_EQ(showAsName(std::to_string(showAsCode(name))), name);
    EXPECT_EQ(showAsCode("tiles"), 2);
    for (const char* name : {"name", "date added", "date modified", "date created", "kind"})
        EXPECT_EQ(arrangementName(std::to_string(arrangementCode(name))), name);
    EXPECT_EQ(arrangementCode("dateadded"), 1);
}

TEST(DockTiles, FileURLStrings)
{
    testing::TempDir dir;
    fs::create_directories(dir / "My Apps/Visual Studio Code.app");
    testing::writeFile(dir / "a#b.txt", "x");
    const std::string base = "file://" + dir.path().string();
    EXPECT_EQ(fileURLString(dir / "My Apps/Visual Studio Code.app"), base + "/My%20Apps/Visual%20Studio%20Code.app/");
    EXPECT_EQ(fileURLString(dir / "a#b.txt"), base + "/a%23b.txt");
    EXPECT_EQ(fileURLString(dir / "missing"), base + "/missing");
    EXPECT_EQ(fileURLString("/Applications/Safari.app", true), "file:///Applications/Safari.app/");
}

} // namespace
} // namespace tarnwick::docktiles
