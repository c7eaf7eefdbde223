// The start-up work of the preset store: a store left by older versions is repaired at the first
// access, a second start changes nothing, and an empty store gets a "Default" preset made from
// the live Dock.
#include "tests/app/presets/PresetTestSupport.h"

#include "app/hotkeys/HotkeyStartup.h"

#include "platform/foundation/Url.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarnwick::testing {
namespace {

using platform::PlistDictionary;
using platform::PlistValue;
using platform::Uuid;
using Opt = std::optional<std::string>;

// Everything stored about presets and their items, one line each, in creation order.
std::vector<std::string> storeDump()
{
    // Opens a stack of its own, so the dump shows what has been saved to the file and not the
    // pending edits of a caller's context.
    StoreStack stack;
    platform::FetchRequest request = DockPreset::fetchRequest();
    // The fixed order makes two dumps comparable line by line and lets tests address a preset by
    // position, the earliest created at index 0.
    request.sortDescriptors = {{"createdAt", true}, {"order", true}};
    std::vector<std::string> out;
    auto presets = stack.context().fetch<DockPreset>(request);
    EXPECT_TRUE(presets);
    for (auto& p : presets.value()) {
        std::ostringstream line;
        // Missing values print as markers, so a nil name and an empty one give different lines.
        line << (p->id() ? p->id()->string() : "<no id>") << " '" << p->name().value_or("<nil>") << "' order "
             << p->order() << " apps " << p->apps().value_or("<nil>");
        for (auto& s : p->folderStacksArray())
            line << " | " << s->itemType().value_or("<nil>") << " " << s->path().value_or("<nil>") << " "
                 << s->url().value_or("<nil>") << " " << s->displayAs().value_or("<nil>") << " "
                 << s->showAs().value_or("<nil>") << " " << s->sortOrder().value_or("<nil>") << " #" << s->order();
        out.push_back(line.str());
    }
    return out;
}

// Builds an entry in the form shared by the name-keyed and the identifier-keyed shortcut stores,
// so a migrated entry can be checked by plain equality.
PlistValue shortcut(int key, int modifiers)
{
    return PlistDictionary{{"key", key}, {"modifiers", modifiers}};
}

TEST(StartupRepairs, AnOlderStoreIsRepairedOnceAndThenLeftAlone)
{
    TestHome home;
    const Uuid shared = Uuid::generate(), nullID = Uuid::generate(), recoveredID = Uuid::generate();
    const Uuid homeShortcutOwner = shared;
    {
        // This scope writes the damaged store and closes it before the first start opens the same
        // file.
        StoreStack stack;
        auto& context = stack.context();
        auto preset = [&](Opt name, std::optional<Uuid> id, int second, std::int16_t order) {
            auto p = context.insertNewObject<DockPreset>();
            p->setName(name);
            p->setId(id);
            p->setOrder(order);
            p->setCreatedAt(platform::dateFromReferenceSeconds(700000000.0 + second));
            return p;
        };
        // This name is already taken, so the repair has to start numbering at 2. The four unusable
        // names below become "Recovered Preset 2" to "Recovered Preset 5" in creation order.
        preset("Recovered Preset 1", recoveredID, 0, 0);
        preset("Work", std::nullopt, 1, 1);
        // Created one second before its copy, so it is the one that keeps the shared identifier.
        auto homePreset = preset("Home", shared, 2, 2);
        preset("Copy of Home", shared, 3, 3);
        // Spaces around the word and its case do not save it from counting as a null name. It has
        // a valid identifier, by which the test finds it again after the renaming.
        preset(" NULL ", nullID, 4, 4);
        preset("undefined", std::nullopt, 5, 5);
        preset("", std::nullopt, 6, 6);
        preset(std::nullopt, std::nullopt, 7, 7);
        // Stacks of a version without item types, numbered with a gap.
        for (auto [path, order] : std::vector<std::pair<const char*, int>>{{"file:///Users/me/Downloads/", 0},
                                                                           {"file:///Users/me/Documents/", 2}}) {
            auto s = context.insertNewObject<DockFolderStack>();
            s->setPath(std::string(path));
            s->setOrder(static_cast<std::int16_t>(order));
            s->setPreset(homePreset);
        }
        ASSERT_TRUE(context.save());
    }
    auto defaults = platform::UserDefaults::standard();
    // One entry for each outcome: "Work" is moved to its preset's identifier, "Gone" has no
    // preset, and "Home" meets an entry that already exists under its identifier.
    defaults.set(ShortcutMigration::kLegacyShortcutsKey,
                 PlistDictionary{{"Work", shortcut(18, 1048576)}, {"Gone", shortcut(19, 1048576)},
                                 {"Home", shortcut(20, 1048576)}});
    // The key differs from the legacy entry for "Home" (21 against 20), so the final comparison
    // shows which of the two survived.
    const PlistDictionary existing{{homeShortcutOwner.string(), shortcut(21, 524288)}};
    defaults.set(ShortcutManager::kUserDefaultsKey, existing);

    std::vector<std::string> firstDump;
    {
        StoreStack stack;
        TestHotkeys hotkeys;
        NotificationRecorder notifications;
        ConsoleCapture console;
        // The constructor does the store's start-up work when given true, so the recorder and the
        // console capture have to exist before it.
        DockPresetManager manager(stack.context(), true, hotkeys.onPresetDeleted());
        // Has to follow the manager: shortcuts move from names to identifiers, and "Work" gets its
        // identifier only during the manager's start-up.
        ShortcutMigration::runOnce(manager);

        auto lines = console.lines();
        // Checked for presence only; the relative order of these lines is not tested here.
        for (const std::string& expected : std::vector<std::string>{
                 "Starting CoreData migration: Assigning UUIDs to existing presets...",
                 "Assigned UUIDs to 4 presets.",
                 "Starting UserDefaults shortcut migration: Name-based to ID-based...",
                 "Orphaned shortcut found for preset name 'Gone' (preset no longer exists or has no ID). It will not be "
                 "migrated.",
                 "Shortcut for preset 'Home' (ID " + homeShortcutOwner.string() + ") already exists in new format. Skipping.",
                 "UserDefaults shortcut migration: Migrated 1 shortcuts.",
                 "Checking for stacks to migrate...",
                 "Found 2 stacks to migrate",
                 "Migrating stack: file:///Users/me/Downloads/",
                 "Migrating stack: file:///Users/me/Documents/",
                 "Successfully migrated 2 folder stacks",
             })
            EXPECT_TRUE(contains(lines, expected)) << expected;
        EXPECT_FALSE(contains(lines, "Creating new default preset..."));

        auto logs = presetLogLines();
        // Identifiers were assigned to the four presets without one before this repair, hence
        // missingIDs=0. The five updates are the copy of "Home", which gets a new identifier, and
        // the four renamed presets.
        EXPECT_TRUE(contains(logs, "info: Preset identifier repair complete: total=8, missingIDs=0, duplicateIDs=1, "
                                   "renamedNames=4, updated=5"));
        EXPECT_TRUE(contains(logs, "error: Preset identifier repair renamed 4 preset(s) with blank/null/undefined "
                                   "names to 'Recovered Preset N'."));
        // The stacks were numbered 0 and 2; closing the gap changes just the second, so one item
        // in one preset.
        EXPECT_TRUE(contains(logs, "info: Dock item order repair complete: presets=1, items=1"));
        EXPECT_TRUE(contains(logs, "info: 🔍 [HANG-DIAG] NWPathMonitor started for WiFi fluctuation detection"));
        // Only what was posted synchronously is compared, as the main queue has not been run;
        // neither hotkey notification is among it.
        EXPECT_EQ(notifications.posted(), (std::vector<std::string>{kPresetsChanged, kPresetsChanged}));

        // Names and identifiers.
        auto work = manager.fetchPresetByName("Work");
        // An ASSERT, because the identifier is dereferenced further down for the expected
        // shortcuts.
        ASSERT_TRUE(work && work->id());
        EXPECT_EQ(manager.fetchPresetByName("Home")->id(), shared) << "the first created keeps a shared identifier";
        auto copy = manager.fetchPresetByName("Copy of Home");
        ASSERT_TRUE(copy && copy->id());
        EXPECT_NE(*copy->id(), shared);
        // Found by its old identifier under its new name: the renaming keeps a valid identifier.
        EXPECT_EQ(manager.fetchPresetByID(nullID)->name(), Opt("Recovered Preset 2"));
        for (const char* name : {"Recovered Preset 1", "Recovered Preset 3", "Recovered Preset 4", "Recovered Preset 5"})
            EXPECT_TRUE(manager.presetExists(name)) << name;
        std::set<Uuid> ids;
        // A missing identifier enters the set as the default Uuid, which the last check rules out.
        // Eight distinct values for eight presets then prove that each has one of its own.
        for (auto& p : manager.fetchAllPresets())
            ids.insert(p->id().value_or(Uuid()));
        EXPECT_EQ(ids.size(), 8u);
        EXPECT_FALSE(ids.contains(Uuid()));

        // Stacks: typed, their url set to their path, numbered 0 and 1.
        auto stacks = manager.folderStacksOfPresetNamed("Home");
        ASSERT_EQ(stacks.size(), 2u);
        EXPECT_EQ(stacks[0]->itemType(), Opt("folder"));
        EXPECT_EQ(stacks[1]->url(), Opt("file:///Users/me/Documents/"));
        EXPECT_EQ(stacks[1]->order(), 1);

        // Shortcuts: the name-keyed store is read, never changed.
        auto migrated = defaults.dictionaryForKey(ShortcutManager::kUserDefaultsKey);
        ASSERT_TRUE(migrated);
        // Full equality also shows what must not be there: no entry for "Gone", and for "Home" the
        // existing key 21 instead of the legacy 20.
        EXPECT_EQ(*migrated, (PlistDictionary{{homeShortcutOwner.string(), shortcut(21, 524288)},
                                              {work->id()->string(), shortcut(18, 1048576)}}));
        EXPECT_EQ(defaults.dictionaryForKey(ShortcutMigration::kLegacyShortcutsKey)->size(), 3u);
        EXPECT_TRUE(defaults.boolForKey(DockPresetManager::kUUIDMigrationFlag));
        EXPECT_TRUE(defaults.boolForKey(ShortcutMigration::kFlag));
        // Read through another stack while this start is still open, so it holds only what the
        // repairs really saved.
        firstDump = storeDump();
    }

    // The second start finds nothing to do.
    const auto shortcutsAfterFirst = defaults.objectForKey(ShortcutManager::kUserDefaultsKey);
    // The log covers the whole process, so the entries up to here are counted and skipped later.
    // Network monitor entries are left out of both counts, as they could arrive at any moment and
    // shift the offset.
    const auto logCount = presetLogLinesWithoutNetwork().size();
    StoreStack stack;
    TestHotkeys hotkeys;
    NotificationRecorder notifications;
    ConsoleCapture console;
    DockPresetManager manager(stack.context(), true, hotkeys.onPresetDeleted());
    ShortcutMigration::runOnce(manager);
    // The stack check runs at every start and prints totals when it finds nothing. The identifier
    // and shortcut steps print nothing because their flags are set.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Checking for stacks to migrate...", "Found 0 stacks to migrate",
                                                         "Total stacks in database: 2",
                                                         "Total presets in database: 8"}));
    auto logs = presetLogLinesWithoutNetwork();
    EXPECT_EQ(std::vector<std::string>(logs.begin() + static_cast<std::ptrdiff_t>(logCount), logs.end()),
              std::vector<std::string>{"info: 🔍 [HANG-DIAG] NWPathMonitor started for WiFi fluctuation detection"});
    // Runs the main queue first, so a notification posted asynchronously would be caught as well.
    EXPECT_TRUE(notifications.all().empty());
    EXPECT_EQ(storeDump(), firstDump);
    EXPECT_EQ(defaults.objectForKey(ShortcutManager::kUserDefaultsKey), shortcutsAfterFirst);
}

