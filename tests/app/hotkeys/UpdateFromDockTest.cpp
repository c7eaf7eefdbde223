// Saving the live Dock into the last applied preset: 3.5 seconds (virtual) after the press the
// preset holds the Dock, and the outcome reaches the desktop's notification service.
#include "app/dock/DockManager.h"
#include "core/model/DockWrite.h"
#include "core/model/PresetApplyState.h"
#include "platform/dispatch/VirtualClock.h"
#include "tests/app/hotkeys/RecordingNotificationServer.h"
#include "tests/app/hotkeys/ShortcutTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using platform::Uuid;

// Puts the shared main queue on a virtual clock, so that a delay of seconds passes when a test
// advances the clock and drains the queue.
class UpdateWorld : public ShortcutWorld {
protected:
    explicit UpdateWorld(bool emulatedMac = false) : ShortcutWorld(emulatedMac)
    {
        // The queue is shared by the whole process. Work left on it is run before the clock is
        // swapped, so it does not end up waiting on a time that moves only when this test moves
        // it.
        platform::MainQueue::shared().drain();
        platform::MainQueue::shared().setClock(clock);
    }
    // Runs before the members are destroyed, so the shared queue lets go of this test's clock and
    // later tests do not inherit a time that stands still.
    ~UpdateWorld() override { platform::MainQueue::shared().setClock(nullptr); }

    void recordApplied(const std::optional<Uuid>& id, const std::string& name)
    {
        // Writes the record straight into the defaults, with no mark of an apply in progress, as
        // if the apply had ended long ago.
        PresetApplyState(defaults()).recordSuccessfulApply(id, name);
    }
    // What a fresh start reads of the preset: its apps and "itemType path url label" per item.
    std::pair<std::vector<std::string>, std::vector<std::string>> stored(const Uuid& id)
    {
        // A second stack over the same store reads what was really saved. The test's own context
        // could show changes that never reached the file. A missing preset gives two empty lists.
        StoreStack fresh;
        DockPresetManager reader(fresh.context(), false);
        auto preset = reader.fetchPresetByID(id);
        if (!preset)
            return {};
        std::vector<std::string> items;
        // An absent field becomes "-", which keeps it apart from an empty string. Display, view
        // and sort order follow the label, so one string has seven fields.
        for (const auto& s : preset->folderStacksArray())
            items.push_back(s->itemType().value_or("-") + " " + s->path().value_or("-") + " " + s->url().value_or("-")
                            + " " + s->label().value_or("-") + " " + s->displayAs().value_or("-") + " "
                            + s->showAs().value_or("-") + " " + s->sortOrder().value_or("-"));
        return {reader.decodeApps(*preset), items};
    }
    // Waits in real time, because notices travel over D-Bus from pool threads that the virtual
    // clock does not drive. It gives up after 10 seconds and returns what has come, so callers
    // must check the size. With a count of 0 the loop ends at once, and waiting for the pool to go
    // idle is what gives an unwanted notice the time to show up.
    std::vector<ReceivedNotice> waitForNotices(const RecordingNotificationServer& server, std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (server.notices().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        platform::ThreadPool::shared().waitIdle();
        return server.notices();
    }

    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
};

// The same world on an emulated Mac, for reading a running Dock instead of the scripted liveDock.
class UpdateFromLiveDock : public UpdateWorld {
protected:
    UpdateFromLiveDock() : UpdateWorld(true) {}
};

TEST_F(UpdateFromLiveDock, ThePresetHoldsTheLiveDockAndTheUserIsTold)
{
    // Made before the manager and the press, so that the session bus address already leads to this
    // server when the notice is sent.
    RecordingNotificationServer server;
    if (!server.started())
        GTEST_SKIP() << "dbus-daemon is not available";
    auto work = makePreset("Work", {"file:///Applications/Old.app/"});
    recordApplied(work, "Work");
    auto env = environment();
    env.readDock = nullptr; // the emulated Mac's Dock
    ShortcutManager manager(registrar, env);
    manager.setActionShortcut(ShortcutAction::updateLastAppliedPreset, 15, platform::modifier_flags::kCommand);
    platform::MainQueue::shared().drain();
    // Setting the shortcut announces a change as well. Clearing here leaves just what the update
    // posts.
    notifications.clear();

    ASSERT_TRUE(registrar->press(15, platform::modifier_flags::kCommand));
    EXPECT_TRUE(console.contains("Updating preset 'Work' from current dock state in 3.5 seconds..."));
    platform::MainQueue::shared().drain();
    // One millisecond short of the 3.5 seconds: the old app must still be stored. The next advance
    // of 1 ms reaches 3500 ms exactly, and the save runs in the drain after it.
    clock->advance(3499ms);
    platform::MainQueue::shared().drain();
    EXPECT_EQ(stored(work).first, std::vector<std::string>{"file:///Applications/Old.app/"});
    clock->advance(1ms);
    platform::MainQueue::shared().drain();

    // The expected apps come from a second read of the same Dock, not from a fixed list. The check
    // for an empty list matters because an empty Dock would change nothing.
    auto live = DockManager::readCurrentDock();
    ASSERT_TRUE(live);
    ASSERT_FALSE(live->apps.empty());
    auto [apps, items] = stored(work);
    EXPECT_EQ(apps, live->apps);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].starts_with("folder file://")) << items[0];
    EXPECT_TRUE(items[0].find("/Downloads/") != std::string::npos) << items[0];
    EXPECT_TRUE(console.contains("Successfully updated preset 'Work' from current dock state"));
    // Apps and items are replaced in one update, so listeners hear of a single change.
    EXPECT_EQ(notifications.all(), std::vector<std::string>{kPresetsChanged});

    auto notices = waitForNotices(server, 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].appName, "Tarnwick");
    EXPECT_EQ(notices[0].summary, "Preset Updated");
    EXPECT_EQ(notices[0].body, "Successfully updated 'Work' with current dock state");
    EXPECT_EQ(notices[0].hints["sound-name"], "message-new-instant");
    EXPECT_TRUE(notices[0].hints["x-tarnwick-identifier"].starts_with("tarnwick-preset-update-"));
    // 23 is the length of "tarnwick-preset-update-". Parsing the rest and printing it again gives
    // the same text only if it was already in the form Uuid prints.
    EXPECT_EQ(Uuid::parse(notices[0].hints["x-tarnwick-identifier"].substr(23))->string(),
              notices[0].hints["x-tarnwick-identifier"].substr(23))
        << "an upper-case UUID";
}

