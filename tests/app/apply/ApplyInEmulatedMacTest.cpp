// Applies end to end in an emulated Mac: the real Dock writers, the stand-in Dock, the store on
// disk and fake applications that the closing step ends.
#include "tests/app/apply/ApplyTestSupport.h"
#include "app/dock/DockWriteFailure.h"
#include "app/presets/AppNoteManager.h"
#include "core/docktiles/DockTiles.h"
#include "platform/plist/Plist.h"
#include "tests/app/hotkeys/RecordingNotificationServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <iostream>
#include <mutex>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

class ApplyInEmulatedMacTest : public ::testing::Test {
protected:
    EmulatedMac mac;
    ConsoleCapture console;

    void TearDown() override
    {
        if (HasFailure())
            for (const auto& line : console.lines())
                std::cerr << "console: " << line << "\n";
    }

    std::vector<std::string> urls(std::initializer_list<const char*> names) const
    {
        std::vector<std::string> out;
        for (const char* name : names)
            out.push_back(mac.appURL(name));
        return out;
    }
    static bool dockShows(const std::vector<std::string>& apps)
    {
        return PresetApplyState::appsMatch(DockManager::getDockApps(), apps);
    }
};

} // namespace

TEST_F(ApplyInEmulatedMacTest, CooldownSkipIfSameAndWriterChoice)
{
    auto clock = std::make_shared<platform::VirtualClock>();
    ApplyWorld world(std::make_shared<PatientDock>(), clock);
    const auto a = urls({"Safari", "Mail"});
    const auto b = urls({"Notes", "Terminal"});
    world.makePreset("A", a);
    world.makePreset("B", b);

    ASSERT_TRUE(world.apply("A"));
    EXPECT_TRUE(dockShows(a));
    EXPECT_TRUE(console.contains("dockutil found in the app bundle at " + DockManager::bundledDockutil().value()
                                 + ". Applying preset using dockutil method."));

    clock->advance(std::chrono::milliseconds(1500));
    console.clear();
    ASSERT_TRUE(world.apply("B"));
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Please wait 2.5 seconds before applying another preset"});
    EXPECT_TRUE(dockShows(a));

    ASSERT_TRUE(world.apply("B", true));
    EXPECT_TRUE(console.contains("Bypassing apply cooldown for preset 'B'"));
    EXPECT_TRUE(dockShows(b));
    EXPECT_EQ(world.lastAppliedName(), "B");

    world.settings().setSkipApplyIfSamePreset(true);
    clock->advance(std::chrono::seconds(5));
    console.clear();
    ASSERT_TRUE(world.apply("B"));
    EXPECT_TRUE(console.contains("Skipping preset apply - 'B' is already the active preset (skip setting enabled)"));
    EXPECT_FALSE(console.contains("Applying preset using dockutil: B"));

    // The user drags Terminal before Notes.
    ASSERT_TRUE(mac.run("dockutil", {"--remove", "all", "--no-restart"}).succeeded());
    for (const char* app : {"Terminal", "Notes"})
        ASSERT_TRUE(mac.run("dockutil", {"--add", mac.appPath(app).string(), "--no-restart"}).succeeded());
    ASSERT_TRUE(dockShows(urls({"Terminal", "Notes"})));
    console.clear();
    ASSERT_TRUE(world.apply("B"));
    EXPECT_TRUE(console.contains("Dock no longer matches preset 'B' — reapplying despite skip setting"));
    EXPECT_TRUE(dockShows(b));

    world.settings().setUseDockutil(false);
    console.clear();
    ASSERT_TRUE(world.apply("A", true));
    EXPECT_TRUE(console.contains("User has disabled dockutil usage. Using defaults method."));
    EXPECT_FALSE(console.contains("Applying preset using dockutil: A"));
    EXPECT_TRUE(dockShows(a));
}

