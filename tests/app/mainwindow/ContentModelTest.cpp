// The main window's model over a real store: the live list, the row marks, duplicate, the three
// ways of deleting, applying from a row, reordering by moves and drags, and the settings route.
#include "app/mainwindow/ContentModel.h"
#include "app/dock/DockWriteFailure.h"
#include "core/model/DockFolderStack.h"
#include "core/pelloray/SharedConstants.h"
#include "platform/hotkeys/KeyCodes.h"
#include "tests/app/mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace tarnwick::testing {
namespace {

std::vector<std::string> names(const ContentModel& model)
{
    std::vector<std::string> out;
    for (const auto& p : const_cast<ContentModel&>(model).list().presets())
        out.push_back(p->name().value_or("<none>"));
    return out;
}

using Names = std::vector<std::string>;

TEST(ContentModel, ListsPresetsByOrderThenNewestAndFollowsTheContext)
{
    MainWindowWorld w;
    // The store gets them out of order on purpose. The last argument is the age: at order 0, 2 is
    // newer than 1, so "Newer" comes before "Older", and "B" follows with order 1 although it was
    // inserted first.
    w.preset("B", 1);
    w.preset("Older", 0, "[]", 1);
    w.preset("Newer", 0, "[]", 2);
    ContentModel model(w.context(), w.services());
    EXPECT_EQ(names(model), (Names{"Newer", "Older", "B"}));

    // An unsaved insert shows once the main queue turns; a rollback takes it away again.
    auto extra = w.context().insertNewObject<DockPreset>();
    extra->setName("Draft");
    extra->setOrder(5);
    EXPECT_EQ(names(model), (Names{"Newer", "Older", "B"}));
    w.settle();
    EXPECT_EQ(names(model), (Names{"Newer", "Older", "B", "Draft"}));
    w.context().rollback();
    EXPECT_EQ(names(model), (Names{"Newer", "Older", "B"}));

    // Saves elsewhere in the application: a rename through the store, a new preset, a deletion.
    auto b = w.presets.fetchPresetByName("B");
    // These three changes are saved by the store, and the list is compared with no settle() in
    // between: saved changes are already in it, whereas the unsaved insert above had to wait for
    // the queue.
    ASSERT_TRUE(w.presets.renamePreset(*b->id(), "Bee"));
    auto created = w.presets.createPreset("Work");
    ASSERT_TRUE(created);
    ASSERT_TRUE(w.presets.deletePreset(*w.presets.fetchPresetByName("Older")->id()));
    EXPECT_EQ(names(model), (Names{"Newer", "Bee", "Work"}));
}

TEST(ContentModel, RowMarksShortcutAndLastApplied)
{
    MainWindowWorld w;
    auto work = w.preset("Work", 0);
    auto home = w.preset("Home", 1);
    auto nameless = w.context().insertNewObject<DockPreset>();
    // It has an id but no name. With nothing recorded, the missing name must not count as equal to
    // the missing record, or this row would be marked.
    nameless->setId(platform::Uuid::generate());
    ASSERT_TRUE(w.context().save());
    namespace flags = platform::modifier_flags;
    w.hotkeys.shortcuts.setPresetShortcut(*work->id(), 40, flags::kCommand | flags::kShift);
    ContentModel model(w.context(), w.services());

    EXPECT_EQ(model.shortcutText(*work), std::optional<std::string>("⌘ ⇧ K"));
    EXPECT_EQ(model.shortcutText(*home), std::nullopt);

    model.updateCooldownState();
    // Nothing recorded: a preset without a name is not "last applied".
    EXPECT_FALSE(model.isLastApplied(*nameless));
    EXPECT_FALSE(model.isLastApplied(*work));
    w.lastAppliedName = "Work";
    // The record has changed since the last call, so the state is refreshed before the marks are
    // asked for again.
    model.updateCooldownState();
    EXPECT_TRUE(model.isLastApplied(*work));
    EXPECT_FALSE(model.isLastApplied(*home));
    EXPECT_FALSE(model.isLastApplied(*nameless));
}

// An imported copy carries the same name as the preset applied last: only the recorded id marks
// a row; the name counts only when no id was recorded.
TEST(ContentModel, LastAppliedFollowsThePresetsIdNotItsName)
{
    MainWindowWorld w;
    auto work = w.preset("Work", 0);
    auto copy = w.preset("Work", 1);
    ContentModel model(w.context(), w.services());
    w.lastAppliedName = "Work";
    // The recorded name fits both rows and the recorded id only the second, so a comparison by
    // name would mark "Work" as well.
    w.lastAppliedID = *copy->id();
    model.updateCooldownState();
    EXPECT_FALSE(model.isLastApplied(*work));
    EXPECT_TRUE(model.isLastApplied(*copy));
    // The copy is renamed: it stays the one applied last.
    copy->setName("Work (imported)");
    // No updateCooldownState() follows this save. The recorded name is still "Work", which now
    // fits only the other row, so the mark can stay here only by the id.
    ASSERT_TRUE(w.context().save());
    EXPECT_TRUE(model.isLastApplied(*copy));
    // An id that no preset has marks none, whatever the name.
    w.lastAppliedID = platform::Uuid::generate();
    model.updateCooldownState();
    EXPECT_FALSE(model.isLastApplied(*work));
    EXPECT_FALSE(model.isLastApplied(*copy));
}

TEST(ContentModel, ApplyIsDisabledForFourSecondsOnTheEnginesClock)
{
    MainWindowWorld w;
    auto work = w.preset("Work", 0, R"(["file:\/\/\/Applications\/Safari.app\/"])");
    ContentModel model(w.context(), w.services());
    // The checks after 1 s and 4.0 s make no refresh of their own; they rely on the ticks this
    // starts.
    model.startTimer();
    EXPECT_FALSE(model.isInCooldown());
    model.applyPresetFromList(*work);
    w.settle();
    w.advance(1.0);
    EXPECT_TRUE(model.isInCooldown()); // the tick one second later
    // The clock moves in separate steps, 1 + 1 + 1 + 0.9 = 3.9 s, so that the ticks along the way
    // run at their own times. No tick falls on 3.9 s, which is why the state is refreshed by hand
    // there.
    w.advance(1.0);
    w.advance(1.0);
    w.advance(0.9);
    model.updateCooldownState(); // 3.9 s after the apply
    EXPECT_TRUE(model.isInCooldown());
    w.advance(0.1); // the tick at 4.0 s
    EXPECT_FALSE(model.isInCooldown());
}

TEST(ContentModel, ApplyFromARowTakesTheRowsOwnItemsAndId)
{
    MainWindowWorld w;
    auto older = w.preset("Work", 0, R"(["a"])", 1);
    auto newer = w.preset("Work", 1, R"(["b"])", 2);
    for (auto& [preset, path] : std::vector<std::pair<std::shared_ptr<DockPreset>, std::string>>{
             {older, "file:///old/"}, {newer, "file:///new/"}}) {
        auto stack = w.context().insertNewObject<DockFolderStack>();
        stack->setPath(path);
        stack->setItemType(std::string("folder"));
        stack->setPreset(preset);
    }
    ASSERT_TRUE(w.context().save());
    ContentModel model(w.context(), w.services());
    model.applyPresetFromList(*newer);
    w.settle();
    ASSERT_EQ(w.applies.size(), 1u);
    EXPECT_EQ(w.applies[0].apps, std::vector<std::string>{"b"});
    ASSERT_EQ(w.applies[0].dockItems.size(), 1u);
    EXPECT_EQ(w.applies[0].dockItems[0].path, std::optional<std::string>("file:///new/"));
    EXPECT_EQ(w.applies[0].presetId, newer->id());
    // An apply from a row is subject to the cooldown; it does not ask to skip it.
    EXPECT_FALSE(w.applies[0].bypassCooldown);
    EXPECT_EQ(model.selectedPreset(), newer);

    // Not a JSON array of strings: nothing is applied, the selection stays.
    auto broken = w.preset("Broken", 2, R"(["a", 3])");
    // The 3 spoils the whole array: the valid "a" before it is not applied by itself. The request
    // count stays at 1, and the failure is told on the console.
    model.applyPresetFromList(*broken);
    w.settle();
    EXPECT_EQ(w.applies.size(), 1u);
    EXPECT_EQ(w.console.back(), "Failed to decode app URLs from preset.");
    EXPECT_EQ(model.selectedPreset(), newer);
}

TEST(ContentModel, DuplicateCopiesNameAndAppsOnlyAndAFailedSaveRollsBack)
{
    MainWindowWorld w;
    auto source = w.preset("Work", 0, R"(["x"])");
    // The source gets a folder stack and a note so that their absence from the copy shows they
    // were left out, not that there was nothing to copy.
    auto stack = w.context().insertNewObject<DockFolderStack>();
    stack->setPath(std::string("file:///d/"));
    stack->setPreset(source);
    source->setAppNotes(std::string(R"({"x":"note"})"));
    ASSERT_TRUE(w.context().save());
    w.preset("Home", 1);
    ContentModel model(w.context(), w.services());

    auto copy = model.duplicatePreset(*source);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name(), std::optional<std::string>("Work Copy"));
    EXPECT_EQ(copy->apps(), std::optional<std::string>(R"(["x"])"));
    // The existing orders are 0 and 1, so the copy takes 2 and stands at the end of the list, not
    // beside its source.
    EXPECT_EQ(copy->order(), 2);
    EXPECT_TRUE(copy->folderStacksArray().empty());
    EXPECT_FALSE(copy->appNotes());
    EXPECT_NE(copy->id(), source->id());
    EXPECT_EQ(names(model), (Names{"Work", "Home", "Work Copy"}));