// Runs one press per row through the same steps. The rows share one store and one set of defaults,
// so each row makes its own preset and records it as the last applied.
TEST_F(UpdateWorld, EveryOutcomeHasItsNotice)
{
    struct Case {
        std::string name;
        std::function<std::optional<Uuid>()> setUp; // the preset that must end up unchanged, if any
        // No title means that no notice may arrive. A title without a body means that the body
        // ends in an error text this table does not fix, so its start is checked instead.
        std::optional<std::string> title;
        std::optional<std::string> body;
        bool serve = true;
        bool updates = false;
    };
    const std::vector<std::string> before{"file:///Applications/Before.app/"};
    // Filled in by the last row's setUp, which runs in the loop below. The rows capture it by
    // reference, so it is empty while the table is built.
    std::optional<Uuid> target;
    const std::vector<Case> cases{
        {"no preset applied yet", [&] { defaults().removeObject(PresetApplyState::lastAppliedNameKey);
                                        defaults().removeObject(PresetApplyState::lastAppliedIDKey);
                                        return std::nullopt; },
         "No Preset to Update",
         "No recently applied preset found. Apply a preset first, then use this shortcut to update it."},
        {"the recorded preset is gone (a namesake is not it)", [&] {
             // The record pairs an unknown identifier with a name that does exist. A lookup that
             // fell back to the name would overwrite this preset, and the check for unchanged
             // contents would catch it.
             auto namesake = makePreset("Gone", before);
             recordApplied(Uuid::generate(), "Gone");
             return namesake; },
         "Preset Not Found", "Could not find preset 'Gone'. It may have been deleted."},
        {"the Dock cannot be read", [&] {
             auto id = makePreset("Unread", before);
             recordApplied(id, "Unread");
             dockError = DockReadError::commandFailed("the Dock is away");
             return id; },
         "Update Failed", "Failed to update preset 'Unread': " + DockReadError::commandFailed("the Dock is away").message()},
        {"the save fails", [&] {
             auto id = makePreset("Unsaved", before);
             recordApplied(id, "Unsaved");
             // The scripted Dock has one folder, so the update must insert a row here, and the
             // trigger aborts it. The preset must then keep its old apps too: a failed save leaves
             // no half of the update behind.
             execSql("CREATE TRIGGER refuse BEFORE INSERT ON ZDOCKFOLDERSTACK BEGIN SELECT RAISE(ABORT, 'refused'); END;");
             return id; },
         "Update Failed", std::nullopt},
        {"an empty Dock changes nothing and says nothing", [&] {
             auto id = makePreset("Empty", before);
             recordApplied(id, "Empty");
             liveDock = {};
             return id; },
         std::nullopt, std::nullopt},
        {"no notification service: the update still happens", [&] {
             target = makePreset("Quiet", before);
             recordApplied(target, "Quiet");
             return std::nullopt; },
         std::nullopt, std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingNotificationServer server(c.serve);
        if (!server.started())
            GTEST_SKIP() << "dbus-daemon is not available";
        // The defaults for a row come before its setUp, because some rows replace them: one sets
        // dockError, another empties liveDock.
        dockError.reset();
        liveDock.apps = {"file:///Applications/Safari.app/", "tarnwick-spacer-1"};
        liveDock.items = {DockItem{DockTileData{std::nullopt, FileData{"file:///Users/me/Downloads/", 15}}, "directory-tile"}};
        console.clear();
        const auto unchanged = c.setUp();
        // A new manager for each row, so no pending save or registered key is carried over from
        // the row before.
        ShortcutManager manager(registrar, environment());
        manager.setActionShortcut(ShortcutAction::updateLastAppliedPreset, 15, platform::modifier_flags::kCommand);
        platform::MainQueue::shared().drain();
        ASSERT_TRUE(registrar->press(15, platform::modifier_flags::kCommand));
        platform::MainQueue::shared().drain();
        // The whole delay in one step. Rows that fail before a save is planned just let the time
        // pass.
        clock->advance(3500ms);
        platform::MainQueue::shared().drain();

        auto notices = waitForNotices(server, c.title ? 1 : 0);
        if (c.title) {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].summary, *c.title);
            if (c.body)
                EXPECT_EQ(notices[0].body, *c.body);
            else
                EXPECT_TRUE(notices[0].body.starts_with("Failed to update preset 'Unsaved': ")) << notices[0].body;
        } else {
            EXPECT_TRUE(notices.empty());
        }
        // The untouched preset still has its one app and no items, although the Dock offered two
        // apps and a folder.
        if (unchanged)
            EXPECT_EQ(stored(*unchanged), (std::pair{before, std::vector<std::string>{}}));
        if (c.updates) {
            // Losing the notice must not lose the update: the apps are saved, and the failed
            // notice shows up as a console line.
            EXPECT_EQ(stored(*target).first, liveDock.apps);
            EXPECT_TRUE(std::ranges::any_of(console.lines(), [](const std::string& l) {
                return l.starts_with("Error showing notification: ");
            }));
        }
        // The trigger lives in the store file that the rows share, so it would make the updates of
        // later rows fail. Most rows never create it, hence IF EXISTS.
        execSql("DROP TRIGGER IF EXISTS refuse;");
    }
}