// The identifier and item-order repairs read every preset; once a store has had them it is not
// read again at each start. Damage written behind the application's back after that shows it:
// the repaired store keeps it, the same store without the marks (as an older version left it)
// is repaired.
TEST(StartupRepairs, ARepairedStoreIsNotScannedAgainAndAnOlderStoreIs)
{
    TestHome home;
    const Uuid first = Uuid::generate(), second = Uuid::generate();
    {
        StoreStack stack;
        auto& context = stack.context();
        for (auto [name, id, second_] : {std::tuple("One", first, 1), std::tuple("Two", second, 2)}) {
            auto p = context.insertNewObject<DockPreset>();
            p->setName(std::string(name));
            p->setId(id);
            p->setCreatedAt(platform::dateFromReferenceSeconds(700000000.0 + second_));
            // Numbered 0 and 1 without a gap, so the store is healthy and the first start has
            // nothing to repair.
            for (int order : {0, 1}) {
                auto s = context.insertNewObject<DockFolderStack>();
                s->setItemType(std::string("folder"));
                s->setPath("file:///Users/me/" + std::string(name) + std::to_string(order) + "/");
                s->setOrder(static_cast<std::int16_t>(order));
                s->setPreset(p);
            }
        }
        ASSERT_TRUE(context.save());
    }
    // One complete start and exit: the constructor does the work, then the manager is destroyed
    // before the hotkeys and the store it refers to.
    auto start = [] {
        StoreStack stack;
        TestHotkeys hotkeys;
        DockPresetManager manager(stack.context(), true, hotkeys.onPresetDeleted());
    };
    start(); // the first start repairs (nothing to do) and marks the store
    const auto healthy = storeDump();

    // Gives "Two" an empty name and the identifier of "One", and moves the items of both presets
    // from 0 and 1 to 5 and 6. That is work for the identifier repair and the item order repair
    // alike.
    const std::string damage = "UPDATE ZDOCKPRESET SET ZNAME = '', ZID = (SELECT ZID FROM ZDOCKPRESET WHERE ZNAME = 'One') "
                               "WHERE ZNAME = 'Two'; UPDATE ZDOCKFOLDERSTACK SET ZORDER = ZORDER + 5;";
    execSql(damage);
    const auto damaged = storeDump();
    // Makes sure the SQL took effect; otherwise the comparison after the next start would pass
    // without testing anything.
    ASSERT_NE(damaged, healthy);
    const auto logCount = presetLogLinesWithoutNetwork().size();
    start();
    // Equality with the damaged dump means that neither repair looked at the presets, as either
    // would have changed something.
    EXPECT_EQ(storeDump(), damaged) << "a repaired store was scanned again";
    const auto logs = presetLogLinesWithoutNetwork();
    EXPECT_EQ(std::vector<std::string>(logs.begin() + static_cast<std::ptrdiff_t>(logCount), logs.end()),
              std::vector<std::string>{"info: 🔍 [HANG-DIAG] NWPathMonitor started for WiFi fluctuation detection"})
        << "only the network monitor's start";

    // Without the marks, as a store of an older version: repaired at this start.
    execSql("UPDATE Z_METADATA SET Z_PLIST = CAST(json_remove(CAST(Z_PLIST AS TEXT), '$." + std::string(DockPresetManager::kIdentifiersRepairedKey)
            + "', '$." + DockPresetManager::kItemOrderRepairedKey + "') AS BLOB);");
    // The marks are keys in the metadata of the store file itself, so they belong to that file and
    // not to the user defaults. With both removed, this start scans the presets again.
    start();
    const auto repaired = storeDump();
    ASSERT_EQ(repaired.size(), 2u);
    // Index 1 is the former "Two", the later created. No preset holds a recovered name yet, so the
    // numbering starts at 1.
    EXPECT_NE(repaired[1].find("'Recovered Preset 1'"), std::string::npos) << repaired[1];
    EXPECT_EQ(repaired[1].find(first.string()), std::string::npos) << "the later preset gets an identifier of its own";
    // The trailing separator shows that another item follows the one numbered 0, so this is the
    // first of the two.
    EXPECT_NE(repaired[0].find("#0 | "), std::string::npos) << repaired[0];
    EXPECT_NE(repaired[1].find("#1"), std::string::npos) << repaired[1];
    // Every item had been moved, so all four are renumbered: 5 and 6 become 0 and 1 in both
    // presets.
    EXPECT_TRUE(contains(presetLogLines(), "info: Dock item order repair complete: presets=2, items=4"));

    // And it is marked again: the next start leaves it as it is.
    execSql(damage);
    // The preset once named "Two" now has a recovered name, so the first UPDATE matches no row and
    // this round of damage consists of the shifted item orders.
    const auto again = storeDump();
    start();
    EXPECT_EQ(storeDump(), again);
}

