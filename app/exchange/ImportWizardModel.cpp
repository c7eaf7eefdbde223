/*
 * Carries an import from raw bytes to stored presets. A file or a link body is decoded into items,
 * replaceItems installs them under a new generation, and a pass on the pool rechecks the web apps
 * before the wizard moves to the preview. The row operations then edit those items in place, and
 * performImport turns the selected ones into managed objects with a single save. Delayed and pool
 * work holds weak references to alive_, so close() disables it all at once.
 */
#include "app/exchange/ImportWizardModel.h"

#include "app/exchange/PresetManager.h"
#include "app/exchange/QuenloLinks.h"
#include "app/exchange/TransferDecoding.h"
#include "app/exchange/UserPaths.h"
#include "app/presets/DockPresetManager.h"
#include "app/presets/JsonText.h"
#include "core/model/DockFolderStack.h"
#include "core/model/DockPreset.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/workspace/Workspace.h"

namespace tarnwick {

namespace {

// Highest value of the std::int16_t that performImport hands to setOrder; a larger position would
// not survive the cast.
constexpr int kLargestOrder = 32767;

} // namespace

// Fills in the services the caller left empty, so a caller can replace just the ones it needs. The
// store context has no default: without one the wizard still reads and previews, and performImport
// reports the failure.
ImportWizardModel::ImportWizardModel(Services services, std::optional<platform::Url> downloadURL)
    : services_(std::move(services)), downloadURL_(std::move(downloadURL))
{
    if (!services_.mainQueue)
        services_.mainQueue = &platform::MainQueue::shared();
    if (!services_.pool)
        services_.pool = &platform::ThreadPool::shared();
    if (!services_.notificationCenter)
        services_.notificationCenter = &platform::NotificationCenter::defaultCenter();
    if (!services_.download)
        services_.download = [](const platform::Url& url) { return downloadPresetLink(url); };
    if (!services_.appExists)
        services_.appExists = [](const ImportAppItem& item) { return appEntryExists(item); };
    if (!services_.openURL)
        services_.openURL = [](const platform::Url& url) { (void)platform::Workspace::shared().openURL(url); };
}

// Resetting alive_ in here is what turns queued callbacks into no-ops; they hold a raw this that
// is about to dangle.
ImportWizardModel::~ImportWizardModel() { close(); }

void ImportWizardModel::changed()
{
    if (onChange)
        onChange();
}

void ImportWizardModel::fail(std::string message)
{
    errorMessage_ = std::move(message);
    showError_ = true;
    changed();
}

// Can be called repeatedly: cancel() and confirmSuccess() close first and the destructor closes
// again. Delayed work is cancelled through its handle; jobs already on the pool or main queue find
// alive_ gone and return.
void ImportWizardModel::close()
{
    if (closed_)
        return;
    closed_ = true;
    for (auto& work : pending_)
        work.cancel();
    pending_.clear();
    alive_.reset();
}

// Keeps the handle in pending_ so close() can cancel it. The weak reference is checked as well,
// because work that captured this must not run once the model has gone.
void ImportWizardModel::schedule(std::chrono::milliseconds delay, std::function<void()> work)
{
    if (closed_)
        return;
    std::weak_ptr<int> alive = alive_;
    pending_.push_back(services_.mainQueue->postAfter(delay, [alive, work = std::move(work)] {
        if (alive.lock())
            work();
    }));
}

void ImportWizardModel::postToMain(std::function<void()> work)
{
    std::weak_ptr<int> alive = alive_;
    services_.mainQueue->post([alive, work = std::move(work)] {
        if (alive.lock())
            work();
    });
}

// ---- Derived state ---------------------------------------------------------------------------

int ImportWizardModel::selectedPresetCount() const
{
    int n = 0;
    for (const auto& p : importPresets_)
        n += p.isSelected;
    return n;
}

// Counts only inside selected presets: with one selected preset holding 4 selected apps and an
// unselected one holding 7, the result is 4.
int ImportWizardModel::totalSelectedApps() const
{
    int n = 0;
    for (const auto& p : importPresets_)
        if (p.isSelected)
            n += p.selectedAppsCount();
    return n;
}

int ImportWizardModel::totalSelectedItems() const
{
    int n = 0;
    for (const auto& p : importPresets_)
        if (p.isSelected)
            n += p.selectedFolderStacksCount();
    return n;
}

std::string ImportWizardModel::previewCounterText() const
{
    return std::to_string(selectedPresetCount()) + " of " + std::to_string(importPresets_.size()) + " selected";
}

bool ImportWizardModel::isBackVisible() const { return currentStep_ != ImportStep::fileSelection; }

std::string ImportWizardModel::forwardTitle() const
{
    if (currentStep_ == ImportStep::confirmation)
        return isImporting_ ? "Importing..." : "Import";
    return "Next";
}

// Gate for forward(). The file page needs a source and no running download; the later pages need
// at least one selected preset.
bool ImportWizardModel::isForwardEnabled() const
{
    switch (currentStep_) {
    case ImportStep::fileSelection: return (selectedFileURL_ || downloadURL_) && !isDownloading_;
    case ImportStep::preview: return selectedPresetCount() > 0;
    // After a successful import only the success panel's "OK" goes on: a second "Import" would
    // store the same presets again.
    case ImportStep::confirmation: return !isImporting_ && !showSuccess_ && selectedPresetCount() > 0;
    }
    return false;
}

// ---- Wizard ----------------------------------------------------------------------------------

void ImportWizardModel::appear()
{
    if (closed_)
        return;
    // Without a link the wizard starts afresh; replaceItems also advances the generation, so
    // checks still running for an earlier list are dropped.
    if (!downloadURL_) {
        currentStep_ = ImportStep::fileSelection;
        replaceItems({});
        selectedFileURL_.reset();
        changed();
        return;
    }
    startLinkImport(*downloadURL_);
}

void ImportWizardModel::startLinkImport(const platform::Url& url)
{
    if (closed_)
        return;
    isDownloading_ = true;
    currentStep_ = ImportStep::fileSelection;
    // Numbers the downloads: if a second link starts while the first is loading, linkRequest_ goes
    // from 1 to 2 and the answer carrying 1 is ignored, whichever arrives first.
    std::uint64_t request = ++linkRequest_;
    changed();

    std::weak_ptr<int> alive = alive_;
    // Copies for the pool job, which must not read members: the model may be destroyed on the main
    // thread while the download runs.
    auto download = services_.download;
    auto* queue = services_.mainQueue;
    services_.pool->post([this, alive, download, queue, url, request] {
        std::optional<std::string> body;
        std::string failure;
        try {
            body = download(url);
        } catch (const QuenloImportClient::ImportError& e) {
            failure = e.description();
        } catch (const std::exception& e) {
            failure = QuenloImportClient::ImportError(QuenloImportClient::ImportError::Kind::downloadFailed).description();
        }
        queue->post([this, alive, body = std::move(body), failure, request] {
            if (!alive.lock() || request != linkRequest_)
                return;
            if (body)
                parsePresetData(*body);
            else
                handleDownloadError(failure);
        });
    });
}

void ImportWizardModel::handleFileImport(const Expected<std::vector<std::filesystem::path>, std::string>& result)
{
    if (closed_)
        return;
    if (!result) {
        fail("Failed to select file: " + result.error());
        return;
    }
    if (result->empty())
        return;
    loadImportFile(result->front());
}

void ImportWizardModel::loadImportFile(const std::filesystem::path& file)
{
    if (closed_)
        return;
    std::vector<std::string> refused;
    auto records = readTransferFile(file, &refused);
    // A failure returns before anything is replaced, so the earlier list, its file name and its
    // refused items stay together.
    if (!records) {
        fail("Failed to load presets: " + records.error());
        return;
    }
    std::vector<ImportPresetItem> items;
    items.reserve(records->size());
    for (const auto& record : *records)
        items.push_back(makeImportPresetItem(record));
    replaceItems(std::move(items));
    refusedItems_ = std::move(refused);
    // The file panel names the file whose presets are listed, so a file that failed to load
    // never stands over another file's presets.
    selectedFileURL_ = file;
    changed();
    if (importPresets_.empty()) {
        fail("No valid presets found in the selected file.");
        return;
    }
    // Taken after replaceItems, so it names the new list. It is compared again after the delay
    // because runChecks guards only the moment its answers arrive, and another file may be loaded
    // in the 500 ms that follow.
    std::uint64_t generation = generation_;
    recheckWebApps([this, generation] {
        // The automatic step belongs to this load: it moves the file page on, nothing else.
        schedule(kAutoAdvanceDelay, [this, generation] {
            if (generation == generation_ && currentStep_ == ImportStep::fileSelection) {
                currentStep_ = ImportStep::preview;
                changed();
            }
        });
    });
}

void ImportWizardModel::nextStep()
{
    if (currentStep_ == ImportStep::fileSelection)
        currentStep_ = ImportStep::preview;
    else if (currentStep_ == ImportStep::preview)
        currentStep_ = ImportStep::confirmation;
    changed();
}

void ImportWizardModel::previousStep()
{
    if (currentStep_ == ImportStep::confirmation)
        currentStep_ = ImportStep::preview;
    else if (currentStep_ == ImportStep::preview)
        currentStep_ = ImportStep::fileSelection;
    changed();
}

void ImportWizardModel::forward()
{
    if (!isForwardEnabled())
        return;
    if (currentStep_ == ImportStep::confirmation)
        startImport();
    else
        nextStep();
}

// Repeats the button's guards because it can be called directly. isImporting_ goes up before the
// delay, so a second call in that time returns early and the presets are not stored twice.
void ImportWizardModel::startImport()
{
    if (closed_ || isImporting_ || showSuccess_ || selectedPresetCount() == 0)
        return;
    isImporting_ = true;
    changed();
    schedule(kImportDelay, [this] { performImport(); });
}

void ImportWizardModel::setAllPresetsSelected(bool selected)
{
    for (auto& p : importPresets_)
        p.isSelected = selected;
    changed();
}

void ImportWizardModel::showSafariWebAppGuide(const ImportAppItem& app)
{
    selectedSafariWebApp_ = app;
    showSafariWebAppCreation_ = true;
    changed();
}

void ImportWizardModel::closeSafariWebAppGuide()
{
    showSafariWebAppCreation_ = false;
    changed();
}

void ImportWizardModel::dismissError()
{
    showError_ = false;
    changed();
}

void ImportWizardModel::cancel()
{
    close();
    if (onDismiss)
        onDismiss();
}

void ImportWizardModel::confirmSuccess()
{
    close();
    if (onDismiss)
        onDismiss();
}

// ---- Engine ----------------------------------------------------------------------------------

void ImportWizardModel::replaceItems(std::vector<ImportPresetItem> items)
{
    // Advancing the generation makes runChecks discard answers for the old list. Those answers
    // would have removed the refreshing marks, so the marks are cleared here too. Pointers from
    // preset() and app() dangle after the move.
    ++generation_;
    refreshing_.clear();
    importPresets_ = std::move(items);
}

// Link counterpart of loadImportFile: no file is recorded, and the step to the preview follows the
// web-app pass without the delay. isDownloading_ is cleared on both paths, or the forward button
// would stay disabled.
void ImportWizardModel::parsePresetData(const std::string& bytes)
{
    if (closed_)
        return;
    std::vector<std::string> refused;
    auto records = decodeTransferData(bytes, &refused);
    if (!records) {
        isDownloading_ = false;
        fail("Failed to parse preset data: " + records.error());
        return;
    }
    std::vector<ImportPresetItem> items;
    for (const auto& record : *records)
        items.push_back(makeImportPresetItem(record));
    replaceItems(std::move(items));
    refusedItems_ = std::move(refused);
    isDownloading_ = false;
    changed();
    if (importPresets_.empty()) {
        fail("No valid presets found in the import link.");
        return;
    }
    std::uint64_t generation = generation_;
    recheckWebApps([this, generation] {
        if (generation == generation_ && currentStep_ == ImportStep::fileSelection) {
            currentStep_ = ImportStep::preview;
            changed();
        }
    });
}

void ImportWizardModel::handleDownloadError(const std::string& description)
{
    isDownloading_ = false;
    fail("Failed to download preset: " + description);
}

// Stores the selected items in one save. The store and the room for positions are checked before
// an object is created, so the early failures need no undoing. The items are only read, which lets
// the user try again after an error.
void ImportWizardModel::performImport()
{
    platform::ManagedObjectContext* context = services_.context;
    auto failImport = [this](const std::string& description) {
        isImporting_ = false;
        fail("Failed to import presets: " + description);
    };
    if (!context) {
        failImport("The preset store is not available.");
        return;
    }
    auto stored = context->fetch(DockPreset::fetchRequest());
    if (!stored) {
        failImport(stored.error().description());
        return;
    }
    // New presets go behind the stored ones: with 5 stored and 3 selected they get positions 5, 6
    // and 7.
    const int count = static_cast<int>(stored->size());

    std::vector<const ImportPresetItem*> selected;
    for (const auto& item : importPresets_)
        if (item.isSelected)
            selected.push_back(&item);
    // A preset's position is a 16-bit number: an import that would go past it is refused whole.
    if (!selected.empty() && count + static_cast<int>(selected.size()) - 1 > kLargestOrder) {
        // With 32760 stored, 8 more end at 32767 and pass; a ninth would need 32768 and lands
        // here.
        failImport("The preset list is full: a preset position cannot go past " + std::to_string(kLargestOrder) + ".");
        return;
    }

    // Holds the objects this import creates, stacks as well as presets, so a failed save can be
    // undone object by object.
    std::vector<std::shared_ptr<platform::ManagedObject>> inserted;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        const ImportPresetItem& item = *selected[i];
        // Works on a copy. The fresh identifier keeps presets apart even when the same file is
        // imported twice.
        DockPresetDTO record = item.originalDTO;
        record.idString = platform::Uuid::generate().string();
        record.name = item.importName;

        // Rebuilds the list from the selected entries in their original order; if encoding fails,
        // the preset gets an empty array.
        platform::json::Value apps = platform::json::Value::array();
        for (const auto& app : item.apps)
            if (app.isSelected)
                apps.push_back(restoreUserPathsInText(app.originalURL));
        record.apps = encodeJsonText(apps).value_or("[]");

        record.folderStacks.clear();
        for (const auto& stack : item.folderStacks) {
            if (!stack.isSelected)
                continue;
            DockFolderStackDTO s = stack.originalStack;
            s.path = restoreUserPathsInText(s.path);
            s.url = restoreUserPathsInText(s.url);
            record.folderStacks.push_back(std::move(s));
        }
        record.appNotes = PresetManager::restoreNotesJSON(record.appNotes);

        auto preset = record.makePreset(*context);
        preset->setOrder(static_cast<std::int16_t>(count + static_cast<int>(i)));
        for (auto& stack : preset->folderStacks())
            inserted.push_back(stack);
        inserted.push_back(preset);
    }

