// The editor's two lists: the Apps section (list delete and move, row removal with the custom
// spacer question, action settings, the wizard's result), the Dock Items section (filter, deletes,
// drag reorder with its debounced save, drops between rows), the item settings and URL bookmark
// dialogs, and the replacement from the live Dock.
#include "app/mainwindow/EditPresetModel.h"

#include "app/dock/ApplyWait.h"
#include "app/dock/DockManager.h"
#include "app/presets/DockPresetManager.h"
#include "app/spacers/CustomSpaceService.h"
#include "core/model/PresetLinks.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Text.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace tarnwick {

namespace {

using platform::durationOfSeconds;

using platform::contains;

// Looked for anywhere in the entry's text, so an entry counts as a custom spacer by the folder it
// lies in, not by its name or by what the bundle holds.
constexpr std::string_view kCustomSpacesMarker = "/Tarnwick/CustomSpaces/";

// The standard move of an ordered collection: the elements at `sources` go, in their order, to
// the place before the element that stood at `destination` (counted before the move).
template <typename T>
void moveByOffsets(std::vector<T>& list, const std::set<std::size_t>& sources, std::size_t destination)
{
    // Moving {0} to 3 in A B C D: moved is A, rest is B C D, and one moved element stood before
    // the destination, so A goes in at 3 - 1 = 2 and the result is B C A D. A destination past the
    // end is capped at the size of rest.
    std::vector<T> moved;
    std::vector<T> rest;
    std::size_t before = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (sources.count(i)) {
            moved.push_back(list[i]);
            if (i < destination)
                ++before;
        } else {
            rest.push_back(list[i]);
        }
    }
    const std::size_t at = std::min(destination - std::min(destination, before), rest.size());
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at), moved.begin(), moved.end());
    list = std::move(rest);
}

template <typename T>
std::optional<std::size_t> indexOf(const std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item)
{
    // Compares the pointers, not the contents: two items with equal fields are still different
    // items.
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - list.begin());
}

std::string lastComponentShown(const std::string& path)
{
    // "/Docs/My%20Files/" gives "My Files". Trailing slashes go first, or the last component would
    // be empty; a lone "/" gives an empty string. Only "%20" is decoded, and other escapes stay as
    // they are.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    auto slash = p.rfind('/');
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    for (auto at = last.find("%20"); at != std::string::npos; at = last.find("%20", at + 1))
        last.replace(at, 3, " ");
    return last;
}

} // namespace

// ---- Apps section ------------------------------------------------------------------------------

std::optional<std::size_t> EditPresetModel::rowIndex(const std::vector<std::string>& list, const std::string& entry,
                                                    std::optional<std::size_t> position,
                                                    const std::set<std::size_t>& taken)
{
    // The remembered position wins while it still holds the same entry and is not taken. Otherwise
    // the nearest equal entry is chosen, the lower index on a tie: from 5, with matches at 3 and
    // 7, the answer is 3. Without a position the search starts from 0 and finds the first match;
    // with no match left the result is empty.
    if (position && *position < list.size() && list[*position] == entry && !taken.count(*position))
        return position;
    const std::size_t from = position.value_or(0);
    const auto distance = [from](std::size_t at) { return at > from ? at - from : from - at; };
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] != entry || taken.count(i))
            continue;
        if (!best || distance(i) < distance(*best))
            best = i;
    }
    return best;
}

bool EditPresetModel::removeRowEntry(const std::string& entry, std::optional<std::size_t> position)
{
    // Changes the list only; saving is left to the caller, which should do so on true. False means
    // the entry has gone from the list and nothing was changed.
    const auto at = rowIndex(appURLs_, entry, position);
    if (!at)
        return false;
    auto list = appURLs_;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*at));
    setAppURLs(std::move(list));
    return true;
}

void EditPresetModel::reloadAppRows()
{
    // Raised before the signal, so a slot that reads the token already sees the new value.
    ++appListRefreshToken_;
    Q_EMIT appRowsReload();
}