TEST_F(ApplyInEmulatedMacTest, AutoSaveStoresTheDockIntoThePresetLeft)
{
    enum class Between { nothing, renameA, deleteAndRecreateA };
    struct Case {
        const char* what;
        Between between;
    };
    for (const Case& c : {Case{"unchanged", Between::nothing}, Case{"renamed", Between::renameA},
                          Case{"deleted and recreated", Between::deleteAndRecreateA}}) {
        SCOPED_TRACE(c.what);
        auto clock = std::make_shared<platform::VirtualClock>();
        ApplyWorld world(std::make_shared<PatientDock>(), clock);
        const auto a = urls({"Safari", "Mail"});
        const auto b = urls({"Notes"});
        auto presetA = world.makePreset("A", a);
        world.makePreset("B", b);
        world.settings().setAutoSaveCurrentDockToLastPreset(true);
        ASSERT_TRUE(world.apply("A", true));

        // The user adds an application to the Dock.
        ASSERT_TRUE(mac.run("dockutil", {"--add", mac.appPath("Slack").string(), "--no-restart"}).succeeded());
        const auto leftBehind = DockManager::getDockApps();
        ASSERT_EQ(leftBehind.size(), 3u);

        std::string target = "A";
        std::shared_ptr<DockPreset> recreated;
        if (c.between == Between::renameA) {
            ASSERT_TRUE(world.presets().renamePreset(*presetA->id(), "A renamed"));
            target = "A renamed";
        } else if (c.between == Between::deleteAndRecreateA) {
            ASSERT_TRUE(world.presets().deletePreset(*presetA->id()));
            recreated = world.makePreset("A", urls({"Spotify"}));
        }

        ASSERT_TRUE(world.apply("B", true));
        EXPECT_TRUE(dockShows(b));
        EXPECT_EQ(world.lastAppliedName(), "B");
        if (recreated) {
            EXPECT_EQ(world.appsOf("A"), urls({"Spotify"}));
            EXPECT_TRUE(console.contains("Auto-save: Could not find last applied preset: A"));
        } else {
            EXPECT_EQ(world.appsOf(target), leftBehind);
            EXPECT_TRUE(console.contains("Auto-save: Successfully saved current dock state to preset 'A'"));
        }
        // Leave a clean store for the next case.
        for (const auto& preset : world.presets().fetchAllPresets())
            world.presets().deletePreset(*preset->id());
        console.clear();
    }
}

