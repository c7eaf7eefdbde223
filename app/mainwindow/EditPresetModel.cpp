/*
 * Holds the editable working copy of one dock preset and keeps it in step with the managed object
 * context. The constructor subscribes to changes but loads nothing, so loadPresetData has to run
 * before the lists and the name mean anything. App list and name edits stay in memory and are
 * written together by saveChanges after a delay, while added dock items are saved at once. The
 * values last seen in the store, originalAppURLs_ and baseName_, are the baseline for telling
 * local edits from another writer's. Foreign changes are picked up on a later main queue turn and
 * merged. Picker labels, banner and toasts follow through signals.
 */
#include "app/mainwindow/EditPresetModel.h"

#include "app/presets/AppNoteManager.h"
#include "app/presets/DockPresetManager.h"
#include "app/presets/JsonText.h"
#include "app/presets/PathText.h"
#include "app/appsettings/AppSettings.h"
#include "core/actions/ActionManager.h"
#include "core/pelloray/PresetPellorayConfiguration.h"
#include "core/pelloray/SharedConstants.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Text.h"
#include "platform/notify/NotificationCenter.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <utility>

namespace tarnwick {

namespace {

using platform::durationOfSeconds;

using platform::contains;

// Searches from the start again after each erase, so a match formed by joining the two sides goes
// too: "a.ap.appp" without ".app" becomes "a.app" and then "a". The part must not be empty,
// because an empty one is found at 0 forever and the loop would not end.
std::string removeAll(std::string text, std::string_view part)
{
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part))
        text.erase(at, part.size());
    return text;
}

} // namespace

// Doubles as the fallback of sectionLabel. With no default case, a compiler can warn about an
// enumerator left out here; a value outside the enum ends in the empty string after the switch.
std::string sectionTitle(PresetSection section)
{
    switch (section) {
    case PresetSection::apps: return "Apps";
    case PresetSection::dockItems: return "Dock Items";
    case PresetSection::pelloray: return "Pelloray";
    }
    return {};
}

std::string sectionDescription(PresetSection section)
{
    switch (section) {
    case PresetSection::apps: return "Applications and spacers for your dock";
    case PresetSection::dockItems: return "Folder stacks, files, and URLs in your dock";
    case PresetSection::pelloray: return "Configure which Pelloray docks are visible with this preset";
    }
    return {};
}

std::string filterTitle(DockItemFilter filter)
{
    switch (filter) {
    case DockItemFilter::all: return "All";
    case DockItemFilter::folders: return "Folders";
    case DockItemFilter::files: return "Files";
    case DockItemFilter::urls: return "URLs";
    }
    return {};
}

EditPresetModel::EditPresetModel(std::shared_ptr<DockPreset> preset, platform::ManagedObjectContext& context,
                                 MainWindowServices services, QObject* parent)
    : EditPresetModel(std::move(preset), context, std::move(services), Hooks{}, parent)
{
}

EditPresetModel::EditPresetModel(std::shared_ptr<DockPreset> preset, platform::ManagedObjectContext& context,
                                 MainWindowServices services, Hooks hooks, QObject* parent)
    : QObject(parent), preset_(std::move(preset)), context_(context), services_(std::move(services)),
      hooks_(std::move(hooks))
{
    // Filling in the default here lets saveChanges call the hook without testing it; calling an
    // empty std::function would throw. A hook passed in by the caller replaces both cleanups.
    if (!hooks_.cleanup)
        hooks_.cleanup = [](DockPreset& preset, const std::vector<std::string>& valid,
                            platform::ManagedObjectContext& context) {
            core::ActionManager::shared().cleanupOrphanedActions(preset, valid, context);
            AppNoteManager::shared().cleanupOrphanedNotes(preset, valid, context);
        };
    presetSaved_ = context_.observeDidSave([this](const platform::ContextChanges& changes) {
        for (const auto& object : changes.updated)
            if (object == preset_) {
                // One match is enough, since the update recounts everything, hence the return
                // straight after it.
                scheduleLabelUpdate();
                return;
            }
    });
    storeObserver_ = context_.observeObjectsDidChange(
        [this](const platform::ContextChanges& changes) { storeDidChange(changes); });
    for (auto key : {AppSettings::Key::integrateWithPelloray, AppSettings::Key::pellorayWyrloEnabled,
                     AppSettings::Key::hidePellorayCTA})
        pellorayObservers_.push_back(AppSettings::shared().changes().addObserver(
            std::string(AppSettings::keyName(key)), [this, alive = std::weak_ptr<bool>(alive_)](const platform::Notification&) {
                // Announced before the value changes, maybe on another thread: read it on the
                // next turn of the main queue.
                platform::MainQueue::shared().post([this, alive] {
                    // The model may be destroyed between posting and running. The weak pointer
                    // then no longer locks and the step does nothing, so `this` must not be
                    // touched before the check.
                    if (alive.lock())
                        followPelloraySettings();
                });
            }));
    // The Pelloray section's count follows the docks as they arrive (after a connect), not only
    // once the section is opened.
    if (services_.observePellorayDocks)
        pellorayObservers_.push_back(services_.observePellorayDocks([this, alive = std::weak_ptr<bool>(alive_)] {
            platform::MainQueue::shared().post([this, alive] {
                if (alive.lock())
                    scheduleLabelUpdate();
            });
        }));
}