void EditPresetModel::deleteURL(const std::set<std::size_t>& offsets)
{
    // A second delete is dropped while one waits for its delay. The set is sorted, so checking its
    // last offset covers them all.
    if (isDeletingURL_ || offsets.empty())
        return;
    if (*offsets.rbegin() >= appURLs_.size()) {
        print("Warning: Invalid indices in deleteURL");
        return;
    }
    isDeletingURL_ = true;
    std::vector<std::pair<std::string, std::size_t>> doomed;
    // The entry is kept with its offset because the list may change before the delay is over, and
    // the bare offset could then point at another row.
    for (auto offset : offsets)
        doomed.emplace_back(appURLs_[offset], offset);
    platform::MainQueue::shared().postAfter(
        durationOfSeconds(kListDeleteDelaySeconds), [this, doomed = std::move(doomed), alive = std::weak_ptr<bool>(alive_)] {
            // The queue can run this after the model is gone; nothing of `this` may be touched
            // before the check. The weak pointer does not keep the model alive.
            if (!alive.lock())
                return;
            // By entry near its offset: rows moved or added meanwhile stay, and of two equal
            // entries (spacers) the selected one goes.
            std::set<std::size_t> indices;
            // Rows already chosen are passed as taken, so two equal entries never resolve to one
            // row. Say equal spacers at 2 and 3 are doomed and row 0 goes meanwhile: they now
            // stand at 1 and 2, the first takes 2, and the second, finding no match at 3, takes 1.
            for (const auto& [entry, offset] : doomed)
                if (auto at = rowIndex(appURLs_, entry, offset, indices))
                    indices.insert(*at);
            auto list = appURLs_;
            // Erases from the highest index down, so the indices still to come stay valid.
            for (auto it = indices.rbegin(); it != indices.rend(); ++it)
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(*it));
            setAppURLs(std::move(list));
            saveAppURLs();
            isDeletingURL_ = false;
        });
}

void EditPresetModel::moveURLs(const std::set<std::size_t>& sources, std::size_t destination)
{
    // A destination equal to the size is allowed and means the end of the list. The rows move at
    // once, while the save follows after a delay and writes the list as it stands by then.
    if (sources.empty() || *sources.rbegin() >= appURLs_.size() || destination > appURLs_.size())
        return;
    auto list = appURLs_;
    moveByOffsets(list, sources, destination);
    setAppURLs(std::move(list));
    platform::MainQueue::shared().postAfter(durationOfSeconds(kMoveSaveDelaySeconds), [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock())
            saveAppURLs();
    });
}

void EditPresetModel::removeApp(const std::string& entry, std::optional<std::size_t> position)
{
    // A custom spacer is not removed here. The entry and position are stored before the signal
    // goes out, so the question can be answered from within a slot; the answer comes back through
    // one of the three methods below. Other entries are removed and saved straight away.
    if (contains(entry, kCustomSpacesMarker)) {
        pendingCustomSpaceDeleteURL_ = entry;
        pendingCustomSpaceDeletePosition_ = position;
        showingCustomSpaceDeleteConfirm_ = true;
        Q_EMIT customSpaceDeleteRequested();
        return;
    }
    if (removeRowEntry(entry, position))
        saveAppURLs();
}

void EditPresetModel::removeCustomSpaceFromPresetOnly()
{
    // The bundle stays on disk. If the row has vanished since the question was asked, nothing is
    // saved, but the pending request is still cleared.
    if (pendingCustomSpaceDeleteURL_ && removeRowEntry(*pendingCustomSpaceDeleteURL_, pendingCustomSpaceDeletePosition_))
        saveAppURLs();
    pendingCustomSpaceDeleteURL_.reset();
    showingCustomSpaceDeleteConfirm_ = false;
}