TEST_F(ApplyInEmulatedMacTest, ClosingEndsExactlyTheAppsOutsideThePreset)
{
    ScopedEnv hungBrowser("TARNWICK_FAKEAPP_IGNORE_SIGTERM", "Google Chrome");
    // The Dock writes are not what is looked at here; the grace periods run on the real clock.
    ApplyWorld world(std::make_shared<ScriptedDock>(), nullptr);
    auto keep = world.makePreset("Keep", urls({"Visual Studio Code"}));
    world.makePreset("Next", urls({"Safari"}));
    world.makePreset("Empty", {});
    world.makePreset("Folders", {"file://" + (mac.home() / "Downloads").string() + "/"});
    world.settings().setCloseOtherApps(true);
    world.settings().setExcludedApps({mac.appPath("Slack").string()});

    auto slack = mac.launchApp("Slack");         // excluded
    auto code = mac.launchApp("Visual Studio Code"); // in the preset
    auto rectangle = mac.launchApp("Rectangle"); // menu-bar only
    auto finder = mac.launchApp("Finder");       // an Apple application never closed
    auto notes = mac.launchApp("Notes");         // an Apple application that may be closed
    auto spotify = mac.launchApp("Spotify");
    auto chrome = mac.launchApp("Google Chrome"); // ignores the polite request

    ASSERT_TRUE(world.apply("Keep"));
    for (const auto* app : {&notes, &spotify, &chrome})
        EXPECT_TRUE(app->waitUntilTerminated(std::chrono::seconds(20))) << app->localizedName();
    EXPECT_TRUE(console.contains("Force terminating browser: Google Chrome"));
    EXPECT_TRUE(console.contains("Closing app: Google Chrome [Browser]"));
    EXPECT_TRUE(console.contains("Closing app: Spotify"));
    auto chromeTerm = mac.waitForFakeAppEvent([&](const FakeAppEvent& e) {
        return e.pid == chrome.processIdentifier() && e.signal == "SIGTERM";
    });
    ASSERT_TRUE(chromeTerm);
    EXPECT_TRUE(chromeTerm->ignored);
    // Every closer asks politely first, so by now any wrong request would have been recorded.
    for (const auto* app : {&slack, &code, &rectangle, &finder}) {
        EXPECT_FALSE(app->isTerminated()) << app->localizedName();
        for (const auto& event : mac.fakeAppEvents())
            EXPECT_FALSE(event.event == "signal" && event.pid == app->processIdentifier()) << app->localizedName();
    }

    // Leaving an excluded preset closes nothing.
    world.settings().setExcludedPresetIds({keep->id()->string()});
    auto spotifyAgain = mac.launchApp("Spotify");
    ASSERT_TRUE(world.apply("Next", true));
    EXPECT_TRUE(console.contains("Skipping app closure - leaving excluded preset: Keep"));

    // Nor does a preset that lists no application, or only a folder.
    for (const char* name : {"Empty", "Folders"}) {
        SCOPED_TRACE(name);
        console.clear();
        ASSERT_TRUE(world.apply(name, true));
        EXPECT_TRUE(console.contains("Skipping app closure - the preset lists no applications"));
        platform::ThreadPool::shared().waitIdle();
        EXPECT_FALSE(spotifyAgain.isTerminated());
        EXPECT_FALSE(console.contains("Closing app: Safari"));
    }

    // Entering the excluded preset from another one closes what is not in it.
    ASSERT_TRUE(world.apply("Keep", true));
    EXPECT_TRUE(spotifyAgain.waitUntilTerminated(std::chrono::seconds(20)));
    EXPECT_FALSE(code.isTerminated());
}

// dockutil refuses B's second application midway through the write. Before the fix the Dock's
// preferences kept the half-written B while the running Dock still showed A, and the next
// switch auto-saved that half into A.
TEST_F(ApplyInEmulatedMacTest, AFailedWriteLeavesThePreferencesAndThePresetLeftAsTheyWere)
{
    auto clock = std::make_shared<platform::VirtualClock>();
    ApplyWorld world(std::make_shared<PatientDock>(), clock);
    const auto a = urls({"Safari", "Mail"});
    const auto b = urls({"Terminal", "Notes"});
    const auto c = urls({"Spotify"});
    world.makePreset("A", a);
    world.makePreset("B", b);
    world.makePreset("C", c);
    world.settings().setAutoSaveCurrentDockToLastPreset(true);
    ASSERT_TRUE(world.apply("A", true));
    ASSERT_TRUE(dockShows(a));

    std::filesystem::remove_all(mac.appPath("Notes")); // dockutil now refuses it
    const auto before = mac.run("defaults", {"export", "com.apple.dock", "-"});
    ASSERT_TRUE(before.succeeded());
    console.clear();
    ASSERT_TRUE(world.apply("B", true)); // accepted, though the write fails
    EXPECT_TRUE(console.contains("Dock write for preset 'B' failed; the Dock's preferences were put back as they were"));
    const auto after = mac.run("defaults", {"export", "com.apple.dock", "-"});
    ASSERT_TRUE(after.succeeded());
    EXPECT_EQ(after.out, before.out);
    EXPECT_EQ(world.lastAppliedName(), "A");

    ASSERT_TRUE(world.apply("C", true));
    EXPECT_TRUE(dockShows(c));
    EXPECT_TRUE(PresetApplyState::appsMatch(world.appsOf("A"), a));
    EXPECT_TRUE(console.contains("Auto-save: Successfully saved current dock state to preset 'A'"));
}