EditPresetModel::~EditPresetModel()
{
    // The save goes first, while the members it uses are still intact. It can merge store changes
    // and so schedule a label update, which is why the timer is cancelled after it and not before.
    flushPendingSave();
    labelUpdateTimer_.cancel();
    *alive_ = false;
}

// ---- Working copy ------------------------------------------------------------------------------

void EditPresetModel::loadAppURLs()
{
    // Missing or undecodable text leaves the working list and its baseline untouched.
    auto text = preset_->apps();
    if (!text)
        return;
    auto decoded = platform::json::decodeAs<std::vector<std::string>>(*text);
    if (!decoded)
        return;
    originalAppURLs_ = *decoded;
    // The store has just been read, so a sync that is already queued has nothing left to take in;
    // it sees the cleared flag and skips itself.
    syncPending_ = false;
    setAppURLs(std::move(*decoded));
    if (!isInitialLoad_)
        saveAppURLs();
}

void EditPresetModel::loadPresetData()
{
    loadAppURLs();
    dockItems_ = preset_->folderStacksArray();
    Q_EMIT dockItemsChanged();
    presetName_ = preset_->name().value_or("");
    // Name and baseline start out equal, which is what marks the name as having no local edit.
    baseName_ = presetName_;
    Q_EMIT nameChanged();
    scheduleLabelUpdate();
    platform::MainQueue::shared().postAfter(durationOfSeconds(kInitialLoadSeconds), [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock())
            isInitialLoad_ = false;
    });
    showPellorayPromotion_ = shouldShowPellorayPromotion();
    Q_EMIT bannerChanged();
    // In this mode visibleSections leaves out the apps and dock items sections, so the selection
    // has to move to the one that can still be shown.
    if (preset_->pellorayOnlyMode())
        setSelectedSection(PresetSection::pelloray);
}

void EditPresetModel::setAppURLs(std::vector<std::string> list)
{
    // Compared before the move, while the old list is still there. The labels show just counts, so
    // replacing or reordering entries without changing their number needs no label update.
    const bool countChanged = list.size() != appURLs_.size();
    appURLs_ = std::move(list);
    Q_EMIT appsChanged();
    if (countChanged)
        scheduleLabelUpdate();
}

// Arms a delayed save covering both the app list and the name, and does nothing when both equal
// their baselines. Timers are not restarted: with edits at 0 and at half the delay, the first
// timer saves both and clears hasUnsavedChanges_, and the second finds the flag down unless
// something was edited since.
void EditPresetModel::saveAppURLs()
{
    if (presetName_ == baseName_ && appURLs_ == originalAppURLs_)
        return;
    hasUnsavedChanges_ = true;
    platform::MainQueue::shared().postAfter(durationOfSeconds(kSaveDelaySeconds), [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock() && hasUnsavedChanges_)
            saveChanges();
    });
}

