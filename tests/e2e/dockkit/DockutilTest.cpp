// The stand-in dockutil: the tiles it writes, where it puts them, and what it refuses.
#include "core/docktiles/TileReader.h"
#include "platform/plist/Plist.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using platform::Plist;
using platform::PlistArray;
using platform::PlistValue;
using testing::EmulatedMac;

class Dockutil : public ::testing::Test {
protected:
    EmulatedMac mac{{.startDock = false}};

    void SetUp() override { ASSERT_TRUE(dockutil({"--remove", "all", "--no-restart"}).succeeded()); }

    platform::ProcessResult dockutil(std::vector<std::string> args) const { return mac.run("dockutil", std::move(args)); }
    PlistValue domain() const { return *Plist::readFile(mac.dockPreferencesFile()); }
    PlistArray half(std::string_view key) const { return docktiles::tilesOf(domain(), key); }
    // "kind label" of every tile of one half, for order checks.
    std::vector<std::string> shown(std::string_view key) const
    {
        std::vector<std::string> out;
        for (const auto& tile : half(key)) {
            auto f = docktiles::readTile(tile);
            out.push_back(f.tileType.value_or("?") + (f.fileLabel ? " " + *f.fileLabel : ""));
        }
        return out;
    }
};

TEST_F(Dockutil, WritesTheDocksTileShapes)
{
    testing::writeFile(mac.home() / "Documents/Report 1.pdf", "pdf");
    const std::string docs = (mac.home() / "Documents").string();
    const std::string vscode = mac.appPath("Visual Studio Code").string();
    struct Case {
        std::vector<std::string> args;
        std::string_view half;
        docktiles::TileFields expected;
        std::optional<std::int64_t> fileType;
    };
    const Case cases[] = {
        {{"--add", vscode}, docktiles::kPersistentApps,
         {.tileType = "file-tile", .fileURL = mac.appURL("Visual Studio Code"), .fileURLType = 15,
          .fileLabel = "Visual Studio Code", .bundleIdentifier = "com.microsoft.VSCode"},
         41},
        {{"--add", mac.appURL("Safari"), "--label", "Browser"}, docktiles::kPersistentApps,
         {.tileType = "file-tile", .fileURL = mac.appURL("Safari"), .fileURLType = 15, .fileLabel = "Browser",
          .bundleIdentifier = "com.apple.Safari"},
         41},
        {{"--add", docs}, docktiles::kPersistentOthers,
         {.tileType = "directory-tile", .fileURL = "file://" + docs + "/", .fileURLType = 15,
          .fileLabel = "Documents", .displayAs = "0", .showAs = "0", .arrangement = "1"},
         std::nullopt},
        {{"--add", docs, "--view", "list", "--display", "folder", "--sort", "datemodified"},
         docktiles::kPersistentOthers,
         {.tileType = "directory-tile", .fileURL = "file://" + docs + "/", .fileURLType = 15,
          .fileLabel = "Documents", .displayAs = "1", .showAs = "3", .arrangement = "3"},
         std::nullopt},
        {{"--add", docs, "--view", "fan", "--display", "stack", "--sort", "datecreated", "--label", "Docs"},
         docktiles::kPersistentOthers,
         {.tileType = "directory-tile", .fileURL = "file://" + docs + "/", .fileURLType = 15, .fileLabel = "Docs",
          .displayAs = "0", .showAs = "1", .arrangement = "4"},
         std::nullopt},
        {{"--add", docs, "--view", "grid", "--sort", "kind"}, docktiles::kPersistentOthers,
         {.tileType = "directory-tile", .fileURL = "file://" + docs + "/", .fileURLType = 15,
          .fileLabel = "Documents", .displayAs = "0", .showAs = "2", .arrangement = "5"},
         std::nullopt},
        {{"--add", docs + "/Report 1.pdf", "--type", "file"}, docktiles::kPersistentOthers,
         {.tileType = "file-tile", .fileURL = "file://" + docs + "/Report%201.pdf", .fileURLType = 15,
          .fileLabel = "Report 1.pdf"},
         40},
        {{"--add", "https://example.com/a?b=c", "--label", "Example"}, docktiles::kPersistentOthers,
         {.tileType = "url-tile", .link = "https://example.com/a?b=c", .linkType = 15, .label = "Example"},
         std::nullopt},
        {{"--add", "", "--type", "spacer", "--section", "others"}, docktiles::kPersistentOthers,
         {.tileType = "spacer-tile"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        ASSERT_TRUE(dockutil({"--remove", "all", "--no-restart"}).succeeded());
        auto args = c.args;
        args.push_back("--no-restart");
        auto r = dockutil(args);
        ASSERT_TRUE(r.succeeded()) << r.err;
        auto tiles = half(c.half);
        ASSERT_EQ(tiles.size(), 1u);
        EXPECT_EQ(half(c.half == docktiles::kPersistentApps ? docktiles::kPersistentOthers : docktiles::kPersistentApps)
                      .size(),
                  0u);
        auto f = docktiles::readTile(tiles[0]);
        EXPECT_EQ(f.tileType, c.expected.tileType);
        EXPECT_EQ(f.fileURL, c.expected.fileURL);
        EXPECT_EQ(f.fileURLType, c.expected.fileURLType);
        EXPECT_EQ(f.fileLabel, c.expected.fileLabel);
        EXPECT_EQ(f.link, c.expected.link);
        EXPECT_EQ(f.linkType, c.expected.linkType);
        EXPECT_EQ(f.label, c.expected.label);
        EXPECT_EQ(f.bundleIdentifier, c.expected.bundleIdentifier);
        EXPECT_EQ(f.displayAs, c.expected.displayAs);
        EXPECT_EQ(f.showAs, c.expected.showAs);
        EXPECT_EQ(f.arrangement, c.expected.arrangement);
        const PlistValue* fileType = tiles[0].find("tile-data") ? tiles[0].find("tile-data")->find("file-type") : nullptr;
        EXPECT_EQ(fileType ? fileType->integer() : std::nullopt, c.fileType);
    }
}

TEST_F(Dockutil, PlacesTilesAfterAnItemAndItsSpacers)
{
    const std::string safari = mac.appPath("Safari").string();
    const std::string mail = mac.appPath("Mail").string();
    const std::vector<std::vector<std::string>> commands = {
        {"--add", "", "--type", "spacer", "--section", "apps"}, // no application yet: first
        {"--add", safari},
        {"--add", mail},
        {"--add", "", "--type", "small-spacer", "--section", "apps", "--after", safari},
        {"--add", "", "--type", "spacer", "--section", "apps", "--after", safari},
        {"--add", "", "--type", "small-spacer", "--after", safari},
        {"--add", mac.appPath("Notes").string(), "--after", "Mail"}, // by label
        {"--add", "", "--type", "spacer", "--after", mail},           // straight after Mail: no spacers follow it
    };
    for (auto args : commands) {
        args.push_back("--no-restart");
        auto r = dockutil(args);
        ASSERT_TRUE(r.succeeded()) << args[1] << ": " << r.err;
    }
    EXPECT_EQ(shown(docktiles::kPersistentApps),
              (std::vector<std::string>{"spacer-tile", "file-tile Safari", "small-spacer-tile", "spacer-tile",
                                        "small-spacer-tile", "file-tile Mail", "spacer-tile", "file-tile Notes"}));
}

TEST_F(Dockutil, RefusesWhatItCannotDoAndChangesNothing)
{
    ASSERT_TRUE(dockutil({"--add", mac.appPath("Safari").string(), "--no-restart"}).succeeded());
    const std::string before = testing::readFile(mac.dockPreferencesFile());
    const std::string docs = (mac.home() / "Documents").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option: --frobnicate"},
        {{"--add"}, "option --add needs a value"},
        {{"--add", (mac.home() / "Nowhere.app").string()}, "does not exist"},
        {{"--add", docs, "--view", "tiles"}, "invalid value for --view: tiles"},
        {{"--add", docs, "--display", "pile"}, "invalid value for --display: pile"},
        {{"--add", docs, "--sort", "date added"}, "invalid value for --sort: date added"},
        {{"--add", "", "--type", "gap"}, "invalid value for --type: gap"},
        {{"--add", "", "--type", "spacer", "--section", "middle"}, "invalid value for --section: middle"},
        {{"--add", ""}, "--add needs a path or URL"},
        {{"--add", "", "--type", "spacer", "--after", "/Applications/Nope.app"}, "--after: no item"},
        {{"--remove", "Safari"}, "only --remove all"},
        {{"--no-restart"}, "give either --add or --remove"},
        {{"--add", docs, "--remove", "all"}, "give either --add or --remove"},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        args.insert(args.begin(), "--no-restart");
        auto r = dockutil(args);
        EXPECT_EQ(r.exitStatus, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "expected \"" << c.message << "\" in: " << r.err;
        EXPECT_EQ(testing::readFile(mac.dockPreferencesFile()), before) << c.message;
    }
}

TEST(DockutilRestart, RestartsTheDockOfThisMacUnlessAskedNotTo)
{
    EmulatedMac mac;
    const auto before = std::chrono::steady_clock::now();
    auto r = mac.run("dockutil", {"--add", mac.appPath("Slack").string()});
    ASSERT_TRUE(r.succeeded()) << r.err;
    auto state = mac.waitForDockStartedAfter(before);
    ASSERT_TRUE(state);
    auto apps = state->section("apps");
    ASSERT_FALSE(apps.empty());
    EXPECT_EQ(apps.back().label, "Slack");
}

TEST(DockutilBundled, TheBundleCarriesTheSameProgram)
{
    const fs::path bundled = testing::buildDir() / "Tarnwick.app/Contents/Resources/dockutil";
    struct stat st{};
    ASSERT_EQ(::stat(bundled.c_str(), &st), 0) << bundled;
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(testing::readFile(bundled), testing::readFile(testing::libexecDir() / "dockutil"));
}

} // namespace
} // namespace tarnwick
