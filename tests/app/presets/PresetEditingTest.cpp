// Creating, renaming and deleting presets, their items and contents, through a real store file.
#include "tests/app/presets/PresetTestSupport.h"

#include "app/hotkeys/HotkeyModel.h"
#include "platform/dispatch/VirtualClock.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

using platform::Uuid;
using Opt = std::optional<std::string>;

// Presets as a fresh start of the application reads them from the file.
struct StoredPreset {
    // Holds "<nil>" when the stored preset has no name, so a missing name shows up in a
    // comparison.
    std::string name;
    int order;
    // Compares name and order, which lets whole vectors be compared, including their sequence.
    bool operator==(const StoredPreset&) const = default;
};

// Opens its own stack and manager on each call, so the result holds what was saved and none of the
// pending changes in the test's context. The sequence is that of fetchAllPresets.
std::vector<StoredPreset> storedPresets()
{
    StoreStack stack;
    DockPresetManager reader(stack.context(), false);
    std::vector<StoredPreset> out;
    for (auto& p : reader.fetchAllPresets())
        out.push_back({p->name().value_or("<nil>"), p->order()});
    return out;
}

// "label:order" of each stored item of the preset, in display order.
std::vector<std::string> storedItems(const Uuid& presetID)
{
    // Reads through a separate stack for the same reason as storedPresets: an edit that was not
    // saved must not appear.
    StoreStack stack;
    DockPresetManager reader(stack.context(), false);
    std::vector<std::string> out;
    auto preset = reader.fetchPresetByID(presetID);
    // A marker in place of an empty list, because an empty list is the right answer for a preset
    // without items.
    if (!preset)
        return {"<no preset>"};
    for (auto& s : preset->folderStacksArray())
        out.push_back(s->label().value_or("<nil>") + ":" + std::to_string(s->order()));
    return out;
}

// Fixture for edits made through one manager. The member order matters: the manager is built from
// the stack's context and the hotkeys' deletion callback, so both are declared before it. The two
// recorders come last and thus start after the manager exists.
class PresetEditing : public ::testing::Test {
protected:
    TestHome home;
    StoreStack stack;
    TestHotkeys hotkeys;
    DockPresetManager manager{stack.context(), false, hotkeys.onPresetDeleted()};
    NotificationRecorder notifications;
    ConsoleCapture console;
};

TEST_F(PresetEditing, CreateAppendsToTheListAndRefusesATakenName)
{
    auto work = manager.createPreset("Work");
    ASSERT_TRUE(work);
    // The order is worked out after the new object has been inserted, so the first preset gets 1
    // and not 0.
    EXPECT_EQ(work->order(), 1) << "the new, unsaved preset counts itself";
    EXPECT_EQ(work->apps(), Opt("[]"));
    ASSERT_TRUE(work->id());
    EXPECT_TRUE(console.contains("Preset 'Work' created successfully with ID " + work->id()->string() + "."));
    // A successful creation posts exactly one notice.
    EXPECT_EQ(notifications.all(), std::vector<std::string>{kPresetsChanged});

    ASSERT_TRUE(manager.createPreset("Home"));
    ASSERT_TRUE(manager.createPreset("Play"));
    auto fourth = manager.createPreset("Travel");
    ASSERT_TRUE(fourth);
    // Three presets are there already and the new one counts itself, which makes 4.
    EXPECT_EQ(fourth->order(), 4);

    // Drops the notices of the four creations, so that the check below sees only what the refused
    // call posts.
    notifications.clear();
    EXPECT_FALSE(manager.createPreset("Work"));
    EXPECT_TRUE(console.contains("Preset with name 'Work' already exists."));
    EXPECT_TRUE(notifications.all().empty());

    EXPECT_EQ(storedPresets(), (std::vector<StoredPreset>{{"Work", 1}, {"Home", 2}, {"Play", 3}, {"Travel", 4}}));
}

