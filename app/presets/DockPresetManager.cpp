// The preset store's object, its lifecycle and its read side.
#include "app/presets/DockPresetManager.h"

#include "app/presets/PathText.h"
#include "app/presets/PresetAppList.h"
#include "app/store/PersistenceController.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Url.h"
#include "platform/log/Console.h"
#include "platform/network/NetworkPathMonitor.h"

#include <chrono>
#include <cstdio>

namespace tarnwick {

using namespace platform;

namespace {

// Wall-clock time in seconds, suited to comparing with the stored time of the last refresh;
// durations are measured with the steady clock instead.
double absoluteTimeNow()
{
    return referenceDateSeconds(Clock::shared()->wallNow());
}

// Seconds to milliseconds with one decimal, for log text: 0.01234 gives "12.3".
std::string milliseconds(double seconds)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", seconds * 1000.0);
    return buf;
}

// The search resumes where the text closed up, so matches that follow directly on one another are
// removed too. `what` must not be empty: an empty match erases nothing and would be found again
// without end.
void removeAll(std::string& text, std::string_view what)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
}

// Sets just the name condition. Callers that care which of several matches they get add a sort and
// a limit.
FetchRequest presetsNamed(const std::string& name)
{
    FetchRequest request = DockPreset::fetchRequest();
    request.predicate = Predicate::equal("name", name);
    return request;
}

} // namespace

// The first call builds the object with setup switched on, so the migrations run inside that call,
// before it returns.
DockPresetManager& DockPresetManager::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<DockPresetManager> instance(PersistenceController::shared().container().viewContext(), true);
    return *instance;
}

DockPresetManager::DockPresetManager(ManagedObjectContext& context, bool runSetup)
    : DockPresetManager(context, runSetup, PresetDeletedHandler{})
{
}

// With runSetup false the object gets its network state but runs no migrations or repair, observes
// no database recreation and starts no monitoring.
DockPresetManager::DockPresetManager(ManagedObjectContext& context, bool runSetup, PresetDeletedHandler onDeleted)
    : context_(context)
    , logger_("DockPresetManager")
    , networkMonitor_(std::make_unique<NetworkPathMonitor>())
    , networkMonitorQueue_(std::make_shared<SerialQueue>("com.ovrin.tarnwick.networkMonitor"))
{
    // An empty handler is left out because deletePreset calls the stored ones without testing
    // them. It is registered before the setup steps run.
    if (onDeleted)
        deletedHandlers_.push_back(std::move(onDeleted));
    initNetworkState();
    if (!runSetup)
        return;
    runMigrations();
    migrateFolderStackItemTypes();
    // Runs after both migrations, so the repair works on items that have already been migrated.
    repairOncePerStore(kItemOrderRepairedKey, &DockPresetManager::repairDockItemOrder);
    databaseRecreatedObserver_ = NotificationCenter::defaultCenter().addObserver(
        PersistenceController::kDatabaseRecreatedNotification,
        [this](const Notification& notification) { handleDatabaseRecreation(notification); });
    startNetworkMonitoring();
}

// The observer's callback captures this object, so it is removed first; after that the
// notification can no longer reach a manager that is being torn down.
DockPresetManager::~DockPresetManager()
{
    databaseRecreatedObserver_.reset();
    networkMonitor_->cancel();
}

// Handlers run in the order they were added, after one given to the constructor, and receive the
// ID of a preset whose deletion is already stored.
void DockPresetManager::addPresetDeletedHandler(PresetDeletedHandler handler)
{
    deletedHandlers_.push_back(std::move(handler));
}

// Carries no details of what changed. The methods here that create, rename and delete presets call
// it once their save has succeeded.
void DockPresetManager::postPresetsDidChange()
{
    NotificationCenter::defaultCenter().post(kPresetsDidChangeNotification);
}

// ---- Lookup ------------------------------------------------------------------------------

std::shared_ptr<DockPreset> DockPresetManager::fetchPresetByName(const std::string& name)
{
    FetchRequest request = presetsNamed(name);
    // When several presets share the name, the oldest one is returned. resolvePresetIdentifier
    // sorts the same way, so both pick the same preset.
    request.sortDescriptors = {{"createdAt", true}};
    request.fetchLimit = 1;
    auto found = context_.fetch<DockPreset>(request);
    // A failed fetch is logged and then looks like a missing preset to the caller.
    if (!found) {
        console("Error fetching preset: " + found.error().description());
        return nullptr;
    }
    return found->empty() ? nullptr : found->front();
}

std::vector<std::shared_ptr<DockPreset>> DockPresetManager::fetchAllPresets()
{
    return fetchAllPresetsReading({});
}

std::vector<std::shared_ptr<DockPreset>> DockPresetManager::fetchAllPresetsReading(const std::vector<std::string>& properties)
{
    return fetchPresetsInOrder(properties, 0);
}

