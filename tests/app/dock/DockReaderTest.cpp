// Reading the live Dock through the real `defaults export` of an emulated Mac: seeded domains,
// real Dock domains from the corpus, and exports that fail.
#include "app/dock/DockManager.h"
#include "core/docktiles/DockTiles.h"
#include "platform/plist/Plist.h"
#include "tests/app/dock/ConsoleCapture.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarnwick;
using namespace tarnwick::testing;
namespace fs = std::filesystem;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

const std::string kSafari = "file:///Applications/Safari.app/";
const std::string kCode = "file:///Applications/Visual%20Studio%20Code.app/";
const std::string kDownloads = "file:///Users/me/Downloads/";

PlistValue appTile(const std::string& url, const std::string& label)
{
    return docktiles::applicationTile(url, label, "", 7);
}

PlistValue tile(const std::string& type, PlistDictionary data)
{
    return PlistDictionary{{"tile-type", type}, {"tile-data", std::move(data)}};
}

PlistValue folderTile(const std::string& url, PlistDictionary codes)
{
    codes.emplace("file-data", docktiles::urlDictionary(url));
    codes.emplace("file-label", "Downloads");
    return tile("directory-tile", std::move(codes));
}

DockItem item(std::optional<std::string> type, DockTileData data)
{
    return DockItem{std::move(data), std::move(type)};
}

FileData urlData(const std::string& url)
{
    return FileData{url, 15};
}

DockTileData folderData(const std::string& url, const char* display, const char* show, const char* arrangement)
{
    DockTileData data;
    data.fileLabel = "Downloads";
    data.fileData = urlData(url);
    data.displayAs = display;
    data.showAs = show;
    data.arrangement = arrangement;
    return data;
}

DockTileData emptyData()
{
    DockTileData data;
    data.displayAs = "folder";
    data.showAs = "grid";
    data.arrangement = "name";
    return data;
}

class DockReaderTest : public ::testing::Test {
protected:
    EmulatedMac mac{EmulatedMac::Options{.startDock = false}};
    ConsoleCapture console;

    void seed(const PlistValue& domain)
    {
        auto written = platform::Plist::writeFile(mac.dockPreferencesFile(), domain);
        ASSERT_TRUE(written) << written.error().message();
    }

    // Stands in for /usr/bin/defaults under the system root.
    void installDefaults(const std::string& script)
    {
        auto program = mac.systemRoot() / "usr/bin/defaults";
        writeFile(program, "#!/bin/sh\n" + script + "\n");
        fs::permissions(program, fs::perms::owner_all);
    }
};

