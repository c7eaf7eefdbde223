/*
 * Keeps the state behind the preset window and carries out its actions: selecting, applying,
 * copying, deleting and reordering presets, the create sheet and the toast. Presets live in the
 * managed object context and are listed by list_; actions change them there and then save, at once
 * or after a delay. Work outside the model goes through services_. Timers and notification
 * callbacks hold a weak pointer to alive_ and do nothing once the model is gone. Views read the
 * state again when a signal tells them it changed.
 */
#include "app/mainwindow/ContentModel.h"

#include "app/dock/ApplyWait.h"
#include "app/dock/DockWriteFailure.h"
#include "app/dock/DockManager.h"
#include "app/presets/DockPresetManager.h"
#include "app/presets/JsonText.h"
#include "app/presets/PathText.h"
#include "app/presets/PresetAppList.h"
#include "core/model/DockFolderStack.h"
#include "core/pelloray/SharedConstants.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Uuid.h"
#include "platform/hotkeys/KeyCodes.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

namespace tarnwick {

namespace {

using platform::durationOfSeconds;

const char* kNoPinnedItemsNotice = "No pinned Dock items were found. This preset will be created empty.";

// Separates a Dock that couldn't be read from one whose contents weren't understood. The user gets
// this text, while the error's own message goes to the log.
std::string noticeFor(const DockReadError& error)
{
    if (error.kind() == DockReadError::Kind::commandFailed)
        return "Tarnwick couldn't read your Dock layout. Please restart Tarnwick and try again.";
    return "Tarnwick couldn't understand your Dock layout. Please contact support if this keeps happening.";
}

} // namespace

// Registers for three notifications; the handlers that show a toast move to the main queue first.
ContentModel::ContentModel(platform::ManagedObjectContext& context, MainWindowServices services, QObject* parent)
    : QObject(parent), context_(context), services_(std::move(services)), list_(context, this)
{
    settingsObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        SharedConstants::openPelloraySettingsNotification,
        [this, alive = std::weak_ptr<bool>(alive_)](const platform::Notification& n) {
            if (alive.lock())
                openSettings(n);
        });
    // A failed apply is told where the user looks; the notification comes on the apply's thread.
    applyFailedObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        DockWriteFailure::notification, [alive = std::weak_ptr<bool>(alive_), this](const platform::Notification& n) {
            // The text is made here because the notification is only lent to this call. Just the
            // finished string crosses to the main queue, where alive is tested before the model is
            // touched.
            const std::string text = DockWriteFailure::text(n.userInfo.string("presetName").value_or(""), n.userInfo.string("item"));
            platform::MainQueue::shared().post([alive, this, text] {
                if (alive.lock())
                    showCreatePresetToast(text, false);
            });
        });
    // So is an apply that left links out.
    applyLeftOutObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        DockWriteFailure::leftOutNotification, [alive = std::weak_ptr<bool>(alive_), this](const platform::Notification& n) {
            const std::string text = n.userInfo.string("text").value_or("");
            platform::MainQueue::shared().post([alive, this, text] {
                if (alive.lock())
                    showCreatePresetToast(text, false);
            });
        });
    // Selection and marks follow the list: a deleted selected preset leaves the placeholder.
    connect(&list_, &PresetListModel::presetsChanged, this, &ContentModel::rowStateChanged);
}

ContentModel::~ContentModel()
{
    // Ends the repeating tick. Other callbacks still queued fail their alive.lock() once the
    // member is destroyed.
    timer_.cancel();
    *alive_ = false;
}

// ---- Selection and row values ------------------------------------------------------------------

std::shared_ptr<DockPreset> ContentModel::selectedPreset() const
{
    // Only the id is kept, and the object is looked up on each call. A preset deleted elsewhere
    // therefore reads as no selection, and no stale object is handed out.
    if (!selectedPresetID_)
        return nullptr;
    auto found = context_.existingObject(*selectedPresetID_);
    if (!found)
        return nullptr;
    auto preset = std::dynamic_pointer_cast<DockPreset>(*found);
    if (!preset || preset->isDeleted())
        return nullptr;
    return preset;
}

void ContentModel::selectPreset(const DockPreset& preset)
{
    selectedPresetID_ = preset.objectID();
    // Counted even when the same preset is chosen again: applyPresetFromList compares this number
    // to learn whether the user chose anything while an apply ran.
    ++selectionChanges_;
    Q_EMIT selectionChanged();
}