// A file that is gone reaches dockutil as a path that does not exist: the write fails, the Dock
// is put back, and the user is told on screen which preset and which item, not only in the
// console.
TEST_F(ApplyInEmulatedMacTest, AFailedWriteIsToldToTheUserWithItsItem)
{
    RecordingNotificationServer server;
    if (!server.started())
        GTEST_SKIP() << "dbus-daemon is not available";
    auto clock = std::make_shared<platform::VirtualClock>();
    ApplyWorld world(std::make_shared<PatientDock>(), clock);
    const auto a = urls({"Safari", "Mail"});
    world.makePreset("A", a);
    auto work = world.makePreset("Work", urls({"Safari", "Notes"}));
    world.presets().addFileItem(*work, "file:///nowhere/Plan.txt", "Plan");
    std::vector<platform::UserInfo> failures;
    std::mutex mutex;
    auto observer = platform::NotificationCenter::defaultCenter().addObserver(
        DockWriteFailure::notification, [&](const platform::Notification& n) {
            std::lock_guard lock(mutex);
            failures.push_back(n.userInfo);
        });
    ASSERT_TRUE(world.apply("A", true));
    ASSERT_TRUE(dockShows(a));
    EXPECT_TRUE(server.notices().empty()); // a write that worked says nothing

    ASSERT_TRUE(DockManager::applyPresetByName("Work", true));
    EXPECT_TRUE(console.contains("Dock write for preset 'Work' failed; the Dock's preferences were put back as they were"));
    EXPECT_TRUE(dockShows(a));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].string("presetName"), "Work");
        EXPECT_EQ(failures[0].string("item"), "file:///nowhere/Plan.txt");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.notices().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto notices = server.notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].appName, "Tarnwick");
    EXPECT_EQ(notices[0].summary, "Couldn't apply 'Work'");
    EXPECT_EQ(notices[0].body, "\"file:///nowhere/Plan.txt\" could not be added to the Dock, so 'Work' was not applied.");
    EXPECT_TRUE(notices[0].hints.at("x-tarnwick-identifier").starts_with("tarnwick-apply-failed-"));

    // A later write that works names nothing from the failed one.
    ASSERT_TRUE(world.apply("A", true));
    std::lock_guard lock(mutex);
    EXPECT_EQ(failures.size(), 1u);
}

// dockutil takes a link only as "scheme://…": the others are written with `defaults`, each in its
// place among the tiles dockutil added, and the apply says nothing. When that way fails too,
// the rest of the preset is still applied and the user is told which links stayed off the Dock,
// on screen as a failure is told.
TEST_F(ApplyInEmulatedMacTest, LinksDockutilCannotTakeAreWrittenInTheirPlaceOrNamed)
{
    RecordingNotificationServer server;
    if (!server.started())
        GTEST_SKIP() << "dbus-daemon is not available";
    auto clock = std::make_shared<platform::VirtualClock>();
    ApplyWorld world(std::make_shared<PatientDock>(), clock);
    const auto projects = mac.home() / "Projects";
    std::filesystem::create_directories(projects);
    auto folder = [](const std::filesystem::path& path) {
        const std::string url = platform::Url::fileURL(path, true).string();
        return DockItemDescriptor(url, "folder", url, std::nullopt, "folder", "grid", "name");
    };
    auto link = [](const std::string& url, const std::string& label) {
        return DockItemDescriptor(std::nullopt, "url", url, label, "folder", "grid", "name");
    };
    const std::vector<DockItemDescriptor> items{
        link("mailto:a@b.example", "Mail"), folder(mac.home() / "Downloads"), link("https://example.com/", "Web"),
        link("tel:+1555", "Call"),          folder(projects),                 link("example.org", "Bare host"),
    };
    auto work = world.makePreset("Work", urls({"Safari"}));
    world.presets().updatePresetContents(*work, urls({"Safari"}), items);
    std::vector<platform::UserInfo> told;
    std::mutex mutex;
    std::vector<platform::ObserverToken> observers;
    for (const auto& name : {DockWriteFailure::notification, DockWriteFailure::leftOutNotification})
        observers.push_back(
            platform::NotificationCenter::defaultCenter().addObserver(name, [&](const platform::Notification& n) {
                std::lock_guard lock(mutex);
                told.push_back(n.userInfo);
            }));
    auto shown = [] {
        std::vector<std::string> out;
        auto live = DockManager::readCurrentDock();
        if (live)
            for (const auto& item : DockManager::presetItemsFromDock(live->items))
                out.push_back(item.itemType == "url" ? *item.url : item.path.value_or("?"));
        return out;
    };
    std::vector<std::string> expected;
    for (const auto& item : items)
        expected.push_back(item.itemType == "url" ? *item.url : *item.path);

    ASSERT_TRUE(DockManager::applyPresetByName("Work", true));
    EXPECT_TRUE(console.contains("Added URL with defaults: tel:+1555 with label: Call"));
    EXPECT_EQ(shown(), expected);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(told.empty());
    }
    EXPECT_TRUE(server.notices().empty());

    // `defaults` refuses the links' import: they stay off, the rest is applied and they are named.
    const auto realDefaults = platform::paths::systemProgram("/usr/bin/defaults");
    const auto wrapper = mac.systemRoot() / "usr/bin/defaults";
    std::filesystem::create_directories(wrapper.parent_path());
    writeFile(wrapper, "#!/bin/sh\nif [ \"$1\" = import ] && grep -q url-tile \"$3\"; then echo refused >&2; exit 1; fi\n"
                       "exec '" + realDefaults.string() + "' \"$@\"\n");
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    clock->advance(std::chrono::seconds(5));
    ASSERT_TRUE(DockManager::applyPresetByName("Work", true));
    EXPECT_EQ(shown(), (std::vector<std::string>{expected[1], expected[2], expected[4]}));
    const std::string text = "'Work' was applied without the links 'mailto:a@b.example', 'tel:+1555', 'example.org': "
                             "the Dock could not take them.";
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].string("presetName"), "Work");
        EXPECT_EQ(told[0].string("text"), text);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.notices().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto notices = server.notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].summary, "Applied 'Work' without some links");
    EXPECT_EQ(notices[0].body, text);
    EXPECT_EQ(world.lastAppliedName(), "Work");
}