    // The change notification goes out only after this save has succeeded, so listeners that fetch
    // again find the new presets.
    auto saved = context->save();
    if (!saved) {
        // Take back exactly what this import put into the context; other unsaved work stays.
        for (auto& object : inserted)
            context->deleteObject(*object);
        failImport(saved.error().description());
        return;
    }
    services_.notificationCenter->post(DockPresetManager::kPresetsDidChangeNotification);
    isImporting_ = false;
    showSuccess_ = true;
    changed();
}

// ---- Rows ------------------------------------------------------------------------------------

ImportPresetItem* ImportWizardModel::preset(const platform::Uuid& id)
{
    // The pointer goes into importPresets_ and must not be kept across replaceItems. Null means
    // the id belongs to no listed preset, for instance one from a replaced list, and the row
    // setters then do nothing.
    for (auto& p : importPresets_)
        if (p.id == id)
            return &p;
    return nullptr;
}

ImportAppItem* ImportWizardModel::app(const platform::Uuid& presetID, const platform::Uuid& appID)
{
    if (auto* p = preset(presetID))
        for (auto& a : p->apps)
            if (a.id == appID)
                return &a;
    return nullptr;
}

void ImportWizardModel::setPresetSelected(const platform::Uuid& presetID, bool selected)
{
    if (auto* p = preset(presetID)) {
        p->isSelected = selected;
        changed();
    }
}