    {
        // Inserts into the preset table fail while this object lives. The inner scope ends it
        // before settle(), so the list catches up with the store working again.
        FailingSaves failing("ZDOCKPRESET", "INSERT");
        EXPECT_FALSE(model.duplicatePreset(*source));
    }
    w.settle();
    EXPECT_EQ(names(model), (Names{"Work", "Home", "Work Copy"}));
    // The copy that failed to save must be gone from the context too; left pending, it would be
    // stored by the next save of something else.
    EXPECT_FALSE(w.context().hasChanges());
    EXPECT_TRUE(model.toast().showing);
    EXPECT_FALSE(model.toast().isSuccess);
    EXPECT_TRUE(model.toast().message.starts_with("Failed to duplicate preset: ")) << model.toast().message;
    w.advance(3.0);
    EXPECT_FALSE(model.toast().showing);
}

TEST(ContentModel, DeletesThroughTheAlertAlsoWithoutAnId)
{
    MainWindowWorld w;
    auto work = w.preset("Work", 0);
    auto anonymous = w.preset("No Id", 1);
    // The id is taken away after the preset was made, and the change saved, so the list holds a
    // stored row that cannot be found by id.
    anonymous->setId(std::nullopt);
    ASSERT_TRUE(w.context().save());
    ContentModel model(w.context(), w.services());
    // The row about to be deleted is selected, so the deletion also has to clear the selection.
    model.selectPreset(*work);

    model.requestDeletion(work);
    EXPECT_TRUE(model.showingDeleteConfirmation());
    EXPECT_EQ(model.deleteConfirmationMessage(), "Are you sure you want to delete 'Work'? This action cannot be undone.");
    model.cancelDeletion();
    EXPECT_FALSE(model.presetToDelete());
    EXPECT_EQ(names(model), (Names{"Work", "No Id"}));

    model.requestDeletion(work);
    model.confirmDeletion();
    EXPECT_EQ(names(model), (Names{"No Id"}));
    EXPECT_FALSE(model.selectedPreset()); // the placeholder shows

    model.requestDeletion(anonymous);
    // Without an id the console line is written, yet the row is still deleted. The whole console
    // is compared, so the cancelled and the ordinary deletion before it must have written nothing.
    model.confirmDeletion();
    EXPECT_TRUE(names(model).empty());
    EXPECT_EQ(w.console, std::vector<std::string>{"Error: Preset to delete is nil or has no ID."});

    // The confirmation before this one used up the pending preset, so a second one finds none and
    // deletes nothing.
    model.confirmDeletion();
    EXPECT_EQ(w.console.back(), "Error: No preset selected for deletion");
}

