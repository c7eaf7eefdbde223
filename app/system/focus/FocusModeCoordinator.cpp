#include "app/system/focus/FocusModeCoordinator.h"

#include "app/dock/DockManager.h"
#include "app/presets/DockPresetManager.h"
#include "app/store/PersistenceController.h"
#include "core/model/DockPreset.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/workspace/Workspace.h"
#include "platform/workspace/wake/WorkspaceWakeMonitor.h"

#include <mutex>

namespace tarnwick {

using platform::Public;

namespace {

// The stored presets with an id and a name, in the store's order (the first of two with one id
// is kept), read on the calling thread through a context of its own: the main context belongs to
// the main thread, and the store serialises the two.
std::vector<FocusPresetDescriptor> storedPresets(const std::shared_ptr<platform::PersistentStoreCoordinator>& coordinator)
{
    platform::ManagedObjectContext context(coordinator);
    platform::FetchRequest request = DockPreset::fetchRequest();
    request.sortDescriptors = {{"order", true}, {"createdAt", false}};
    request.propertiesToFetch = {"id", "name"};
    auto found = context.fetch<DockPreset>(request);
    if (!found) {
        FocusModeCoordinator::logger().error("Could not read the presets for Focus: {}", found.error().description());
        return {};
    }
    std::vector<FocusPresetDescriptor> descriptors;
    descriptors.reserve(found->size());
    for (const auto& preset : *found) {
        auto id = preset->id();
        auto name = preset->name();
        if (id && name)
            descriptors.push_back(FocusPresetDescriptor{*id, *name});
    }
    return descriptors;
}

bool applyStoredPreset(const platform::Uuid& presetID)
{
    auto& manager = DockPresetManager::shared();
    manager.refreshContextIfNeeded();
    auto preset = manager.fetchPresetByID(presetID);
    if (!preset || !preset->name())
        return false;
    std::vector<std::string> apps = manager.decodeApps(*preset);
    std::vector<DockItemDescriptor> items;
    for (const auto& stack : preset->folderStacksArray())
        items.push_back(DockManager::makeDockItemDescriptor(*stack));
    // The id goes with the request: names are not unique, the request names this preset. The
    // apply runs on the engine's worker: another program's Dock write must not hold the main thread.
    return DockManager::startApply(apps, items, *preset->name(), true, presetID);
}

} // namespace

// The writing side: everything it touches after a request is its own, so its queue's work
// outlives the coordinator safely.
struct FocusModeCoordinator::Publication : std::enable_shared_from_this<Publication> {
    std::function<std::vector<FocusPresetDescriptor>()> presets;
    std::function<Expected<FocusModeSharedStore, FocusModeSharedStoreError>()> store;
    std::shared_ptr<platform::Clock> clock;
    platform::SerialQueue queue{"com.ovrin.Tarnwick.focus-publication"};

    std::mutex mutex;
    bool queued = false; // a run is posted and has not started: requests join it
    bool forced = false; // that run writes even an unchanged list
    // The list last written; read and set on the queue only.
    std::optional<std::vector<FocusPresetDescriptor>> written;

    void request(bool force)
    {
        std::lock_guard lock(mutex);
        forced = forced || force;
        if (std::exchange(queued, true))
            return;
        queue.post([self = shared_from_this()] { self->run(); });
    }

    void run()
    {
        bool force = false;
        {
            std::lock_guard lock(mutex);
            queued = false;
            force = std::exchange(forced, false);
        }
        FocusPresetSnapshot snapshot;
        snapshot.version = FocusPresetSnapshot::currentVersion;
        snapshot.presets = FocusPresetDescriptor::normalized(presets());
        if (!force && written == snapshot.presets)
            return;
        snapshot.generatedAt = clock->wallNow();
        auto shared = store();
        if (!shared) {
            logger().error("Could not publish Focus presets: {}", shared.error().localizedDescription());
            return;
        }
        // Whatever a failed write left, the next request writes again.
        written.reset();
        if (auto done = shared->writeJSON(snapshot, shared->presetsFileURL()); !done) {
            logger().error("Could not publish Focus presets: {}", done.error().localizedDescription());
            return;
        }
        logger().debug("Published {} presets for Focus settings", static_cast<long>(snapshot.presets.size()));
        written = std::move(snapshot.presets);
    }
};

const platform::Logger& FocusModeCoordinator::logger()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<platform::Logger> log("FocusMode");
    return *log;
}

std::shared_ptr<FocusModeCoordinator> FocusModeCoordinator::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<std::shared_ptr<FocusModeCoordinator>> coordinator(std::make_shared<FocusModeCoordinator>(Dependencies{}));
    return *coordinator;
}

FocusModeCoordinator::FocusModeCoordinator(Dependencies dependencies)
    : deps_(std::move(dependencies)), publication_(std::make_shared<Publication>())
{
    if (!deps_.storeProvider)
        deps_.storeProvider = [] { return FocusModeSharedStore::make(); };
    if (!deps_.userDefaults)
        deps_.userDefaults = platform::UserDefaults::standard();
    publication_->presets = deps_.presetProvider;
    publication_->store = deps_.storeProvider;
    publication_->clock = deps_.clock ? deps_.clock : platform::Clock::shared();
    if (!deps_.presetApplier)
        deps_.presetApplier = applyStoredPreset;
    if (!deps_.refreshPresets)
        deps_.refreshPresets = [] { DockPresetManager::shared().refreshContextIfNeeded(); };
}

FocusModeCoordinator::~FocusModeCoordinator()
{
    // A publication under way uses the dependencies, which need only outlive the coordinator.
    publication_->queue.runSync([] {});
}

