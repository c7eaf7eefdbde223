// The editor's Apps and Dock Items sections over a real store on a virtual clock: deferred list
// deletes, moves, the custom spacer removal and the wizard's result, the filtered drag reorder
// with its single save, drops between rows, the item settings and URL bookmark dialogs, the
// replacement from the Dock (the emulated Mac's own `defaults`), and the two row kinds.
#include "app/mainwindow/AppRow.h"
#include "app/mainwindow/EditPresetModel.h"
#include "app/mainwindow/ItemRow.h"
#include "app/dock/DockManager.h"
#include "app/presets/AppNoteManager.h"
#include "core/actions/ActionManager.h"
#include "core/actions/AppActions.h"
#include "platform/paths/Paths.h"
#include "tests/app/mainwindow/MainWindowTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QTest>

#include <filesystem>
#include <fstream>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using Items = std::vector<std::shared_ptr<DockFolderStack>>;

// Each test builds its own world and drives a virtual clock through advance(), so delays such as
// 0.35 s are stepped through exactly instead of being waited for. The observer below captures
// this, so a world has to stay where it was constructed.
struct SectionsWorld : MainWindowWorld {
    int saves = 0;
    // Counts completed saves of the context whatever they contain. A test that expects one save
    // therefore also notices a second one coming from another part of the model.
    platform::ObserverToken token = context().observeDidSave([this](const platform::ContextChanges&) { ++saves; });

    // Hands back a model whose start-up work has already run. The preset and its items must be set
    // up before this call when the test wants them loaded with the model. Hooks default to none.
    std::unique_ptr<EditPresetModel> editor(std::shared_ptr<DockPreset> preset, EditPresetModel::Hooks hooks = {})
    {
        auto model = std::make_unique<EditPresetModel>(std::move(preset), context(), services(), std::move(hooks));
        model->loadPresetData();
        advance(0.3); // past the initial load and the labels
        // Drops the saves made while building the preset and opening the editor, so that tests
        // count from the first user action.
        saves = 0;
        return model;
    }
    // The three fixed settings are what a row later shows as "Folder • Grid • Name"; items that
    // need other values are made with addDockItem directly.
    std::shared_ptr<DockFolderStack> folder(DockPreset& p, const std::string& path)
    {
        return presets.addFolderItem(p, path, "folder", "grid", "name");
    }
    fs::path spacersFolder() const { return home.path() / "Library/Application Support/Tarnwick/CustomSpaces"; }
    // Creates a real directory, because the deletion tests look for it on disk afterwards. The
    // returned entry is a directory URL and so ends in a slash. Nothing is put in Contents, which
    // is enough for the row to show the bundle's name.
    std::string spacerBundle(const std::string& name) const
    {
        const fs::path bundle = spacersFolder() / (name + ".app");
        fs::create_directories(bundle / "Contents");
        return platform::Url::fileURL(bundle, true).string();
    }
};

// Gives comparable text for items read through different contexts, where the object pointers
// differ. A label wins even when it is empty; without one the last part of the path is used.
std::vector<std::string> names(const Items& items)
{
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(item->label().value_or(ItemRowText::lastComponent(item->path().value_or(""))));
    return out;
}

// Lists the stored order numbers in list order. Comparing them with 0, 1, 2 and so on shows that a
// change renumbered the items without gaps or repeats.
std::vector<int> orders(const Items& items)
{
    std::vector<int> out;
    for (const auto& item : items)
        out.push_back(item->order());
    return out;
}

// ---- Apps section ------------------------------------------------------------------------------

TEST(EditorApps, ListDeleteRemovesTheRowsTogetherLaterWithOneSave)
{
    SectionsWorld w;
    auto work = w.preset("Work", 0, R"(["a","b","c","d","e"])");
    auto editor = w.editor(work);

    // One index past the five rows refuses the whole set, so no deferred deletion starts although
    // row 0 exists.
    editor->deleteURL({0, 9});
    EXPECT_EQ(w.console.back(), "Warning: Invalid indices in deleteURL");
    EXPECT_FALSE(editor->isDeletingURL());

    // Positions 0, 2 and 4 are a, c and e at the time of the call; these entries are what the
    // deferred step has to remove.
    editor->deleteURL({0, 2, 4});
    editor->deleteURL({1}); // ignored while the first is pending
    EXPECT_TRUE(editor->isDeletingURL());
    // 0.34 s and the later 0.01 s bracket the 0.35 s delay: all five rows are still there just
    // before it ends.
    w.advance(0.34);
    EXPECT_EQ(editor->appURLs().size(), 5u);
    // A move in between does not disturb the deletion: it goes by entry.
    editor->moveURLs({4}, 0);
    w.advance(0.01);
    // The move made the list e, a, b, c, d. Removing positions 0, 2 and 4 from that would have
    // left a and c; b and d remain because the entries themselves were remembered.
    EXPECT_EQ(editor->appURLs(), (std::vector<std::string>{"b", "d"}));
    EXPECT_FALSE(editor->isDeletingURL());
    // The move at 0.34 s would be saved on its own at 0.94 s. The clock now reaches 0.95 s, so a
    // separate save for it would show up in the count of one.
    w.advance(0.6);
    EXPECT_EQ(w.saves, 1);
    EXPECT_EQ(work->apps(), std::optional<std::string>(R"(["b","d"])"));
}

// Several moves in quick succession share one save, which holds the final order.
TEST(EditorApps, MovesAreSavedAfterTheirDelay)
{
    SectionsWorld w;
    auto work = w.preset("Work", 0, R"(["a","b","c"])");
    auto editor = w.editor(work);
    // The destination is counted in the list as it was before the move. In a, b, c position 3 is
    // the end, so a and b land behind c and keep their order.
    editor->moveURLs({0, 1}, 3);
    EXPECT_EQ(editor->appURLs(), (std::vector<std::string>{"c", "a", "b"}));
    editor->moveURLs({2}, 0);
    EXPECT_EQ(editor->appURLs(), (std::vector<std::string>{"b", "c", "a"}));
    // Both moves happen at the same virtual instant. After 0.1 and 0.49 s nothing is stored; at
    // 0.6 s the single save is made.
    w.advance(0.1);
    w.advance(0.49);
    EXPECT_EQ(w.saves, 0);
    w.advance(0.01);
    EXPECT_EQ(w.saves, 1);
    EXPECT_EQ(work->apps(), std::optional<std::string>(R"(["b","c","a"])"));
}

