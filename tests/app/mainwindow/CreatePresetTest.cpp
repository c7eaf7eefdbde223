// The create sheet: an empty preset, a preset copied from the live Dock (saved with its items in
// one save), the notices of a Dock that cannot be read through a failing `defaults`, the empty
// Dock's notice and toast, and a failed save that leaves nothing behind.
#include "app/dock/DockManager.h"
#include "app/mainwindow/ContentModel.h"
#include "core/model/DockFolderStack.h"
#include "tests/app/mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarnwick::testing {
namespace {

// Drives the create sheet of a ContentModel and checks what reaches the preset list, the sheet's
// own state, the console and the store. The Dock comes from theDock(), built out of tile() values
// and handed over through the world's readDock hook, or from DockManager::readCurrentDock run
// against a scripted `defaults`. The steps go in the order a user takes them: show the sheet, type
// a name, turn on the Dock switch, submit. Turning the switch on already reads the Dock to choose
// the notice. Where the stored result matters, a second StoreStack reads it back.
DockItem tile(const char* type, std::optional<std::string> fileURL, std::optional<std::string> url = std::nullopt,
              std::optional<std::string> label = std::nullopt)
{
    DockItem item;
    item.tileType = type ? std::optional<std::string>(type) : std::nullopt;
    DockTileData data;
    if (fileURL) {
        data.fileData = FileData{};
        data.fileData->CFURLString = fileURL;
    }
    if (url) {
        data.url = URLData{};
        data.url->CFURLString = url;
    }
    data.label = label;
    item.tileData = data;
    return item;
}

// Mixes entries that must be copied with ones that must be skipped. Of the six items the first
// four have known tile types; "mystery-tile" and the null type must be dropped and logged. The app
// list holds both kinds of spacer and a percent-escaped URL, which must come through unchanged.
CurrentDockSnapshot theDock()
{
    CurrentDockSnapshot dock;
    dock.apps = {"file:///Applications/Safari.app/", "tarnwick-spacer-1", "file:///Applications/Google%20Chrome.app/",
                 "tarnwick-small-spacer-1", "tarnwick-small-spacer-2"};
    auto folder = tile("directory-tile", "file:///Users/me/Downloads/");
    // Only showAs is given for the folder. The displayAs "folder" and sortOrder "name" expected
    // later are therefore defaults filled in by the copy, while "list" must come from here.
    folder.tileData->showAs = "list";
    dock.items = {folder,
                  tile("file-tile", "file:///Users/me/Notes%20Today.txt"),
                  tile("url-tile", std::nullopt, "https://example.com/a?b=c", "Example"),
                  tile("url-tile", std::nullopt, "https://example.com/nolabel"),
                  tile("mystery-tile", "file:///x"),
                  tile(nullptr, "file:///y")};
    return dock;
}

TEST(CreatePreset, AnEmptyPresetGoesLastAndClosesTheSheet)
{
    MainWindowWorld w;
    w.preset("Work", 0);
    w.preset("Home", 1);
    ContentModel model(w.context(), w.services());
    model.showCreateSheet();
    model.submitCreateSheet(); // no name: nothing
    EXPECT_TRUE(model.createSheet().showing);
    // A single space is accepted, since the name is checked for being empty and is not trimmed.
    // The stored name is that space.
    model.setCreatePresetName(" ");
    model.submitCreateSheet();
    EXPECT_FALSE(model.createSheet().showing);
    EXPECT_EQ(model.createSheet().presetName, "");
    auto created = model.list().presets().back();
    EXPECT_EQ(created->name(), std::optional<std::string>(" "));
    EXPECT_EQ(created->apps(), std::optional<std::string>("[]"));
    // The existing orders are 0 and 1, so the new preset takes 2.
    EXPECT_EQ(created->order(), 2);
    EXPECT_TRUE(created->id());
    // With the Dock switch off an empty preset is what was asked for, so no toast explains it.
    EXPECT_FALSE(model.toast().showing);
}

// A preset made by the sheet, by Duplicate or by the store's own create goes after every other,
// whatever numbering the library came with: the store's own (from 1), the window's (from 0), or
// one with gaps left by deletions.
TEST(CreatePreset, NewPresetsGoLastWhateverTheNumbering)
{
    // The gaps matter: with orders 1, 5, 6 a new order taken from the count would be 3 and land
    // before 5. With 1, 2, 3 the count would tie with the last preset. The empty list covers a
    // library with no highest order to start from.
    const std::vector<std::vector<int>> numberings{{1, 2, 3}, {0, 1, 2}, {1, 5, 6}, {}};
    for (const auto& orders : numberings) {
        SCOPED_TRACE(::testing::PrintToString(orders));
        MainWindowWorld w;
        for (std::size_t i = 0; i < orders.size(); ++i)
            w.preset("P" + std::to_string(i), orders[i]);
        ContentModel model(w.context(), w.services());
        // The store's own createPreset does not go through the model, so the world is settled
        // before the model's list is read.
        auto last = [&] {
            w.settle();
            return model.list().presets().back()->name().value_or("");
        };
        model.showCreateSheet();
        model.setCreatePresetName("Sheet");
        model.submitCreateSheet();
        EXPECT_EQ(last(), "Sheet");
        // For the empty numbering the front preset is "Sheet" itself, so the copy expected there
        // is "Sheet Copy".
        auto first = model.list().presets().front();
        ASSERT_TRUE(model.duplicatePreset(*first));
        EXPECT_EQ(last(), first->name().value_or("") + " Copy");
        ASSERT_TRUE(w.presets.createPreset("Store"));
        EXPECT_EQ(last(), "Store");
    }
}

TEST(CreatePreset, FromTheDockCopiesAppsAndItemsInOneSave)
{
    MainWindowWorld w;
    w.readDock = [] { return Expected<CurrentDockSnapshot, DockReadError>(theDock()); };
    ContentModel model(w.context(), w.services());
    int saves = 0;
    // Counts the saves of the window's context. The preset and its four items must arrive
    // together, so saving them one by one would give more than 1.
    auto token = w.context().observeDidSave([&](const platform::ContextChanges&) { ++saves; });
    model.showCreateSheet();
    model.setCreatePresetName("Focus");
    model.setSetFromCurrentDock(true);
    // A Dock that is read and has items needs no notice.
    EXPECT_FALSE(model.createSheet().noticeMessage);
    model.submitCreateSheet();
    EXPECT_EQ(saves, 1);

    // Reading through a separate stack shows what was written, not the objects still held by the
    // model's context.
    StoreStack reread;
    DockPresetManager stored(reread.context(), false, w.hotkeys.onPresetDeleted());
    auto preset = stored.fetchPresetByName("Focus");
    ASSERT_TRUE(preset);
    // The list is compared as JSON text, so the escaped slashes are part of the expected value. A
    // writer that left them plain would fail here even with equal entries.
    EXPECT_EQ(preset->apps(), std::optional<std::string>(
                                  R"(["file:\/\/\/Applications\/Safari.app\/","tarnwick-spacer-1",)"
                                  R"("file:\/\/\/Applications\/Google%20Chrome.app\/","tarnwick-small-spacer-1",)"
                                  R"("tarnwick-small-spacer-2"])"));
    auto items = preset->folderStacksArray();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]->itemType(), std::optional<std::string>("folder"));
    EXPECT_EQ(items[0]->path(), std::optional<std::string>("file:///Users/me/Downloads/"));
    EXPECT_EQ(items[0]->url(), items[0]->path());
    EXPECT_EQ(items[0]->displayAs(), std::optional<std::string>("folder"));
    EXPECT_EQ(items[0]->showAs(), std::optional<std::string>("list"));
    EXPECT_EQ(items[0]->sortOrder(), std::optional<std::string>("name"));
    EXPECT_EQ(items[1]->itemType(), std::optional<std::string>("file"));
    EXPECT_EQ(items[1]->path(), std::optional<std::string>("file:///Users/me/Notes%20Today.txt"));
    // The file tile has no label, so the last part of its URL is used, with %20 left as it is.
    EXPECT_EQ(items[1]->label(), std::optional<std::string>("Notes%20Today.txt"));
    EXPECT_EQ(items[2]->itemType(), std::optional<std::string>("url"));
    EXPECT_EQ(items[2]->url(), std::optional<std::string>("https://example.com/a?b=c"));
    EXPECT_EQ(items[2]->label(), std::optional<std::string>("Example"));
    EXPECT_FALSE(items[2]->path());
    // A link is kept as the Dock holds it, without a label too.
    EXPECT_EQ(items[3]->url(), std::optional<std::string>("https://example.com/nolabel"));
    EXPECT_FALSE(items[3]->label());
    // Orders start at 0 and follow the Dock's own sequence.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(items[static_cast<std::size_t>(i)]->order(), i);
    EXPECT_EQ(w.console, (std::vector<std::string>{"Unknown tile type: mystery-tile", "Unknown tile type: nil"}));
}