TEST(StartupRepairs, AFailedOneShotStepIsTriedAgainAtTheNextStart)
{
    TestHome home;
    {
        StoreStack stack;
        // Saved without an identifier, which gives the assignment step exactly one preset to
        // update.
        auto p = stack.context().insertNewObject<DockPreset>();
        p->setName(std::string("Work"));
        ASSERT_TRUE(stack.context().save());
    }
    // The trigger is added after the preset is stored and refuses updates alone: the start can
    // read the preset, but saving its new identifier fails.
    execSql("CREATE TRIGGER refuse BEFORE UPDATE ON ZDOCKPRESET BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto defaults = platform::UserDefaults::standard();
    {
        StoreStack stack;
        TestHotkeys hotkeys;
        ConsoleCapture console;
        DockPresetManager manager(stack.context(), true, hotkeys.onPresetDeleted());
        ShortcutMigration::runOnce(manager);
        auto lines = console.lines();
        // Only the start of the line is matched; the rest is the text of the error.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("Error assigning UUIDs to presets: Error Domain=NSCocoaErrorDomain");
        }));
        // The flag is written only when the step succeeds. Setting it after a failed save would
        // leave the preset without an identifier at later starts.
        EXPECT_FALSE(defaults.boolForKey(DockPresetManager::kUUIDMigrationFlag));
        EXPECT_TRUE(defaults.boolForKey(ShortcutMigration::kFlag)) << "nothing to migrate is success";
    }
    // The first start has closed its store by now, and the stack below opens the file with updates
    // allowed again.
    execSql("DROP TRIGGER refuse;");
    StoreStack stack;
    TestHotkeys hotkeys;
    ConsoleCapture console;
    DockPresetManager manager(stack.context(), true, hotkeys.onPresetDeleted());
    ShortcutMigration::runOnce(manager);
    EXPECT_TRUE(console.contains("Assigned UUIDs to 1 presets."));
    // The two steps have separate flags: the shortcut migration was completed at the first start
    // and stays done, while the identifier step runs again.
    EXPECT_FALSE(console.contains("Starting UserDefaults shortcut migration: Name-based to ID-based..."));
    EXPECT_TRUE(defaults.boolForKey(DockPresetManager::kUUIDMigrationFlag));
    EXPECT_TRUE(manager.fetchPresetByName("Work")->id());
}