void EditPresetModel::deleteCustomSpaceAppFileToo()
{
    if (pendingCustomSpaceDeleteURL_) {
        // A copy, so the text stays valid for the file deletion whatever happens to the pending
        // entry during the removal and save.
        const std::string entry = *pendingCustomSpaceDeleteURL_;
        // The row is removed and the save requested before the bundle is deleted. The deletion
        // does not depend on the row: it is tried even if the row was no longer found, and if it
        // fails the row stays removed and a toast says why.
        if (removeRowEntry(entry, pendingCustomSpaceDeletePosition_))
            saveAppURLs();
        // The hook, when set, stands in for the service. Both return an error text, or nothing on
        // success.
        const auto remove = hooks_.deleteCustomSpace ? hooks_.deleteCustomSpace
                                                     : [](const std::string& text) -> std::optional<std::string> {
            auto removed = spacers::CustomSpaceService::shared().deleteCustomSpace(text);
            if (removed)
                return std::nullopt;
            return removed.error().description();
        };
        if (auto error = remove(entry))
            showToastMessage("Couldn't delete the custom spacer: " + *error, false);
    }
    pendingCustomSpaceDeleteURL_.reset();
    showingCustomSpaceDeleteConfirm_ = false;
}

void EditPresetModel::cancelCustomSpaceDelete()
{
    // Leaves both the row and the bundle alone. The stored position is not reset, as removeApp()
    // overwrites it together with the next entry.
    pendingCustomSpaceDeleteURL_.reset();
    showingCustomSpaceDeleteConfirm_ = false;
}

void EditPresetModel::openActionSettings(const std::string& entry)
{
    if (entry.empty()) {
        print("ERROR: Cannot open action settings for empty app URL");
        showToastMessage("Cannot configure actions for invalid app", false);
        return;
    }
    const std::string name = appName(entry);
    if (name.empty()) {
        print("ERROR: Cannot open action settings - could not determine app name");
        showToastMessage("Cannot configure actions for this app", false);
        return;
    }
    print("DEBUG: Preparing action settings for '" + name + "' (" + entry + ")");
    Q_EMIT actionSettingsRequested(entry, name);
}

void EditPresetModel::editCustomSpace(const std::string& entry, std::optional<std::size_t> position)
{
    // The entry and its position travel with the request and come back to
    // handleCustomSpaceResult(), which uses them to find the row to replace. Each request gets an
    // identifier of its own.
    Q_EMIT customSpaceWizardRequested(CustomSpaceSheetContext{platform::Uuid::generate(), entry, position});
}

void EditPresetModel::addCustomSpacer()
{
    // With no entry to edit, handleCustomSpaceResult() takes the result as a new row.
    Q_EMIT customSpaceWizardRequested(CustomSpaceSheetContext{platform::Uuid::generate(), std::nullopt});
}

void EditPresetModel::handleCustomSpaceResult(const platform::Url& bundle, const CustomSpaceSheetContext& context)
{
    // Entries are compared as text, so the bundle is brought to one spelling first: a file URL
    // that ends in a slash.
    const std::filesystem::path path = bundle.isFileURL() ? bundle.filePath() : std::filesystem::path(bundle.path());
    std::string entry = platform::Url::fileURL(path, true).string();
    if (entry.empty() || entry.back() != '/')
        entry += '/';
    auto list = appURLs_;
    // An edited row is replaced where it stands, found by entry and position like a removal. If
    // that row has gone, or a new spacer is being added, the entry goes to the end unless the list
    // already has it.
    const auto edited = context.editingCustomSpaceURL
                            ? rowIndex(list, *context.editingCustomSpaceURL, context.editingPosition)
                            : std::nullopt;
    if (edited)
        list[*edited] = entry;
    else if (std::find(list.begin(), list.end(), entry) == list.end())
        list.push_back(entry);
    setAppURLs(std::move(list));
    // Sent even when the new entry equals the old one, a case in which the text of the list does
    // not change.
    reloadAppRows();
    saveAppURLs();
}

// ---- Dock items section ------------------------------------------------------------------------