void FocusModeCoordinator::start()
{
    if (isStarted_)
        return;
    isStarted_ = true;
    if (!publication_->presets) {
        // The store is the application's, built on the main thread before anything is read from it;
        // it lasts for the run, so the reader need not own it.
        auto& coordinator = PersistenceController::shared().container().persistentStoreCoordinator();
        publication_->presets = [store = std::shared_ptr<platform::PersistentStoreCoordinator>(std::shared_ptr<void>(), &coordinator)] {
            return storedPresets(store);
        };
    }

    auto distributed = deps_.distributedCenter ? deps_.distributedCenter : platform::DistributedNotificationCenter::defaultCenter();
    std::weak_ptr<FocusModeCoordinator> weak = weak_from_this();
    platform::MainQueue* queue = deps_.mainQueue ? deps_.mainQueue : &platform::MainQueue::shared();
    // The extension posts and exits at once, often before the bus can say who it was. The post
    // only says "read the request file", whose owner, mode and no-link checks make it trustworthy
    // by itself, so a sender that cannot be identified still triggers the read.
    distributedObserver_ = distributed->addObserver(
        std::string(FocusModeSharedStore::requestNotificationName),
        [weak, queue](const platform::DistributedNotification&) {
            queue->post([weak] {
                if (auto self = weak.lock())
                    self->processLatestFocusRequest();
            });
        },
        platform::UnidentifiedSenders::accepted);
    observe(deps_.notificationCenter ? *deps_.notificationCenter : platform::NotificationCenter::defaultCenter(),
            DockPresetManager::kPresetsDidChangeNotification,
            {&FocusModeCoordinator::publishFocusPresets, &FocusModeCoordinator::processLatestFocusRequest}, presetObserver_);
    platform::NotificationCenter* workspace = deps_.workspaceCenter;
    if (!workspace) {
        // The wake notification comes from the login manager's sleep signal.
        platform::WorkspaceWakeMonitor::startShared();
        workspace = &platform::Workspace::shared().notificationCenter();
    }
    observe(*workspace, platform::Workspace::didWakeNotification,
            {&FocusModeCoordinator::refreshPresets, &FocusModeCoordinator::republishFocusPresets,
             &FocusModeCoordinator::processLatestFocusRequest},
            wakeObserver_);

    republishFocusPresets();
    processLatestFocusRequest();
    logger().info("Focus mode coordinator started");
}

void FocusModeCoordinator::stop()
{
    distributedObserver_.reset();
    presetObserver_.reset();
    wakeObserver_.reset();
    isStarted_ = false;
    // At quit the list the Focus settings show is the last one.
    waitForPublication();
}

void FocusModeCoordinator::observe(platform::NotificationCenter& center, const std::string& name,
                                   std::vector<void (FocusModeCoordinator::*)()> steps, platform::ObserverToken& token)
{
    std::weak_ptr<FocusModeCoordinator> weak = weak_from_this();
    platform::MainQueue* queue = deps_.mainQueue ? deps_.mainQueue : &platform::MainQueue::shared();
    token = center.addObserver(name, [weak, queue, steps](const platform::Notification&) {
        queue->post([weak, steps] {
            // Each step asks again: a coordinator released by an earlier step does nothing more.
            for (auto step : steps) {
                auto self = weak.lock();
                if (!self)
                    return;
                ((*self).*step)();
            }
        });
    });
}

void FocusModeCoordinator::refreshPresets() { deps_.refreshPresets(); }

void FocusModeCoordinator::publishFocusPresets()
{
    // The hand-off waits for the end of the turn: the changes queued before it are one publication.
    if (std::exchange(handOffQueued_, true))
        return;
    platform::MainQueue* queue = deps_.mainQueue ? deps_.mainQueue : &platform::MainQueue::shared();
    queue->post([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->handOffPublication();
    });
}

void FocusModeCoordinator::handOffPublication()
{
    if (std::exchange(handOffQueued_, false))
        publication_->request(false);
}

void FocusModeCoordinator::republishFocusPresets()
{
    handOffQueued_ = false;
    publication_->request(true);
}

void FocusModeCoordinator::waitForPublication()
{
    handOffPublication();
    publication_->queue.runSync([] {});
}

void FocusModeCoordinator::processLatestFocusRequest()
{
    auto store = deps_.storeProvider();
    if (!store) {
        logger().error("Could not process Focus preset request: {}", store.error().localizedDescription());
        return;
    }
    auto read = store->readJSON<FocusApplyRequest>(store->requestFileURL());
    if (!read) {
        logger().error("Could not process Focus preset request: {}", read.error().localizedDescription());
        return;
    }
    if (!*read)
        return;
    const FocusApplyRequest& request = **read;
    const std::string id = request.id.string();
    const std::string presetID = request.presetID.string();
    if (deps_.userDefaults->stringForKey(lastProcessedRequestIDKey) == id)
        return;

    const auto now = (deps_.clock ? deps_.clock : platform::Clock::shared())->wallNow();
    if (request.createdAt < now - maxRequestAge || request.createdAt > now + maxRequestLead) {
        logger().error("Focus preset request expired; request id={} presetID={}", Public(id), Public(presetID));
        // Remembered so it is neither tried again nor reported again.
        deps_.userDefaults->set(lastProcessedRequestIDKey, platform::PlistValue(id));
        return;
    }

    if (!deps_.presetApplier(request.presetID)) {
        logger().error("Focus preset is unavailable; request id={} presetID={}", Public(id), Public(presetID));
        return;
    }
    deps_.userDefaults->set(lastProcessedRequestIDKey, platform::PlistValue(id));
    logger().info("Applied Focus preset request id={} presetID={}", Public(id), Public(presetID));
}

} // namespace tarnwick