void ContentModel::clearSelection()
{
    selectedPresetID_.reset();
    ++selectionChanges_;
    Q_EMIT selectionChanged();
}

std::optional<std::string> ContentModel::shortcutText(const DockPreset& preset) const
{
    // Gives nothing for a preset without an id or a shortcut. Otherwise the signs come in a fixed
    // order whatever order the keys were pressed in: Shift and Command with K read "⌘ ⇧ K".
    auto id = preset.id();
    if (!id || !services_.shortcutForPreset)
        return std::nullopt;
    auto shortcut = services_.shortcutForPreset(*id);
    if (!shortcut)
        return std::nullopt;
    namespace flags = platform::modifier_flags;
    std::string text;
    if (shortcut->modifiers & flags::kCommand)
        text += "⌘ ";
    if (shortcut->modifiers & flags::kOption)
        text += "⌥ ";
    if (shortcut->modifiers & flags::kShift)
        text += "⇧ ";
    if (shortcut->modifiers & flags::kControl)
        text += "⌃ ";
    if (services_.keyDisplayName)
        text += services_.keyDisplayName(shortcut->key);
    return text;
}

bool ContentModel::isLastApplied(const DockPreset& preset) const
{
    // The id decides whenever one is known, so a second preset of the same name isn't marked as
    // well. The name is compared only when no id was recorded.
    if (lastAppliedID_)
        return preset.id() == lastAppliedID_;
    auto name = preset.name();
    return name && lastAppliedPreset_ && *name == *lastAppliedPreset_;
}

void ContentModel::updateCooldownState()
{
    // A service that isn't set counts as no cooldown and nothing applied. The comparison is
    // strict, so the cooldown is over at exactly kApplyCooldownSeconds.
    bool cooldown = services_.secondsSinceLastApply && services_.secondsSinceLastApply() < kApplyCooldownSeconds;
    auto last = services_.lastAppliedName ? services_.lastAppliedName() : std::nullopt;
    auto lastID = services_.lastAppliedID ? services_.lastAppliedID() : std::nullopt;
    // This runs on every tick, so the signal goes out only when one of the three values really
    // changed; otherwise the rows would be refreshed each time for nothing.
    if (cooldown == isInCooldown_ && last == lastAppliedPreset_ && lastID == lastAppliedID_)
        return;
    isInCooldown_ = cooldown;
    lastAppliedPreset_ = std::move(last);
    lastAppliedID_ = std::move(lastID);
    Q_EMIT rowStateChanged();
}

void ContentModel::startTimer()
{
    // A second call must not start a second chain of ticks beside the first.
    if (timerStarted_)
        return;
    timerStarted_ = true;
    // Updates once right away, so the rows are correct before the first delay has passed.
    updateCooldownState();
    tick();
}

void ContentModel::tick()
{
    // Each tick arms the next one, and timer_ always holds the one that is pending, which is what
    // the destructor cancels.
    timer_ = platform::MainQueue::shared().postAfter(durationOfSeconds(kTickSeconds), [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock())
            return;
        updateCooldownState();
        tick();
    });
}

// ---- Row actions -------------------------------------------------------------------------------

void ContentModel::applyPresetFromList(const DockPreset& preset)
{
    // An app list that can't be decoded stops the apply here, before anything is asked of the
    // Dock.
    auto list = decodePresetAppList(preset.apps());
    auto name = preset.name();
    if (!list.readable() || !name) {
        print("Failed to decode app URLs from preset.");
        return;
    }
    // The row's own items and id: names are not unique.
    ApplyRequest request;
    request.apps = std::move(list.apps);
    for (const auto& stack : preset.folderStacksArray())
        request.dockItems.push_back(DockManager::makeDockItemDescriptor(*stack));
    request.presetName = *name;
    request.bypassCooldown = false;
    request.presetId = preset.id();
    // The id is copied because the callback may run long after the preset reference passed in has
    // ended.
    auto id = preset.objectID();
    if (!services_.apply)
        return;
    // Another program's Dock write can hold the apply for many seconds: the selection the user
    // made meanwhile, and the edit open beside it, are the later choice.
    services_.apply(std::move(request), [this, id, pressedAt = selectionChanges_, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock())
            return;
        // If the counter was 4 at the press and the user has picked another preset since, it is
        // now at least 5 and the selection stays theirs.
        if (selectionChanges_ != pressedAt || (editInProgress_ && editInProgress_()))
            return;
        // The counter is not raised here, so another apply started from the same count can still
        // select its own preset when it finishes.
        selectedPresetID_ = id;
        Q_EMIT selectionChanged();
    });
}