// While an apply writes the Dock (marked as begun, not yet recorded) the Dock already shows its
// preset while the record still names the one before: a press waits for the apply to end, and
// the preset to update is the one the record names when the save happens. An apply whose writer
// was killed midway never ends: the press gives up and says so.
TEST_F(UpdateWorld, APressDuringAnApplyWaitsForItAndSavesIntoThePresetTheDockShows)
{
    RecordingNotificationServer server;
    if (!server.started())
        GTEST_SKIP() << "dbus-daemon is not available";
    const std::vector<std::string> before{"file:///Applications/Before.app/"};
    const auto reset = makePreset("Reset", before);
    const auto work = makePreset("Work", before);
    liveDock.apps = {"file:///Applications/Safari.app/", "file:///Applications/Slack.app/"};
    const PresetApplyState state(defaults());
    recordApplied(reset, "Reset");
    ShortcutManager manager(registrar, environment());
    manager.setActionShortcut(ShortcutAction::updateLastAppliedPreset, 15, platform::modifier_flags::kCommand);
    auto& queue = platform::MainQueue::shared();
    queue.drain();
    // Moves in steps of 100 ms and drains after each, so that a check which plans its next run
    // from inside the queue gets that run at its due time. One jump of 2 seconds would skip those
    // in between. pass(3500ms) makes 35 steps.
    auto pass = [&](std::chrono::milliseconds time) {
        for (auto step = 0ms; step < time; step += 100ms) {
            clock->advance(100ms);
            queue.drain();
        }
    };

    // A writer at work holds the Dock-write lock beside its mark (as the tool does).
    auto writerAtWork = [] {
        std::filesystem::create_directories(DockWrite::lockFile().parent_path());
        // The lock belongs to this open file, so another open of the same path finds it held even
        // within this process. O_CLOEXEC keeps a child process from inheriting the descriptor and
        // holding the lock on.
        const int fd = ::open(DockWrite::lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_EQ(::flock(fd, LOCK_EX), 0);
        // The pointer is null, but a shared_ptr made with a deleter still runs it when the last
        // owner lets go. So writer.reset() closes the descriptor, which frees the lock like a
        // writer that exits.
        return std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
    };

    // Work is being written: the press waits, and updates Work once its apply is recorded.
    auto writer = writerAtWork();
    // The lock is taken before the mark is made. A mark without a held lock counts as left by a
    // dead writer, and the press would not wait for it.
    auto mark = state.beginApply(work, "Work");
    ASSERT_TRUE(mark);
    ASSERT_TRUE(registrar->press(15, platform::modifier_flags::kCommand));
    queue.drain();
    EXPECT_TRUE(console.contains("Waiting for the apply of 'Work' to finish before saving the current dock state..."));
    pass(2s);
    // The record still names Reset during these 2 seconds. Starting the countdown now would
    // announce the wrong preset.
    EXPECT_FALSE(console.contains("Updating preset 'Reset' from current dock state in 3.5 seconds..."));
    // Recorded first, unlocked second. The other way round there would be a moment with a mark, no
    // writer and a record that still names Reset.
    ASSERT_TRUE(state.recordSuccessfulApply(work, "Work", *mark));
    writer.reset();
    pass(100ms);
    EXPECT_TRUE(console.contains("Updating preset 'Work' from current dock state in 3.5 seconds..."));
    // The full 3.5 seconds start once the wait is over, not at the press, so the time already
    // spent waiting does not shorten them.
    pass(3500ms);
    EXPECT_TRUE(console.contains("Successfully updated preset 'Work' from current dock state"));
    EXPECT_EQ(stored(work).first, liveDock.apps);
    EXPECT_EQ(stored(reset).first, before);

    // Another apply lands between the press and the save: the save goes into the preset it left.
    console.clear();
    ASSERT_TRUE(registrar->press(15, platform::modifier_flags::kCommand));
    queue.drain();
    EXPECT_TRUE(console.contains("Updating preset 'Work' from current dock state in 3.5 seconds..."));
    pass(1s);
    liveDock.apps = {"file:///Applications/Mail.app/"};
    writer = writerAtWork();
    mark = state.beginApply(reset, "Reset");
    ASSERT_TRUE(mark);
    // 1 second plus 3 puts the clock 4 seconds past the press, beyond the 3.5 at which the save
    // was due. It is held back because the apply of Reset is still under way.
    pass(3s);
    EXPECT_FALSE(console.contains("Successfully updated preset 'Work' from current dock state"));
    ASSERT_TRUE(state.recordSuccessfulApply(reset, "Reset", *mark));
    writer.reset();
    pass(200ms);
    EXPECT_TRUE(console.contains("Successfully updated preset 'Reset' from current dock state"));
    // The countdown was announced for Work, yet the save goes into Reset: the target is read again
    // when the save happens. Work keeps the two apps from its own save, as the next line checks.
    EXPECT_EQ(stored(reset).first, liveDock.apps);
    EXPECT_EQ(stored(work).first, (std::vector<std::string>{"file:///Applications/Safari.app/", "file:///Applications/Slack.app/"}));

    // A mark whose writer is gone (killed, its lock freed) holds nothing back: its write is put
    // back at the next start, and the Dock shows what the record names.
    console.clear();
    // The mark is made without calling writerAtWork(), so nobody holds the lock.
    ASSERT_TRUE(state.beginApply(work, "Work"));
    liveDock.apps = {"file:///Applications/Music.app/"};
    ASSERT_TRUE(registrar->press(15, platform::modifier_flags::kCommand));
    // 3.5 seconds and one step more. Had the press waited for the mark, even briefly, the save
    // would not be done by now.
    pass(3600ms);
    EXPECT_FALSE(console.contains("Waiting for the apply of 'Work' to finish before saving the current dock state..."));
    EXPECT_TRUE(console.contains("Successfully updated preset 'Reset' from current dock state"));
    EXPECT_EQ(stored(reset).first, liveDock.apps);

    // A writer that holds its lock and never ends: nothing is saved, and the user is told.
    console.clear();
    writer = writerAtWork();
    ASSERT_TRUE(state.beginApply(work, "Work"));
    liveDock.apps = {"file:///Applications/Notes.app/"};
    ASSERT_TRUE(registrar->press(15, platform::modifier_flags::kCommand));
    // The limit and two steps more, so the last check falls inside the time passed.
    pass(ShortcutManager::kApplyWaitLimit + 200ms);
    EXPECT_TRUE(console.contains("The apply of 'Work' has not finished; the current dock state was not saved"));
    // The press gave up while waiting, so the countdown never began. Notes.app is in neither
    // preset afterwards.
    EXPECT_FALSE(console.contains("Updating preset 'Reset' from current dock state in 3.5 seconds..."));
    EXPECT_NE(stored(reset).first, liveDock.apps);
    EXPECT_NE(stored(work).first, liveDock.apps);
    // Each notice is sent on its own pool thread: they may arrive in any order.
    const auto notices = waitForNotices(server, 4);
    // The four presses gave three saves and one refusal, one notice for each.
    ASSERT_EQ(notices.size(), 4u);
    const auto notUpdated = std::find_if(notices.begin(), notices.end(),
                                         [](const ReceivedNotice& n) { return n.summary == "Preset Not Updated"; });
    ASSERT_NE(notUpdated, notices.end());
    EXPECT_EQ(notUpdated->body,
              "'Work' is still being applied, or its apply did not finish. Apply a preset, then use this shortcut to "
              "update it.");
}

// Every capture turns the Dock's other half into items the same way: each folder, file and link
// as the Dock holds it (labels, when the Dock has none, stay absent), and the tiles no preset can
// hold are listed by type.
TEST(UpdateFromDockItems, TilesBecomeItemsByTheirKind)
{
    // Without a url the tile has no fileData at all, which is the case of a folder tile that
    // points nowhere.
    auto folder = [](std::optional<std::string> url, std::optional<std::string> displayAs = std::nullopt) {
        DockTileData data;
        if (url)
            data.fileData = FileData{url, 15};
        data.displayAs = displayAs;
        return DockItem{data, "directory-tile"};
    };
    DockTileData file;
    file.fileData = FileData{"file:///Users/me/notes.txt", 15};
    file.fileLabel = "notes";
    // Copies that differ from the labelled tile in the label alone, to show that a missing label
    // is not filled in from the file's name or the link's address.
    DockTileData unlabelledFile = file;
    unlabelledFile.fileLabel.reset();
    DockTileData link;
    link.url = URLData{"mailto:team@example.org", 15};
    link.label = "Mail the team";
    DockTileData unlabelledLink = link;
    unlabelledLink.label.reset();
    // The one tile with every view setting present. Its values must come through as they are, the
    // arrangement "1" included, while tiles without settings get defaults.
    DockTileData settled;
    settled.fileData = FileData{"file:///Users/me/Documents/", 15};
    settled.fileLabel = "Documents";
    settled.displayAs = "stack";
    settled.showAs = "fan";
    settled.arrangement = "1";

    std::vector<std::string> unusable;
    // Ten tiles go in: six become items and four are listed as unusable, both in the order of the
    // Dock.
    const auto items = DockManager::presetItemsFromDock(
        {
            folder("file:///Users/me/Downloads/"),
            DockItem{settled, "directory-tile"},
            folder(std::nullopt),
            DockItem{std::nullopt, "directory-tile"},
            DockItem{file, "file-tile"},
            DockItem{unlabelledFile, "file-tile"},
            DockItem{link, "url-tile"},
            DockItem{unlabelledLink, "url-tile"},
            DockItem{DockTileData{}, "spacer-tile"},
            DockItem{DockTileData{}, std::nullopt},
        },
        &unusable);
    // Where the Dock gives no setting, the item gets "folder", "grid" and "name", for files and
    // links as well as folders. Links leave the first field absent and carry their address in the
    // third.
    const std::vector<DockItemDescriptor> expected{
        {"file:///Users/me/Downloads/", "folder", "file:///Users/me/Downloads/", std::nullopt, "folder", "grid", "name"},
        {"file:///Users/me/Documents/", "folder", "file:///Users/me/Documents/", "Documents", "stack", "fan", "1"},
        {"file:///Users/me/notes.txt", "file", "file:///Users/me/notes.txt", "notes", "folder", "grid", "name"},
        {"file:///Users/me/notes.txt", "file", "file:///Users/me/notes.txt", std::nullopt, "folder", "grid", "name"},
        {std::nullopt, "url", "mailto:team@example.org", "Mail the team", "folder", "grid", "name"},
        {std::nullopt, "url", "mailto:team@example.org", std::nullopt, "folder", "grid", "name"},
    };
    EXPECT_EQ(items, expected);
    // The two folder tiles are the one without a url and the one without any data. A tile that has
    // no type is listed as "nil", so the list has an entry for every tile left out.
    EXPECT_EQ(unusable, (std::vector<std::string>{"directory-tile", "directory-tile", "spacer-tile", "nil"}));
}

} // namespace
} // namespace tarnwick::testing