TEST_F(PresetEditing, CreateAtTheTopOfTheOrdersNumbersThePresetsAgainInTheirOrder)
{
    // Gaps that deletions left (moves keep them) up to the highest order there is.
    for (const auto& [name, order] : std::vector<std::pair<std::string, int>>{{"A", 5}, {"B", 32767}, {"C", 100}}) {
        // Inserted directly, because createPreset would pick the orders itself and these gaps
        // could not arise.
        auto preset = stack.context().insertNewObject<DockPreset>();
        preset->setId(Uuid::generate());
        preset->setName(name);
        // Orders are 16-bit signed numbers, so 32767 is the highest and the next one up would not
        // fit.
        preset->setOrder(static_cast<std::int16_t>(order));
    }
    ASSERT_TRUE(stack.context().save());
    auto created = manager.createPreset("New");
    ASSERT_TRUE(created);
    // The presets are numbered again by their old order: A had 5, C had 100 and B had 32767, so
    // they become 1, 2 and 3, and the new preset takes 4. Had they been numbered in insertion
    // order, B would come before C.
    EXPECT_EQ(storedPresets(), (std::vector<StoredPreset>{{"A", 1}, {"C", 2}, {"B", 3}, {"New", 4}}));
}

TEST_F(PresetEditing, RenameChecksOnlyTheOldestHolderOfTheName)
{
    // With a clock that moves only when told to, the presets are created one second apart, which
    // settles who is the oldest holder of a name.
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::Clock::setShared(clock);
    auto work = manager.createPreset("Work");
    clock->advance(std::chrono::seconds(1));
    auto home = manager.createPreset("Home");
    clock->advance(std::chrono::seconds(1));
    // Created under a free name first, because createPreset refuses one that is taken. The name is
    // then changed directly on the object, past the manager's check.
    auto copy = manager.createPreset("Copy");
    platform::Clock::setShared(nullptr);
    // A later preset that shares Work's name (as imports could leave behind).
    copy->setName(std::string("Work"));
    ASSERT_TRUE(stack.context().save());
    // A freshly generated ID that belongs to none of the presets.
    const Uuid unknown = Uuid::generate();

    struct Case {
        const char* what;
        Uuid id;
        std::string newName;
        bool renamed;
        std::string line;
    };
    // The cases run in turn against the same store. The check finds the oldest preset with the
    // wanted name and refuses if that is a different preset. Work may therefore be renamed to
    // "Work" although Copy has the name too, while Copy is refused the name it already carries,
    // because Work is found first.
    const std::vector<Case> cases{
        {"own name", home->id().value(), "Home", true, "Preset ID " + home->id()->string() + " renamed to 'Home'."},
        {"name of another preset", home->id().value(), "Work", false,
         "Cannot rename preset: Another preset with name 'Work' already exists."},
        {"shared name whose oldest holder is the preset", work->id().value(), "Work", true,
         "Preset ID " + work->id()->string() + " renamed to 'Work'."},
        {"shared name held first by another", copy->id().value(), "Work", false,
         "Cannot rename preset: Another preset with name 'Work' already exists."},
        {"free name", home->id().value(), "House", true, "Preset ID " + home->id()->string() + " renamed to 'House'."},
        {"unknown preset", unknown, "Other", false, "Preset with ID " + unknown.string() + " not found for renaming."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        notifications.clear();
        console.clear();
        EXPECT_EQ(manager.renamePreset(c.id, c.newName), c.renamed);
        EXPECT_TRUE(console.contains(c.line));
        // Renaming a preset to its own name still counts as a rename and posts the notice.
        EXPECT_EQ(notifications.all(), c.renamed ? std::vector<std::string>{kPresetsChanged} : std::vector<std::string>{});
    }
    // The refused calls changed nothing, and renaming leaves the orders as they were: Copy is
    // still the third preset and still named "Work".
    EXPECT_EQ(storedPresets(), (std::vector<StoredPreset>{{"Work", 1}, {"House", 2}, {"Work", 3}}));
}

// A stored advanced trigger for a preset, in the manager's stored format.
void storeAdvancedConfigurations(const std::vector<Uuid>& presets)
{
    // Each preset gets the same combination, key 0 without modifiers, so with two or more presets
    // they compete for one registration.
    HotkeyConfigurationMap map;
    for (const auto& id : presets)
        map[id] = PresetHotkeyConfiguration{id, HotkeyTriggerType::multiPress, std::nullopt, 2, KeyCombination{0, 0}};
    // The map is stored as the bytes of its JSON text, which storedAdvancedPresets parses back.
    std::string text = encodeHotkeyConfigurations(map).dump();
    platform::UserDefaults::standard().set(AdvancedHotkeyManager::kUserDefaultsKey,
                                           platform::PlistData(text.begin(), text.end()));
}

std::set<Uuid> storedAdvancedPresets()
{
    // No stored data means no configured presets. Only the IDs are kept, since the tests ask whose
    // configuration survived and not what it says.
    auto data = platform::UserDefaults::standard().dataForKey(AdvancedHotkeyManager::kUserDefaultsKey);
    if (!data)
        return {};
    std::set<Uuid> out;
    auto map = decodeHotkeyConfigurations(nlohmann::json::parse(data->begin(), data->end()));
    for (auto& [id, config] : map)
        out.insert(id);
    return out;
}

std::set<std::string> storedShortcutKeys()
{
    // The dictionary is keyed by the preset ID's string form. The values are ignored, and an
    // absent dictionary gives the empty set.
    std::set<std::string> out;
    if (auto dict = platform::UserDefaults::standard().dictionaryForKey(ShortcutManager::kUserDefaultsKey))
        for (auto& [key, value] : *dict)
            out.insert(key);
    return out;
}

// Doesn't use the PresetEditing fixture, because the advanced configurations have to be stored
// before TestHotkeys is created: that is when its manager reads and registers them.
TEST(PresetDeletion, TakesThePresetsHotkeysOutOfBothStoresOnceTheDeletionIsSaved)
{
    TestHome home;
    StoreStack stack;
    // This manager has no deletion callback and serves only to create the presets.
    DockPresetManager setup(stack.context(), false);
    auto keyed = setup.createPreset("Keyed");
    auto plain = setup.createPreset("Plain");
    auto other = setup.createPreset("Other");
    // The IDs are copied out now, because they are needed after the presets have been deleted.
    const Uuid keyedID = *keyed->id(), plainID = *plain->id(), otherID = *other->id();
    // The Plain preset is left out here and below, so its deletion shows what happens when there
    // are no hotkeys to remove.
    storeAdvancedConfigurations({keyedID, otherID});

    TestHotkeys hotkeys;
    using platform::modifier_flags::kCommand;
    using platform::modifier_flags::kOption;
    // Fills the manager's map by hand with live registrations; savePresetShortcuts then writes the
    // single-press ones to the user defaults, where storedShortcutKeys reads them.
    hotkeys.shortcuts.hotKeys()[keyedID] = hotkeys.registrar->registerHotkey(18, kCommand | kOption, [] {});
    hotkeys.shortcuts.hotKeys()[otherID] = hotkeys.registrar->registerHotkey(19, kCommand | kOption, [] {});
    hotkeys.shortcuts.savePresetShortcuts();
    // Two more kinds of registration for the same preset. Deleting it has to release these as well
    // as the single-press one.
    hotkeys.advanced.multiPressHotKeys()[keyedID] = hotkeys.registrar->registerHotkey(0, kCommand, [] {});
    hotkeys.advanced.scopeActionHotKeys()[keyedID] = hotkeys.registrar->registerHotkey(1, kCommand, [] {});
    // The stored multi-press triggers (key 0 without modifiers) are registered from the manager's
    // creation; which of the two holds the key follows the map's order, so they are left out here.
    auto registered = [&] {
        auto all = hotkeys.registrar->registered();
        std::erase(all, platform::FakeHotkeyRegistrar::Combination{0, 0});
        return all;
    };
    // Keys 18, 19, 0 and 1, one for each registration made above. This makes sure that the later
    // check starts from a full set.
    ASSERT_EQ(registered().size(), 4u);

    // The manager under test differs from the first one in having the deletion callback, through
    // which the hotkey stores learn of the deletion.
    DockPresetManager manager(stack.context(), false, hotkeys.onPresetDeleted());
    NotificationRecorder notifications;
    ConsoleCapture console;

    ASSERT_TRUE(manager.deletePreset(keyedID));
    // posted must be asked before all: it shows what has been posted so far, while all also
    // includes the hotkey notices that follow later.
    EXPECT_EQ(notifications.posted(), std::vector<std::string>{kPresetsChanged}) << "the hotkey notices come later";
    EXPECT_EQ(notifications.all(), (std::vector<std::string>{kPresetsChanged, kShortcutsChanged, kAdvancedChanged}));
    EXPECT_TRUE(console.contains("Preset with ID " + keyedID.string() + " deleted successfully."));
    // Three of the four belonged to the deleted preset. Key 19 stays, because it is the other
    // preset's.
    EXPECT_EQ(registered(), (std::vector<platform::FakeHotkeyRegistrar::Combination>{{19, kCommand | kOption}}));
    EXPECT_EQ(storedShortcutKeys(), std::set<std::string>{otherID.string()});
    EXPECT_EQ(storedAdvancedPresets(), std::set<Uuid>{otherID});

    // Without a single-press shortcut the shortcut store stays as it was.
    notifications.clear();
    // Taken before the deletion, so that the comparison covers the whole stored value and not just
    // its keys.
    auto shortcutsBefore = platform::UserDefaults::standard().objectForKey(ShortcutManager::kUserDefaultsKey);
    ASSERT_TRUE(manager.deletePreset(plainID));
    // The advanced notice comes even though this preset had no advanced configuration. The
    // shortcut notice doesn't, as there was no shortcut to remove.
    EXPECT_EQ(notifications.all(), (std::vector<std::string>{kPresetsChanged, kAdvancedChanged}));
    EXPECT_EQ(platform::UserDefaults::standard().objectForKey(ShortcutManager::kUserDefaultsKey), shortcutsBefore);

    notifications.clear();
    const Uuid unknown = Uuid::generate();
    EXPECT_FALSE(manager.deletePreset(unknown));
    EXPECT_TRUE(console.contains("Preset with ID " + unknown.string() + " not found for deletion."));
    EXPECT_TRUE(notifications.all().empty());
    // Deleting doesn't renumber: the last preset keeps order 3 although it is now alone.
    EXPECT_EQ(storedPresets(), (std::vector<StoredPreset>{{"Other", 3}}));
}

TEST(PresetDeletion, AFailedSaveKeepsThePresetAndItsHotkeys)
{
    TestHome home;
    StoreStack stack;
    DockPresetManager setup(stack.context(), false);
    const Uuid id = *setup.createPreset("Keyed")->id();
    // Stored before TestHotkeys is created, so that the advanced manager starts with this
    // configuration in memory.
    storeAdvancedConfigurations({id});
    TestHotkeys hotkeys;
    hotkeys.shortcuts.hotKeys()[id] = hotkeys.registrar->registerHotkey(18, platform::modifier_flags::kCommand, [] {});
    hotkeys.shortcuts.savePresetShortcuts();
    // A trigger in the database makes the delete fail at the moment of saving, after the context
    // has accepted the deletion. That is the point at which the manager has to undo its work.
    execSql("CREATE TRIGGER refuse BEFORE DELETE ON ZDOCKPRESET BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    DockPresetManager manager(stack.context(), false, hotkeys.onPresetDeleted());
    NotificationRecorder notifications;
    ConsoleCapture console;
    EXPECT_FALSE(manager.deletePreset(id));

    auto lines = console.lines();
    // Only the start of the line is compared, as the rest of the error text comes from the store.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.starts_with("Error deleting preset with ID " + id.string() + ": Error Domain=NSCocoaErrorDomain");
    }));
    EXPECT_TRUE(notifications.all().empty());
    EXPECT_FALSE(stack.context().hasChanges()) << "rolled back";
    // The preset can be fetched again because the rollback also took back the pending deletion in
    // the context.
    ASSERT_TRUE(manager.fetchPresetByID(id));
    // The hotkeys must go only after a successful save. If they went first, a refused deletion
    // would leave a preset without its shortcut. The registration, both stores and the
    // configuration in memory are therefore each checked.
    EXPECT_TRUE(hotkeys.registrar->isRegistered(18, platform::modifier_flags::kCommand));
    EXPECT_EQ(storedShortcutKeys(), std::set<std::string>{id.string()});
    EXPECT_EQ(storedAdvancedPresets(), std::set<Uuid>{id});
    EXPECT_EQ(hotkeys.advanced.configurations().size(), 1u);
}