void EditPresetModel::setDockItemFilter(DockItemFilter filter)
{
    if (filter == dockItemFilter_)
        return;
    dockItemFilter_ = filter;
    Q_EMIT dockItemsChanged();
}

std::vector<std::shared_ptr<DockFolderStack>> EditPresetModel::shownDockItems(
    const std::vector<std::shared_ptr<DockFolderStack>>& items, DockItemFilter filter)
{
    if (filter == DockItemFilter::all)
        return items;
    // An item whose effective type is none of these three shows only under the "all" filter.
    const std::string type = filter == DockItemFilter::folders ? "folder" : filter == DockItemFilter::files ? "file" : "url";
    std::vector<std::shared_ptr<DockFolderStack>> shown;
    for (const auto& item : items)
        if (item->effectiveType() == type)
            shown.push_back(item);
    return shown;
}

std::vector<std::shared_ptr<DockFolderStack>> EditPresetModel::shownDockItems() const
{
    return shownDockItems(dockItems_, dockItemFilter_);
}

void EditPresetModel::removeFromStore(DockFolderStack& item)
{
    // An item that an earlier removal already deleted has nothing left to remove or renumber.
    if (item.isDeleted() || !item.managedObjectContext())
        return;
    services_.presetStore().removeFolderStack(*preset_, item);
}

// By value: a caller may hand in an element of `dockItems_`, which the erase below moves.
void EditPresetModel::removeDockItem(std::shared_ptr<DockFolderStack> item)
{
    if (!item)
        return;
    // The item leaves the list before the signal, so a slot that rebuilds the rows no longer finds
    // it. An item that is not in the list still goes on to the store removal.
    if (auto at = indexOf(dockItems_, item)) {
        dockItems_.erase(dockItems_.begin() + static_cast<std::ptrdiff_t>(*at));
        Q_EMIT dockItemsChanged();
        scheduleLabelUpdate();
    }
    removeFromStore(*item);
    saveAppURLs();
}

void EditPresetModel::deleteDockItem(const std::set<std::size_t>& positions)
{
    if (isDeletingDockItem_ || positions.empty())
        return;
    isDeletingDockItem_ = true;
    // Positions count the rows shown under the current filter, not those of `dockItems_`. They are
    // turned into items now, so a change of filter or order during the delay cannot redirect the
    // delete.
    const auto shown = shownDockItems();
    if (*positions.rbegin() >= shown.size()) {
        print("Warning: Invalid indices in deleteDockItem");
        isDeletingDockItem_ = false;
        return;
    }
    std::vector<std::shared_ptr<DockFolderStack>> doomed;
    for (auto position : positions)
        doomed.push_back(shown[position]);
    platform::MainQueue::shared().postAfter(
        durationOfSeconds(kListDeleteDelaySeconds), [this, doomed = std::move(doomed), alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.lock())
                return;
            for (const auto& item : doomed) {
                // An item may have been removed by other means during the delay; it is then
                // skipped here, and removeFromStore() copes with one already deleted.
                if (auto at = indexOf(dockItems_, item))
                    dockItems_.erase(dockItems_.begin() + static_cast<std::ptrdiff_t>(*at));
                removeFromStore(*item);
            }
            Q_EMIT dockItemsChanged();
            scheduleLabelUpdate();
            saveAppURLs();
            isDeletingDockItem_ = false;
        });
}

std::pair<std::set<std::size_t>, std::size_t> EditPresetModel::translatePositions(
    const std::vector<std::shared_ptr<DockFolderStack>>& shown,
    const std::vector<std::shared_ptr<DockFolderStack>>& full, const std::set<std::size_t>& sources,
    std::size_t destination)
{
    // With F1 U1 F2 U2 in full and only F1 F2 shown, moving shown row 0 to the end (2) gives
    // source {0} and destination 3, just behind F2. The full list becomes U1 F2 F1 U2, so U2 keeps
    // its place at the end.
    std::set<std::size_t> translated;
    for (auto i : sources)
        if (i < shown.size())
            if (auto at = indexOf(full, shown[i]))
                translated.insert(*at);
    std::size_t to;
    // Past the last shown row means directly after that item in the full list, not the end of the
    // full list. Only when nothing is shown is the full size used.
    if (destination >= shown.size()) {
        auto last = shown.empty() ? std::nullopt : indexOf(full, shown.back());
        to = last ? *last + 1 : full.size();
    } else {
        to = indexOf(full, shown[destination]).value_or(destination);
    }
    return {translated, to};
}