std::shared_ptr<DockPreset> ContentModel::duplicatePreset(const DockPreset& source)
{
    // Asked before anything is inserted, so a full list leaves no half-made copy behind.
    const auto order = DockPresetManager::nextPresetOrder(context_);
    if (!order) {
        showCreatePresetToast("Failed to duplicate preset: no room for another preset in the list.", false);
        return nullptr;
    }
    auto copy = context_.insertNewObject<DockPreset>();
    // "Work" becomes "Work Copy", and a preset without a name becomes "Unknown Copy".
    copy->setName(source.name().value_or("Unknown") + " Copy");
    copy->setApps(source.apps());
    copy->setCreatedAt(platform::Clock::shared()->wallNow());
    copy->setOrder(*order);
    // A fresh id is needed because deletion, shortcuts and the last-applied mark all find a preset
    // by its id.
    copy->setId(platform::Uuid::generate());
    if (auto saved = context_.save(); !saved) {
        print("Failed to duplicate preset: " + saved.error().localizedDescription);
        // Takes the unsaved copy out of the context again; otherwise it would stay in the list and
        // go along with the next save.
        context_.rollback();
        showCreatePresetToast("Failed to duplicate preset: " + saved.error().localizedDescription, false);
        return nullptr;
    }
    return copy;
}

void ContentModel::requestDeletion(const std::shared_ptr<DockPreset>& preset)
{
    // Only remembers the preset and asks. Nothing is deleted until confirmDeletion().
    presetToDelete_ = preset;
    showingDeleteConfirmation_ = true;
    Q_EMIT deleteConfirmationChanged();
}

std::string ContentModel::deleteConfirmationMessage() const
{
    if (!presetToDelete_)
        return {};
    return "Are you sure you want to delete '" + presetToDelete_->name().value_or("Unknown")
        + "'? This action cannot be undone.";
}

void ContentModel::cancelDeletion()
{
    presetToDelete_.reset();
    showingDeleteConfirmation_ = false;
    Q_EMIT deleteConfirmationChanged();
}

void ContentModel::confirmDeletion()
{
    // The question is closed on every path, and each path emits the signal so that the view
    // follows.
    showingDeleteConfirmation_ = false;
    if (!presetToDelete_) {
        print("Error: No preset selected for deletion");
        Q_EMIT deleteConfirmationChanged();
        return;
    }
    // This copy keeps the object alive for the log message even after the store has deleted the
    // preset.
    auto preset = presetToDelete_;
    auto failed = [&] { print("Failed to delete preset via DockPresetManager: " + preset->name().value_or("Unknown")); };
    if (auto id = preset->id()) {
        if (!services_.presetStore().deletePreset(*id))
            failed();
    } else {
        print("Error: Preset to delete is nil or has no ID.");
        // The store deletes by id, so a preset lacking one first gets a new id and is saved with
        // it. If that save fails, the preset is deleted directly in the context instead.
        auto newID = platform::Uuid::generate();
        preset->setId(newID);
        if (auto saved = context_.save()) {
            if (!services_.presetStore().deletePreset(newID))
                failed();
        } else {
            print("Failed to save preset with new ID before deletion: " + saved.error().localizedDescription);
            context_.deleteObject(*preset);
            (void)context_.save();
        }
    }
    presetToDelete_.reset();
    Q_EMIT deleteConfirmationChanged();
}

