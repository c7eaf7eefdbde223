#pragma once
// The application's preset store: one long-lived object over the store's main context through
// which presets are found, listed, edited and repaired.
//
// Every operation runs synchronously on the calling thread against the main context, so it is
// to be called on the main thread. Lookups never throw: a fetch error is printed and the lookup
// gives nothing or an empty list. Editing operations print their failures and roll the whole
// main context back; updatePresetContents and replaceFolderStacks throw the failure instead
// (a platform::ObjectStoreError).
//
// "DockPresetManager.PresetsDidChangeNotification" (no object, no user info) is posted on the
// default notification centre, on the operation's thread, after the successful save of
// createPreset, renamePreset, deletePreset, and of the start-up identifier assignment and
// repair and the creation of the default preset when they changed something; no other change
// posts it.
//
// The shared instance runs the start-up migrations and repairs on its first access, before any
// lookup answers, then follows "DatabaseRecreated" and watches the network path for the
// hang diagnostics.
#include "core/model/DockFolderStack.h"
#include "core/model/DockItemDescriptor.h"
#include "core/model/DockPreset.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"
#include "platform/log/Logger.h"
#include "platform/network/NetworkPath.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

namespace platform {
class NetworkPathMonitor;
class SerialQueue;
} // namespace platform

class DockPresetManager {
public:
    static constexpr const char* kPresetsDidChangeNotification = "DockPresetManager.PresetsDidChangeNotification";
    static constexpr const char* kDefaultPresetName = "Default";
    // One-shot start-up flags in the standard user defaults.
    static constexpr const char* kUUIDMigrationFlag = "coreDataPresetUUIDMigrationDone_v1.1";
    // Repairs done once per store, marked in the store's own metadata (with the value "1") so a
    // store from an older version, or a rebuilt one, is repaired at its first start only.
    static constexpr const char* kIdentifiersRepairedKey = "TarnwickRepairedPresetIdentifiers";
    static constexpr const char* kItemOrderRepairedKey = "TarnwickRepairedDockItemOrder";
    // How long a network path update counts as a transition.
    static constexpr double kNetworkSettlingWindowSeconds = 3.0;
    // The context refresh runs at most once per this many seconds.
    static constexpr double kRefreshThrottleSeconds = 5.0;

    // Told of each deleted preset once its deletion is stored (the hotkeys remove the preset's
    // keys; a failed deletion keeps a preset whose keys still work).
    using PresetDeletedHandler = std::function<void(const platform::Uuid& id)>;

    // The process's manager over the main context of PersistenceController::shared(), made on
    // first access with runSetup true.
    static DockPresetManager& shared();

    // With runSetup the start-up work runs here: the one-shot migrations, the identifier and
    // name repair, the folder-stack item types (which may create the default preset), the item
    // order repair, then the "DatabaseRecreated" observer and the network monitor. The two
    // repairs run once per store (see kIdentifiersRepairedKey). Without runSetup only the fields
    // are set.
    DockPresetManager(platform::ManagedObjectContext& context, bool runSetup);
    DockPresetManager(platform::ManagedObjectContext& context, bool runSetup, PresetDeletedHandler onDeleted);
    // Stops observing and cancels the network monitor; pending settling timers do nothing.
    virtual ~DockPresetManager();
    DockPresetManager(const DockPresetManager&) = delete;
    DockPresetManager& operator=(const DockPresetManager&) = delete;

    platform::ManagedObjectContext& context() const { return context_; }
    const platform::Logger& logger() const { return logger_; }

    // ---- Lookup ----------------------------------------------------------------------------