TEST(ContentModel, ListDeleteRemovesAfterADelayWithoutAsking)
{
    MainWindowWorld w;
    for (int i = 0; i < 5; ++i)
        w.preset(std::string(1, static_cast<char>('A' + i)), i);
    ContentModel model(w.context(), w.services());

    // The five rows are 0 to 4, so 5 is the first index past the end. It is refused at once, and
    // no deletion is left pending to block the next call.
    model.deletePresets({5});
    EXPECT_EQ(w.console.back(), "Warning: Invalid indices in deletePreset");
    EXPECT_FALSE(model.isDeletingPreset());

    model.deletePresets({1, 3});
    model.deletePresets({0}); // ignored while the first is pending
    // 0.34 s and then 0.01 s close in on the delay: nothing has gone just before 0.35 s, and both
    // rows have gone at it.
    w.advance(0.34);
    EXPECT_EQ(names(model), (Names{"A", "B", "C", "D", "E"}));
    w.advance(0.01);
    // The indices mean the rows as they stood at the call. With B gone, D moves from row 3 to row
    // 2 and E to row 3, yet D is the one removed and E stays.
    EXPECT_EQ(names(model), (Names{"A", "C", "E"}));
    EXPECT_FALSE(model.isDeletingPreset());
}

TEST(ContentModel, DragsReorderLiveAndSaveOnceAfterTheLastMove)
{
    struct Case {
        const char* dragged;
        std::optional<const char*> over; // none: the end zone
        Names expected;
    };
    // The dragged row takes the place of the row it is over. Going down it lands behind that row
    // (A over C gives B, C, A, D), going up in front of it (D over B gives A, D, B, C). Over
    // itself, or at the end zone when already last, nothing moves.
    const Case cases[] = {
        {"A", "C", {"B", "C", "A", "D"}},
        {"D", "B", {"A", "D", "B", "C"}},
        {"A", "B", {"B", "A", "C", "D"}},
        {"B", std::nullopt, {"A", "C", "D", "B"}},
        {"D", std::nullopt, {"A", "B", "C", "D"}},
        {"B", "B", {"A", "B", "C", "D"}},
    };
    for (const auto& c : cases) {
        MainWindowWorld w;
        std::map<std::string, std::shared_ptr<DockPreset>> byName;
        // In the assignment below the right side is evaluated first, so size() does not yet count
        // the new entry and the orders come out as 0 to 3.
        for (const char* n : {"A", "B", "C", "D"})
            byName[n] = w.preset(n, static_cast<int>(byName.size()));
        ContentModel model(w.context(), w.services());
        model.beginDrag(*byName[c.dragged]);
        model.dropEntered(c.over ? std::optional(byName[*c.over]->objectID()) : std::nullopt);
        model.performDrop();
        // The clock has not moved since the drag, so this is the list before the delayed save; the
        // store is read only after the 0.3 s below.
        EXPECT_EQ(names(model), c.expected) << c.dragged << " over " << (c.over ? *c.over : "end");
        EXPECT_FALSE(model.draggingPresetID());
        w.advance(0.3);
        // The orders are stored 0..n-1 in the new order.
        StoreStack reread;
        // Reading through a second stack shows what was saved, not what the model's own context
        // holds in memory.
        auto stored = DockPresetManager(reread.context(), false, w.hotkeys.onPresetDeleted()).fetchAllPresets();
        Names storedNames;
        for (const auto& p : stored)
            storedNames.push_back(*p->name());
        EXPECT_EQ(storedNames, c.expected);
    }

    MainWindowWorld w;
    std::vector<std::shared_ptr<DockPreset>> presets;
    for (const char* n : {"A", "B", "C", "D"})
        presets.push_back(w.preset(n, static_cast<int>(presets.size())));
    ContentModel model(w.context(), w.services());
    int saves = 0;
    auto token = w.context().observeDidSave([&](const platform::ContextChanges&) { ++saves; });
    // Three times the last row goes to the top: D, A, B, C, then C, D, A, B, then B, C, D, A. The
    // moves are 0.1 s apart, less than the save delay, so each puts the save off again.
    model.movePresets({3}, 0);
    w.advance(0.1);
    model.movePresets({3}, 0);
    w.advance(0.1);
    model.movePresets({3}, 0);
    EXPECT_EQ(names(model), (Names{"B", "C", "D", "A"}));
    // This is 0.49 s after the first move but only 0.29 s after the last. A delay counted from the
    // first move would have saved by now.
    w.advance(0.29);
    EXPECT_EQ(saves, 0);
    w.advance(0.01);
    EXPECT_EQ(saves, 1);
    auto orders = [&] {
        std::vector<int> out;
        for (const auto& p : model.list().presets())
            out.push_back(p->order());
        return out;
    };
    EXPECT_EQ(orders(), (std::vector<int>{0, 1, 2, 3}));

    // An order changed but not yet announced to the list is the preset's own: a move goes by it,
    // not by the order the list placed the row by.
    model.list().presets()[1]->setOrder(9);
    ASSERT_TRUE(w.context().hasUnannouncedChanges());
    // The rows are B, C, D, A, and C's own order is now 9. Moving A in front of D must also write
    // C back to 1; judged by the 1 its row was placed by, C would seem unchanged and keep the 9.
    model.movePresets({3}, 2);
    EXPECT_EQ(names(model), (Names{"B", "C", "A", "D"}));
    EXPECT_EQ(orders(), (std::vector<int>{0, 1, 2, 3}));
}