std::vector<std::shared_ptr<DockPreset>> DockPresetManager::fetchFirstPresets(std::size_t limit)
{
    // A limit of 0 means no limit to fetchPresetsInOrder, which is how fetchAllPresetsReading uses
    // it. A request for zero presets must therefore be answered here, or it would return them all.
    return limit == 0 ? std::vector<std::shared_ptr<DockPreset>>() : fetchPresetsInOrder({}, limit);
}

std::vector<std::shared_ptr<DockPreset>> DockPresetManager::fetchPresetsInOrder(const std::vector<std::string>& properties,
                                                                                std::size_t limit)
{
    FetchRequest request = DockPreset::fetchRequest();
    // Presets with equal orders are listed newest first. nextPresetOrder renumbers by the same
    // sort, and the two have to stay in step or renumbering would reshuffle the list.
    request.sortDescriptors = {{"order", true}, {"createdAt", false}};
    request.propertiesToFetch = properties;
    request.fetchLimit = limit;
    auto found = context_.fetch<DockPreset>(request);
    // Callers get an empty list both for a failed fetch and for an empty store; just the console
    // tells them apart.
    if (!found) {
        console("Error fetching all presets: " + found.error().description());
        return {};
    }
    return std::move(*found);
}

std::shared_ptr<DockPreset> DockPresetManager::fetchDefaultPreset()
{
    auto found = context_.fetch<DockPreset>(presetsNamed(kDefaultPresetName));
    if (!found) {
        console("Error fetching default preset: " + found.error().description());
        return nullptr;
    }
    return found->empty() ? nullptr : found->front();
}

std::shared_ptr<DockPreset> DockPresetManager::fetchPresetByID(const Uuid& id)
{
    FetchRequest request = DockPreset::fetchRequest();
    request.predicate = Predicate::equal("id", id);
    request.fetchLimit = 1;
    auto found = context_.fetch<DockPreset>(request);
    if (!found) {
        console("Error fetching preset by ID " + id.string() + ": " + found.error().description());
        return nullptr;
    }
    return found->empty() ? nullptr : found->front();
}

bool DockPresetManager::presetExists(const std::string& name)
{
    return fetchPresetByName(name) != nullptr;
}

// Tries the identifier as a UUID, then as an object URI, then the fallback name. A step that fails
// or finds nothing passes on to the next without logging, so a well-formed UUID of a deleted
// preset can still resolve by name.
std::shared_ptr<DockPreset> DockPresetManager::resolvePresetIdentifier(const std::string& identifier,
                                                                      const std::optional<std::string>& fallbackName,
                                                                      ManagedObjectContext& context)
{
    if (auto uuid = Uuid::parse(identifier)) {
        FetchRequest request = DockPreset::fetchRequest();
        request.predicate = Predicate::equal("id", *uuid);
        request.fetchLimit = 1;
        if (auto found = context.fetch<DockPreset>(request); found && !found->empty())
            return found->front();
    }
    // The scheme is tested first, so the coordinator is asked just about text that has the form of
    // a Core Data object URI.
    if (auto url = Url::parse(identifier); url && url->scheme() == "x-coredata") {
        if (auto objectID = context.persistentStoreCoordinator().managedObjectID(identifier)) {
            if (auto object = context.existingObject(*objectID)) {
                // An object URI can name an object of another entity, such as a folder stack. The
                // cast then yields null and the search goes on to the fallback name.
                if (auto preset = std::dynamic_pointer_cast<DockPreset>(*object))
                    return preset;
            }
        }
    }
    if (fallbackName) {
        FetchRequest request = presetsNamed(*fallbackName);
        request.sortDescriptors = {{"createdAt", true}};
        request.fetchLimit = 1;
        if (auto found = context.fetch<DockPreset>(request); found && !found->empty())
            return found->front();
    }
    return nullptr;
}

// Describes the identifier's form for the log, without looking anything up. Any URL with a scheme
// counts as "objectIDURI", although resolvePresetIdentifier accepts one scheme; a plain name such
// as "Work" gives "legacy-or-invalid".
std::string DockPresetManager::identifierKind(std::string_view identifier)
{
    if (Uuid::parse(identifier))
        return "uuid";
    if (auto url = Url::parse(identifier); url && !url->scheme().empty())
        return "objectIDURI";
    if (!identifier.empty())
        return "legacy-or-invalid";
    return "empty";
}

std::shared_ptr<DockPreset> DockPresetManager::resolveIntentPreset(const std::string& identifier,
                                                                  const std::optional<std::string>& fallbackName)
{
    auto preset = resolvePresetIdentifier(identifier, fallbackName, context_);
    // The log messages carry this kind in place of the identifier itself.
    const std::string kind = identifierKind(identifier);
    const std::string fallback = fallbackName.value_or("nil");
    if (preset) {
        const std::string name = preset->name().value_or("Unnamed Preset");
        const std::string id = preset->id() ? preset->id()->string() : "nil";
        logger_.debug("Resolved AppIntent preset identifier kind={} fallbackName={} to preset='{}' id={}",
                      Public(kind), Public(fallback), Public(name), Public(id));
    } else {
        logger_.error("Unable to resolve AppIntent preset identifier kind={} fallbackName={}", Public(kind),
                      Public(fallback));
    }
    return preset;
}