// Brings an entry that names an existing file to one spelling, a file URL with a standardized
// path, whether it was given as a URL or as an absolute path. Whatever cannot be resolved, such as
// an application that is not on disk right now, is returned unchanged so that saving does not lose
// it.
std::string EditPresetModel::normalizedEntry(const std::string& entry)
{
    // Spacer entries are numbered ("tarnwick-spacer-3"): they are kept by their prefix.
    if (contains(entry, "tarnwick-spacer") || contains(entry, "tarnwick-small-spacer"))
        return entry;
    std::filesystem::path path;
    bool fromURL = false;
    if (entry.starts_with("file://")) {
        auto url = platform::Url::parse(entry);
        if (!url)
            return entry;
        path = url->filePath();
        fromURL = true;
    } else if (entry.starts_with("/")) {
        path = entry;
    } else {
        return entry; // relative text never names a file of the user's
    }
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    // Tests both the error code and the status, since a path that cannot be examined is treated
    // like one that is absent.
    if (ec || !std::filesystem::exists(status))
        return entry;
    (void)fromURL;
    return platform::Url::fileURL(platform::standardizedPath(path.string()), std::filesystem::is_directory(status))
        .string();
}

// Returns true once the context has saved. On false, hasUnsavedChanges_ stays as it was, so a
// pending edit can still be written by a later timer or by flushPendingSave.
bool EditPresetModel::saveChanges()
{
    // Another writer's change that is not taken in yet is merged first, never written over.
    if (syncPending_)
        syncWithStore();
    // Checked after the merge, not before it, because the objects written below must still belong
    // to a context. A deleted preset is left alone without a toast.
    if (!preset_->managedObjectContext() || preset_->isDeleted())
        return false;
    if (presetName_ != preset_->name().value_or(""))
        preset_->setName(presetName_);
    std::vector<std::string> normalized;
    normalized.reserve(appURLs_.size());
    for (const auto& entry : appURLs_)
        normalized.push_back(normalizedEntry(entry));
    if (auto text = encodeJsonText(platform::json::Value(normalized)))
        preset_->setApps(*text);
    try {
        // Gets the normalized list, the same spelling that goes into the store, so that what
        // counts as orphaned is judged against the stored entries and not against the ones on
        // screen.
        hooks_.cleanup(*preset_, normalized, context_);
    } catch (const std::exception& error) {
        showToastMessage(std::string("Failed to save changes: ") + error.what(), false);
        return false;
    }
    if (auto saved = context_.save(); !saved) {
        // The change stays pending in the editor; the store keeps what it had.
        print("Error saving context during transaction: " + saved.error().localizedDescription);
        // Takes back the name and app list set on the preset above. The working copy lives in this
        // model's own members and is not affected.
        context_.rollback();
        showToastMessage("Failed to save changes: " + saved.error().localizedDescription, false);
        return false;
    }
    // The baseline takes the normalized list because that is what the store now holds. The change
    // notice from this very save then compares equal in syncWithStore and is not mistaken for
    // another writer's.
    originalAppURLs_ = std::move(normalized);
    baseName_ = presetName_;
    hasUnsavedChanges_ = false;
    // If a failure or merge message is still showing, this one waits for it; see showToastMessage.
    showToastMessage("Dock Saved", true);
    return true;
}

void EditPresetModel::storeDidChange(const platform::ContextChanges& changes)
{
    // A stack concerns this preset if it points to it or is still listed here. The second test
    // catches stacks that were deleted or moved away and may no longer point to this preset.
    auto concernsPreset = [this](const std::vector<std::shared_ptr<platform::ManagedObject>>& objects) {
        for (const auto& object : objects) {
            if (object.get() == preset_.get())
                return true;
            if (auto stack = std::dynamic_pointer_cast<DockFolderStack>(object))
                if (stack->preset() == preset_ || std::find(dockItems_.begin(), dockItems_.end(), stack) != dockItems_.end())
                    return true;
        }
        return false;
    };
    // While a sync is pending, further notices are dropped: the queued sync reads the store when
    // it runs, so one pass covers a whole burst of changes.
    if (syncPending_ || !(concernsPreset(changes.updated) || concernsPreset(changes.inserted) || concernsPreset(changes.deleted)))
        return;
    // The notice may arrive in the middle of a save (ours or another writer's): look once the
    // save has finished.
    syncPending_ = true;
    platform::MainQueue::shared().post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock() && syncPending_)
            syncWithStore();
    });
}