void EditPresetModel::moveDockItemsInFull(const std::set<std::size_t>& sources, std::size_t destination)
{
    auto [from, to] = dockItemFilter_ == DockItemFilter::all
                          ? std::pair<std::set<std::size_t>, std::size_t>{sources, destination}
                          : translatePositions(shownDockItems(), dockItems_, sources, destination);
    if (from.empty() || *from.rbegin() >= dockItems_.size())
        return;
    moveByOffsets(dockItems_, from, std::min(to, dockItems_.size()));
    // Renumbers from 0 so the stored order matches the list, writing only to items whose number
    // differs. Saving is left to the caller.
    for (std::size_t i = 0; i < dockItems_.size(); ++i)
        if (dockItems_[i]->order() != static_cast<std::int16_t>(i))
            dockItems_[i]->setOrder(static_cast<std::int16_t>(i));
    Q_EMIT dockItemsChanged();
}

void EditPresetModel::reorderDockItems(const std::set<std::size_t>& sources, std::size_t destination)
{
    moveDockItemsInFull(sources, destination);
    // The rows move at once, but each new move cancels the save still waiting. A drag that crosses
    // five rows in quick succession is saved once, after the last of them.
    dockItemReorderWork_.cancel();
    dockItemReorderWork_ = platform::MainQueue::shared().postAfter(durationOfSeconds(kReorderSaveDelaySeconds),
                                                                   [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock())
            saveDockItemReorder();
    });
}

void EditPresetModel::saveDockItemReorder()
{
    // A failure is only printed, and the items keep their new order in memory.
    if (auto saved = context_.save(); !saved)
        print("Error saving dock item reorder: " + saved.error().localizedDescription);
}

void EditPresetModel::dockItemDropEntered(const std::shared_ptr<DockFolderStack>& target)
{
    if (!draggingDockItem_)
        return;
    // Positions here are those of the shown rows; moveDockItemsInFull() translates them when a
    // filter is on.
    const auto items = shownDockItems();
    const auto from = indexOf(items, draggingDockItem_);
    if (!from)
        return;
    std::size_t to = items.size();
    if (target) {
        if (auto t = indexOf(items, target)) {
            if (*t == *from)
                return;
            // Destinations count before the move, so going down means the place after the target:
            // from 1 onto 3 gives 4, from 3 onto 1 gives 1. Without a target, or with one that is
            // not shown, the item goes to the end.
            to = *from < *t ? *t + 1 : *t;
        }
    }
    // The last shown item dropped at the end is already there: with four rows, from 3 gives 4,
    // which is 3 + 1. Returning here avoids a needless signal and save.
    if (to == *from + 1)
        return;
    reorderDockItems({*from}, to);
}

void EditPresetModel::insertDockItems(std::size_t index, const std::vector<std::string>& urls)
{
    // Under a filter the index counts only the shown rows and does not fit the full list, so the
    // drop is passed on without an index.
    if (dockItemFilter_ != DockItemFilter::all) {
        handleDockItemsDrop(std::nullopt, urls);
        showToastMessage("Item added to end. Clear filter to reorder.", true);
        return;
    }
    handleDockItemsDrop(index, urls);
}

// ---- Dock item settings and URL bookmark -------------------------------------------------------

const std::vector<std::string>& EditPresetModel::displayAsOptions()
{
    static const platform::NoDestructor<std::vector<std::string>> options(std::vector<std::string>{"folder", "stack"});
    return *options;
}