TEST_F(DockReaderTest, SeededDomains)
{
    struct Case {
        const char* what;
        PlistValue domain;
        CurrentDockSnapshot expected;
    };
    DockTileData link = emptyData();
    link.label = "Example";
    link.url = URLData{"https://example.com/", 15};
    DockTileData noURLString = emptyData();
    noURLString.fileLabel = "Downloads";
    DockTileData document = emptyData();
    document.fileLabel = "notes.txt";
    document.fileData = urlData("file:///Users/me/notes.txt");

    const Case cases[] = {
        {"spacers of both kinds numbered apart, applications as stored",
         PlistDictionary{
             {"persistent-apps",
              PlistArray{docktiles::spacerTile(docktiles::TileKind::Spacer), appTile(kSafari, "Safari"),
                         docktiles::spacerTile(docktiles::TileKind::SmallSpacer),
                         docktiles::spacerTile(docktiles::TileKind::Spacer),
                         // Neither spacer kind and no file-data: left out.
                         PlistDictionary{{"tile-type", "flex-spacer-tile"}},
                         docktiles::spacerTile(docktiles::TileKind::SmallSpacer), appTile(kCode, "Visual Studio Code"),
                         // A URL string that is not text: left out.
                         tile("file-tile", {{"file-data", PlistDictionary{{"_CFURLString", 12}}}})}}},
         {{"tarnwick-spacer-1", kSafari, "tarnwick-small-spacer-1", "tarnwick-spacer-2", "tarnwick-small-spacer-2",
           kCode},
          {}}},
        {"folder codes as numbers and as texts, files, links and unknown tiles",
         PlistDictionary{
             {"persistent-others",
              PlistArray{
                  folderTile(kDownloads, {{"displayas", 0}, {"showas", 4}, {"arrangement", 3}}),
                  folderTile(kDownloads, {{"displayas", "0"}, {"showas", "1"}, {"arrangement", "2"}}),
                  folderTile(kDownloads, {{"displayas", 7}, {"arrangement", "5"}}),
                  // Codes of other types count as absent.
                  folderTile(kDownloads, {{"displayas", 0.0}, {"showas", true}, {"arrangement", 3.0}}),
                  // A type number without its URL string gives no file-data.
                  tile("directory-tile", {{"file-label", "Downloads"},
                                          {"file-data", PlistDictionary{{"_CFURLStringType", 15}}}}),
                  docktiles::documentTile("file:///Users/me/notes.txt", "notes.txt"),
                  docktiles::urlTile("https://example.com/", "Example"),
                  // A recent-items stack, and a tile-data that is not a dictionary.
                  tile("recents-tile", {{"list-type", 1}}),
                  PlistDictionary{{"tile-type", "directory-tile"}, {"tile-data", "odd"}},
                  // No tile type at all: left out.
                  PlistDictionary{{"tile-data", PlistDictionary{}}},
              }}},
         {{},
          {item("directory-tile", folderData(kDownloads, "stack", "grid", "date modified")),
           item("directory-tile", folderData(kDownloads, "stack", "fan", "date added")),
           item("directory-tile", folderData(kDownloads, "folder", "grid", "kind")),
           item("directory-tile", folderData(kDownloads, "folder", "grid", "name")),
           item("directory-tile", noURLString), item("file-tile", document), item("url-tile", link),
           item("recents-tile", emptyData()), item("directory-tile", emptyData())}}},
        {"one element that is not a dictionary empties its whole half",
         PlistDictionary{{"persistent-apps", PlistArray{appTile(kSafari, "Safari")}},
                         {"persistent-others", PlistArray{docktiles::urlTile("https://example.com/", "Example"),
                                                          "not a tile"}}},
         {{kSafari}, {}}},
        {"a domain without either half", PlistDictionary{{"orientation", "left"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        seed(c.domain);
        auto snapshot = DockManager::readCurrentDock();
        ASSERT_TRUE(snapshot) << snapshot.error().message();
        EXPECT_EQ(snapshot->apps, c.expected.apps);
        EXPECT_EQ(snapshot->items, c.expected.items);
        // Each read numbers its spacers afresh.
        EXPECT_EQ(DockManager::getDockApps(), c.expected.apps);
        EXPECT_EQ(DockManager::getDockItems(), c.expected.items);
    }
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(DockReaderTest, TilesBecomeDescriptors)
{
    seed(PlistDictionary{
        {"persistent-others",
         PlistArray{folderTile(kDownloads, {{"displayas", 0}, {"showas", 3}, {"arrangement", 4}}),
                    docktiles::documentTile("file:///Users/me/notes.txt", "notes.txt"),
                    docktiles::urlTile("https://example.com/", "Example"),
                    tile("directory-tile", {{"file-data", PlistDictionary{{"_CFURLStringType", 15}}}}),
                    docktiles::urlTile("", "x"), tile("url-tile", {{"label", "No address"}}),
                    tile("recents-tile", {})}}});
    auto items = DockManager::getDockItems();
    ASSERT_EQ(items.size(), 7u);

    EXPECT_EQ(items[0].itemKind(), "folder");
    EXPECT_EQ(items[0].makeDescriptor(),
              DockItemDescriptor(kDownloads, "folder", kDownloads, "Downloads", "stack", "list", "date created"));
    EXPECT_EQ(items[1].itemKind(), "file");
    EXPECT_EQ(items[1].makeDescriptor(), DockItemDescriptor("file:///Users/me/notes.txt", "file",
                                                            "file:///Users/me/notes.txt", "notes.txt", "folder",
                                                            "grid", "name"));
    EXPECT_EQ(items[2].itemKind(), "url");
    EXPECT_EQ(items[2].makeDescriptor(),
              DockItemDescriptor(std::nullopt, "url", "https://example.com/", "Example", "folder", "grid", "name"));
    EXPECT_EQ(items[4].makeDescriptor().url, "");

    // What a kind needs is missing, or the kind is unknown.
    for (std::size_t i : {3u, 5u, 6u}) {
        SCOPED_TRACE(i);
        try {
            items[i].makeDescriptor();
            ADD_FAILURE() << "no error";
        } catch (const DockReadError& e) {
            EXPECT_EQ(e.kind(), DockReadError::Kind::unexpectedFormat);
            EXPECT_STREQ(e.what(), "Dock preferences did not contain the expected plist structure");
        }
    }
    EXPECT_EQ(items[6].itemKind(), "unknown");
    // The list conversion fails as a whole.
    EXPECT_THROW(DockManager::dockItemDescriptors(items), DockReadError);
    EXPECT_EQ(DockManager::dockItemDescriptors({items[0], items[2]}).size(), 2u);
}

TEST_F(DockReaderTest, ExportsThatFail)
{
    struct Case {
        const char* what;
        std::string script;
        DockReadError expected;
    };
    const Case cases[] = {
        {"status 1, message on standard error", "echo ignored; echo '  Domain com.apple.dock does not exist  ' >&2; exit 1",
         DockReadError::commandFailed("Domain com.apple.dock does not exist")},
        {"status 1, message only on standard output", "printf '\\n  only here \\n'; exit 1",
         DockReadError::commandFailed("only here")},
        {"status 2, silent", "exit 2", DockReadError::commandFailed("")},
        {"output that is not a property list", "printf '<plist><dict><key>a</key>'",
         DockReadError::parseFailed("")},
        {"nothing at all", "true", DockReadError::parseFailed("")},
        {"a property list that is an array", "printf '(1, 2)'", DockReadError::unexpectedFormat()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installDefaults(c.script);
        console.clear();
        auto snapshot = DockManager::readCurrentDock();
        ASSERT_FALSE(snapshot);
        EXPECT_EQ(snapshot.error().kind(), c.expected.kind());
        if (c.expected.kind() == DockReadError::Kind::parseFailed)
            EXPECT_FALSE(snapshot.error().detail().empty());
        else
            EXPECT_EQ(snapshot.error().detail(), c.expected.detail());

        // The list readers answer with an empty list and one line each.
        EXPECT_TRUE(DockManager::getDockApps().empty());
        EXPECT_TRUE(DockManager::getDockItems().empty());
        EXPECT_EQ(console.lines(), (std::vector<std::string>{"Warning: getDockApps failed. " + snapshot.error().message(),
                                                              "Warning: getDockItems failed. " + snapshot.error().message()}));
    }
    EXPECT_EQ(DockReadError::commandFailed("boom").message(), "Command failed: boom");
    EXPECT_EQ(DockReadError::parseFailed("bad").message(), "Parse failed: bad");
}

TEST_F(DockReaderTest, ExportThatCannotStart)
{
    // /usr/bin/defaults exists under the root but cannot be run.
    auto program = mac.systemRoot() / "usr/bin/defaults";
    writeFile(program, "not a program");
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
    auto snapshot = DockManager::readCurrentDock();
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error().kind(), DockReadError::Kind::commandFailed);
    EXPECT_EQ(snapshot.error().detail().rfind("Failed to launch " + program.string() + ": ", 0), 0u);
}

TEST_F(DockReaderTest, RealDockDomains)
{
    struct Case {
        const char* file;
        std::size_t apps;
        int spacers;
        int smallSpacers;
        std::size_t items;
    };
    const Case cases[] = {
        {"danmunoz__dotfiles.plist", 18, 3, 0, 1},
        {"johnstegeman__dotfiles.plist", 16, 0, 4, 1},
        {"Folinics__dotfiles.plist", 36, 0, 0, 1},
        {"demery__dotfiles.plist", 3, 0, 0, 3},
        {"AlexanderKolberg__my-setup.plist", 6, 0, 0, 2},
        {"nevali__dotfiles.plist", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::copy_file(corpusDir() / "dock-plists" / c.file, mac.dockPreferencesFile(),
                      fs::copy_options::overwrite_existing);
        auto snapshot = DockManager::readCurrentDock();
        ASSERT_TRUE(snapshot) << snapshot.error().message();
        EXPECT_EQ(snapshot->apps.size(), c.apps);
        EXPECT_EQ(snapshot->items.size(), c.items);
        int spacers = 0;
        int smallSpacers = 0;
        for (const auto& entry : snapshot->apps) {
            if (entry.starts_with("tarnwick-spacer-"))
                EXPECT_EQ(entry, "tarnwick-spacer-" + std::to_string(++spacers));
            else if (entry.starts_with("tarnwick-small-spacer-"))
                EXPECT_EQ(entry, "tarnwick-small-spacer-" + std::to_string(++smallSpacers));
            else
                EXPECT_TRUE(entry.starts_with("file:///")) << entry;
        }
        EXPECT_EQ(spacers, c.spacers);
        EXPECT_EQ(smallSpacers, c.smallSpacers);
        // Every folder of a real Dock becomes a descriptor.
        for (const auto& item : DockManager::dockItemDescriptors(snapshot->items))
            EXPECT_EQ(item.itemType, "folder");
    }
}

TEST(DockItemRecords, EncodeOnlyWhatIsPresent)
{
    DockTileData data;
    data.fileLabel = "Downloads";
    data.fileData = FileData{"file:///Users/me/Downloads/", std::nullopt};
    data.showAs = "grid";
    DockItem original{data, "directory-tile"};
    auto json = original.toJson();
    EXPECT_EQ(json.dump(), R"({"tileData":{"fileData":{"CFURLString":"file:///Users/me/Downloads/"},)"
                           R"("fileLabel":"Downloads","showAs":"grid"},"tileType":"directory-tile"})");
    EXPECT_EQ(DockItem::fromJson(json), original);
    EXPECT_EQ(DockItem::fromJson(platform::json::Value::object()), DockItem{});
    EXPECT_THROW(DockItem::fromJson(platform::json::Value{{"tileType", 3}}), platform::JsonDecodingError);
}

} // namespace