// Three-way comparison of store, baseline and working copy. Runs from the queue or directly from
// saveChanges, and does nothing when the store still matches what was last seen.
void EditPresetModel::syncWithStore()
{
    // Cleared first, so that a queued sync skips itself after a direct call, and changes arriving
    // from here on can queue a new one.
    syncPending_ = false;
    if (!preset_->managedObjectContext() || preset_->isDeleted())
        return;
    // Items are written at once by every editing path: the store's list is the truth.
    auto storedItems = preset_->folderStacksArray();
    // Compares the identity and order of the items, not their fields; an edit inside an item does
    // not replace the list.
    if (storedItems != dockItems_) {
        dockItems_ = std::move(storedItems);
        // A drag must not go on holding an item that has left the list.
        if (draggingDockItem_ && std::find(dockItems_.begin(), dockItems_.end(), draggingDockItem_) == dockItems_.end())
            draggingDockItem_.reset();
        Q_EMIT dockItemsChanged();
        scheduleLabelUpdate();
    }
    // Stays empty when the stored text is missing or cannot be decoded, and that is then not
    // treated as a foreign change, so the working list survives.
    std::optional<std::vector<std::string>> storedApps;
    if (auto text = preset_->apps())
        if (auto decoded = platform::json::decodeAs<std::vector<std::string>>(*text))
            storedApps = std::move(*decoded);
    // Measured against the baseline, not the working list: a difference from appURLs_ could just
    // as well be a local edit that is not saved yet.
    const bool theirApps = storedApps && *storedApps != originalAppURLs_;
    const std::string storedName = preset_->name().value_or("");
    const bool theirName = storedName != baseName_;
    if (!theirApps && !theirName)
        return;
    bool merged = false;
    if (theirApps) {
        std::vector<std::string> next = *storedApps;
        // Without unsaved app edits the store's list is taken over as it is; merging is needed
        // just when both sides have moved away from the baseline.
        if (hasUnsavedChanges_ && appURLs_ != originalAppURLs_) {
            next = mergeAppLists(originalAppURLs_, appURLs_, *storedApps);
            merged = true;
        }
        // Has to follow the merge, which still reads the old baseline and the stored list that is
        // moved from here.
        originalAppURLs_ = std::move(*storedApps);
        setAppURLs(std::move(next));
        reloadAppRows();
    }
    if (theirName) {
        // A rename typed here and not yet saved is the later one: it stays.
        if (presetName_ == baseName_)
            presetName_ = storedName;
        else
            merged = true;
        // The baseline moves even when the typed name wins. With baseline "Work", typed "Home" and
        // stored "Office", the name stays "Home" against the new baseline "Office", so the next
        // save still sees a difference and writes it.
        baseName_ = storedName;
        Q_EMIT nameChanged();
    }
    // After a merge the unsaved flag stays up, because the merged result has yet to be written.
    // Otherwise it drops once nothing differs from the baselines, which makes timers already
    // running do nothing.
    if (merged)
        showToastMessage("This preset was changed elsewhere; your edits were merged with that change.", false);
    else if (presetName_ == baseName_ && appURLs_ == originalAppURLs_)
        hasUnsavedChanges_ = false;
}