    // The preset with exactly this name (case-sensitive); of several, the oldest (a preset
    // without creation date first).
    virtual std::shared_ptr<DockPreset> fetchPresetByName(const std::string& name);
    // Every preset by `order`, then newest first.
    virtual std::vector<std::shared_ptr<DockPreset>> fetchAllPresets();
    // The same list read in part: presets not loaded yet hold only `properties` (and the sort
    // keys) until anything else of theirs is read. For lists that show a few values of many.
    std::vector<std::shared_ptr<DockPreset>> fetchAllPresetsReading(const std::vector<std::string>& properties);
    // The first `limit` presets of that order, the limit applied by the store's query.
    std::vector<std::shared_ptr<DockPreset>> fetchFirstPresets(std::size_t limit);
    // A preset named "Default" (exactly).
    virtual std::shared_ptr<DockPreset> fetchDefaultPreset();
    virtual std::shared_ptr<DockPreset> fetchPresetByID(const platform::Uuid& id);
    virtual bool presetExists(const std::string& name);

    // The preset an App Intent parameter designates (UUID text, object URI, else the fallback
    // name), with one log line saying what was resolved.
    virtual std::shared_ptr<DockPreset> resolveIntentPreset(const std::string& identifier,
                                                            const std::optional<std::string>& fallbackName);
    // The same resolution, quiet.
    static std::shared_ptr<DockPreset> resolvePresetIdentifier(const std::string& identifier,
                                                               const std::optional<std::string>& fallbackName,
                                                               platform::ManagedObjectContext& context);
    // "uuid", "objectIDURI" (any URL with a scheme), "legacy-or-invalid" or "empty".
    static std::string identifierKind(std::string_view identifier);

    // The preset's application list in stored order; empty (after "Failed to decode app URLs
    // from preset.") when `apps` is absent or not a JSON array of strings.
    virtual std::vector<std::string> decodeApps(const DockPreset& preset);
    virtual std::vector<std::string> appsOfPresetNamed(const std::string& name);
    // "Spacer", "Small Spacer", the entry itself when it is no URL, else the application's file
    // name without ".app".
    static std::string appDisplayName(std::string_view entry);

    virtual std::vector<std::shared_ptr<DockFolderStack>> folderStacksOfPreset(const DockPreset& preset);
    virtual std::vector<std::shared_ptr<DockFolderStack>> folderStacksOfPresetNamed(const std::string& name);
    // The same as folderStacksOfPresetNamed.
    virtual std::vector<std::shared_ptr<DockFolderStack>> folderStacksForPresetNamed(const std::string& name);
    // All stacks without a type; else those whose effectiveType equals it exactly.
    virtual std::vector<std::shared_ptr<DockFolderStack>> folderStacksOfType(const DockPreset& preset,
                                                                             const std::optional<std::string>& type);

    // Turns every registered object without unsaved changes back into a fault, at most once per
    // 5 seconds.
    virtual void refreshContextIfNeeded();

    // ---- Editing ---------------------------------------------------------------------------

    // The `order` of a preset that goes last: one more than the highest order held (unsaved
    // changes of the context included), 1 in an empty store. One SQL max, whatever the number of
    // presets (the main window's create and duplicate use it too). When the highest order leaves
    // no room (16 bits), the presets are numbered again from 1 in their order (unsaved, for the
    // caller's save). Nothing when even that leaves no room or the store cannot be read.
    static std::optional<std::int16_t> nextPresetOrder(platform::ManagedObjectContext& context);

    // Sets a folder stack's fields from a descriptor, as every replacement of a preset's items
    // stores them (the view settings for folders only; the path stands in for a missing url).
    static void fillFolderStack(DockFolderStack& stack, const DockItemDescriptor& descriptor);

    // A new preset with an empty application list, last in the list; nothing when the name is
    // taken or the save fails.
    virtual std::shared_ptr<DockPreset> createPreset(const std::string& name);
    // False when there is no such preset, another preset holds the name, or the save fails.
    virtual bool renamePreset(const platform::Uuid& id, const std::string& newName);
    // Deletes the preset; once that is saved, the deleted handlers are told.
    virtual bool deletePreset(const platform::Uuid& id);
    // Adds a handler told of every later deletion (main thread, after the save).
    void addPresetDeletedHandler(PresetDeletedHandler handler);