// Runs three entries through the removal question: a bundle on disk, one whose bundle is missing,
// and one in another folder. What happens to the bundle differs, but the entry leaves the preset
// in all three.
TEST(EditorApps, CustomSpacerRemovalAsksAndDeletesOnlyOurBundles)
{
    SectionsWorld w;
    const std::string spacer = w.spacerBundle("Gap");
    // This bundle is never created, which gives the case of an entry whose file has already
    // disappeared.
    const std::string gone = platform::Url::fileURL(w.spacersFolder() / "Gone.app", true).string();
    // A look-alike folder outside ours: its entry contains the marker too.
    const fs::path lookAlike = w.home.path() / "Documents/Tarnwick/CustomSpaces/Keep.app";
    fs::create_directories(lookAlike / "Contents");
    const std::string outside = platform::Url::fileURL(lookAlike, true).string();
    auto work = w.preset("Work", 0, "[]");
    auto editor = w.editor(work);
    // A result with an empty context names no entry to replace, so the three are appended in this
    // order.
    for (const auto& entry : {spacer, gone, outside})
        editor->handleCustomSpaceResult(*platform::Url::parse(entry), {});
    editor->addSpacer();
    w.advance(0.6);

    QSignalSpy asked(editor.get(), &EditPresetModel::customSpaceDeleteRequested);
    // For a custom spacer this call only asks. The entry stays in the list and is remembered as
    // pending until the question is answered or cancelled.
    editor->removeApp(spacer);
    EXPECT_EQ(asked.count(), 1);
    EXPECT_TRUE(editor->showingCustomSpaceDeleteConfirm());
    EXPECT_EQ(editor->appURLs().size(), 4u);
    editor->cancelCustomSpaceDelete();
    EXPECT_FALSE(editor->pendingCustomSpaceDeleteURL());
    editor->removeCustomSpaceFromPresetOnly(); // nothing pending: nothing changes
    EXPECT_EQ(editor->appURLs().size(), 4u);

    // Cancelling cleared the pending entry, so the removal has to be started again before an
    // answer can take effect.
    editor->removeApp(spacer);
    // Takes the pending entry out of the preset and deletes its bundle from disk; the other
    // entries keep their order.
    editor->deleteCustomSpaceAppFileToo();
    EXPECT_FALSE(fs::exists(w.spacersFolder() / "Gap.app"));
    EXPECT_EQ(editor->appURLs(), (std::vector<std::string>{gone, outside, "tarnwick-spacer-0"}));
    EXPECT_EQ(editor->toast().message, "Dock Saved");

    // Already gone: the entry leaves, nothing is said.
    w.advance(0.6);
    editor->removeApp(gone);
    editor->deleteCustomSpaceAppFileToo();
    EXPECT_EQ(editor->appURLs(), (std::vector<std::string>{outside, "tarnwick-spacer-0"}));
    EXPECT_EQ(editor->toast().message, "Dock Saved");

    // Outside our folder: removed from the preset, the folder stays, the failure is told.
    editor->removeApp(outside);
    // The question was asked for this entry as well, since it contains the marker. Deleting is
    // decided by where the bundle lies, so a folder with a matching name under Documents is left
    // alone.
    editor->deleteCustomSpaceAppFileToo();
    EXPECT_TRUE(fs::exists(lookAlike));
    EXPECT_EQ(editor->appURLs(), (std::vector<std::string>{"tarnwick-spacer-0"}));
    EXPECT_EQ(editor->toast().message, "Couldn't delete the custom spacer: Invalid custom space path.");
    EXPECT_FALSE(editor->toast().isSuccess);

    // The list's delete asks nothing and keeps the bundle.
    const std::string kept = w.spacerBundle("Kept");
    editor->handleCustomSpaceResult(*platform::Url::parse(kept), {});
    // Kept was appended behind the remaining spacer, so it is row 1.
    editor->deleteURL({1});
    w.advance(0.35);
    // Four questions so far: two for Gap, the first of them cancelled, one for Gone and one for
    // Keep. The list's delete added none.
    EXPECT_EQ(asked.count(), 4);
    EXPECT_EQ(editor->appURLs(), (std::vector<std::string>{"tarnwick-spacer-0"}));
    EXPECT_TRUE(fs::exists(w.spacersFolder() / "Kept.app"));
    // An ordinary application is removed at once.
    editor->removeApp("tarnwick-spacer-0");
    EXPECT_TRUE(editor->appURLs().empty());
    EXPECT_EQ(asked.count(), 4);
}

// The wizard returns the spacer's URL and the context it was opened with. An old entry in the
// context means an edit; without one the result is a new spacer. Both lead to a row reload.
TEST(EditorApps, WizardResultsReplaceAppendAndReloadRows)
{
    SectionsWorld w;
    const std::string a = w.spacerBundle("A"), b = w.spacerBundle("B"), c = w.spacerBundle("C");
    auto work = w.preset("Work", 0, R"(["x","y"])");
    auto editor = w.editor(work);
    editor->appURLs(); // x y
    // No old entry in the context, so the spacer goes to the end of the list.
    editor->handleCustomSpaceResult(*platform::Url::parse(a), {platform::Uuid::generate(), std::nullopt});
    EXPECT_EQ(editor->appURLs(), (std::vector<std::string>{"x", "y", a}));
    // The token rises with each result. A row skips a reload when its URL and token are unchanged,
    // so the new token is what makes it read a bundle again that was edited under the same name.
    EXPECT_EQ(editor->appListRefreshToken(), 1);
    // Edited: replaced at its place, under its new name.
    editor->handleCustomSpaceResult(*platform::Url::parse(b), {platform::Uuid::generate(), a});
    EXPECT_EQ(editor->appURLs(), (std::vector<std::string>{"x", "y", b}));
    // Already there: no second entry, rows still reload.
    editor->handleCustomSpaceResult(*platform::Url::parse(b), {platform::Uuid::generate(), std::nullopt});
    EXPECT_EQ(editor->appURLs(), (std::vector<std::string>{"x", "y", b}));
    // Three results have been handled, and the third raised the token although it left the list as
    // it was.
    EXPECT_EQ(editor->appListRefreshToken(), 3);
    // The edited entry left meanwhile: appended.
    editor->handleCustomSpaceResult(*platform::Url::parse(c), {platform::Uuid::generate(), std::string("gone")});
    // The context names an entry the list does not hold. The new bundle is still kept, at the end,
    // so the wizard's work is not lost.
    EXPECT_EQ(editor->appURLs(), (std::vector<std::string>{"x", "y", b, c}));
    EXPECT_EQ(b.back(), '/');
}