std::vector<std::string> DockPresetManager::decodeApps(const DockPreset& preset)
{
    auto list = decodePresetAppList(preset.apps());
    // An unreadable list is reported but not treated as an error: the caller still gets whatever
    // entries the decoder returned.
    if (!list.readable())
        console("Failed to decode app URLs from preset.");
    return std::move(list.apps);
}

std::vector<std::string> DockPresetManager::appsOfPresetNamed(const std::string& name)
{
    auto preset = fetchPresetByName(name);
    // An unknown name and a preset without apps both give an empty list.
    return preset ? decodeApps(*preset) : std::vector<std::string>{};
}

std::string DockPresetManager::appDisplayName(std::string_view entry)
{
    // "tarnwick-small-spacer" does not contain "tarnwick-spacer", so a small spacer sets just the
    // second flag. Text with both markers counts as small.
    const bool spacer = entry.find("tarnwick-spacer") != std::string_view::npos;
    const bool smallSpacer = entry.find("tarnwick-small-spacer") != std::string_view::npos;
    if (spacer && !smallSpacer)
        return "Spacer";
    if (smallSpacer)
        return "Small Spacer";
    auto url = Url::parse(entry);
    if (!url)
        return std::string(entry);
    std::string path = url->path();
    std::string name = lastPathComponent(percentDecode(path).value_or(path));
    // Removes the text wherever it occurs, not just at the end: "My.app Tool.app" becomes "My
    // Tool".
    removeAll(name, ".app");
    return name;
}

std::vector<std::shared_ptr<DockFolderStack>> DockPresetManager::folderStacksOfPreset(const DockPreset& preset)
{
    return preset.folderStacksArray();
}

std::vector<std::shared_ptr<DockFolderStack>> DockPresetManager::folderStacksOfPresetNamed(const std::string& name)
{
    auto preset = fetchPresetByName(name);
    return preset ? preset->folderStacksArray() : std::vector<std::shared_ptr<DockFolderStack>>{};
}

std::vector<std::shared_ptr<DockFolderStack>> DockPresetManager::folderStacksForPresetNamed(const std::string& name)
{
    return folderStacksOfPresetNamed(name);
}

std::vector<std::shared_ptr<DockFolderStack>> DockPresetManager::folderStacksOfType(
    const DockPreset& preset, const std::optional<std::string>& type)
{
    auto stacks = preset.folderStacksArray();
    // No type means no filter, so the whole list is returned.
    if (!type)
        return stacks;
    std::vector<std::shared_ptr<DockFolderStack>> out;
    for (auto& stack : stacks)
        if (stack->effectiveType() == *type)
            out.push_back(stack);
    return out;
}

// Makes the context read its objects afresh from the store, at most once per throttle interval.
// Objects with unsaved edits are left alone, so they may still show older values afterwards.
void DockPresetManager::refreshContextIfNeeded()
{
    const double now = absoluteTimeNow();
    const double elapsed = now - lastRefreshTime_;
    if (elapsed < kRefreshThrottleSeconds) {
        const std::string ms = milliseconds(elapsed);
        console("DockPresetManager: Context refresh throttled (last refresh " + ms + "ms ago)");
        logger_.debug("Core Data context refresh throttled; last refresh was {}ms ago", ms);
        return;
    }
    // The steady clock measures the duration, so a change of the system time during the refresh
    // does not distort it.
    const auto started = std::chrono::steady_clock::now();
    auto registered = context_.registeredObjects();
    long refreshed = 0;
    for (auto& object : registered) {
        if (object->isFault()) {
            // A fault keeps no values of its row, except what a partial fetch left: dropped too.
            context_.refresh(*object, false);
            continue;
        }
        // Refreshing without merging throws away unsaved changes, so edited objects are skipped.
        if (object->hasChanges())
            continue;
        // Turns the object back into a fault, so its values are read from the store at the next
        // access.
        context_.refresh(*object, false);
        ++refreshed;
    }
    // Taken after the loop, so the interval counts from the end of the refresh and a slow one does
    // not use it up.
    lastRefreshTime_ = absoluteTimeNow();
    const std::string ms =
        milliseconds(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    // The total includes the faults and edited objects that were not counted as refreshed. Ten
    // objects with three faults and one edited are reported as 6/10.
    const long total = static_cast<long>(registered.size());
    console("DockPresetManager: Core Data context refreshed " + std::to_string(refreshed) + "/" +
            std::to_string(total) + " objects (" + ms + "ms)");
    logger_.info("Core Data context refreshed {}/{} registered objects in {}ms", refreshed, total, ms);
}

} // namespace tarnwick