const std::vector<std::string>& EditPresetModel::showAsOptions()
{
    static const platform::NoDestructor<std::vector<std::string>> options(std::vector<std::string>{"list", "grid", "fan", "auto"});
    return *options;
}

const std::vector<std::string>& EditPresetModel::sortOrderOptions()
{
    static const platform::NoDestructor<std::vector<std::string>> options(std::vector<std::string>{"name", "date added", "date modified", "date created", "kind"});
    return *options;
}

std::string EditPresetModel::capitalized(const std::string& value)
{
    std::string out = value;
    bool wordStart = true;
    for (auto& c : out) {
        // The character functions need a non-negative value, and a plain char can be negative for
        // bytes outside ASCII. Only white space starts a new word: "date added" becomes "Date
        // Added", but "auto-hide" becomes "Auto-hide".
        const auto u = static_cast<unsigned char>(c);
        if (std::isspace(u)) {
            wordStart = true;
            continue;
        }
        c = static_cast<char>(wordStart ? std::toupper(u) : std::tolower(u));
        wordStart = false;
    }
    return out;
}

void EditPresetModel::openDockItemSettings(const std::shared_ptr<DockFolderStack>& item)
{
    if (!item)
        return;
    // The dialog edits this copy, and the item is untouched until saveDockItemSettings(), so
    // cancelling only has to drop the selection. Unset values start as "folder", "grid" and
    // "name", each of which is in its list of options.
    itemSettings_ = ItemSettings{item->displayAs().value_or("folder"), item->showAs().value_or("grid"),
                                 item->sortOrder().value_or("name")};
    selectedFolderStack_ = item;
    Q_EMIT dockItemSettingsRequested();
}

void EditPresetModel::cancelDockItemSettings()
{
    selectedFolderStack_.reset();
    Q_EMIT dockItemSettingsClosed();
}

bool EditPresetModel::saveDockItemSettings(const std::shared_ptr<DockFolderStack>& item)
{
    if (!item)
        return false;
    item->setDisplayAs(itemSettings_.displayAs);
    item->setShowAs(itemSettings_.showAs);
    item->setSortOrder(itemSettings_.sortOrder);
    auto& context = services_.presetStore().context();
    if (auto saved = context.save(); !saved) {
        // Cancel must still mean that nothing was written: the values go back with the rollback.
        print("Error saving dock item settings: " + saved.error().localizedDescription);
        context.rollback();
        showToastMessage("Failed to save changes: " + saved.error().localizedDescription, false);
        return false;
    }
    // Reached only after a successful save. On failure the selection stays and no closing signal
    // is sent, so the dialog can remain open for another try.
    selectedFolderStack_.reset();
    Q_EMIT dockItemSettingsClosed();
    saveChanges();
    platform::MainQueue::shared().postAfter(durationOfSeconds(kSettingsRefreshDelaySeconds),
                                            [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock())
            Q_EMIT dockItemsRefreshed();
    });
    if (auto path = item->path())
        showToastMessage(lastComponentShown(*path) + " settings updated successfully", true);
    return true;
}

bool EditPresetModel::addURLBookmark()
{
    // Each refusal returns with the typed text still in both fields, so it can be corrected. They
    // are cleared only once the item has been added.
    if (newURLString.empty() || newURLLabel.empty()) {
        showToastMessage("URL and label are required", false);
        return false;
    }
    // Stored as typed, whatever its scheme ("mailto:", "tel:", an application's own) or none (a
    // bare host): only what would break the link or run as a page of its own is refused, saying why.
    if (auto refusal = refusalOfTypedLink(newURLString)) {
        showToastMessage(shownLink(newURLString) + " was not added: " + linkRefusalReason(*refusal), false);
        return false;
    }
    if (!platform::Url::parse(newURLString)) {
        showToastMessage("Invalid URL", false);
        return false;
    }
    auto item = services_.presetStore().addURLItem(*preset_, newURLString, newURLLabel);
    dockItems_.push_back(item);
    Q_EMIT dockItemsChanged();
    scheduleLabelUpdate();
    // Must come before the fields are cleared, as the message uses the label.
    showToastMessage(newURLLabel + " added successfully", true);
    newURLString.clear();
    newURLLabel.clear();
    saveAppURLs();
    return true;
}