// A Pelloray-only preset never wrote the Dock, so what the Dock holds when it is left is
// another preset's; storing it would replace the preset's applications and drop its notes.
TEST_F(ApplyInEmulatedMacTest, LeavingAPellorayOnlyPresetStoresNothingIntoIt)
{
    auto clock = std::make_shared<platform::VirtualClock>();
    ApplyWorld world(std::make_shared<PatientDock>(), clock);
    // Zoom is not installed: a Pelloray-only preset names applications it never writes.
    const std::vector<std::string> p{mac.appURL("Slack"),
                                     platform::Url::fileURL(mac.systemRoot() / "Applications/zoom.us.app", true).string()};
    const auto other = urls({"Safari"});
    world.makePreset("Before", urls({"Mail"}));
    auto companion = world.makePreset("P", p);
    companion->setPellorayOnlyMode(true);
    world.presets().context().save();
    AppNoteManager::shared().setNote(*companion, p[0], "standup at 10", world.presets().context());
    world.makePreset("Other", other);
    world.settings().setAutoSaveCurrentDockToLastPreset(true);

    ASSERT_TRUE(world.apply("Before", true));
    ASSERT_TRUE(world.apply("P", true));
    console.clear();
    ASSERT_TRUE(world.apply("Other", true));
    EXPECT_TRUE(dockShows(other));
    EXPECT_EQ(world.appsOf("P"), p);
    auto stored = world.presets().fetchPresetByName("P");
    ASSERT_TRUE(stored);
    EXPECT_EQ(AppNoteManager::shared().getNote(*stored, p[0]), "standup at 10");
    EXPECT_TRUE(console.contains("Auto-save: Skipping - 'P' is a Pelloray-only preset; its contents were not changed"));
}