TEST_F(PresetEditing, FailedSavesRollBackAndAnnounceNothing)
{
    // Created before the triggers exist, since they would refuse this insert too.
    auto kept = manager.createPreset("Kept");
    notifications.clear();
    // Two triggers, because creating fails on the INSERT and renaming on the UPDATE.
    execSql("CREATE TRIGGER noInsert BEFORE INSERT ON ZDOCKPRESET BEGIN SELECT RAISE(ABORT, 'refused'); END;"
            "CREATE TRIGGER noUpdate BEFORE UPDATE ON ZDOCKPRESET BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    EXPECT_FALSE(manager.createPreset("New"));
    // Without a rollback the unsaved preset would stay in the context and its name would count as
    // taken.
    EXPECT_FALSE(manager.presetExists("New"));
    EXPECT_FALSE(manager.renamePreset(*kept->id(), "Renamed"));
    // The object in memory returns to its saved name, so the caller's pointer doesn't show a name
    // that was never stored.
    EXPECT_EQ(kept->name(), Opt("Kept"));

    const auto lines = console.lines();
    // The wording up to the error domain is fixed for each operation; what follows is left open.
    for (const std::string& prefix : std::vector<std::string>{"Error creating preset 'New': Error Domain=NSCocoaErrorDomain",
                                     "Error renaming preset ID " + kept->id()->string() + ": Error Domain="}) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }))
            << prefix;
    }
    EXPECT_TRUE(notifications.all().empty());
    EXPECT_FALSE(stack.context().hasChanges());
}