void ImportWizardModel::setImportName(const platform::Uuid& presetID, const std::string& name)
{
    if (auto* p = preset(presetID)) {
        p->importName = name;
        changed();
    }
}

void ImportWizardModel::setAppSelected(const platform::Uuid& presetID, const platform::Uuid& appID, bool selected)
{
    if (auto* a = app(presetID, appID)) {
        a->isSelected = selected;
        changed();
    }
}

void ImportWizardModel::setFolderStackSelected(const platform::Uuid& presetID, const platform::Uuid& stackID,
                                               bool selected)
{
    if (auto* p = preset(presetID))
        for (auto& f : p->folderStacks)
            if (f.id == stackID) {
                f.isSelected = selected;
                changed();
                return;
            }
}

void ImportWizardModel::setAllAppsSelected(const platform::Uuid& presetID, bool selected)
{
    if (auto* p = preset(presetID)) {
        for (auto& a : p->apps)
            a.isSelected = selected;
        changed();
    }
}

void ImportWizardModel::setAllFolderStacksSelected(const platform::Uuid& presetID, bool selected)
{
    if (auto* p = preset(presetID)) {
        for (auto& f : p->folderStacks)
            f.isSelected = selected;
        changed();
    }
}

// Selects the entry first, so an app the user is about to install is part of the import even
// though it is missing now. The page is opened even if the ids match nothing, but not if its
// address fails to parse.
void ImportWizardModel::openDownloadPage(const platform::Uuid& presetID, const platform::Uuid& appID,
                                         const PopularApp& suggestion)
{
    if (auto* a = app(presetID, appID)) {
        a->isSelected = true;
        changed();
    }
    if (auto url = platform::Url::parse(downloadPageURL(suggestion)))
        services_.openURL(*url);
}