// Starts from their list and replays our removals and additions on it, so the order is theirs.
// Base [A, B, C], ours [A, C, D] and theirs [B, A, C]: B is removed, giving [A, C], and D goes in
// after C, giving [A, C, D]. Entries may repeat, so occurrences are counted instead of testing for
// presence.
std::vector<std::string> EditPresetModel::mergeAppLists(const std::vector<std::string>& base,
                                                        const std::vector<std::string>& ours,
                                                        const std::vector<std::string>& theirs)
{
    auto counts = [](const std::vector<std::string>& list) {
        std::map<std::string, int> n;
        for (const auto& entry : list)
            ++n[entry];
        return n;
    };
    const auto inBase = counts(base), inOurs = counts(ours);
    std::vector<std::string> result = theirs;
    // Our removals: one occurrence each, where they still stand.
    for (const auto& [entry, n] : inBase) {
        auto kept = inOurs.find(entry);
        // With three occurrences in the base and one in ours, two are removed. The difference is
        // zero or negative when we kept or added some, and the loop does not run. An occurrence
        // they have already removed is simply not found.
        for (int removed = n - (kept == inOurs.end() ? 0 : kept->second); removed > 0; --removed)
            if (auto it = std::find(result.begin(), result.end(), entry); it != result.end())
                result.erase(it);
    }
    // Our additions: after the entry they follow in our list, when that is still there.
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const auto& entry = ours[i];
        auto before = inBase.find(entry);
        // The first occurrences, up to the base's count, are the old ones; those beyond it are
        // additions. With one in the base and two in ours, the second is the new one.
        if (++seen[entry] <= (before == inBase.end() ? 0 : before->second))
            continue;
        // The end is the place for an addition that stands first in our list or whose predecessor
        // is gone from theirs.
        auto at = result.end();
        // Searches backwards for the last occurrence; base() of that reverse iterator points just
        // past the element, which is where insert needs to be. Neighbouring additions keep their
        // order: for new X and Y after A, X is already in the result when Y looks for it.
        if (i > 0)
            if (auto previous = std::find(result.rbegin(), result.rend(), ours[i - 1]); previous != result.rend())
                at = previous.base();
        result.insert(at, entry);
    }
    return result;
}

// Writes pending edits now instead of waiting for the timer, which later finds the flag cleared if
// the save succeeded.
void EditPresetModel::flushPendingSave()
{
    if (hasUnsavedChanges_ && preset_->managedObjectContext() && !preset_->isDeleted())
        saveChanges();
}

// ---- Name --------------------------------------------------------------------------------------

void EditPresetModel::startRename()
{
    isRenaming_ = true;
    Q_EMIT nameChanged();
}

// Empty text ends the renaming and keeps the current name. The typed name goes through saveAppURLs
// because that delayed save also compares and writes the name.
void EditPresetModel::commitRename(const std::string& text)
{
    if (!text.empty()) {
        presetName_ = text;
        saveAppURLs();
    }
    isRenaming_ = false;
    Q_EMIT nameChanged();
}

void EditPresetModel::cancelRename()
{
    isRenaming_ = false;
    Q_EMIT nameChanged();
}

// ---- Sections ----------------------------------------------------------------------------------

void EditPresetModel::setSelectedSection(PresetSection section)
{
    if (section == selectedSection_)
        return;
    selectedSection_ = section;
    Q_EMIT sectionChanged();
}

// Can be empty: a preset in Pelloray-only mode with both Pelloray settings off has no section to
// show, so callers must check before using front().
std::vector<PresetSection> EditPresetModel::visibleSections() const
{
    std::vector<PresetSection> sections;
    if (!preset_->pellorayOnlyMode()) {
        sections.push_back(PresetSection::apps);
        sections.push_back(PresetSection::dockItems);
    }
    auto& settings = AppSettings::shared();
    if (settings.integrateWithPelloray() || settings.pellorayWyrloEnabled())
        sections.push_back(PresetSection::pelloray);
    return sections;
}

// Shows the bare title until the first delayed updatePickerLabels has filled the map.
std::string EditPresetModel::sectionLabel(PresetSection section) const
{
    auto it = sectionPickerLabels_.find(section);
    return it == sectionPickerLabels_.end() ? sectionTitle(section) : it->second;
}

std::string EditPresetModel::filterLabel(DockItemFilter filter) const
{
    auto it = filterPickerLabels_.find(filter);
    return it == filterPickerLabels_.end() ? filterTitle(filter) : it->second;
}

int EditPresetModel::dockItemCount(DockItemFilter filter) const
{
    if (filter == DockItemFilter::all)
        return static_cast<int>(dockItems_.size());
    // An item whose effective type is none of these three strings is counted under "All" and under
    // no other filter.
    const char* type = filter == DockItemFilter::folders ? "folder" : filter == DockItemFilter::files ? "file" : "url";
    return static_cast<int>(std::count_if(dockItems_.begin(), dockItems_.end(),
                                          [&](const auto& item) { return item->effectiveType() == type; }));
}

