// Both Dock writers end to end in an emulated Mac: the real `defaults`, the dockutil inside the
// application bundle, `killall Dock` and the stand-in Dock that restarts and publishes what it shows.
#include "app/dock/DockManager.h"
#include "app/dock/DockWriteFailure.h"
#include "core/docktiles/DockTiles.h"
#include "platform/paths/Paths.h"
#include "platform/plist/Plist.h"
#include "platform/process/ProcessRunner.h"
#include "tests/app/dock/ConsoleCapture.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

using namespace tarnwick;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

enum class Writer { defaults, dockutil };

// A writer's commands, then the Dock's restart once they all succeeded, as an apply's Dock write
// runs them.
bool applyUsingDefaults(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>& items,
                        const std::string& name)
{
    return DockManager::writePresetUsingDefaults(apps, items, name)
        && DockManager::restartDockAfterWrite(docktiles::WriteMethod::defaultsImport, name);
}
bool applyUsingDockutil(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>& items,
                        const std::string& name, const std::string& dockutil)
{
    return DockManager::writePresetUsingDockutil(apps, items, name, dockutil)
        && DockManager::restartDockAfterWrite(docktiles::WriteMethod::dockutil, name);
}

std::string writerName(const ::testing::TestParamInfo<Writer>& info)
{
    return info.param == Writer::defaults ? "defaults" : "dockutil";
}

// One line per tile the Dock shows: its half, kind and address, and for the other half its label
// and folder view.
std::vector<std::string> shownTiles(const dockkit::DockState& state)
{
    std::vector<std::string> lines;
    for (const auto& tile : state.tiles) {
        std::string line = tile.section + " " + tile.kind + " " + tile.url.value_or("-");
        if (tile.section == "others")
            line += " [" + tile.label.value_or("-") + "] " + tile.displayAs.value_or("-") + " "
                + tile.showAs.value_or("-") + " " + tile.arrangement.value_or("-");
        lines.push_back(line);
    }
    return lines;
}

// What a Dock started after `since` shows, once it shows `expected`. Another test's
// `killall Dock` may restart this Mac's Dock while a writer is halfway through; the Dock that the
// writer restarts itself shows everything, so a partial view is passed over, and the last view
// seen is returned when `expected` never shows.
std::vector<std::string> waitForDockShowing(const EmulatedMac& mac, std::chrono::steady_clock::time_point since,
                                            const std::vector<std::string>& expected)
{
    std::vector<std::string> shown = {"(no Dock started)"};
    const auto deadline = std::chrono::steady_clock::now() + EmulatedMac::kDefaultTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto state = mac.waitForDockStartedAfter(since, std::chrono::seconds(1))) {
            shown = shownTiles(*state);
            if (shown == expected)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return shown;
}

class DockWriterTest : public ::testing::TestWithParam<Writer> {
protected:
    EmulatedMac mac;
    ConsoleCapture console;

    bool write(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>& items)
    {
        if (GetParam() == Writer::defaults)
            return applyUsingDefaults(apps, items, "Focus");
        return applyUsingDockutil(apps, items, "Focus", dockutil());
    }

    static std::string dockutil()
    {
        auto bundled = DockManager::bundledDockutil();
        EXPECT_TRUE(bundled);
        return bundled.value_or("");
    }

    fs::path folder(const std::string& relative)
    {
        auto path = mac.home() / relative;
        fs::create_directories(path);
        return path;
    }

    // A folder, file or link descriptor as the reader gives it back for a tile the writers wrote.
    static DockItemDescriptor folderItem(const fs::path& path, std::string label, std::string displayAs,
                                         std::string showAs, std::string sortOrder)
    {
        std::string url = docktiles::fileURLString(path, true);
        return DockItemDescriptor(url, "folder", url, std::move(label), std::move(displayAs), std::move(showAs),
                                  std::move(sortOrder));
    }
    static DockItemDescriptor fileItem(const fs::path& path)
    {
        std::string url = docktiles::fileURLString(path, false);
        return DockItemDescriptor(url, "file", url, path.filename().string(), "folder", "grid", "name");
    }
    static DockItemDescriptor linkItem(std::string url, std::string label)
    {
        return DockItemDescriptor(std::nullopt, "url", std::move(url), std::move(label), "folder", "grid", "name");
    }