// Tests the model twice: between checks, to stop early, and on the main queue, where closing and
// list changes happen, before done runs. An empty list of checks still makes the round trip and
// calls done, so the wizard moves on even without web apps.
void ImportWizardModel::runChecks(std::vector<Check> checks, std::function<void(const CheckResults&)> done)
{
    if (closed_)
        return;
    std::uint64_t generation = generation_;
    std::weak_ptr<int> alive = alive_;
    auto exists = services_.appExists;
    auto* queue = services_.mainQueue;
    services_.pool->post([this, alive, generation, exists, queue, checks = std::move(checks), done = std::move(done)] {
        CheckResults results;
        for (const auto& check : checks) {
            if (!alive.lock())
                return;
            results.emplace_back(check, exists(check.app));
        }
        queue->post([this, alive, generation, results = std::move(results), done] {
            if (!alive.lock() || generation != generation_)
                return;
            done(results);
        });
    });
}

// Changes existence only and leaves the selection to the user. Answers whose item can no longer be
// found are skipped.
void ImportWizardModel::writeResults(const CheckResults& results)
{
    for (const auto& [check, exists] : results)
        if (auto* a = app(check.presetID, check.appID))
            a->existsOnSystem = exists;
}

void ImportWizardModel::recheckWebApps(std::function<void()> then)
{
    // Only web apps the quick test did not find are asked again. Each check carries a copy of its
    // item, as the pool must not read the list.
    std::vector<Check> checks;
    for (const auto& p : importPresets_)
        for (const auto& a : p.apps)
            if (!a.isSpacer && a.isSafariWebApp && !a.existsOnSystem)
                checks.push_back({p.id, a.id, a});
    runChecks(std::move(checks), [this, then = std::move(then)](const CheckResults& results) {
        writeResults(results);
        changed();
        then();
    });
}