// The command-line tool writes a preset as the application does: one preset applied both ways
// leaves the same Dock preferences (tile for tile; only the tiles' random GUIDs differ). A folder
// stored without a label is named after the folder, one with a label of its own keeps it, and a
// link without a label is written by both without one, as the Dock held it.
TEST_F(ApplyInEmulatedMacTest, TheToolWritesAPresetAsTheApplicationDoes)
{
    auto clock = std::make_shared<platform::VirtualClock>();
    ApplyWorld world(std::make_shared<PatientDock>(), clock);
    const auto folder = [&](const char* name) {
        auto path = mac.home() / name;
        std::filesystem::create_directories(path);
        return docktiles::fileURLString(path, true);
    };
    const auto file = mac.home() / "notes.txt";
    tarnwick::testing::writeFile(file, "notes");
    const auto apps = urls({"Safari", "Mail"});
    const std::vector<DockItemDescriptor> items{
        DockItemDescriptor(folder("Downloads"), "folder", std::nullopt, std::nullopt, "stack", "fan", "date added"),
        DockItemDescriptor(folder("Projects"), "folder", std::nullopt, std::string("Work files"), "folder", "grid", "name"),
        DockItemDescriptor(docktiles::fileURLString(file, false), "file", std::nullopt, std::nullopt, "folder", "grid",
                           "name"),
        DockItemDescriptor(std::nullopt, "url", std::string("https://example.org/"), std::string("Example"), "folder",
                           "grid", "name"),
        DockItemDescriptor(std::nullopt, "url", std::string("https://nolabel.example/"), std::nullopt, "folder", "grid",
                           "name"),
    };
    auto preset = world.makePreset("Mixed", apps);
    world.presets().updatePresetContents(*preset, apps, items);

    // The Dock's two halves as the last write left them, without the GUIDs drawn for each write.
    auto written = [&] {
        auto exported = mac.run("defaults", {"export", "com.apple.dock", "-"});
        EXPECT_TRUE(exported.succeeded());
        auto domain = platform::Plist::parse(exported.out);
        EXPECT_TRUE(domain && domain->dictionary());
        platform::PlistDictionary halves;
        if (!domain || !domain->dictionary())
            return halves;
        for (const char* key : {"persistent-apps", "persistent-others"}) {
            auto tiles = domain->dictionary()->at(key);
            for (auto& tile : *tiles.array())
                tile.dictionary()->erase("GUID");
            halves.emplace(key, std::move(tiles));
        }
        return halves;
    };
    const auto tool = tarnwick::testing::buildDir() / "Tarnwick.app/Contents/MacOS/TarnwickCLI";
    struct Way {
        const char* writer;
        bool useDockutil;
        std::vector<std::string> toolArgs;
    };
    for (const Way& way : {Way{"defaults", false, {"apply", "-n", "Mixed", "--native"}},
                           Way{"dockutil", true, {"apply", "-n", "Mixed"}}}) {
        SCOPED_TRACE(way.writer);
        world.settings().setUseDockutil(way.useDockutil);
        ASSERT_TRUE(DockManager::applyPresetWithFolderStacks(apps, world.presets().folderStacksOfPreset(*preset),
                                                             "Mixed", true));
        ASSERT_TRUE(dockShows(apps));
        const auto byApplication = written();

        auto byTool = mac.run(tool.string(), way.toolArgs);
        ASSERT_EQ(byTool.exitStatus, 0) << byTool.out << byTool.err;
        EXPECT_EQ(platform::Plist::toOpenStep(written()), platform::Plist::toOpenStep(byApplication));

        const auto others = byApplication.at("persistent-others");
        ASSERT_EQ(others.array()->size(), 5u) << "the link without a label is written too";
        const auto label = [&](std::size_t i) {
            const auto* data = others.array()->at(i).dictionary()->at("tile-data").dictionary();
            const auto it = data->find(i >= 3 ? "label" : "file-label");
            return it == data->end() || !it->second.string() ? std::string("(none)") : *it->second.string();
        };
        if (!way.useDockutil) {
            EXPECT_EQ(label(0), "Downloads");
            EXPECT_EQ(label(1), "Work files");
        }
        EXPECT_EQ(label(3), "Example");
        EXPECT_EQ(label(4), "(none)");
        clock->advance(std::chrono::seconds(5));
    }
}