TEST_F(PresetEditing, ItemEditsKeepOrdersGaplessAndAnnounceNothing)
{
    auto preset = manager.createPreset("Work");
    const Uuid id = *preset->id();
    // Items left with gaps by an older version.
    for (auto [label, order] : std::vector<std::pair<const char*, int>>{{"A", 0}, {"B", 2}, {"C", 5}}) {
        // Inserted directly to get the orders 0, 2 and 5, since the manager's own methods close
        // such gaps.
        auto item = stack.context().insertNewObject<DockFolderStack>();
        item->setLabel(std::string(label));
        item->setOrder(static_cast<std::int16_t>(order));
        item->setPreset(preset);
    }
    ASSERT_TRUE(stack.context().save());
    notifications.clear();

    // Adding an item first closes the gaps, B going from 2 to 1 and C from 5 to 2, and then puts
    // the new item at 3.
    auto link = manager.addURLItem(*preset, "https://example.com/", std::string("Site"));
    EXPECT_EQ(storedItems(id), (std::vector<std::string>{"A:0", "B:1", "C:2", "Site:3"})) << "all in one save";
    EXPECT_EQ(link->itemType(), Opt("url"));
    EXPECT_EQ(link->path(), std::nullopt);

    // Without a label, the last part of the path becomes the label. The path is also stored as the
    // url, unchanged and not turned into a file URL.
    auto file = manager.addFileItem(*preset, "/Users/me/Documents/report.pdf", std::nullopt);
    EXPECT_EQ(file->label(), Opt("report.pdf"));
    EXPECT_EQ(file->url(), Opt("/Users/me/Documents/report.pdf"));
    EXPECT_EQ(file->displayAs(), std::nullopt);

    // Unlike a file, a folder gets no label of its own: it stays unset until
    // updateFolderStackLabel sets one.
    auto folder = manager.addFolderItem(*preset, "file:///Users/me/Downloads/", "stack", "fan", "date added");
    EXPECT_EQ(folder->url(), Opt("file:///Users/me/Downloads/"));
    EXPECT_EQ(folder->label(), std::nullopt);
    EXPECT_EQ(folder->sortOrder(), Opt("date added"));
    manager.updateFolderStackLabel(*folder, "Downloads");

    // The general form of the add methods: with no url given the path is stored in its place, and
    // the display arguments are dropped because the type is "file".
    auto typed = manager.addDockItem(*preset, std::string("/tmp/notes.txt"), "file", std::nullopt, std::string("Notes"),
                                     "stack", "grid", "name");
    EXPECT_EQ(typed->url(), Opt("/tmp/notes.txt"));
    EXPECT_EQ(typed->showAs(), std::nullopt) << "display settings belong to folders only";
    EXPECT_EQ(storedItems(id),
              (std::vector<std::string>{"A:0", "B:1", "C:2", "Site:3", "report.pdf:4", "Downloads:5", "Notes:6"}));

    // The positions in from and to refer to the list before the move. The value of to is a place
    // between items, so the list's length, 7 here, means the end.
    struct Move {
        std::set<std::size_t> from;
        std::size_t to;
        std::vector<std::string> expected;
    };
    // Each move starts from the result of the one before. In the first, A goes in front of the
    // item at 3, Site, and ends at 2 because its own removal shifts the rest down. In the third,
    // Notes at 1 and A at 4 go to the end and keep their relative order.
    const std::vector<Move> moves{
        {{0}, 3, {"B:0", "C:1", "A:2", "Site:3", "report.pdf:4", "Downloads:5", "Notes:6"}},
        {{5, 6}, 0, {"Downloads:0", "Notes:1", "B:2", "C:3", "A:4", "Site:5", "report.pdf:6"}},
        {{1, 4}, 7, {"Downloads:0", "B:1", "C:2", "Site:3", "report.pdf:4", "Notes:5", "A:6"}},
    };
    for (const auto& m : moves) {
        manager.moveFolderStacks(*preset, m.from, m.to);
        EXPECT_EQ(storedItems(id), m.expected);
    }

    // Position 3 is Site after the last move. The items behind it each move down by one, so no gap
    // is left.
    manager.removeFolderStack(*preset, *preset->folderStacksArray()[3]);
    EXPECT_EQ(storedItems(id), (std::vector<std::string>{"Downloads:0", "B:1", "C:2", "report.pdf:3", "Notes:4", "A:5"}));
    // None of the edits since the clear, whether adding, labelling, moving or removing, posts a
    // notice.
    EXPECT_TRUE(notifications.all().empty());
}