// A Dock tile of the application half.
std::string appTile(const std::string& url)
{
    // The URL goes into the XML as it is, so it must not contain characters that need escaping
    // there, such as an ampersand.
    return "<dict><key>tile-data</key><dict><key>file-data</key><dict><key>_CFURLString</key><string>" + url
        + "</string><key>_CFURLStringType</key><integer>15</integer></dict></dict>"
          "<key>tile-type</key><string>file-tile</string></dict>";
}

// Without a URL the whole file-data dictionary is left out, which gives a folder tile that names
// no location.
std::string folderTile(const std::optional<std::string>& url, int displayAs, int showAs, int arrangement)
{
    std::string fileData = url ? "<key>file-data</key><dict><key>_CFURLString</key><string>" + *url
            + "</string><key>_CFURLStringType</key><integer>15</integer></dict>"
                               : "";
    return "<dict><key>tile-data</key><dict><key>arrangement</key><integer>" + std::to_string(arrangement)
        + "</integer><key>displayas</key><integer>" + std::to_string(displayAs) + "</integer>" + fileData
        + "<key>showas</key><integer>" + std::to_string(showAs)
        + "</integer></dict><key>tile-type</key><string>directory-tile</string></dict>";
}

TEST(StartupRepairs, AnEmptyStoreGetsADefaultPresetFromTheLiveDock)
{
    // The Dock is not started; its contents come from the preferences imported below, which have
    // to be in place before the manager is built.
    EmulatedMac mac(EmulatedMac::Options{.startDock = false});
    // The emulated Mac supplies the home directory here instead of TestHome, so the defaults
    // domain is set by hand and reset at the end of the test.
    platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
    const std::string safari = mac.appURL("Safari"), mail = mac.appURL("Mail");
    const std::string downloads = platform::Url::fileURL(mac.home() / "Downloads", true).string();
    const std::string documents = platform::Url::fileURL(mac.home() / "Documents", true).string();
    // Two application tiles, then four others: a folder, a folder without a URL, a plain file and
    // another folder. Only the first and the last can become stacks of the preset.
    const std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>persistent-apps</key><array>" + appTile(safari) + appTile(mail) + "</array>"
        "<key>persistent-others</key><array>" + folderTile(downloads, 0, 1, 2) + folderTile(std::nullopt, 1, 2, 1)
        + "<dict><key>tile-data</key><dict><key>file-data</key><dict><key>_CFURLString</key><string>file:///tmp/a.txt"
          "</string><key>_CFURLStringType</key><integer>15</integer></dict></dict><key>tile-type</key><string>"
          "file-tile</string></dict>"
        + folderTile(documents, 1, 3, 5) + "</array></dict></plist>\n";
    ASSERT_TRUE(mac.run("defaults", {"import", "com.apple.dock", "-"}, plist).succeeded());

    StoreStack stack;
    TestHotkeys hotkeys;
    NotificationRecorder notifications;
    ConsoleCapture console;
    DockPresetManager manager(stack.context(), true, hotkeys.onPresetDeleted());

    // The whole output is compared, so the order of the steps is tested too: identifiers, then
    // stack types, then the default preset. The count of 3 includes the folder without a URL but
    // not the file tile, and only the two folders with a URL are added.
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{
                  "Starting CoreData migration: Assigning UUIDs to existing presets...",
                  "No presets found needing UUID assignment.",
                  "Checking for stacks to migrate...",
                  "Found 0 stacks to migrate",
                  "Total stacks in database: 0",
                  "Total presets in database: 0",
                  "No presets found in database. Creating a default preset...",
                  "Creating new default preset...",
                  "Added 2 apps to default preset",
                  "Found 3 folder items in current dock",
                  "Added folder: " + downloads,
                  "Added folder: " + documents,
                  "Default preset created successfully",
              }));
    // The hotkeys' start-up follows the store's.
    const auto before = console.lines().size();
    ShortcutMigration::runOnce(manager);
    const auto after = console.lines();
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()),
              (std::vector<std::string>{
                  "Starting UserDefaults shortcut migration: Name-based to ID-based...",
                  "No old name-based shortcuts found to migrate (key: presetShortcuts).",
              }));
    // Creating the preset and its stacks posts a single notification, not one for each item.
    EXPECT_EQ(notifications.posted(), std::vector<std::string>{kPresetsChanged});
    // The folder without a URL used up a position, so the stacks were created as 0 and 2. The
    // order repair therefore has to run after the default preset is made; it moves "Documents" to
    // 1.
    EXPECT_TRUE(contains(presetLogLines(), "info: Dock item order repair complete: presets=1, items=1"))
        << "the folder without URL left a gap";

    auto preset = manager.fetchDefaultPreset();
    ASSERT_TRUE(preset && preset->id());
    EXPECT_EQ(preset->order(), 0);
    EXPECT_EQ(manager.decodeApps(*preset), (std::vector<std::string>{safari, mail}));
    // The tile numbers appear as words: displayas 0, showas 1 and arrangement 2 give "stack fan
    // date added", while 1, 3 and 5 give "folder list kind". Path and url hold the same string.
    EXPECT_EQ(storeDump(), std::vector<std::string>{
                               preset->id()->string() + " 'Default' order 0 apps " + *preset->apps() + " | folder "
                               + downloads + " " + downloads + " stack fan date added #0 | folder " + documents + " "
                               + documents + " folder list kind #1"});

    // A rebuilt store finds its default preset in place.
    console.clear();
    // Clearing runs the main queue first, so late posts from the creation above are not taken for
    // a reaction to the next notification.
    notifications.clear();
    // The console is read right after the post without running the main queue, so the manager has
    // to handle this notification synchronously.
    platform::NotificationCenter::defaultCenter().post(PersistenceController::kDatabaseRecreatedNotification);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Received database recreation notification",
                                                         "Default preset already exists"}));
    // Finding the default preset in place changes nothing, so no change may be announced, not even
    // asynchronously.
    EXPECT_TRUE(notifications.all().empty());
    platform::UserDefaults::setStandardDomain(std::nullopt);
}

} // namespace
} // namespace tarnwick::testing