void EditPresetModel::updatePickerLabels()
{
    auto label = [](const std::string& title, std::size_t count) {
        return title + " (" + std::to_string(count) + ")";
    };
    // The count the Pelloray section shows once opened: every current dock while the preset stores
    // no choice, else its choice matched against the current docks.
    const auto ids = services_.pellorayDockIds ? services_.pellorayDockIds() : std::vector<std::string>{};
    std::size_t docks = ids.size();
    // With no docks reported, there is nothing to match against and the stored choice is counted
    // as it is. Three current docks and no stored choice give 3; a stored choice of two and no
    // current docks gives 2.
    if (auto configuration = pellorayConfiguration(*preset_))
        docks = ids.empty() ? configuration->visibleDockIds.size() : configuration->normalized(ids).visibleDockIds.size();
    sectionPickerLabels_[PresetSection::apps] = label(sectionTitle(PresetSection::apps), appURLs_.size());
    sectionPickerLabels_[PresetSection::dockItems] =
        label(sectionTitle(PresetSection::dockItems), preset_->folderStacksArray().size());
    sectionPickerLabels_[PresetSection::pelloray] = label(sectionTitle(PresetSection::pelloray), docks);
    for (auto filter : {DockItemFilter::all, DockItemFilter::folders, DockItemFilter::files, DockItemFilter::urls})
        filterPickerLabels_[filter] = label(filterTitle(filter), static_cast<std::size_t>(dockItemCount(filter)));
    Q_EMIT labelsChanged();
}

// Unlike the save timer this one restarts: each call cancels the previous one, so a burst of
// changes ends in a single recount after the last of them.
void EditPresetModel::scheduleLabelUpdate()
{
    labelUpdateTimer_.cancel();
    labelUpdateTimer_ = platform::MainQueue::shared().postAfter(durationOfSeconds(kLabelDelaySeconds),
                                                                [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock())
            updatePickerLabels();
    });
}

// ---- Banner ------------------------------------------------------------------------------------

bool EditPresetModel::shouldShowPellorayPromotion() const
{
    auto& settings = AppSettings::shared();
    if (settings.integrateWithPelloray() || settings.pellorayWyrloEnabled() || settings.hidePellorayCTA())
        return false;
    // When the service function is not set, Pelloray counts as not installed and the banner stays
    // hidden.
    return services_.isPellorayInstalled && services_.isPellorayInstalled();
}

void EditPresetModel::followPelloraySettings()
{
    // The banner goes once Pelloray is connected (and comes back as an editor opened now would
    // show it); the section picker gains or loses the Pelloray section.
    const bool show = shouldShowPellorayPromotion();
    if (show != showPellorayPromotion_) {
        showPellorayPromotion_ = show;
        Q_EMIT bannerChanged();
    }
    // If the selected section has just disappeared, the first visible one takes over. With no
    // visible section the selection is left as it is.
    const auto sections = visibleSections();
    if (std::find(sections.begin(), sections.end(), selectedSection_) == sections.end() && !sections.empty())
        setSelectedSection(sections.front());
    // Sent at once because the set of sections may have changed; the counts themselves follow with
    // the delayed update.
    Q_EMIT labelsChanged();
    scheduleLabelUpdate();
}

void EditPresetModel::openPellorayGuide()
{
    if (auto url = platform::Url::parse("https://ovrin.com/tarnwick/pelloray-guide"); url && services_.openURL)
        services_.openURL(*url);
}

void EditPresetModel::openPelloraySettings()
{
    if (hooks_.dismiss)
        hooks_.dismiss();
    // The callback captures nothing from the model, so the notification is still posted if
    // dismissing the editor has destroyed it meanwhile.
    platform::MainQueue::shared().postAfter(durationOfSeconds(kSettingsPostDelaySeconds), [] {
        platform::NotificationCenter::defaultCenter().post(SharedConstants::openPelloraySettingsNotification,
                                                           std::map<std::string, std::string>{{"tab", "Integrations"}});
    });
}

void EditPresetModel::dismissPellorayPromotion()
{
    AppSettings::shared().setHidePellorayCTA(true);
    // Set here so that the banner goes at once. When the settings observer runs afterwards, it
    // finds the value already false and does not signal the banner again.
    showPellorayPromotion_ = false;
    Q_EMIT bannerChanged();
}

// ---- Adding ------------------------------------------------------------------------------------