TEST_F(PresetEditing, ContentReplacementStoresAppsAndItemsInOneSave)
{
    auto preset = manager.createPreset("Work");
    // An item that the replacement has to remove; if it were kept, the count of three below would
    // be four.
    manager.addURLItem(*preset, "https://old.example/", std::nullopt);
    notifications.clear();

    // Replaces both the application list and the items. The three descriptors cover a folder, a
    // link and a file, all with display settings, to show which type keeps them.
    manager.updatePresetContents(*preset, {"file:///Applications/Safari.app/", "tarnwick-spacer-1"},
                                 {DockItemDescriptor(std::string("file:///Users/me/Downloads/"), "folder", std::nullopt,
                                                     std::nullopt, "stack", "grid", "name"),
                                  DockItemDescriptor(std::nullopt, "url", std::string("https://example.com/"),
                                                     std::string("Site"), "stack", "grid", "name"),
                                  DockItemDescriptor(std::string("/tmp/a.txt"), "file", std::nullopt, std::nullopt,
                                                     "folder", "list", "kind")});
    {
        // Reads through a new stack in a block of its own, so it is closed before the test goes on
        // editing.
        StoreStack fresh;
        DockPresetManager reader(fresh.context(), false);
        auto stored = reader.fetchPresetByID(*preset->id());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->apps(), Opt(R"(["file:\/\/\/Applications\/Safari.app\/","tarnwick-spacer-1"])"));
        auto items = stored->folderStacksArray();
        // Stops the test if the count is wrong, because the lines below index into the list.
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0]->url(), Opt("file:///Users/me/Downloads/")) << "a descriptor without url stores its path";
        // The folder keeps its display settings, whereas the link and the file have theirs dropped
        // although they were given.
        EXPECT_EQ(items[0]->showAs(), Opt("grid"));
        EXPECT_EQ(items[1]->path(), std::nullopt);
        EXPECT_EQ(items[1]->displayAs(), std::nullopt);
        EXPECT_EQ(items[2]->sortOrder(), std::nullopt);
        // Items are numbered from 0 in the order of the descriptors, so the third has 2. Presets,
        // by contrast, start at 1.
        EXPECT_EQ(items[2]->order(), 2);
    }

    // An empty list is a valid replacement and removes all items, both in memory and in the store.
    manager.replaceFolderStacks(*preset, {});
    EXPECT_TRUE(preset->folderStacksArray().empty());
    EXPECT_EQ(storedItems(*preset->id()), std::vector<std::string>{});

    // A preset of another context is refused before anything changes.
    StoreStack other;
    DockPresetManager otherManager(other.context(), false);
    // The same stored preset, but as an object of the second context. Looking at the ID alone
    // would not tell it from the manager's own.
    auto foreign = otherManager.fetchPresetByID(*preset->id());
    ASSERT_TRUE(foreign);
    EXPECT_THROW(manager.updatePresetContents(*foreign, {"file:///Applications/Mail.app/"}, {}),
                 platform::ObjectStoreError);
    // Both contexts must be untouched: a refusal halfway could leave the new application list
    // pending in one of them, to be written by a later save.
    EXPECT_FALSE(other.context().hasChanges());
    EXPECT_FALSE(stack.context().hasChanges());
    EXPECT_TRUE(notifications.all().empty());
}