void ContentModel::deletePresets(const std::set<int>& positions)
{
    // While one delayed deletion is pending, further requests are ignored.
    if (isDeletingPreset_ || positions.empty())
        return;
    const auto presets = presetsSnapshot();
    for (int p : positions)
        if (p < 0 || p >= static_cast<int>(presets.size())) {
            // One position out of range cancels the whole request, so nothing is deleted on the
            // strength of an outdated list.
            print("Warning: Invalid indices in deletePreset");
            return;
        }
    isDeletingPreset_ = true;
    // Positions are turned into ids now, because rows may shift before the delay is over. Presets
    // without an id are passed over.
    std::vector<platform::Uuid> ids;
    for (int p : positions)
        if (auto id = presets[static_cast<std::size_t>(p)]->id())
            ids.push_back(*id);
    platform::MainQueue::shared().postAfter(durationOfSeconds(kListDeleteDelaySeconds),
                                            [this, ids, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock())
            return;
        for (const auto& id : ids)
            if (!services_.presetStore().deletePreset(id))
                print("Failed to delete preset via DockPresetManager during swipe: " + id.string());
        // Cleared even if some deletions failed, so that the list can be used again.
        isDeletingPreset_ = false;
    });
}

void ContentModel::movePresets(const std::vector<int>& fromOffsets, int toOffset)
{
    // Orders are compared, never counted from 0, so the gaps deletions leave (and a library numbered
    // from 1) cost nothing. The moved rows take free orders between the rows they land between when
    // there are enough; otherwise only the window between the moved rows and their destination
    // changes places: its rows take the window's own orders, in their new sequence, and every row
    // outside keeps its order. A move of one place writes at most two rows, whatever the size.
    const auto& presets = list_.presets();
    const int count = static_cast<int>(presets.size());
    auto rowAt = [&](int i) { return presets[static_cast<std::size_t>(i)].get(); };
    // The set sorts the offsets and drops duplicates, and those outside the list are ignored.
    std::set<int> from;
    for (int offset : fromOffsets)
        if (offset >= 0 && offset < count)
            from.insert(offset);
    if (from.empty())
        return;
    // toOffset is a gap between rows, counted before anything moves: 0 is ahead of the first row
    // and count is after the last.
    toOffset = std::clamp(toOffset, 0, count);
    // The window spans the moved rows and the gap. Moving row 1 to gap 4 in A B C D E gives low =
    // 1 and high = 3, that is B C D; A and E stay out of it.
    const int low = std::min(*from.begin(), toOffset);
    const int high = std::max(*from.rbegin(), toOffset - 1);
    std::vector<DockPreset*> moved, window;
    // Becomes the place within the rows that stay. In the example it starts at 4 - 1 = 3 and drops
    // to 2 because B itself lies before the gap, so the window becomes C D B.
    int destination = toOffset - low;
    for (int i = low; i <= high; ++i) {
        DockPreset* preset = rowAt(i);
        if (from.contains(i)) {
            moved.push_back(preset);
            if (i < toOffset)
                --destination;
        } else {
            window.push_back(preset);
        }
    }
    destination = std::clamp(destination, 0, static_cast<int>(window.size()));
    window.insert(window.begin() + destination, moved.begin(), moved.end());

    // Room between the rows the moved ones land between: only the moved rows change.
    const std::size_t landed = static_cast<std::size_t>(destination);
    const std::size_t after = landed + moved.size();
    // The neighbours come from the window if it has one on that side, else from the row just
    // outside it, else there is none. For C D B they are D and E.
    const DockPreset* previous = landed > 0 ? window[landed - 1] : low > 0 ? rowAt(low - 1) : nullptr;
    const DockPreset* next = after < window.size() ? window[after] : high + 1 < count ? rowAt(high + 1) : nullptr;
    // With no neighbour the limits lie one step outside the valid orders, so 0 and the largest
    // 16-bit value can still be given out. The sums are done in int and don't overflow.
    const int below = previous ? previous->order() : -1;
    const int above = next ? next->order() : std::numeric_limits<std::int16_t>::max() + 1;
    // There must be a free number for each moved row. Between 30 and 40 one row fits and gets 31;
    // between 3 and 4 none does, as 1 is not greater than 1.
    if (above - below > static_cast<int>(moved.size())) {
        for (std::size_t i = 0; i < moved.size(); ++i)
            if (const auto order = static_cast<std::int16_t>(below + 1 + static_cast<int>(i)); moved[i]->order() != order)
                moved[i]->setOrder(order);
        context_.processPendingChanges();
        scheduleReorderSave();
        return;
    }

    // The window's orders, which must rise strictly, above the row before it and below the row
    // after it, for the new sequence to read the same by order alone.
    std::vector<std::int16_t> orders;
    // With orders 0 to 4, the window C D B holds 2, 3 and 1. Sorted and dealt out again, C gets 1,
    // D gets 2 and B gets 3.
    orders.reserve(window.size());
    for (const DockPreset* preset : window)
        orders.push_back(preset->order());
    std::sort(orders.begin(), orders.end());
    // Two equal orders can't tell their rows apart, so reusing them would leave the sequence
    // undecided.
    bool fits = std::adjacent_find(orders.begin(), orders.end()) == orders.end();
    if (fits && low > 0)
        fits = rowAt(low - 1)->order() < orders.front();
    if (fits && high + 1 < count)
        fits = orders.back() < rowAt(high + 1)->order();
    if (fits) {
        // Rows that already have the right order are not written, which keeps them out of the next
        // save.
        for (std::size_t i = 0; i < window.size(); ++i)
            if (window[i]->order() != orders[i])
                window[i]->setOrder(orders[i]);
    } else {
        // Equal orders (kept from older libraries) or an order changed and not yet listed: the
        // whole list is numbered 0..n-1 in its new sequence, once; later moves find room.
        std::vector<DockPreset*> all;
        all.reserve(presets.size());
        for (int i = 0; i < count; ++i)
            if (i < low || i > high)
                all.push_back(rowAt(i));
        // Exactly `low` rows come before the window, so inserting at that index puts it back in
        // its place.
        all.insert(all.begin() + low, window.begin(), window.end());
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i]->order() != static_cast<std::int16_t>(i))
                all[i]->setOrder(static_cast<std::int16_t>(i));
    }
    // The list follows at once, not only at the end of this turn.
    context_.processPendingChanges();
    scheduleReorderSave();
}