    std::vector<std::string> commandsRun() const
    {
        std::vector<std::string> commands;
        for (const auto& line : engineLogLines())
            if (line.starts_with("debug: shell run: "))
                commands.push_back(line.substr(std::string("debug: shell run: ").size()));
        return commands;
    }
};

INSTANTIATE_TEST_SUITE_P(Writers, DockWriterTest, ::testing::Values(Writer::defaults, Writer::dockutil), writerName);

TEST_P(DockWriterTest, PresetRoundTripsThroughTheRestartedDock)
{
    // A bundle and a folder whose paths hold a single quote.
    auto quoted = mac.systemRoot() / "Applications/Bob's Tool.app";
    fs::copy(mac.appPath("Slack"), quoted, fs::copy_options::recursive);
    auto work = folder("Work/Projects");
    auto personal = folder("Personal/Projects");
    auto odd = folder("Bob's Folder");
    auto notes = folder("Documents") / "notes.txt";
    writeFile(notes, "notes");

    const std::string safari = mac.appURL("Safari");
    const std::string code = mac.appURL("Visual Studio Code");
    const std::string bob = docktiles::fileURLString(quoted, true);
    ASSERT_NE(code.find("%20"), std::string::npos);
    const std::vector<std::string> apps = {safari, "tarnwick-spacer-1", "tarnwick-small-spacer-1",
                                           "tarnwick-spacer-2", code, bob};
    const std::vector<DockItemDescriptor> items = {
        folderItem(work, "Projects", "stack", "fan", "date added"),
        folderItem(personal, "Projects", "folder", "list", "date created"),
        folderItem(odd, "Bob's Folder", "folder", "grid", "kind"),
        fileItem(notes),
        linkItem("https://example.com/docs?q=1", "Bob's docs"),
    };

    // dockutil tells the two folders of the same name apart by their parent folders.
    auto expectedItems = items;
    if (GetParam() == Writer::dockutil) {
        expectedItems[0].label = "Projects (Work)";
        expectedItems[1].label = "Projects (Personal)";
    }

    auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(write(apps, items));

    // What the restarted Dock shows.
    std::vector<std::string> expectedTiles = {"apps application " + safari, "apps spacer -", "apps small-spacer -",
                                              "apps spacer -", "apps application " + code, "apps application " + bob};
    for (const auto& item : expectedItems) {
        bool folder = item.itemType == "folder";
        expectedTiles.push_back("others " + item.itemType + " " + item.url.value() + " [" + item.label.value() + "] "
                                + (folder ? item.displayAs + " " + item.showAs + " " + item.sortOrder : "- - -"));
    }
    EXPECT_EQ(waitForDockShowing(mac, before, expectedTiles), expectedTiles);

    // And what the reader makes of it.
    auto snapshot = DockManager::readCurrentDock();
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    EXPECT_EQ(snapshot->apps, apps);
    EXPECT_EQ(DockManager::dockItemDescriptors(snapshot->items), expectedItems);

    auto lines = console.lines();
    if (GetParam() == Writer::dockutil) {
        const std::string d = "'" + dockutil() + "'";
        const std::string safariPath = mac.appPath("Safari").string();
        const std::string bobEscaped = (mac.systemRoot() / "Applications/Bob'\\''s Tool.app").string();
        const std::string oddEscaped = (mac.home() / "Bob'\\''s Folder").string();
        EXPECT_EQ(commandsRun(),
                  (std::vector<std::string>{
                      d + " --remove all --no-restart",
                      d + " --add '" + safariPath + "' --no-restart",
                      d + " --add '' --type spacer --section apps --after '" + safariPath + "' --no-restart",
                      d + " --add '' --type small-spacer --section apps --after '" + safariPath + "' --no-restart",
                      d + " --add '' --type spacer --section apps --after '" + safariPath + "' --no-restart",
                      d + " --add '" + mac.appPath("Visual Studio Code").string() + "' --no-restart",
                      d + " --add '" + bobEscaped + "' --no-restart",
                      d + " --add '" + work.string()
                          + "' --view 'fan' --display 'stack' --sort 'dateadded' --label 'Projects (Work)' --no-restart",
                      d + " --add '" + personal.string()
                          + "' --view 'list' --display 'folder' --sort 'datecreated' --label 'Projects (Personal)'"
                            " --no-restart",
                      d + " --add '" + oddEscaped + "' --view 'grid' --display 'folder' --sort 'kind' --no-restart",
                      d + " --add '" + notes.string() + "' --type file --no-restart",
                      d + " --add 'https://example.com/docs?q=1' --label 'Bob'\\''s docs' --no-restart",
                      "killall Dock",
                  }));
        for (const std::string& line : std::vector<std::string>
             {"Applying preset using dockutil: Focus", "Clearing existing persistent apps and folders via dockutil...",
              "Adding apps and spacers via dockutil...", "Added spacer after " + safariPath,
              "Added small-spacer after " + safariPath, "Added app: " + bobEscaped, "Adding dock items via dockutil...",
              "Added folder with settings: " + work.string()
                  + " (label: Projects (Work), view: fan, display: stack, sort: dateadded)",
              "Added folder with settings: " + oddEscaped + " (view: grid, display: folder, sort: kind)",
              "Added file: " + notes.string(), "Added URL: https://example.com/docs?q=1 with label: Bob'\\''s docs",
              "Restarting Dock via killall...", "applyPresetUsingDockutil finished for preset: Focus"})
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    } else {
        auto temp = platform::paths::privateTempDir();
        EXPECT_EQ(commandsRun(), (std::vector<std::string>{
                                     "defaults import com.apple.dock '" + (temp / "dockApps.plist").string() + "'",
                                     "defaults import com.apple.dock '" + (temp / "dockFolderStacks.plist").string() + "'",
                                     "killall Dock",
                                 }));
        for (const std::string& line : std::vector<std::string>
             {"Applying preset using defaults: Focus", "Applying 6 apps to Dock (defaults method):",
              "[1] tarnwick-spacer-1", "Added app: Safari at index 0 with URL: " + safari,
              "Added spacer at index 1", "Added small spacer at index 2", "Added app: Bob's Tool at index 5 with URL: " + bob,
              "Processing 5 dock items (defaults method)", "Added folder stack to array: " + items[2].path.value(),
              "Processing URL item: https://example.com/docs?q=1 with label: Bob's docs",
              "Import folder stacks result: (defaults method)", "Kill result: (defaults method)"})
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
}

TEST_P(DockWriterTest, PresetValuesNeverReachTheShell)
{
    const auto pwned = mac.dir() / "pwned";
    const std::string touch = "touch '" + pwned.string() + "'";
    auto downloads = folder("Downloads");
    DockItemDescriptor hostile = folderItem(downloads, "Downloads", "folder$(" + touch + ")", "grid; " + touch,
                                            "name`" + touch + "`");
    const std::vector<DockItemDescriptor> items = {
        linkItem("https://example.com/", "x'; " + touch + "; echo '"),
        hostile,
    };
    auto before = std::chrono::steady_clock::now();
    bool written = write({mac.appURL("Safari")}, items);

    EXPECT_FALSE(fs::exists(pwned));
    auto snapshot = DockManager::readCurrentDock();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->apps, std::vector<std::string>{mac.appURL("Safari")});
    auto read = DockManager::dockItemDescriptors(snapshot->items);
    ASSERT_FALSE(read.empty());
    // The label arrives as text.
    EXPECT_EQ(read[0], items[0]);
    if (GetParam() == Writer::dockutil) {
        // dockutil rejects the view value: the writer stops there, without a restart.
        EXPECT_FALSE(written);
        EXPECT_EQ(read.size(), 1u);
        std::string sort = "name`" + touch + "`";
        std::erase(sort, ' ');
        EXPECT_EQ(commandsRun().back(), "'" + dockutil() + "' --add '" + downloads.string() + "' --view "
                                            + platform::shellQuote("grid; " + touch) + " --display "
                                            + platform::shellQuote("folder$(" + touch + ")") + " --sort "
                                            + platform::shellQuote(sort) + " --no-restart");
        EXPECT_FALSE(console.contains("Restarting Dock via killall..."));
    } else {
        // Unknown view texts give the default codes.
        EXPECT_TRUE(written);
        ASSERT_TRUE(mac.waitForDockStartedAfter(before));
        ASSERT_EQ(read.size(), 2u);
        EXPECT_EQ(read[1], folderItem(downloads, "Downloads", "folder", "grid", "name"));
    }
}