TEST_F(PresetEditing, ActionReportNamesEachEntrysAction)
{
    auto preset = manager.createPreset("Work");
    // The action is filed under Safari's entry with the final "/", which decides the two Safari
    // cases below.
    preset->setAppActions(std::string(R"({"file:///Applications/Safari.app/":{"type":"openApp"}})"));
    ASSERT_TRUE(stack.context().save());
    console.clear();

    // One entry of each kind: the two spacers, a custom space recognised by its folder, an
    // application with an action, the same one without the final "/", and one that has no action.
    manager.logActionsForPreset("Work", {"tarnwick-spacer-1", "tarnwick-small-spacer-1",
                                         "file:///Users/me/Library/Application%20Support/Tarnwick/CustomSpaces/Label.app/",
                                         "file:///Applications/Safari.app/", "file:///Applications/Safari.app",
                                         "file:///Applications/Mail.app/"});
    // The number in brackets is the entry's position in the list passed in. Both Safari entries
    // show the same name, but only the one whose text equals the stored key is reported as
    // configured. A small spacer is reported like an application without an action, unlike the
    // normal spacer.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   "[0] Spacer - [SPACER] No action needed",
                                   "[1] Small Spacer - ➡️ NO ACTION: Will only be added to dock",
                                   "     Description: App will be placed in dock but not opened/executed",
                                   "[2] Label - [CUSTOM SPACE] No action needed",
                                   "[3] Safari - ⚙️ ACTION CONFIGURED: Will execute action when preset applies",
                                   "     Description: Custom behavior will run for this app",
                                   "[4] Safari - ➡️ NO ACTION: Will only be added to dock",
                                   "     Description: App will be placed in dock but not opened/executed",
                                   "[5] Mail - ➡️ NO ACTION: Will only be added to dock",
                                   "     Description: App will be placed in dock but not opened/executed",
                               }));

    console.clear();
    // With an unknown name the entries are not listed at all; the one line about the missing
    // preset is the whole output.
    manager.logActionsForPreset("Missing", {"file:///Applications/Mail.app/"});
    EXPECT_EQ(console.lines(), std::vector<std::string>{"❌ Could not find preset 'Missing' for action logging"});
}

} // namespace
} // namespace tarnwick::testing