void ContentModel::scheduleReorderSave()
{
    // Each move restarts the delay, so a drag across many rows ends in one save.
    reorderSaveWorkItem_.cancel();
    reorderSaveWorkItem_ = platform::MainQueue::shared().postAfter(durationOfSeconds(kReorderSaveDelaySeconds),
                                                                   [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock())
            saveReorder();
    });
}

void ContentModel::saveReorder()
{
    // On failure the new order stays in the context and on screen, unsaved, and the error is only
    // logged.
    if (auto saved = context_.save(); !saved)
        print("Error saving reorder: " + saved.error().localizedDescription);
}

void ContentModel::beginDrag(const DockPreset& preset)
{
    draggingPresetID_ = preset.objectID();
}

void ContentModel::dropEntered(const std::optional<platform::ObjectID>& target)
{
    // Rows move while the drag passes over them, so this runs once for every row entered. Without
    // a drag of our own there is nothing to move.
    if (!draggingPresetID_)
        return;
    const auto presets = presetsSnapshot();
    const int from = list_.rowOf(*draggingPresetID_);
    if (from < 0)
        return;
    // No target, or one no longer in the list, means the end of the list.
    int destination = static_cast<int>(presets.size());
    if (target) {
        int t = list_.rowOf(*target);
        if (t >= 0) {
            if (t == from)
                return;
            // The dragged row takes the target's place. From row 1 over row 3 the gap is 4, which
            // lands it at index 3; from row 3 over row 1 the gap is 1.
            destination = from < t ? t + 1 : t;
        }
    }
    // The gaps on either side of the dragged row leave it where it is.
    if (destination == from || destination == from + 1)
        return;
    movePresets({from}, destination);
}

void ContentModel::performDrop()
{
    // The rows were already moved in dropEntered, so the drop only ends the drag.
    draggingPresetID_.reset();
}

// ---- Create sheet ------------------------------------------------------------------------------

void ContentModel::showCreateSheet()
{
    createSheet_.showing = true;
    // The checkbox may still be on from last time, so the notice is worked out anew on opening.
    previewCurrentDockForNewPreset();
    Q_EMIT createSheetChanged();
}

void ContentModel::setCreatePresetName(const std::string& name)
{
    createSheet_.presetName = name;
    Q_EMIT createSheetChanged();
}

void ContentModel::setSetFromCurrentDock(bool on)
{
    createSheet_.setFromCurrentDock = on;
    previewCurrentDockForNewPreset();
    Q_EMIT createSheetChanged();
}