// What cannot be written is skipped with a line; a link is never dropped without a word: one
// without a label is written as the Dock holds it, shown by its address, and one without an
// address is named to the user.
TEST_P(DockWriterTest, EntriesThatCannotBeWrittenAreSkipped)
{
    const std::string safari = mac.appURL("Safari");
    const std::vector<std::string> apps = {"not a url", safari, "also not"};
    const DockItemDescriptor unlabelled(std::nullopt, "url", "https://example.com/unlabelled", std::nullopt, "folder",
                                        "grid", "name");
    const std::vector<DockItemDescriptor> items = {
        DockItemDescriptor(std::nullopt, "folder", std::nullopt, std::nullopt, "folder", "grid", "name"),
        DockItemDescriptor(std::nullopt, "file", std::nullopt, std::nullopt, "folder", "grid", "name"),
        linkItem("https://example.com/", "Example"),
        unlabelled,
        DockItemDescriptor(std::nullopt, "url", std::nullopt, "No address", "folder", "grid", "name"),
        DockItemDescriptor("file:///Users/me/Stack/", "stack", std::nullopt, std::nullopt, "folder", "grid", "name"),
    };
    DockWriteFailure::takeLeftOut();
    auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(write(apps, items));
    const std::vector<std::string> expectedTiles = {"apps application " + safari,
                                                    "others url https://example.com/ [Example] - - -",
                                                    "others url https://example.com/unlabelled [-] - - -"};
    EXPECT_EQ(waitForDockShowing(mac, before, expectedTiles), expectedTiles);

    auto snapshot = DockManager::readCurrentDock();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->apps, std::vector<std::string>{safari});
    EXPECT_EQ(DockManager::dockItemDescriptors(snapshot->items),
              (std::vector<DockItemDescriptor>{linkItem("https://example.com/", "Example"), unlabelled}));
    EXPECT_EQ(DockWriteFailure::takeLeftOut(), std::vector<std::string>{"No address"});

    std::vector<std::string> skipped =
        GetParam() == Writer::dockutil
            ? std::vector<std::string>{"WARNING: Could not parse app URL: not a url",
                                       "WARNING: Could not parse app URL: also not",
                                       "Skipping folder stack with invalid path: nil",
                                       "Skipping file with invalid path: nil",
                                       "Added URL with defaults: https://example.com/unlabelled without a label",
                                       "Unknown item type: stack, skipping"}
            : std::vector<std::string>{"WARNING: Could not create URL from: not a url",
                                       "WARNING: Could not create URL from: also not",
                                       "Skipping folder stack with no path", "Skipping file with no path",
                                       "Processing URL item: https://example.com/unlabelled without a label",
                                       "WARNING: Unknown item type: stack, skipping"};
    skipped.push_back("Left out of this apply: a link without an address, labelled No address");
    for (const auto& line : skipped)
        EXPECT_TRUE(console.contains(line)) << line;
}