// The editor numbers a new spacer by the count of its kind and the Dock reader from 1, so one list
// can hold "tarnwick-spacer-1" twice: every row action goes to the row's own entry.
TEST(EditorApps, RowActionsTakeTheRowsOwnEntryOfTwoEqualOnes)
{
    SectionsWorld w;
    const std::vector<std::string> work5{"file:///Applications/Safari.app/", "tarnwick-spacer-1",
                                         "file:///Applications/Slack.app/", "file:///Applications/Visual%20Studio%20Code.app/",
                                         "tarnwick-small-spacer-1"};
    // The same five entries as above in the stored JSON form, with one full-size spacer at row 1
    // and one small spacer at row 4.
    auto work = w.preset("Work", 0, R"(["file:///Applications/Safari.app/","tarnwick-spacer-1","file:///Applications/Slack.app/","file:///Applications/Visual%20Studio%20Code.app/","tarnwick-small-spacer-1"])");
    auto withLast = work5;
    withLast.push_back("tarnwick-spacer-1");
    {
        auto editor = w.editor(work);
        // One full-size spacer is in the list, so the new one is numbered 1 and equals row 1. The
        // small spacer is of another kind and does not count.
        editor->addSpacer();
        EXPECT_EQ(editor->appURLs(), withLast);
        // Lets the addition be saved before this editor goes away; the next editor loads its rows
        // from the preset.
        w.advance(0.6);
    }
    // Restarted: the row's delete, the list's delete and the custom spacer dialog each take row 5.
    for (const int how : {0, 1}) {
        // A new model stands for a restart. It must show both equal entries, as the following
        // deletions depend on row 5 being there.
        auto editor = w.editor(work);
        ASSERT_EQ(editor->appURLs(), withLast);
        // The entry's text alone fits rows 1 and 5. The position passed with it decides; without
        // one the first match, row 1, would be taken.
        if (how == 0)
            editor->removeApp("tarnwick-spacer-1", 5);
        else
            editor->deleteURL({5});
        w.advance(0.35); // the list's delete waits
        w.advance(0.5);  // the save
        // The order tells the two apart: had row 1 been taken, the spacer would now stand last
        // instead of second.
        EXPECT_EQ(editor->appURLs(), work5) << how;
        EXPECT_EQ(w.presets.decodeApps(*work), work5) << how;
        // Puts the second equal entry back, so that the next round starts from the same six rows.
        editor->addSpacer();
        w.advance(0.6);
    }

    const std::string gap = w.spacerBundle("Gap"), wide = w.spacerBundle("Wide");
    // The JSON is put together by hand, so the entries must not contain quotes or backslashes.
    auto twice = w.preset("Twice", 1, "[\"" + gap + "\",\"x\",\"" + gap + "\"]");
    auto editor = w.editor(twice);
    // The entry is a custom spacer, so a question comes between this call and the removal. The
    // position 2 has to be remembered along with the URL, or the answer would take row 0 and leave
    // x first.
    editor->removeApp(gap, 2);
    editor->removeCustomSpaceFromPresetOnly();
    EXPECT_EQ(editor->appURLs(), (std::vector<std::string>{gap, "x"}));
    // Adding an entry that is already listed does nothing, with or without an identifier in the
    // context.
    editor->handleCustomSpaceResult(*platform::Url::parse(gap), {platform::Uuid::generate(), std::nullopt});
    editor->handleCustomSpaceResult(*platform::Url::parse(gap), {}); // already there: not added
    EXPECT_EQ(editor->appURLs(), (std::vector<std::string>{gap, "x"}));

    // The wizard edits the row it was opened on.
    auto three = w.preset("Three", 2, "[\"" + gap + "\",\"x\",\"" + gap + "\"]");
    auto other = w.editor(three);
    QSignalSpy wizard(other.get(), &EditPresetModel::customSpaceWizardRequested);
    // The row's position travels to the wizard inside the context and comes back with its result.
    other->editCustomSpace(gap, 2);
    ASSERT_EQ(wizard.count(), 1);
    // The test passes on the very context the signal carried, as the real wizard's caller must. A
    // freshly made one would lack the row that was edited.
    const auto context = wizard[0][0].value<EditPresetModel::CustomSpaceSheetContext>();
    other->handleCustomSpaceResult(*platform::Url::parse(wide), context);
    // The last row was replaced. A search by text alone would have found gap at row 0 first.
    EXPECT_EQ(other->appURLs(), (std::vector<std::string>{gap, "x", wide}));
    // A stale position (the row moved): the nearest equal entry.
    EXPECT_EQ(EditPresetModel::rowIndex({"a", "s", "b", "s", "c"}, "s", 4), std::optional<std::size_t>(3));
    // The entry s stands at 1 and 3. From the stale position 4 row 3 is one step away and row 1 is
    // three, so 3 is chosen. Without a position the first match, 1, is the answer.
    EXPECT_EQ(EditPresetModel::rowIndex({"a", "s", "b", "s", "c"}, "s", std::nullopt), std::optional<std::size_t>(1));
    // An entry that is not in the list gives no index, so callers have to handle an empty result
    // even when they pass a position.
    EXPECT_EQ(EditPresetModel::rowIndex({"a", "b"}, "s", 0), std::nullopt);
}

// Two kinds of bad entry are refused with different messages and without opening the dialog; a
// good one opens it with a readable name.
TEST(EditorApps, ActionSettingsOpenWithTheEntrysName)
{
    SectionsWorld w;
    auto work = w.preset("Work", 0, "[]");
    auto editor = w.editor(work);
    QSignalSpy opened(editor.get(), &EditPresetModel::actionSettingsRequested);
    editor->openActionSettings("");
    EXPECT_EQ(editor->toast().message, "Cannot configure actions for invalid app");
    EXPECT_EQ(w.console.back(), "ERROR: Cannot open action settings for empty app URL");
    // This is a well-formed URL, but its path has no last part to take a name from, so it passes
    // the test for an empty entry and fails at the next one.
    editor->openActionSettings("file:///");
    EXPECT_EQ(editor->toast().message, "Cannot configure actions for this app");
    EXPECT_EQ(opened.count(), 0);
    editor->openActionSettings("file:///Applications/Sample%20Editor.app/");
    ASSERT_EQ(opened.count(), 1);
    // The second signal argument is the name for the dialog's title: the last path part with %20
    // turned into a space and .app taken off.
    EXPECT_EQ(opened[0][1].value<std::string>(), "Sample Editor");
    EXPECT_EQ(w.console.back(), "DEBUG: Preparing action settings for 'Sample Editor' (file:///Applications/Sample%20Editor.app/)");
}

// ---- Dock items section ------------------------------------------------------------------------

TEST(EditorDockItems, FilteredDragFollowsTheTranslationAndSavesOnce)
{
    // Under "Folders", with F1, X, F2: the shown positions become positions of the full list.
    for (const bool f2OverF1 : {true, false}) {
        // Each direction gets a fresh world, so the second one starts again from F1, X, F2.
        SectionsWorld w;
        auto work = w.preset("Work", 0);
        auto f1 = w.folder(*work, "file:///Users/me/F1/");
        // The file lies between the two folders and is hidden by the filter. It makes shown
        // positions differ from positions in the full list: F2 is shown at 1 but stored at 2.
        auto x = w.presets.addFileItem(*work, "file:///Users/me/X.txt", std::nullopt);
        auto f2 = w.folder(*work, "file:///Users/me/F2/");
        auto editor = w.editor(work);
        editor->setDockItemFilter(DockItemFilter::folders);
        EXPECT_EQ(editor->shownDockItems(), (Items{f1, f2}));
        // Shown position 0 is F1, also 0 in the full list. Shown position 2 means behind the last
        // shown row, F2, which stands at 2 in the full list, so the destination becomes 3.
        auto [from, to] = EditPresetModel::translatePositions(editor->shownDockItems(), editor->dockItems(), {0}, 2);
        EXPECT_EQ(from, (std::set<std::size_t>{0}));
        EXPECT_EQ(to, 3u);

        editor->startDockItemDrag(f2OverF1 ? f2 : f1);
        editor->dockItemDropEntered(f2OverF1 ? f2 : f1); // its own row: nothing
        EXPECT_EQ(editor->dockItems(), (Items{f1, x, f2}));
        editor->dockItemDropEntered(f2OverF1 ? f1 : f2);
        // Dragging up puts the item before the row it enters, dragging down puts it behind. F2
        // over F1 gives F2, F1, X; F1 over F2 gives X, F2, F1.
        const Items expected = f2OverF1 ? Items{f2, f1, x} : Items{x, f2, f1};
        EXPECT_EQ(editor->dockItems(), expected);
        EXPECT_EQ(orders(editor->dockItems()), (std::vector<int>{0, 1, 2}));
        // Shorter than the 0.3 s save delay, so the first move's save is still waiting when the
        // next moves arrive.
        w.advance(0.2);
        // Passing over the other row twice more: back and forth again, each move renumbering and
        // postponing the save.
        editor->dockItemDropEntered(f2OverF1 ? f1 : f2);
        EXPECT_NE(editor->dockItems(), expected);
        editor->dockItemDropEntered(f2OverF1 ? f1 : f2);
        EXPECT_EQ(editor->dockItems(), expected);
        // The drop ends the drag and leaves the order as the last move made it; the rows were
        // already rearranged while the pointer passed over them.
        editor->performDockItemDrop();
        EXPECT_FALSE(editor->draggingDockItem());
        // The first move's save had 0.1 s left. If later moves had not postponed it, it would fall
        // due within this wait; instead the save comes a full 0.3 s after the last one.
        w.advance(0.29);
        EXPECT_EQ(w.saves, 0);
        w.advance(0.01);
        EXPECT_EQ(w.saves, 1);
        // A further second shows that no postponed timer is left over to save again.
        w.advance(1.0);
        EXPECT_EQ(w.saves, 1);
        // A second store stack reads the preset back on its own, so the order is checked as stored
        // and not as held in the editor's objects. It has to stay alive while the items read from
        // it are used.
        StoreStack reread;
        auto stored = DockPresetManager(reread.context(), false, w.hotkeys.onPresetDeleted()).fetchPresetByName("Work");
        EXPECT_EQ(names(stored->folderStacksArray()), names(expected));
    }
}

// Without a filter, positions need no translation, so each case shows the plain rule for one drag.
TEST(EditorDockItems, DragExamplesUnderAll)
{
    struct Case {
        char dragged;
        std::optional<char> over; // none: the area after the last row
        const char* result;
    };
    // A entering C moves down and lands behind it: B, C, A, D. D entering B moves up and lands
    // before it: A, D, B, C. Entering its own row changes nothing, nor does dragging the last item
    // to the area below the list.
    const Case cases[] = {
        {'A', 'C', "BCAD"}, {'D', 'B', "ADBC"}, {'A', 'B', "BACD"}, {'B', std::nullopt, "ACDB"},
        {'D', std::nullopt, "ABCD"}, {'B', 'B', "ABCD"},
    };
    for (const auto& c : cases) {
        SectionsWorld w;
        auto work = w.preset("Work", 0);
        std::map<char, std::shared_ptr<DockFolderStack>> items;
        // The items share one URL, so their labels are what the result string is built from.
        for (char name : std::string("ABCD"))
            items[name] = w.presets.addURLItem(*work, "https://example.com/", std::string(1, name));
        auto editor = w.editor(work);
        editor->startDockItemDrag(items[c.dragged]);
        editor->dockItemDropEntered(c.over ? items[*c.over] : nullptr);
        std::string result;
        for (const auto& item : editor->dockItems())
            result += *item->label();
        EXPECT_EQ(result, c.result) << c.dragged;
    }
}

// The deferred list delete and the immediate row button can meet on the same item. It must leave
// the store once, and the remaining items are renumbered.
TEST(EditorDockItems, DeletesRemoveFromTheStoreOnce)
{
    SectionsWorld w;
    auto work = w.preset("Work", 0);
    auto a = w.presets.addURLItem(*work, "https://a.example/", std::string("A"));
    auto b = w.presets.addURLItem(*work, "https://b.example/", std::string("B"));
    auto c = w.folder(*work, "file:///Users/me/C/");
    auto d = w.presets.addURLItem(*work, "https://d.example/", std::string("D"));
    auto editor = w.editor(work);

    // There are four items, so position 7 is refused and nothing is scheduled.
    editor->deleteDockItem({7});
    EXPECT_EQ(w.console.back(), "Warning: Invalid indices in deleteDockItem");
    EXPECT_FALSE(editor->isDeletingDockItem());

    // Positions 0 and 1 are A and B; both are still in the list until the delay has passed.
    editor->deleteDockItem({0, 1});
    editor->deleteDockItem({2}); // ignored
    // The row button removes B meanwhile: the deferred removal finds it gone.
    editor->removeDockItem(b);
    EXPECT_EQ(editor->dockItems(), (Items{a, c, d}));
    // Taken after the button's removal, so the check below measures just what the deferred step
    // adds.
    const int savesAfterButton = w.saves;
    w.advance(0.35);
    EXPECT_EQ(editor->dockItems(), (Items{c, d}));
    EXPECT_EQ(w.saves, savesAfterButton + 1); // A only; B is not removed twice
    // C and D had the orders 2 and 3 and move down to 0 and 1, so that no gap is left in the
    // store.
    EXPECT_EQ(orders(work->folderStacksArray()), (std::vector<int>{0, 1}));
    EXPECT_FALSE(editor->isDeletingDockItem());
}

// Under a filter the drop position refers to shown rows, so it is not used and the item goes to
// the end. Without a filter the position is taken as it is.
TEST(EditorDockItems, FilesDroppedUnderAFilterGoToTheEnd)
{
    SectionsWorld w;
    auto work = w.preset("Work", 0);
    auto first = w.folder(*work, "file:///Users/me/First/");
    auto second = w.presets.addURLItem(*work, "https://example.com/", std::string("Link"));
    auto editor = w.editor(work);
    fs::create_directories(w.home.path() / "Drop");
    const std::string drop = platform::Url::fileURL(w.home.path() / "Drop", true).string();
    const std::string file = platform::Url::fileURL(w.home.path() / "notes.txt", false).string();
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before it is dropped.
    std::ofstream(w.home.path() / "notes.txt") << "x";

    editor->setDockItemFilter(DockItemFilter::urls);
    // Position 0 is before Link, the one shown row. The dropped folder ends up at 2 in the full
    // list and is hidden by the links filter, which is why the toast explains where it went.
    editor->insertDockItems(0, {drop});
    ASSERT_EQ(editor->dockItems().size(), 3u);
    EXPECT_EQ(editor->dockItems()[0], first);
    EXPECT_EQ(editor->dockItems()[1], second);
    EXPECT_EQ(editor->toast().message, "Item added to end. Clear filter to reorder.");
    EXPECT_TRUE(editor->toast().isSuccess);

    editor->setDockItemFilter(DockItemFilter::all);
    editor->insertDockItems(1, {file});
    EXPECT_EQ(editor->dockItems()[1]->path(), std::optional<std::string>(file));
    // The insertion at 1 pushed Link and Drop back by one, and the numbering closed up to 0
    // through 3.
    EXPECT_EQ(orders(editor->dockItems()), (std::vector<int>{0, 1, 2, 3}));
}

// ---- Dialogs -----------------------------------------------------------------------------------

TEST(EditorDialogs, ItemSettingsLoadDefaultsAndSave)
{
    // The dialog works on a set of values held by the model: opening fills them from the item, the
    // test changes them in place of the user, and saving writes them to the item.
    SectionsWorld w;
    auto work = w.preset("Work", 0);
    auto folder = w.presets.addDockItem(*work, std::string("file:///Users/me/My%20Files/"), "folder", std::nullopt,
                                        std::nullopt, "", "", "");
    // Clearing the three fields after creation makes sure that the dialog meets missing values,
    // whatever addDockItem stored for the empty strings.
    folder->setDisplayAs(std::nullopt);
    folder->setShowAs(std::nullopt);
    folder->setSortOrder(std::nullopt);
    auto link = w.presets.addURLItem(*work, "https://example.com/", std::string("Site"));
    ASSERT_TRUE(w.context().save());
    auto editor = w.editor(work);

    editor->openDockItemSettings(folder);
    EXPECT_EQ(editor->selectedFolderStack(), folder);
    // Missing values appear as folder, grid and name.
    EXPECT_EQ(editor->itemSettings().displayAs, "folder");
    EXPECT_EQ(editor->itemSettings().showAs, "grid");
    EXPECT_EQ(editor->itemSettings().sortOrder, "name");
    editor->itemSettings().sortOrder = "date added";
    // Saving writes all three values, so the defaults shown for the untouched fields are now
    // stored in the item too. Success also closes the sheet by clearing the selected item.
    ASSERT_TRUE(editor->saveDockItemSettings(folder));
    EXPECT_FALSE(editor->selectedFolderStack());
    EXPECT_EQ(folder->displayAs(), std::optional<std::string>("folder"));
    EXPECT_EQ(folder->showAs(), std::optional<std::string>("grid"));
    EXPECT_EQ(folder->sortOrder(), std::optional<std::string>("date added"));
    EXPECT_EQ(editor->toast().message, "My Files settings updated successfully");
    // The stored value is lower case, "date added"; the row capitalises each word for display.
    EXPECT_EQ(ItemRowText::subtitle(*folder), "Folder \u2022 Grid \u2022 Date Added");

    editor->openDockItemSettings(link);
    ASSERT_TRUE(editor->saveDockItemSettings(link));
    EXPECT_EQ(editor->toast().message, "Dock Saved");

    // A refused save keeps the sheet open, says so and writes nothing.
    editor->openDockItemSettings(folder);
    editor->itemSettings().displayAs = "stack";
    {
        // Refuses saves that touch the items' table for as long as this object lives. The inner
        // block ends the failure before the remaining steps.
        FailingSaves failing("ZDOCKFOLDERSTACK");
        EXPECT_FALSE(editor->saveDockItemSettings(folder));
    }
    EXPECT_EQ(editor->selectedFolderStack(), folder);
    EXPECT_TRUE(editor->toast().message.starts_with("Failed to save changes: ")) << editor->toast().message;
    EXPECT_FALSE(editor->toast().isSuccess);
    // The item in memory still has its old value too, so a later save cannot slip the refused
    // "stack" into the store.
    EXPECT_EQ(folder->displayAs(), std::optional<std::string>("folder"));
    editor->cancelDockItemSettings();
    EXPECT_FALSE(editor->selectedFolderStack());
}

// The dialog stores a link as typed, whatever its scheme or none (a bare host stays bare); it
// refuses only empty fields, a link holding a blank or a control character, a javascript: or
// data: link (whatever the letter case or the tabs hidden in it), and what the URL parser
// rejects, each saying which.
TEST(EditorDialogs, URLBookmarkStoresTheLinkAsTyped)
{
    SectionsWorld w;
    auto work = w.preset("Work", 0);
    auto editor = w.editor(work);
    struct Case {
        std::string url, label, toast;
        bool stored;
    };
    // The two endings are shared by several cases below; the quoted link in front of them differs.
    const std::string blank = "was not added: a link cannot hold a blank";
    const std::string control = "was not added: a link cannot hold a control character, such as a tab or a line break";
    // The cases also fix the order of the tests. A tab inside "javascript" is reported as a
    // control character, before the scheme is looked at, and is written as \t in the toast. A
    // label of one blank is not empty: it is accepted and gives a toast that starts with two
    // blanks. In the last case %zz is not a valid percent escape, so the parser rejects the link.
    const Case cases[] = {
        {"", "Docs", "URL and label are required", false},
        {"https://example.com", "", "URL and label are required", false},
        {"news.example.org", "News", "News added successfully", true},
        {"news.example.org:8080/a?q=1", "News", "News added successfully", true},
        {"http://example.com/a?b=c", "Plain", "Plain added successfully", true},
        {"ftp://files.example.com/a", "Files", "Files added successfully", true},
        {"mailto:team@example.com", "Mail", "Mail added successfully", true},
        {"tel:+15551234", "Call", "Call added successfully", true},
        {"x-apple.systempreferences:com.apple.preference.security", "Privacy", "Privacy added successfully", true},
        {"notes/today", "Notes", "Notes added successfully", true},
        {"https://b.example/", " ", "  added successfully", true},
        {"http://exa mple.com", "Docs", "'http://exa mple.com' " + blank, false},
        {" https://example.com", "Docs", "' https://example.com' " + blank, false},
        {"https://example.com/\tx", "Docs", "'https://example.com/\\tx' " + control, false},
        {"java\tscript:alert(1)", "Docs", "'java\\tscript:alert(1)' " + control, false},
        {"javascript:alert(1)", "Docs", "'javascript:alert(1)' was not added: javascript: links run a script", false},
        {"JavaScript://example.com/%0Aalert(1)", "Docs",
         "'JavaScript://example.com/%0Aalert(1)' was not added: javascript: links run a script", false},
        {"data:text/html,x", "Docs", "'data:text/html,x' was not added: data: links carry a page of their own", false},
        {"news%zz.example.org", "Docs", "Invalid URL", false},
    };
    std::vector<std::string> stored;
    for (const auto& c : cases) {
        editor->dismissToast(); // a failure would hold the next success back
        editor->newURLString = c.url;
        editor->newURLLabel = c.label;
        // The return value tells the dialog whether to close; the toast gives the reason when it
        // stays open.
        EXPECT_EQ(editor->addURLBookmark(), c.stored) << c.url;
        EXPECT_EQ(editor->toast().message, c.toast) << c.url;
        // Refused text stays in the fields so that the user can correct it. After a success both
        // fields are emptied for the next bookmark.
        if (!c.stored) {
            EXPECT_EQ(editor->newURLString, c.url); // the dialog keeps its text
        } else {
            EXPECT_TRUE(editor->newURLString.empty() && editor->newURLLabel.empty());
            stored.push_back(c.url);
        }
    }
    // Equal counts show that no refused link left an item behind; the loop then compares each link
    // with the typed text, without a scheme added or a slash appended.
    ASSERT_EQ(editor->dockItems().size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(editor->dockItems()[i]->url(), std::optional<std::string>(stored[i]));
    EXPECT_EQ(editor->dockItems()[0]->itemType(), std::optional<std::string>("url"));
    // A bookmark keeps its target in url and has no path, which is why row titles and symbols
    // cannot rely on a path.
    EXPECT_FALSE(editor->dockItems()[0]->path());
    editor->newURLString = "x";
    // Cancelling discards what was typed, so the dialog opens empty the next time.
    editor->cancelURLBookmark();
    EXPECT_TRUE(editor->newURLString.empty());
}

// ---- Replacing from the Dock -------------------------------------------------------------------

TEST(EditorUpdateFromDock, ReplacesAppsAndItemsFromTheEmulatedDock)
{
    // The Dock process is not started; its preferences file is all this test needs. The emulated
    // Mac is declared before the world and so outlives it.
    EmulatedMac mac(EmulatedMac::Options{.startDock = false});
    SectionsWorld w;
    fs::create_directories(w.home.path() / "Library/Preferences");
    // The Dock's preferences have to be in this world's home before the editor reads them.
    fs::copy_file(mac.dockPreferencesFile(), w.home.path() / "Library/Preferences/com.apple.dock.plist");
    auto services = w.services();
    // Uses the real reader in place of the one from the test support, so the command, the parsing
    // and the replacement are run together. This is also why the model is built here and not
    // through editor().
    services.readCurrentDock = [] { return DockManager::readCurrentDock(); };
    const std::string safari = mac.appURL("Safari");
    const std::string old = "file:///Applications/Old.app/";
    auto work = w.preset("Work", 0, "[\"" + old + "\"]");
    w.folder(*work, "file:///Users/me/Old/");
    // One action belongs to an app that is about to leave the preset, the other to Safari, which
    // the new list also contains. Only the first may be dropped.
    core::ActionManager::shared().setAction(*work, old, core::OpenAppAction(), w.context());
    core::ActionManager::shared().setAction(*work, safari, core::OpenAppAction(), w.context());
    AppNoteManager::shared().setNote(*work, old, "gone soon", w.context());

    EditPresetModel editor(work, w.context(), services);
    editor.loadPresetData();
    w.advance(0.3);
    editor.updateFromCurrentDock();
    ASSERT_EQ(editor.toast().message, "Preset updated from current dock");
    EXPECT_TRUE(editor.toast().isSuccess);
    // The single old entry has made way for the five apps of the emulated Dock, in its order.
    ASSERT_EQ(editor.appURLs().size(), 5u);
    EXPECT_EQ(editor.appURLs()[0], safari);
    // The old folder item is gone and the Dock's one folder has taken its place, numbered from 0.
    ASSERT_EQ(editor.dockItems().size(), 1u);
    EXPECT_EQ(ItemRowText::title(*editor.dockItems()[0], editor.dockItems()), "Downloads");
    EXPECT_EQ(orders(work->folderStacksArray()), (std::vector<int>{0}));
    // Replacing the list does not wipe all settings. An app that is still present keeps its
    // action, while the action and the note of an app that left are removed with it.
    EXPECT_TRUE(core::ActionManager::shared().hasCustomAction(*work, safari));
    EXPECT_FALSE(core::ActionManager::shared().hasCustomAction(*work, old));
    EXPECT_FALSE(AppNoteManager::shared().getNote(*work, old));
}

// Nothing may be replaced until a usable layout has been read, so each failure leaves the apps,
// the items and the save count as they were.
TEST(EditorUpdateFromDock, FailuresChangeNothing)
{
    struct Case {
        const char* script; // none: an empty Dock
        const char* toast;
    };
    // A command that fails means the layout could not be read. One that succeeds with output that
    // is no property list means it could not be understood. A readable Dock without pinned items
    // is refused as well, as it would otherwise empty the preset.
    const Case cases[] = {
        {"echo 'Domain com.apple.dock does not exist' >&2; exit 1",
         "Tarnwick couldn't read your Dock layout. Please restart Tarnwick and try again."},
        {"echo 'not a plist {'; exit 0",
         "Tarnwick couldn't understand your Dock layout. Please contact support if this keeps happening."},
        {nullptr, "No pinned Dock items found. Running apps that are not pinned are not included."},
    };
    for (const auto& c : cases) {
        SectionsWorld w;
        // Filled in just for the cases with a script. It is declared outside the if so that the
        // failing command is still in place when the editor reads the Dock further down.
        std::optional<FailingDefaults> defaults;
        auto services = w.services();
        if (c.script) {
            defaults.emplace(c.script);
            services.readCurrentDock = [] { return DockManager::readCurrentDock(); };
        }
        auto work = w.preset("Work", 0, R"(["a"])");
        auto item = w.folder(*work, "file:///Users/me/Keep/");
        EditPresetModel editor(work, w.context(), services);
        editor.loadPresetData();
        w.advance(0.3);
        // Building the preset and loading the editor may have saved already; the check at the end
        // is about the update alone.
        w.saves = 0;
        editor.updateFromCurrentDock();
        EXPECT_EQ(editor.toast().message, c.toast);
        EXPECT_FALSE(editor.toast().isSuccess);
        EXPECT_EQ(editor.appURLs(), (std::vector<std::string>{"a"}));
        EXPECT_EQ(editor.dockItems(), (Items{item}));
        EXPECT_EQ(w.saves, 0);
    }
}

// The Dock is read without trouble and the error comes later, from a hook that throws. Its text
// must reach the user in place of the success message.
TEST(EditorUpdateFromDock, AFailedClosingSaveIsNotReportedAsSuccess)
{
    SectionsWorld w;
    CurrentDockSnapshot snapshot;
    // A single spacer is enough to pass the test for an empty Dock, so the update goes on to the
    // step that fails.
    snapshot.apps = {"tarnwick-spacer-1"};
    w.readDock = [snapshot] { return Expected<CurrentDockSnapshot, DockReadError>(snapshot); };
    auto work = w.preset("Work", 0, R"(["a"])");
    EditPresetModel editor(work, w.context(), w.services(), EditPresetModel::Hooks{
        [](DockPreset&, const std::vector<std::string>&, platform::ManagedObjectContext&) {
            throw std::runtime_error("notes are locked");
        }});
    editor.loadPresetData();
    w.advance(0.3);
    editor.updateFromCurrentDock();
    // The exception is caught by the model, and its own message is appended to the fixed beginning
    // of the toast.
    EXPECT_EQ(editor.toast().message, "Failed to save changes: notes are locked");
    EXPECT_FALSE(editor.toast().isSuccess);
}

// ---- Rows --------------------------------------------------------------------------------------

TEST(ItemRowText, TitlesAndSubtitles)
{
    // Covers how a row describes an item when names clash, fields are missing or empty, or the
    // type is not known.
    SectionsWorld w;
    auto work = w.preset("Work", 0);
    // Shares its last path part with the next folder. Both titles then get an addition, here the
    // parent folder: "Downloads (me)" and "Downloads (Big Disk)". My Files has no namesake and
    // stays plain.
    auto home = w.folder(*work, "file:///Users/me/Downloads/");
    auto external = w.presets.addDockItem(*work, std::string("file:///Volumes/Big%20Disk/Downloads/"), "folder",
                                          std::nullopt, std::nullopt, "stack", "grid", "name");
    auto mine = w.folder(*work, "file:///Users/me/My%20Files/");
    // An empty label on a file counts as no label, so the title comes from the path, with %20
    // decoded.
    auto file = w.presets.addFileItem(*work, "file:///Users/me/Report%20Q1.pdf", std::string(""));
    auto unnamed = w.presets.addDockItem(*work, std::nullopt, "url", std::string("https://x.example/"), std::nullopt,
                                         "folder", "grid", "name");
    // For a link an empty label is shown as it is. Only a missing one, as in the item before,
    // becomes "Unnamed Link".
    auto empty = w.presets.addURLItem(*work, "https://y.example/", std::string(""));
    auto untyped = w.presets.addDockItem(*work, std::string("file:///Users/me/Plain/"), "folder", std::nullopt,
                                         std::nullopt, "folder", "grid", "name");
    // With neither a type nor a display setting the item is still shown as a folder, with Folder
    // as the first part of its subtitle.
    untyped->setItemType(std::nullopt);
    untyped->setDisplayAs(std::nullopt);
    auto odd = w.presets.addDockItem(*work, std::nullopt, "widget", std::nullopt, std::nullopt, "", "", "");
    // The title needs the whole list, because whether an addition is necessary depends on the
    // other items' names.
    const auto all = work->folderStacksArray();
    struct Case {
        std::shared_ptr<DockFolderStack> item;
        std::string symbol, title, subtitle;
    };
    const Case cases[] = {
        {home, "folder.fill", "Downloads (me)", "Folder \u2022 Grid \u2022 Name"},
        {external, "folder.fill", "Downloads (Big Disk)", "Stack \u2022 Grid \u2022 Name"},
        {mine, "folder.fill", "My Files", "Folder \u2022 Grid \u2022 Name"},
        {file, "doc.fill", "Report Q1.pdf", "file:///Users/me/Report%20Q1.pdf"},
        {unnamed, "link", "Unnamed Link", "https://x.example/"},
        {empty, "link", "", "https://y.example/"},
        {untyped, "folder.fill", "Plain", "Folder \u2022 Grid \u2022 Name"},
        {odd, "questionmark.square", "Unknown Item", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ItemRowText::symbol(*c.item), c.symbol) << c.title;
        EXPECT_EQ(ItemRowText::title(*c.item, all), c.title);
        EXPECT_EQ(ItemRowText::subtitle(*c.item), c.subtitle) << c.title;
    }
}

// Waits (real time, bounded) until the row's icon arrives from the thread pool.
bool waitLoaded(AppRowModel& row)
{
    // The icon comes from a worker thread, which the virtual clock does not drive. Waiting here
    // keeps the event loop running so that the result can be delivered; after 10 s the function
    // returns false and the caller's assertion fails.
    return QTest::qWaitFor([&] { return row.isLoaded(); }, 10000);
}

TEST(AppRow, KindsNamesButtonsAndActions)
{
    SectionsWorld w;
    auto work = w.preset("Work", 0);
    const fs::path apps = w.home.path() / "Applications";
    // The second name holds .app twice. Both are taken out for display, which leaves
    // "Viewer.Beta".
    for (const char* name : {"Sample Editor.app", "Viewer.app.Beta.app"})
        fs::create_directories(apps / name / "Contents");
    const std::string editorURL = platform::Url::fileURL(apps / "Sample Editor.app", true).string();
    const std::string viewerURL = platform::Url::fileURL(apps / "Viewer.app.Beta.app", true).string();
    const std::string spacer = w.spacerBundle("Gap");
    // Actions are stored for two spacers on purpose: their rows must not show an action button
    // even when an action exists for the entry.
    core::ActionManager::shared().setAction(*work, "tarnwick-spacer-2", core::OpenAppAction(), w.context());
    core::ActionManager::shared().setAction(*work, spacer, core::OpenAppAction(), w.context());
    core::ActionManager::shared().setAction(*work, editorURL, core::OpenAppAction(), w.context());
    struct Case {
        std::string url, name, symbol;
        bool settings, edit, action;
    };
    // An empty symbol stands for an app or custom spacer found on disk. A missing app and an entry
    // that is no URL fall back to app.fill but still have a settings button. A custom spacer swaps
    // that button for edit, and plain spacers have neither.
    const Case cases[] = {
        {"tarnwick-spacer-2", "Spacer", "space", false, false, false},
        {"tarnwick-small-spacer-0", "Small Spacer", "space", false, false, false},
        {editorURL, "Sample Editor", "", true, false, true},
        {viewerURL, "Viewer.Beta", "", true, false, false},
        {spacer, "Gap", "", false, true, false},
        {"not a url", "not a url", "app.fill", true, false, false},
        {"file:///Applications/Gone.app/", "Gone", "app.fill", true, false, false},
    };
    for (const auto& c : cases) {
        AppRowModel row(c.url, work);
        // Loading starts here and not in the constructor's caller's next read: the number is the
        // refresh token that, with the URL, identifies a run.
        row.reload(0);
        ASSERT_TRUE(waitLoaded(row)) << c.url;
        EXPECT_EQ(row.displayName(), c.name);
        EXPECT_EQ(row.icon()->symbol, c.symbol) << c.url;
        EXPECT_EQ(row.showsSettingsButton(), c.settings) << c.url;
        EXPECT_EQ(row.showsEditButton(), c.edit) << c.url;
        EXPECT_EQ(row.showsActionButton(), c.action) << c.url;
    }
    AppRowModel row(editorURL, work);
    row.reload(0);
    EXPECT_EQ(row.customActionIconName(), std::optional<std::string>("door.right.hand.open"));
    EXPECT_EQ(row.actionTooltip(), "Custom action: Open App - Click to edit");
}

// A row can be reloaded while its icon is still being fetched. The results of the older run must
// not replace those of the newer one.
TEST(AppRow, NotesLoadingAndTheNewestRunWins)
{
    SectionsWorld w;
    auto work = w.preset("Work", 0);
    const fs::path bundle = w.home.path() / "Applications/Notes.app";
    fs::create_directories(bundle / "Contents");
    const std::string url = platform::Url::fileURL(bundle, true).string();
    AppNoteManager::shared().setNote(*work, url, "preset note", w.context());
    // A note made of blanks and a line break counts as no note; the second row below checks this.
    AppNoteManager::shared().setNote(*work, "tarnwick-spacer-0", "   \n", w.context());

    AppRowModel row(url, work);
    row.reload(0);
    EXPECT_EQ(row.shownName(), "Loading...");
    EXPECT_FALSE(row.icon());
    // Notes are available at once, while name and icon still wait for the worker thread.
    EXPECT_EQ(row.notePreview(), "preset note");
    // A reload under a new token before the first icon arrived: only the newest run counts.
    AppNoteManager::shared().setGlobalNote(url, "  global note ", w.context());
    row.reload(1);
    row.reload(1); // same key: no new run
    ASSERT_TRUE(waitLoaded(row));
    // The global note takes precedence over the preset's own note and is shown without the blanks
    // around it.
    EXPECT_EQ(row.notePreview(), "global note");
    EXPECT_EQ(row.displayName(), "Notes");

    AppRowModel blank("tarnwick-spacer-0", work);
    blank.reload(0);
    EXPECT_EQ(blank.notePreview(), "");
    // The note manager is shared by the whole process and a global note belongs to no preset, so
    // it has to be removed by hand or it would remain for later tests.
    AppNoteManager::shared().removeGlobalNote(url);
}

// The parts a row shows only sometimes (note, action, the spacer's edit button) sit in their
// place however late they appear: in the row's layout, its tab order and its children's order.
TEST(AppRow, PartsShownLaterKeepTheirPlaceAndTabOrder)
{
    SectionsWorld w;
    auto work = w.preset("Work", 0);
    const fs::path bundle = w.home.path() / "Applications/Notes.app";
    fs::create_directories(bundle / "Contents");
    const std::string url = platform::Url::fileURL(bundle, true).string();

    // The row's focusable buttons in tab order, and its shown widgets in children order.
    auto tabOrder = [](QWidget* row) {
        std::vector<QWidget*> order;
        // Qt's focus chain is a ring through the whole window, so the walk ends when it is back at
        // the row. The parent check leaves out the neighbouring buttons, which are in the same
        // ring.
        for (QWidget* w = row->nextInFocusChain(); w != row; w = w->nextInFocusChain())
            if (qobject_cast<QPushButton*>(w) && w->parentWidget() == row && w->isVisibleTo(row))
                order.push_back(w);
        return order;
    };
    auto shownChildren = [](QWidget* row) {
        std::vector<QWidget*> order;
        // children() follows the order in which Qt holds the widgets, which can differ from their
        // place in the layout; that is why it is checked separately from the x positions.
        for (QObject* child : row->children())
            if (auto* w = qobject_cast<QWidget*>(child); w && w->isVisibleTo(row))
                order.push_back(w);
        return order;
    };

    // The window owns the widgets added to its layout and deletes them with itself, so they are
    // created with new and never deleted here.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QPushButton("before");
    layout->addWidget(before);
    auto* row = new AppRowView(url, work, 0);
    layout->addWidget(row);
    auto* after = new QPushButton("after");
    layout->addWidget(after);
    window.resize(600, 200);
    window.show();
    ASSERT_TRUE(waitLoaded(row->model()));
    // Without a note or an action the tab order has just these two buttons; the others exist but
    // are hidden.
    EXPECT_EQ(tabOrder(row), (std::vector<QWidget*>{row->settingsButton(), row->deleteButton()}));

    // A note and an action arrive with the next reload.
    AppNoteManager::shared().setGlobalNote(url, "global note", w.context());
    core::ActionManager::shared().setAction(*work, url, core::OpenAppAction(), w.context());
    // A new token is necessary. With the old one the row would see an unchanged key and not read
    // the note and the action.
    row->model().reload(1);
    ASSERT_TRUE(waitLoaded(row->model()));
    // Applies the layout now instead of at the next event, so that the x positions compared below
    // already include the buttons that have just appeared.
    window.layout()->activate();
    QPushButton* note = row->noteButton();
    QPushButton* action = row->actionButton();
    ASSERT_TRUE(note->isVisibleTo(row));
    ASSERT_TRUE(action->isVisibleTo(row));
    EXPECT_EQ(action->accessibleName(), "Custom action: Open App - Click to edit");
    // The late buttons come before settings and delete. Had they simply been added to the end of
    // the chain, Tab would reach them last.
    EXPECT_EQ(tabOrder(row), (std::vector<QWidget*>{note, action, row->settingsButton(), row->deleteButton()}));
    // The neighbours keep their places around the row.
    EXPECT_EQ(before->nextInFocusChain(), row);
    // Together with the check before it, this shows that inserting the buttons did not push the
    // row's neighbours out of the ring.
    EXPECT_EQ(row->deleteButton()->nextInFocusChain(), after);
    const auto children = shownChildren(row);
    // Seven widgets are shown once the note and the action are there. The hidden edit button is a
    // child as well but is left out of the count.
    ASSERT_EQ(children.size(), 7u);
    EXPECT_EQ(children[1], row->nameLabel());
    EXPECT_EQ(children[2], note);
    EXPECT_EQ(children[3], action);
    EXPECT_EQ(qobject_cast<QLabel*>(children[4])->text(), "global note");
    EXPECT_EQ(children[5], row->settingsButton());
    // Tab order and child order say nothing about the picture on screen, so the buttons' positions
    // from left to right are compared too.
    EXPECT_LT(row->nameLabel()->x(), note->x());
    EXPECT_LT(note->x(), action->x());
    EXPECT_LT(action->x(), row->settingsButton()->x());

    // A custom spacer's edit button sits between settings (hidden there) and delete.
    AppRowView spacer(w.spacerBundle("Gap"), work, 0);
    spacer.show();
    ASSERT_TRUE(waitLoaded(spacer.model()));
    QPushButton* edit = spacer.editButton();
    EXPECT_TRUE(edit->isVisibleTo(&spacer));
    // This row is a window of its own, so its ring holds no neighbours; of its buttons just edit
    // and delete are visible.
    EXPECT_EQ(tabOrder(&spacer), (std::vector<QWidget*>{edit, spacer.deleteButton()}));
    EXPECT_LT(edit->x(), spacer.deleteButton()->x());
    AppNoteManager::shared().removeGlobalNote(url);
}

} // namespace
} // namespace tarnwick::testing