// The failure is set on the item table, not the preset table. The preset goes out in the same
// save, so it must disappear with its items.
TEST(CreatePreset, AFailedSaveCreatesNothing)
{
    MainWindowWorld w;
    w.readDock = [] { return Expected<CurrentDockSnapshot, DockReadError>(theDock()); };
    ContentModel model(w.context(), w.services());
    model.showCreateSheet();
    model.setCreatePresetName("Focus");
    model.setSetFromCurrentDock(true);
    {
        // The block ends before the store is read again, so the failure covers the submit alone.
        FailingSaves failing("ZDOCKFOLDERSTACK", "INSERT");
        model.submitCreateSheet();
    }
    EXPECT_TRUE(model.createSheet().showing);
    EXPECT_EQ(model.createSheet().presetName, "Focus");
    EXPECT_TRUE(w.console.back().starts_with("Failed to save preset: ")) << w.console.back();
    // A preset left pending in the context would be written by the next unrelated save.
    EXPECT_FALSE(w.context().hasChanges());
    StoreStack reread;
    EXPECT_TRUE(DockPresetManager(reread.context(), false, w.hotkeys.onPresetDeleted()).fetchAllPresets().empty());
    // Items are fetched directly because, with no preset stored, nothing else would lead to ones
    // left behind.
    auto stacks = reread.context().fetch<DockFolderStack>(DockFolderStack::fetchRequest());
    ASSERT_TRUE(stacks);
    EXPECT_TRUE(stacks->empty());
}