TEST_P(DockWriterTest, EmptyPresetEmptiesTheDock)
{
    auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(write({}, {}));
    EXPECT_EQ(waitForDockShowing(mac, before, {}), std::vector<std::string>{});
    auto snapshot = DockManager::readCurrentDock();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(*snapshot, CurrentDockSnapshot{});
}

// The restart after a write when `killall Dock` fails. Finding no Dock (one ended a moment ago
// and the system has not started the next yet) is no failed write: the Dock that starts next
// reads the preferences as written. A killall that fails otherwise still fails the write.
TEST_P(DockWriterTest, ARestartThatFindsNoDockLeavesThePresetToTheNextDock)
{
    const std::vector<std::string> apps = mac.appURLs({"Safari", "Slack"});
    const std::vector<std::string> shown = {"apps application " + apps[0], "apps application " + apps[1]};

    mac.stopDock();
    ASSERT_TRUE(write(apps, {})) << ::testing::PrintToString(console.lines());
    EXPECT_TRUE(console.contains("No Dock was running to restart; the next Dock to start reads the new preferences"));
    const auto before = std::chrono::steady_clock::now();
    mac.startDock();
    EXPECT_EQ(waitForDockShowing(mac, before, shown), shown);

    // A killall that is refused, with a Dock running.
    const fs::path refusing = mac.dir() / "refusing";
    fs::create_directories(refusing);
    writeFile(refusing / "killall", "#!/bin/sh\necho 'killall: Dock: Operation not permitted' >&2\nexit 1\n");
    fs::permissions(refusing / "killall", fs::perms::owner_all);
    ScopedEnv path("PATH", refusing.string() + ":" + std::getenv("PATH"));
    console.clear();
    EXPECT_FALSE(write(mac.appURLs({"Mail"}), {}));
    auto lines = console.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Dock command failed: killall Dock — exit 1: killall: Dock: Operation not permitted\n");
    EXPECT_FALSE(console.contains("No Dock was running to restart; the next Dock to start reads the new preferences"));
}