void ContentModel::previewCurrentDockForNewPreset()
{
    // Old notices go first, so switching the option off also removes its warning. The layout read
    // here serves the notice alone; submitCreateSheet reads the Dock again.
    createSheet_.noticeMessage.reset();
    createSheet_.noticeIsError = false;
    if (createSheet_.setFromCurrentDock && services_.readCurrentDock) {
        auto snapshot = services_.readCurrentDock();
        if (!snapshot) {
            print("Failed to preview current dock while creating preset: " + snapshot.error().message());
            createSheet_.noticeMessage = noticeFor(snapshot.error());
            createSheet_.noticeIsError = true;
        } else if (snapshot->apps.empty() && snapshot->items.empty()) {
            // Not marked as an error, since a preset may still be created from an empty Dock.
            createSheet_.noticeMessage = kNoPinnedItemsNotice;
        }
    }
    Q_EMIT createSheetChanged();
}

// A null `dock` makes an empty preset, one holding an error refuses and shows why on the sheet,
// and one holding a layout is copied. Returns true only once the preset is saved.
bool ContentModel::createPreset(const Expected<CurrentDockSnapshot, DockReadError>* dock)
{
    const std::string name = createSheet_.presetName;
    if (name.empty())
        return false;
    std::optional<CurrentDockSnapshot> snapshot;
    if (dock) {
        if (!*dock) {
            print("Failed to read current dock while creating preset: " + dock->error().message());
            createSheet_.noticeMessage = noticeFor(dock->error());
            createSheet_.noticeIsError = true;
            Q_EMIT createSheetChanged();
            return false;
        }
        snapshot = **dock;
    }
    // Remembered now so that the toast after the save can say that nothing was copied.
    const bool dockWasEmpty = snapshot && snapshot->apps.empty() && snapshot->items.empty();

    // The same rule as the store's own create: after the highest order, whatever numbering the
    // presets came with.
    const auto order = DockPresetManager::nextPresetOrder(context_);
    if (!order) {
        print("Failed to save preset: the list has no room for another preset.");
        return false;
    }
    auto preset = context_.insertNewObject<DockPreset>();
    preset->setId(platform::Uuid::generate());
    preset->setName(name);
    preset->setCreatedAt(platform::Clock::shared()->wallNow());
    preset->setOrder(*order);
    if (snapshot) {
        if (auto text = encodeJsonText(platform::json::Value(snapshot->apps)))
            preset->setApps(*text);
        // The capture every path shares: every link as the Dock holds it.
        std::vector<std::string> unusable;
        const auto items = DockManager::presetItemsFromDock(snapshot->items, &unusable);
        for (const auto& type : unusable)
            if (!DockManager::isPresetTileType(type)) // a folder, file or link lacking its URL goes silently
                print("Unknown tile type: " + type);
        // The preset and its items are saved together, once: a failure leaves neither behind.
        std::int16_t position = 0;
        // Each item is taken by value because its label may be filled in before it is stored.
        for (auto item : items) {
            // The sheet labels a file the Dock shows without one by its name.
            if (item.itemType == "file" && !item.label && item.path)
                item.label = lastPathComponent(*item.path);
            auto stack = context_.insertNewObject<DockFolderStack>();
            DockPresetManager::fillFolderStack(*stack, item);
            // Positions run 0, 1, 2 in the order of the Dock's items, so the preset can reproduce
            // it.
            stack->setOrder(position++);
            stack->setPreset(preset);
        }
    } else {
        preset->setApps(std::string("[]"));
    }
    if (auto saved = context_.save(); !saved) {
        print("Failed to save preset: " + saved.error().localizedDescription);
        context_.rollback();
        return false;
    }
    // The sheet is cleared only after a successful save; a failed attempt leaves what the user
    // typed.
    createSheet_.presetName.clear();
    createSheet_.setFromCurrentDock = false;
    createSheet_.noticeMessage.reset();
    createSheet_.noticeIsError = false;
    Q_EMIT createSheetChanged();
    if (dockWasEmpty)
        showCreatePresetToast("Preset created with no pinned Dock items copied.", true);
    return true;
}

