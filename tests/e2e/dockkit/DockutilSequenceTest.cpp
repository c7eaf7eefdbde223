// The Dock kit across process boundaries: dockutil edits the domain, `killall Dock` restarts the
// Dock, and the new Dock, `defaults export` and `defaults read` all show the same Dock.
#include "core/docktiles/TileReader.h"
#include "platform/plist/Plist.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using platform::Plist;
using platform::PlistValue;
using testing::EmulatedMac;

void expectRan(const platform::ProcessResult& r, const std::string& what)
{
    EXPECT_TRUE(r.succeeded()) << what << ": status " << r.exitStatus << ", " << r.err << r.startError.value_or("");
}

TEST(DockutilSequence, KillallLeavesANewDockShowingWhatDockutilWrote)
{
    EmulatedMac mac;
    const std::string safari = mac.appPath("Safari").string();
    const std::string downloads = (mac.home() / "Downloads").string();
    const pid_t firstDock = mac.dockState()->pid;

    const std::vector<std::vector<std::string>> commands = {
        {"--remove", "all", "--no-restart"},
        {"--add", safari, "--no-restart"},
        {"--add", "", "--type", "small-spacer", "--section", "apps", "--after", safari, "--no-restart"},
        {"--add", "", "--type", "spacer", "--section", "apps", "--after", safari, "--no-restart"},
        {"--add", downloads, "--view", "grid", "--display", "folder", "--sort", "dateadded", "--no-restart"},
    };
    for (const auto& args : commands)
        expectRan(mac.run("dockutil", args), "dockutil " + args[0] + " " + args[1]);

    const auto before = std::chrono::steady_clock::now();
    expectRan(mac.run("killall", {"Dock"}), "killall Dock");
    auto state = mac.waitForDockStartedAfter(before);
    ASSERT_TRUE(state);
    EXPECT_NE(state->pid, firstDock);

    ASSERT_EQ(state->tiles.size(), 4u);
    EXPECT_EQ(state->tiles[0].kind, "application");
    EXPECT_EQ(state->tiles[0].label, "Safari");
    EXPECT_EQ(state->tiles[0].url, mac.appURL("Safari"));
    EXPECT_EQ(state->tiles[0].bundleIdentifier, "com.apple.Safari");
    EXPECT_EQ(state->tiles[1].kind, "small-spacer");
    EXPECT_EQ(state->tiles[2].kind, "spacer");
    const auto& stack = state->tiles[3];
    EXPECT_EQ(stack.section, "others");
    EXPECT_EQ(stack.kind, "folder");
    EXPECT_EQ(stack.label, "Downloads");
    EXPECT_EQ(stack.url, "file://" + downloads + "/");
    EXPECT_EQ(stack.displayAs, "folder");
    EXPECT_EQ(stack.showAs, "grid");
    EXPECT_EQ(stack.arrangement, "date added");

    // `defaults export` shows the same tiles in the Dock's own shapes.
    auto exported = mac.run("defaults", {"export", "com.apple.dock", "-"});
    expectRan(exported, "defaults export");
    auto domain = Plist::parse(exported.out);
    ASSERT_TRUE(domain) << domain.error().message();
    auto apps = docktiles::tilesOf(*domain, docktiles::kPersistentApps);
    ASSERT_EQ(apps.size(), 3u);
    auto app = docktiles::readTile(apps[0]);
    EXPECT_EQ(app.tileType, "file-tile");
    EXPECT_EQ(app.fileURL, mac.appURL("Safari"));
    EXPECT_EQ(app.fileURLType, 15);
    EXPECT_EQ(app.fileLabel, "Safari");
    EXPECT_EQ(docktiles::readTile(apps[1]).tileType, "small-spacer-tile");
    EXPECT_EQ(docktiles::readTile(apps[2]).tileType, "spacer-tile");
    auto others = docktiles::tilesOf(*domain, docktiles::kPersistentOthers);
    ASSERT_EQ(others.size(), 1u);
    auto folder = docktiles::readTile(others[0]);
    EXPECT_EQ(folder.tileType, "directory-tile");
    EXPECT_EQ(folder.fileURL, "file://" + downloads + "/");
    EXPECT_EQ(folder.fileURLType, 15);
    // Numeric codes, as the Dock stores them: folder 1, grid 2, date added 2.
    EXPECT_EQ(*others[0].find("tile-data")->find("displayas"), PlistValue(1));
    EXPECT_EQ(*others[0].find("tile-data")->find("showas"), PlistValue(2));
    EXPECT_EQ(*others[0].find("tile-data")->find("arrangement"), PlistValue(2));

    // `defaults read` prints old-style text that reads back as the same array.
    auto read = mac.run("defaults", {"read", "com.apple.dock", "persistent-apps"});
    expectRan(read, "defaults read");
    EXPECT_NE(read.out.find("\"tile-type\" = \"small-spacer-tile\";"), std::string::npos) << read.out;
    auto parsed = Plist::parse(read.out);
    ASSERT_TRUE(parsed) << parsed.error().message() << "\n" << read.out;
    // Old-style text keeps no number types, so the tiles are compared by what they show.
    ASSERT_TRUE(parsed->array());
    ASSERT_EQ(parsed->array()->size(), apps.size());
    for (std::size_t i = 0; i < apps.size(); ++i) {
        auto back = docktiles::readTile((*parsed->array())[i]);
        auto original = docktiles::readTile(apps[i]);
        EXPECT_EQ(back.tileType, original.tileType);
        EXPECT_EQ(back.fileURL, original.fileURL);
        EXPECT_EQ(back.fileLabel, original.fileLabel);
        EXPECT_EQ(back.bundleIdentifier, original.bundleIdentifier);
    }
}

} // namespace
} // namespace tarnwick