TEST(DockutilWriter, ANulByteInAPathIsNamedNotPassedToTheShell)
{
    EmulatedMac mac;
    ConsoleCapture console;
    const std::string nul = "file://" + (mac.systemRoot() / "Applications").string() + "/Sa%00fari.app/";
    EXPECT_FALSE(applyUsingDockutil({mac.appURL("Mail"), nul}, {}, "Nul", DockManager::bundledDockutil().value()));
    EXPECT_TRUE(console.contains("❌ Cannot pass " + nul
                                 + " to dockutil: its path holds a NUL byte (%00), which no command line can carry"));
    for (const auto& line : console.lines())
        EXPECT_EQ(line.find("unmatched"), std::string::npos) << line;
}

TEST(DockutilWriter, FailingCommandStopsWithoutRestart)
{
    EmulatedMac mac;
    ConsoleCapture console;
    const std::string dockutil = DockManager::bundledDockutil().value();
    const std::string safari = mac.appURL("Safari");
    const auto gone = mac.systemRoot() / "Applications/Gone.app";
    const std::vector<DockItemDescriptor> items = {
        DockItemDescriptor(docktiles::fileURLString(mac.home() / "Downloads", true), "folder", std::nullopt,
                           std::nullopt, "stack", "grid", "name")};

    auto seeded = DockManager::getDockApps();
    ASSERT_FALSE(seeded.empty());

    struct Case {
        const char* what;
        std::string dockutil;
        std::vector<std::string> apps;
        std::string failedCommand;
        std::vector<std::string> appsLeft; // in the Dock's domain afterwards
    };
    const Case cases[] = {
        {"the removal", (mac.dir() / "no-dockutil").string(), {safari},
         "'" + (mac.dir() / "no-dockutil").string() + "' --remove all --no-restart", seeded},
        {"an application halfway", dockutil, {safari, docktiles::fileURLString(gone, true), mac.appURL("Slack")},
         "'" + dockutil + "' --add '" + gone.string() + "' --no-restart", {safari}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        console.clear();
        EXPECT_FALSE(applyUsingDockutil(c.apps, items, "Broken", c.dockutil));
        auto lines = console.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().starts_with("Dock command failed: " + c.failedCommand + " — exit "))
            << lines.back();
        EXPECT_FALSE(console.contains("Adding dock items via dockutil..."));
        EXPECT_FALSE(console.contains("Restarting Dock via killall..."));
        auto snapshot = DockManager::readCurrentDock();
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->apps, c.appsLeft);
    }
}