    // Replaces the application list and the folder stacks in one save; throws the encoding or
    // save failure (after a rollback).
    virtual void updatePresetContents(DockPreset& preset, const std::vector<std::string>& apps,
                                      const std::vector<DockItemDescriptor>& dockItems);
    // Replaces the preset's folder stacks with `descriptors`, numbered by position, and saves;
    // throws the failure after a rollback. A preset that is not in `context` (or deleted) is
    // refused with an error before anything changes.
    virtual void replaceFolderStacks(DockPreset& preset, const std::vector<DockItemDescriptor>& descriptors,
                                     platform::ManagedObjectContext& context);
    void replaceFolderStacks(DockPreset& preset, const std::vector<DockItemDescriptor>& descriptors);

    // Appends an item after the preset's others (renumbering them 0..n-1 first) and saves. The
    // new stack is returned also after a failed save, when the rollback has discarded it.
    virtual std::shared_ptr<DockFolderStack> addDockItem(DockPreset& preset, const std::optional<std::string>& path,
                                                         const std::string& itemType,
                                                         const std::optional<std::string>& url,
                                                         const std::optional<std::string>& label,
                                                         const std::string& displayAs, const std::string& showAs,
                                                         const std::string& sortOrder);
    virtual std::shared_ptr<DockFolderStack> addFileItem(DockPreset& preset, const std::string& path,
                                                         const std::optional<std::string>& label);
    virtual std::shared_ptr<DockFolderStack> addURLItem(DockPreset& preset, const std::string& url,
                                                        const std::optional<std::string>& label);
    virtual std::shared_ptr<DockFolderStack> addFolderItem(DockPreset& preset, const std::string& path,
                                                           const std::string& displayAs, const std::string& showAs,
                                                           const std::string& sortOrder);
    // Deletes the stack and renumbers the rest.
    virtual void removeFolderStack(DockPreset& preset, DockFolderStack& stack);
    // Moves the items at `sourceOffsets` (positions in folderStacksArray) before the item at
    // `destination` (a position before the move; the count means "to the end"), keeping their
    // relative order, and renumbers.
    virtual void moveFolderStacks(DockPreset& preset, const std::set<std::size_t>& sourceOffsets,
                                  std::size_t destination);
    // Sets each given value and saves; a failed save is ignored.
    virtual void updateFolderStackSettings(DockFolderStack& stack, const std::optional<std::string>& displayAs,
                                           const std::optional<std::string>& showAs,
                                           const std::optional<std::string>& sortOrder);
    virtual void updateFolderStackLabel(DockFolderStack& stack, const std::string& label);
    // Sets each stack's order to its position; gives how many changed. Does not save.
    static int normalizeFolderStackOrder(const std::vector<std::shared_ptr<DockFolderStack>>& stacks);

    // Prints, for each application entry, whether an action is configured for it in the
    // preset named `presetName`.
    virtual void logActionsForPreset(const std::string& presetName, const std::vector<std::string>& apps);
    // The per-application lines of logActionsForPreset over a preset's stored appActions JSON.
    static void logActions(const std::optional<std::string>& appActions, const std::vector<std::string>& apps);

    // ---- App actions -----------------------------------------------------------------------
    // Built by the app action runner (app/actions, target tw_app_actions); link it to call them.
    // Each hands the work to a PresetActionRunner over this manager, whose header describes it.