void EditPresetModel::addSpacer()
{
    // The number is the count of spacers already present, not a unique id: with two in the list
    // the next one is "tarnwick-spacer-2".
    auto n = std::count_if(appURLs_.begin(), appURLs_.end(), [](const std::string& e) {
        return contains(e, "tarnwick-spacer") && !contains(e, "tarnwick-small-spacer");
    });
    auto list = appURLs_;
    list.push_back("tarnwick-spacer-" + std::to_string(n));
    // Must come before saveAppURLs, which compares the working list with the baseline and would
    // otherwise see no change.
    setAppURLs(std::move(list));
    saveAppURLs();
}

void EditPresetModel::addSmallSpacer()
{
    auto n = std::count_if(appURLs_.begin(), appURLs_.end(),
                           [](const std::string& e) { return contains(e, "tarnwick-small-spacer"); });
    auto list = appURLs_;
    list.push_back("tarnwick-small-spacer-" + std::to_string(n));
    setAppURLs(std::move(list));
    saveAppURLs();
}

// Gives the file URL form used for duplicate checks and storage. A URL with another scheme
// contributes just its path. The error code overload keeps is_directory from throwing; a path that
// cannot be read counts as not a directory.
std::string EditPresetModel::entryString(const platform::Url& url)
{
    const auto path = url.isFileURL() ? url.filePath() : std::filesystem::path(url.path());
    std::error_code ec;
    return platform::Url::fileURL(path, std::filesystem::is_directory(path, ec)).string();
}

void EditPresetModel::addApp(const platform::Url& url, std::optional<std::size_t> position)
{
    const std::string entry = entryString(url);
    if (std::find(appURLs_.begin(), appURLs_.end(), entry) != appURLs_.end()) {
        showToastMessage("This application is already in the preset", false);
        return;
    }
    const auto path = url.isFileURL() ? url.filePath() : std::filesystem::path(url.path());
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || path.extension() != ".app") {
        showToastMessage("Invalid application path", false);
        return;
    }
    auto list = appURLs_;
    // A position equal to the size is valid and inserts at the end.
    if (position && *position <= list.size())
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(*position), entry);
    else
        list.push_back(entry); // a position past the end (the list shrank meanwhile) appends
    setAppURLs(std::move(list));
    showToastMessage(removeAll(url.lastPathComponent(), ".app") + " added successfully", true);
    saveAppURLs();
}

// Creates and saves the item immediately, without the delay that app entries have. Returns false
// for a duplicate or when the first save fails, with a toast in both cases.
bool EditPresetModel::addDockItem(const platform::Url& url, std::optional<std::size_t> position, bool folder)
{
    const std::string entry = entryString(url);
    for (const auto& item : dockItems_)
        if (item->path() && *item->path() == entry) {
            showToastMessage(folder ? "This folder is already in the preset" : "This file is already in the preset",
                             false);
            return false;
        }
    auto stacks = preset_->folderStacksArray();
    DockPresetManager::normalizeFolderStackOrder(stacks);
    auto stack = context_.insertNewObject<DockFolderStack>();
    stack->setPath(entry);
    stack->setUrl(entry);
    if (folder) {
        stack->setItemType(std::string("folder"));
        stack->setDisplayAs(std::string("folder"));
        stack->setShowAs(std::string("grid"));
        stack->setSortOrder(std::string("name"));
    } else {
        stack->setItemType(std::string("file"));
        stack->setLabel(lastPathComponent(entry));
    }
    // Orders count from 0, so the number of existing items places the new one last: with three
    // items it gets 3.
    stack->setOrder(static_cast<std::int16_t>(stacks.size()));
    stack->setPreset(preset_);
    if (auto saved = context_.save(); !saved) {
        print("Error creating dock item: " + saved.error().localizedDescription);
        // Discards the half-made item, so that a later save does not store it after all.
        context_.rollback();
        showToastMessage("Failed to add " + url.lastPathComponent() + ": " + saved.error().localizedDescription, false);
        return false;
    }
    if (position) {
        auto at = std::min(*position, dockItems_.size());
        // The notices from the save above merely queue a sync, so dockItems_ does not have the new
        // item yet and it is put in by hand. A position past the end is clamped to the end.
        dockItems_.insert(dockItems_.begin() + static_cast<std::ptrdiff_t>(at), stack);
        for (std::size_t i = 0; i < dockItems_.size(); ++i)
            dockItems_[i]->setOrder(static_cast<std::int16_t>(i));
        // The item itself is already stored at this point; this second save is for the renumbered
        // order, and its failure is logged without a toast.
        if (auto saved = context_.save(); !saved)
            print("Error saving dock items order: " + saved.error().localizedDescription);
    } else {
        dockItems_.push_back(stack);
    }
    Q_EMIT dockItemsChanged();
    showToastMessage(url.lastPathComponent() + " added successfully", true);
    saveAppURLs();
    return true;
}