TEST(DefaultsWriter, ApplicationTilesAndFailedImport)
{
    EmulatedMac mac;
    ConsoleCapture console;
    const std::string safari = mac.appURL("Safari");
    const std::string gone = docktiles::fileURLString(mac.systemRoot() / "Applications/My.apple.app", true);

    // A link planted where the writer puts its files is replaced, not followed.
    auto temp = platform::paths::privateTempDir();
    auto victim = mac.home() / "victim.txt";
    writeFile(victim, "keep");
    fs::create_symlink(victim, temp / "dockApps.plist");

    auto guidsOfOneApply = [&] {
        EXPECT_TRUE(applyUsingDefaults({safari, gone}, {}, "Apps"));
        auto written = platform::Plist::readFile(temp / "dockApps.plist");
        EXPECT_TRUE(written);
        const auto& tiles = *written->find("persistent-apps")->array();
        EXPECT_EQ(tiles.size(), 2u);
        // The missing application is written in reduced form, named without either ".app".
        const auto* reduced = tiles[1].find("tile-data")->dictionary();
        EXPECT_EQ(tiles[1].find("GUID"), nullptr);
        EXPECT_EQ(reduced->size(), 2u);
        EXPECT_EQ(*reduced->at("file-label").string(), "Myle");
        const auto* full = tiles[0].find("tile-data");
        EXPECT_EQ(*full->find("file-label")->string(), "Safari");
        EXPECT_EQ(full->find("file-type")->integer(), 41);
        EXPECT_EQ(*full->find("bundle-identifier")->string(), "");
        return tiles[0].find("GUID")->integer();
    };
    auto first = guidsOfOneApply();
    EXPECT_EQ(readFile(victim), "keep");
    struct stat st{};
    ASSERT_EQ(::lstat((temp / "dockApps.plist").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(console.contains("WARNING: App does not exist at path: "
                                 + (mac.systemRoot() / "Applications/My.apple.app").string()));
    EXPECT_NE(guidsOfOneApply(), first);

    // A `defaults` that fails: the second import and the restart are not attempted.
    auto bin = mac.dir() / "failing-bin";
    auto calls = mac.dir() / "calls";
    writeFile(bin / "defaults", "#!/bin/sh\necho \"$@\" >> '" + calls.string() + "'\necho 'import refused' >&2\nexit 1\n");
    fs::permissions(bin / "defaults", fs::perms::owner_all);
    ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
    console.clear();
    EXPECT_FALSE(applyUsingDefaults({safari}, {}, "Refused"));
    EXPECT_EQ(readFile(calls), "import com.apple.dock " + (temp / "dockApps.plist").string() + "\n");
    EXPECT_TRUE(console.contains("Dock command failed: defaults import com.apple.dock '"
                                 + (temp / "dockApps.plist").string() + "' — exit 1: import refused\n"));
    EXPECT_FALSE(console.contains("Import apps result: (defaults method)"));
}

// dockutil refuses a view it does not know; the defaults writer still writes the tile, with the
// default, and says which value it replaced.
TEST(DefaultsWriter, UnknownFolderViewValuesAreNamed)
{
    EmulatedMac mac;
    ConsoleCapture console;
    const std::string downloads = docktiles::fileURLString(mac.home() / "Downloads", true);
    DockItemDescriptor known(downloads, "folder", downloads, "Downloads", "stack", "fan", "kind");
    DockItemDescriptor odd(downloads, "folder", downloads, "Downloads", "pile", "tiles", "kind");
    EXPECT_TRUE(applyUsingDefaults({}, {known, odd}, "Views"));
    const std::string note = "WARNING: Unknown folder display 'pile' (using folder), view 'tiles' (using grid) for " + downloads;
    auto lines = console.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), note), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("WARNING: Unknown folder"); }), 1);
    auto written = platform::Plist::readFile(platform::paths::privateTempDir() / "dockFolderStacks.plist");
    ASSERT_TRUE(written);
    const auto& tiles = *written->find("persistent-others")->array();
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[1].find("tile-data")->find("showas")->integer(), 2);
    EXPECT_EQ(tiles[1].find("tile-data")->find("displayas")->integer(), 1);
}

} // namespace