TEST(CreatePreset, AnEmptyDockGivesItsNoticeAndToast)
{
    MainWindowWorld w;
    ContentModel model(w.context(), w.services());
    model.showCreateSheet();
    model.setCreatePresetName("Blank");
    model.setSetFromCurrentDock(true);
    // An empty Dock is not an error: the notice is informational and the submit still goes
    // through, storing "[]".
    EXPECT_EQ(model.createSheet().noticeMessage,
              std::optional<std::string>("No pinned Dock items were found. This preset will be created empty."));
    EXPECT_FALSE(model.createSheet().noticeIsError);
    model.submitCreateSheet();
    EXPECT_FALSE(model.createSheet().showing);
    EXPECT_EQ(model.list().presets().back()->apps(), std::optional<std::string>("[]"));
    EXPECT_TRUE(model.toast().showing);
    EXPECT_TRUE(model.toast().isSuccess);
    EXPECT_EQ(model.toast().message, "Preset created with no pinned Dock items copied.");
    // The two steps bracket the toast's life: still showing at 2.9 seconds, gone at 3.0.
    w.advance(2.9);
    EXPECT_TRUE(model.toast().showing);
    w.advance(0.1);
    EXPECT_FALSE(model.toast().showing);
}

TEST(CreatePreset, AFailingDefaultsGivesTheNoticeOfItsKind)
{
    struct Case {
        const char* script;
        const char* notice;
    };
    // The first script exits with 1, so the read itself fails. The second exits with 0 but prints
    // text that cannot be parsed, which must give the other notice.
    const Case cases[] = {
        {"echo 'Domain com.apple.dock does not exist' >&2; exit 1",
         "Tarnwick couldn't read your Dock layout. Please restart Tarnwick and try again."},
        {"echo 'this is not a property list {'; exit 0",
         "Tarnwick couldn't understand your Dock layout. Please contact support if this keeps happening."},
    };
    for (const auto& c : cases) {
        MainWindowWorld w;
        FailingDefaults defaults(c.script);
        auto services = w.services();
        // Puts the real reader in place of the world's hook, so the errors come from running the
        // scripted command.
        services.readCurrentDock = [] { return DockManager::readCurrentDock(); };
        ContentModel model(w.context(), services);
        model.showCreateSheet();
        model.setCreatePresetName("Focus");
        model.setSetFromCurrentDock(true);
        EXPECT_EQ(model.createSheet().noticeMessage, std::optional<std::string>(c.notice));
        EXPECT_TRUE(model.createSheet().noticeIsError);
        EXPECT_TRUE(w.console.back().starts_with("Failed to preview current dock while creating preset: "));
        model.submitCreateSheet();
        EXPECT_TRUE(model.createSheet().showing);
        // The submit logs a message of its own after the preview's, so the Dock is read again at
        // that point and the earlier failure is not reused.
        EXPECT_TRUE(w.console.back().starts_with("Failed to read current dock while creating preset: "));
        EXPECT_TRUE(model.list().presets().empty());
        // The notice belongs to the switch: turning it off clears the error, and cancelling then
        // clears the typed name.
        model.setSetFromCurrentDock(false);
        EXPECT_FALSE(model.createSheet().noticeMessage);
        model.cancelCreateSheet();
        EXPECT_EQ(model.createSheet().presetName, "");
    }
}

} // namespace
} // namespace tarnwick::testing