// Reorders in a library that has lived: built by the store's create (orders from 1), with the gaps
// deletes leave, or kept from an older version with equal orders. Each move writes only the rows
// whose place changed, the list moves rows without removing any, and the store reads as the list.
TEST(ContentModel, MovesWriteOnlyTheRowsTheyReorderAndTheStoreReadsAsTheList)
{
    struct Step {
        const char* what;
        // Row numbers as they stand before the step. The target is counted before the rows are
        // taken out, so {0} to 2 moves the first row one place down, not two.
        std::vector<int> from;
        int to;              // -1: delete the rows in `from` through the store instead
        Names expected;
        std::size_t written; // rows the move's save updates
    };
    auto check = [](MainWindowWorld& w, ContentModel& model, const std::vector<Step>& steps) {
        std::vector<std::size_t> updated;
        // One entry is added per save, holding its number of updated rows. Comparing the whole
        // vector with a single count therefore also checks that the move was saved exactly once.
        auto token = w.context().observeDidSave([&](const platform::ContextChanges& c) { updated.push_back(c.updatedIDs.size()); });
        int removed = 0, inserted = 0, moved = 0;
        auto& list = model.list();
        auto a = QObject::connect(&list, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
        auto b = QObject::connect(&list, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
        auto c = QObject::connect(&list, &QAbstractItemModel::rowsMoved, [&] { ++moved; });
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            // Saves made by a delete step are counted here too; clearing keeps them out of the
            // next move's check.
            updated.clear();
            removed = inserted = moved = 0;
            if (step.to < 0) {
                for (int row : step.from)
                    ASSERT_TRUE(w.presets.deletePreset(*list.presetAt(row)->id()));
            } else {
                model.movePresets(step.from, step.to);
                EXPECT_EQ(removed + inserted, 0) << "rows removed and inserted again";
                EXPECT_GT(moved, 0);
                w.advance(0.3);
                EXPECT_EQ(updated, std::vector<std::size_t>{step.written});
            }
            EXPECT_EQ(names(model), step.expected);
            StoreStack reread;
            Names stored;
            for (const auto& p : DockPresetManager(reread.context(), false).fetchAllPresets())
                stored.push_back(*p->name());
            EXPECT_EQ(stored, step.expected);
        }
        // The three handlers refer to counters local to this call, while the list lives on in the
        // caller. Left connected, they would write to dead variables when the list next changed.
        QObject::disconnect(a);
        QObject::disconnect(b);
        QObject::disconnect(c);
    };
    {
        MainWindowWorld w;
        for (const char* n : {"A", "B", "C", "D", "E", "F", "G", "H"})
            ASSERT_TRUE(w.presets.createPreset(n));
        ContentModel model(w.context(), w.services());
        // The orders start as 1 to 8. H and G exchange 7 and 8: 2 rows written. After B is
        // deleted, no number is free between C (3) and D (4), so A and C both change. G goes to
        // the top by taking 0: 1 row. C and D take numbers past the last one: 2 rows. Then D finds
        // nothing free below 0, so all 6 rows are renumbered.
        check(w, model,
              {{"the last one place up", {7}, 6, {"A", "B", "C", "D", "E", "F", "H", "G"}, 2},
               {"a delete above", {1}, -1, {"A", "C", "D", "E", "F", "H", "G"}, 0},
               {"the first one place down, over the gap", {0}, 2, {"C", "A", "D", "E", "F", "H", "G"}, 2},
               {"another delete", {3}, -1, {"C", "A", "D", "F", "H", "G"}, 0},
               {"the last to the top, where the first order is 1", {5}, 0, {"G", "C", "A", "D", "F", "H"}, 1},
               {"two apart to the end", {1, 3}, 6, {"G", "A", "F", "H", "C", "D"}, 2},
               {"the last to the top, with no room there", {5}, 0, {"D", "G", "A", "F", "H", "C"}, 6},
               {"one place down", {1}, 3, {"D", "A", "G", "F", "H", "C"}, 2}});
    }
    {
        // An older library: equal orders (the newer first), gaps, no zero.
        MainWindowWorld w;
        // The orders are 3, 3, 7, 7 and 20; within each pair the newer preset comes first, so the
        // list starts as A, B, C, D, E.
        w.preset("A", 3, "[]", 2);
        w.preset("B", 3, "[]", 1);
        w.preset("C", 7, "[]", 2);
        w.preset("D", 7, "[]", 1);
        w.preset("E", 20);
        ContentModel model(w.context(), w.services());
        // E goes between C and D, both 7, where no number fits, so all 5 rows are renumbered from
        // 0. B and C then take numbers past D's, which writes 2 rows, and in the last step A and E
        // exchange theirs, 2 again.
        check(w, model,
              {{"between equal orders", {4}, 3, {"A", "B", "C", "E", "D"}, 5},
               {"two to the end, where there is room", {1, 2}, 5, {"A", "E", "D", "B", "C"}, 2},
               {"then one place, as in any library", {0}, 2, {"E", "A", "D", "B", "C"}, 2}});
    }
}

TEST(ContentModel, OpenSettingsRequestsGoToTheSettingsWindow)
{
    MainWindowWorld w;
    ContentModel model(w.context(), w.services());
    auto& center = platform::NotificationCenter::defaultCenter();
    // Four requests follow: a known tab, no tab, a string in place of the map, and an unknown tab.
    // The last three still open the settings, just without a category; none of them is dropped.
    center.post(SharedConstants::openPelloraySettingsNotification,
                std::map<std::string, std::string>{{"tab", "Integrations"}});
    center.post(SharedConstants::openPelloraySettingsNotification, std::map<std::string, std::string>{});
    center.post(SharedConstants::openPelloraySettingsNotification, std::string("Integrations"));
    center.post(SharedConstants::openPelloraySettingsNotification,
                std::map<std::string, std::string>{{"tab", "Nowhere"}});
    EXPECT_TRUE(w.settingsRequests.empty()); // always queued
    w.settle();
    EXPECT_EQ(w.settingsRequests,
              (std::vector<std::optional<SettingsCategory>>{"integrations", std::nullopt, std::nullopt, std::nullopt}));
    // Unlike the settings requests, the support page is opened within the call, with no settle()
    // before the check.
    model.openSupport();
    EXPECT_EQ(w.openedURLs, std::vector<std::string>{"https://ovrin.com/support?utm_source=app_support"});
}

// The engine reports a failed write on the apply's thread; the open window's toast names the
// preset and the item that stopped it.
TEST(ContentModel, AFailedApplyIsToldInTheToast)
{
    MainWindowWorld w;
    ContentModel model(w.context(), w.services());
    // join() makes sure the notification has been posted before settle() runs the main queue,
    // where the toast is brought up.
    std::thread([] {
        platform::NotificationCenter::defaultCenter().post(
            DockWriteFailure::notification,
            platform::UserInfo{{"presetName", std::string("Work")}, {"item", std::string("news.example.org/path?q=1")}});
    }).join();
    w.settle();
    EXPECT_TRUE(model.toast().showing);
    EXPECT_FALSE(model.toast().isSuccess);
    EXPECT_EQ(model.toast().message, "\"news.example.org/path?q=1\" could not be added to the Dock, so 'Work' was not applied.");

    // The first toast is dismissed so that the next message is seen on its own. The second
    // notification names no item, so the text speaks of the Dock as a whole.
    model.dismissToast();
    platform::NotificationCenter::defaultCenter().post(DockWriteFailure::notification,
                                                       platform::UserInfo{{"presetName", std::string("Home")}});
    w.settle();
    EXPECT_EQ(model.toast().message, "The Dock could not be changed, so 'Home' was not applied.");
}

} // namespace
} // namespace tarnwick::testing