void EditPresetModel::addFolder(const platform::Url& url, std::optional<std::size_t> position)
{
    addDockItem(url, position, true);
}

void EditPresetModel::addFile(const platform::Url& url, std::optional<std::size_t> position)
{
    addDockItem(url, position, false);
}

// A bad entry is skipped and the rest of the drop still goes on. Text that is no file URL is
// passed over silently, while a file of another kind gets a toast.
void EditPresetModel::handleAppDrop(std::size_t position, const std::vector<std::string>& urls)
{
    for (const auto& text : urls) {
        auto url = platform::Url::parse(text);
        if (!url || !url->isFileURL())
            continue;
        if (url->filePath().extension() != ".app") {
            showToastMessage("Only applications (.app) can be added here.", false);
            continue;
        }
        addApp(*url, position);
    }
}

void EditPresetModel::handleDockItemsDrop(std::optional<std::size_t> position, const std::vector<std::string>& urls)
{
    for (const auto& text : urls) {
        auto url = platform::Url::parse(text);
        if (!url || !url->isFileURL())
            continue;
        std::error_code ec;
        auto status = std::filesystem::status(url->filePath(), ec);
        if (ec || !std::filesystem::exists(status)) {
            showToastMessage("Item does not exist", false);
            continue;
        }
        // Decided by what is on disk, not by the extension, so an application bundle, being a
        // directory, is added as a folder.
        if (std::filesystem::is_directory(status))
            addFolder(*url, position);
        else
            addFile(*url, position);
    }
}

std::string EditPresetModel::appName(const std::string& entry)
{
    if (contains(entry, "tarnwick-spacer") && !contains(entry, "tarnwick-small-spacer"))
        return "Spacer";
    if (contains(entry, "tarnwick-small-spacer"))
        return "Small Spacer";
    auto url = platform::Url::parse(entry);
    if (!url)
        return entry;
    std::string path = url->percentEncodedPath();
    path = platform::percentDecode(path).value_or(path);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    auto slash = path.rfind('/');
    return removeAll(slash == std::string::npos ? path : path.substr(slash + 1), ".app");
}

// ---- Toast -------------------------------------------------------------------------------------

void EditPresetModel::showToastMessage(const std::string& message, bool isSuccess)
{
    // A success message does not push away a failure the user may still be reading; it waits until
    // that one is hidden. There is a single waiting slot, so a later success replaces an earlier
    // one.
    if (isSuccess && toast_.showing && !toast_.isSuccess) {
        waitingToast_ = Toast{true, message, isSuccess};
        return;
    }
    waitingToast_.reset();
    toast_ = Toast{true, message, isSuccess};
    // Ties the timer to this toast. If a second toast appears before the first one's timer fires,
    // that timer carries an old number and hideToast ignores it.
    const int generation = ++toastGeneration_;
    Q_EMIT toastChanged();
    platform::MainQueue::shared().postAfter(durationOfSeconds(kToastSeconds), [this, generation, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock())
            hideToast(generation);
    });
}

void EditPresetModel::hideToast(int generation)
{
    if (generation != toastGeneration_ || !toast_.showing)
        return;
    toast_.showing = false;
    Q_EMIT toastChanged();
    // Runs after showing is cleared, so the waiting message is not held back again. The slot is
    // emptied and its content kept in a local, because showToastMessage resets waitingToast_
    // itself.
    if (auto next = std::exchange(waitingToast_, std::nullopt))
        showToastMessage(next->message, next->isSuccess);
}

// Passes the current generation, so it hides whatever is showing; the toast's own timer then finds
// nothing to hide, or a newer generation.
void EditPresetModel::dismissToast()
{
    hideToast(toastGeneration_);
}

} // namespace tarnwick