    // Runs the preset's actions for the applied entries; returns when every one has ended.
    // Never fails. Not on the main thread's loop: it hops there for every preset read.
    asio::awaitable<void> executeActionsForPreset(std::string presetName, std::vector<std::string> apps);
    // Runs the entry's stored action; throws core::ActionExecutionError (or the executor's error).
    asio::awaitable<void> executeAppAction(std::shared_ptr<DockPreset> preset, std::string appURL);
    asio::awaitable<void> executeOpenAppAction(std::string appURL);
    asio::awaitable<void> executeOpenInIDEAction(std::string appURL, platform::json::Value actionConfig);
    asio::awaitable<bool> closeRunningInstances(platform::Url appURL);
    asio::awaitable<void> executeOpenBrowserProfileAction(std::string appURL, platform::json::Value actionConfig);
    asio::awaitable<bool> closeRunningBrowserInstances(platform::Url browserURL);

    // ---- Start-up migrations and repairs ---------------------------------------------------

    virtual void runMigrations();
    // Each gives false when it failed (a one-shot step is then tried again at the next start).
    // The repairs scan the whole store whenever they are called; the start-up calls them only on
    // a store not marked as repaired.
    virtual bool assignMissingPresetUUIDs();
    virtual bool repairPresetIdentifiers();
    virtual void migrateFolderStackItemTypes();
    // Creates "Default" from the live Dock when no preset has that name.
    virtual void createDefaultPresetIfNeeded();
    virtual bool repairDockItemOrder();
    // Answers "DatabaseRecreated".
    void handleDatabaseRecreation(const platform::Notification& notification);

    // Blank, "null" or "undefined" (trimmed, any case), or absent.
    static bool isPlaceholderPresetName(const std::optional<std::string>& name);
    // "Recovered Preset <n>" for the smallest n not in `namesInUse`, which it joins.
    static std::string nextRecoveredPresetName(std::set<std::string>& namesInUse);
    // A random identifier not in `inUse`, which it joins.
    static platform::Uuid makeUniqueUUID(std::set<platform::Uuid>& inUse);

    // ---- Network transition diagnostics ----------------------------------------------------

    // Starts the path monitor on its serial queue ("com.ovrin.tarnwick.networkMonitor").
    virtual void startNetworkMonitoring();
    // One path update: marks a transition and schedules its end one settling window later.
    void handleNetworkPathUpdate(const platform::NetworkPath& path);
    // Logs at error level when called during a transition.
    virtual void logIfNetworkTransitioning(const std::string& operationLabel);

    // Each read under its own lock; times are seconds since 2001-01-01 on the shared clock.
    bool isNetworkTransitioning() const;
    double lastNetworkTransitionTime() const;
    bool isNetworkSatisfied() const;
    double networkSettlingWindowSeconds() const { return kNetworkSettlingWindowSeconds; }
    // Where path updates and settling timers run.
    platform::SerialQueue& networkMonitorQueue() const { return *networkMonitorQueue_; }
    double lastRefreshTime() const { return lastRefreshTime_; }

private:
    struct NetworkState;

    void initNetworkState();
    void postPresetsDidChange();
    // Every preset, or the first `limit` (0: no limit), by `order`, then newest first.
    std::vector<std::shared_ptr<DockPreset>> fetchPresetsInOrder(const std::vector<std::string>& properties,
                                                                 std::size_t limit);
    // Runs the repair unless the store is marked with `key`, and marks it once the repair succeeded.
    void repairOncePerStore(const char* key, bool (DockPresetManager::*repair)());
    bool save(const char* failurePrefix);
    std::shared_ptr<DockFolderStack> appendItem(DockPreset& preset,
                                                const std::function<void(DockFolderStack&)>& fill);
    void renumberAndSave(const std::vector<std::shared_ptr<DockFolderStack>>& stacks, const char* failurePrefix);

    platform::ManagedObjectContext& context_;
    platform::Logger logger_;
    std::vector<PresetDeletedHandler> deletedHandlers_;
    std::shared_ptr<NetworkState> network_;
    std::unique_ptr<platform::NetworkPathMonitor> networkMonitor_;
    std::shared_ptr<platform::SerialQueue> networkMonitorQueue_;
    double lastRefreshTime_ = 0;
    platform::ObserverToken databaseRecreatedObserver_;
};

} // namespace tarnwick