// Checks one preset again: apps on the pool, then folders on the main thread once the app answers
// are in. A second call for the same preset is ignored while the first runs. A preset without apps
// still gets its folders checked, because runChecks answers an empty list too.
void ImportWizardModel::refreshMissingItems(const platform::Uuid& presetID)
{
    auto* p = preset(presetID);
    if (!p || refreshing_.contains(presetID))
        return;
    refreshing_.insert(presetID);
    changed();
    std::vector<Check> checks;
    for (const auto& a : p->apps)
        if (!a.isSpacer)
            checks.push_back({presetID, a.id, a});
    runChecks(std::move(checks), [this, presetID](const CheckResults& results) {
        writeResults(results);
        if (auto* p = preset(presetID)) {
            for (auto& f : p->folderStacks) {
                if (f.originalStack.itemType != "folder" || f.originalStack.path.empty())
                    continue;
                f.existsOnSystem = folderItemExists(f.originalStack.path);
                // A folder that is found gets selected; one still missing keeps the user's choice.
                if (f.existsOnSystem)
                    f.isSelected = true;
            }
        }
        refreshing_.erase(presetID);
        changed();
    });
}

void ImportWizardModel::recheckApp(const platform::Uuid& presetID, const platform::Uuid& appID)
{
    auto* a = app(presetID, appID);
    if (!a || a->isSpacer)
        return;
    runChecks({{presetID, appID, *a}}, [this](const CheckResults& results) {
        writeResults(results);
        changed();
    });
}

// Tests directly on the main thread, without the pool. Items that are not folders, or have no
// path, keep their state and cause no notification.
void ImportWizardModel::recheckFolderStack(const platform::Uuid& presetID, const platform::Uuid& stackID)
{
    auto* p = preset(presetID);
    if (!p)
        return;
    for (auto& f : p->folderStacks) {
        if (f.id != stackID)
            continue;
        if (f.originalStack.itemType == "folder" && !f.originalStack.path.empty()) {
            f.existsOnSystem = folderItemExists(f.originalStack.path);
            if (f.existsOnSystem)
                f.isSelected = true;
            changed();
        }
        return;
    }
}

} // namespace tarnwick