void EditPresetModel::cancelURLBookmark()
{
    newURLString.clear();
    newURLLabel.clear();
}

// ---- Replacing from the Dock -------------------------------------------------------------------

void EditPresetModel::updateFromCurrentDock()
{
    // While an apply writes the Dock its preferences hold half of another preset: the update waits
    // for it, then reads the Dock under the Dock-write lock (which puts back what a writer that is
    // gone left half-written) and takes what the Dock shows into this preset.
    captureWait_ = std::make_shared<int>(0);
    ApplyWait::Handlers handlers;
    handlers.waiting = [this](const std::string& running) {
        showToastMessage("Waiting for '" + running + "' to finish applying…", true);
    };
    handlers.gaveUp = [this](const std::string& running) {
        showToastMessage("'" + running + "' is still being applied, or its apply did not finish; the preset was not "
                         "updated. Apply a preset, then update from the Dock.",
                         false);
    };
    handlers.refused = [this](const std::string& why) {
        showToastMessage(why + " The preset was not updated.", false);
    };
    // Works in two steps: the function passed in reads the Dock, and the one it returns carries
    // the snapshot and writes it into the preset. The read therefore changes nothing in the store.
    ApplyWait::readDockToStore(
        captureWait_,
        [this]() -> std::function<void()> {
            auto snapshot = services_.readCurrentDock ? services_.readCurrentDock() : DockManager::readCurrentDock();
            return [this, snapshot = std::move(snapshot)] { replaceFromCurrentDock(snapshot); };
        },
        std::move(handlers));
}

void EditPresetModel::replaceFromCurrentDock(const Expected<CurrentDockSnapshot, DockReadError>& snapshot)
{
    // A failed read ends here with the preset as it was. The log gets the error's own message,
    // while the toast tells a failed command from an answer that could not be understood.
    if (!snapshot) {
        const DockReadError& error = snapshot.error();
        print("Failed to read current dock: " + error.message());
        showToastMessage(error.kind() == DockReadError::Kind::commandFailed
                             ? "Tarnwick couldn't read your Dock layout. Please restart Tarnwick and try again."
                             : "Tarnwick couldn't understand your Dock layout. Please contact support if this keeps happening.",
                         false);
        return;
    }
    // An empty result would wipe the preset, so it is turned down. Apps without other items, or
    // items without apps, are enough to go on.
    if (snapshot->apps.empty() && snapshot->items.empty()) {
        showToastMessage("No pinned Dock items found. Running apps that are not pinned are not included.", false);
        return;
    }
    try {
        const auto descriptors = DockManager::dockItemDescriptors(snapshot->items);
        // The lists in memory are left alone until this has succeeded; an exception returns with
        // them unchanged.
        services_.presetStore().updatePresetContents(*preset_, snapshot->apps, descriptors);
    } catch (const std::exception& error) {
        print(std::string("Failed to replace Dock contents: ") + error.what());
        showToastMessage(std::string("Failed to update preset: ") + error.what(), false);
        return;
    }
    // The store holds the Dock's contents now: that is the new baseline, not another writer's.
    originalAppURLs_ = snapshot->apps;
    syncPending_ = false;
    setAppURLs(snapshot->apps);
    // Read back from the preset, so the list holds the items the store has now rather than those
    // from before the update.
    dockItems_ = preset_->folderStacksArray();
    Q_EMIT dockItemsChanged();
    scheduleLabelUpdate();
    reloadAppRows();
    // A failed closing save keeps its own failure toast.
    if (saveChanges())
        showToastMessage("Preset updated from current dock", true);
}

} // namespace tarnwick