void ContentModel::submitCreateSheet()
{
    if (createSheet_.presetName.empty())
        return;
    // Closes the sheet only on success, so that after a failure the user can read the notice and
    // try again.
    auto created = [this](bool done) {
        if (done) {
            createSheet_.showing = false;
            Q_EMIT createSheetChanged();
        }
    };
    // Drops the token of an earlier attempt before a new one starts.
    createWait_.reset();
    // Without a copy of the Dock there is nothing to wait for, and the preset is made within this
    // call.
    if (!createSheet_.setFromCurrentDock) {
        created(createPreset());
        return;
    }
    // While an apply writes the Dock its preferences hold half of another preset: the copy
    // waits for it, then reads the Dock under the Dock-write lock (which puts back what a writer
    // that is gone left half-written) and takes what the Dock shows.
    createWait_ = std::make_shared<int>(0);
    ApplyWait::Handlers handlers;
    handlers.waiting = [this](const std::string& running) {
        createSheet_.noticeMessage = "Waiting for '" + running + "' to finish applying before copying the Dock…";
        createSheet_.noticeIsError = false;
        Q_EMIT createSheetChanged();
    };
    handlers.gaveUp = [this](const std::string& running) {
        createSheet_.noticeMessage = "'" + running
            + "' is still being applied, or its apply did not finish, so the Dock was not copied. Apply a preset, "
              "then try again.";
        createSheet_.noticeIsError = true;
        Q_EMIT createSheetChanged();
    };
    handlers.refused = [this](const std::string& why) {
        createSheet_.noticeMessage = why + " The Dock was not copied.";
        createSheet_.noticeIsError = true;
        Q_EMIT createSheetChanged();
    };
    // Works in two steps: the first function reads the Dock, and the function it returns stores
    // the result as a preset. The layout is moved into that second function, so the pointer given
    // to createPreset stays valid while it runs.
    ApplyWait::readDockToStore(
        createWait_,
        [this, created]() -> std::function<void()> {
            auto dock = services_.readCurrentDock();
            return [this, created, dock = std::move(dock)] { created(createPreset(&dock)); };
        },
        std::move(handlers));
}

void ContentModel::cancelCreateSheet()
{
    // Cancelling throws away the typed name and the option along with the wait, whereas
    // dismissCreateSheet() only hides the sheet and keeps them.
    createWait_.reset();
    createSheet_ = CreateSheet{};
    Q_EMIT createSheetChanged();
}

void ContentModel::dismissCreateSheet()
{
    // The wait is dropped even if the sheet is already hidden.
    createWait_.reset();
    if (!createSheet_.showing)
        return;
    createSheet_.showing = false;
    Q_EMIT createSheetChanged();
}

// ---- Toast -------------------------------------------------------------------------------------

void ContentModel::showCreatePresetToast(const std::string& message, bool isSuccess)
{
    // A failure stays for its full time: a success meanwhile does not replace it.
    if (isSuccess && toast_.showing && !toast_.isSuccess)
        return;
    toast_ = Toast{true, message, isSuccess};
    // Each toast has its own number. When a second one replaces the first, the first one's timer
    // finds 2 instead of 1 and leaves the newer toast its full time.
    const int generation = ++toastGeneration_;
    Q_EMIT toastChanged();
    platform::MainQueue::shared().postAfter(durationOfSeconds(kToastSeconds), [this, generation, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock() && generation == toastGeneration_)
            dismissToast();
    });
}

void ContentModel::dismissToast()
{
    if (!toast_.showing)
        return;
    toast_.showing = false;
    Q_EMIT toastChanged();
}

// ---- Footer and settings -----------------------------------------------------------------------

void ContentModel::openSupport()
{
    if (auto url = platform::Url::parse("https://ovrin.com/support?utm_source=app_support"); url && services_.openURL)
        services_.openURL(*url);
}

void ContentModel::openSettingsWindow()
{
    // The function is copied into the task, which therefore doesn't need the model. No category is
    // passed, so the choice of page is left to the window.
    platform::MainQueue::shared().post([show = services_.showSettingsWindow] {
        if (show)
            show(std::nullopt);
    });
}

void ContentModel::openSettings(const platform::Notification& notification)
{
    std::optional<SettingsCategory> category;
    // The pointer form of any_cast gives null for another type instead of throwing, so a
    // notification without a usable dictionary still opens the settings, just without a category.
    if (const auto* dictionary = std::any_cast<std::map<std::string, std::string>>(&notification.object)) {
        if (auto tab = dictionary->find("tab"); tab != dictionary->end() && services_.settingsCategoryFromTabName)
            category = services_.settingsCategoryFromTabName(tab->second);
    }
    platform::MainQueue::shared().post([show = services_.showSettingsWindow, category] {
        if (show)
            show(category);
    });
}

} // namespace tarnwick
