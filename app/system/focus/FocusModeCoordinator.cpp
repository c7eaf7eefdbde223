#include "app/system/focus/FocusModeCoordinator.h"

#include "app/dock/DockManager.h"
#include "app/presets/DockPresetManager.h"
#include "core/model/DockPreset.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/workspace/Workspace.h"
#include "platform/workspace/wake/WorkspaceWakeMonitor.h"

namespace tarnwick {

using platform::Public;

namespace {

std::vector<FocusPresetDescriptor> storedPresets()
{
    std::vector<FocusPresetDescriptor> descriptors;
    // The list needs two values of each preset, not their rows.
    for (const auto& preset : DockPresetManager::shared().fetchAllPresetsReading({"id", "name"})) {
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
    // The id goes with the request: names are not unique, the request names this preset.
    return DockManager::applyPreset(apps, items, *preset->name(), true, 0, true, presetID);
}

} // namespace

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

FocusModeCoordinator::FocusModeCoordinator(Dependencies dependencies) : deps_(std::move(dependencies))
{
    if (!deps_.storeProvider)
        deps_.storeProvider = [] { return FocusModeSharedStore::make(); };
    if (!deps_.userDefaults)
        deps_.userDefaults = platform::UserDefaults::standard();
    if (!deps_.presetProvider)
        deps_.presetProvider = storedPresets;
    if (!deps_.presetApplier)
        deps_.presetApplier = applyStoredPreset;
    if (!deps_.refreshPresets)
        deps_.refreshPresets = [] { DockPresetManager::shared().refreshContextIfNeeded(); };
}

FocusModeCoordinator::~FocusModeCoordinator() = default;

void FocusModeCoordinator::start()
{
    if (isStarted_)
        return;
    isStarted_ = true;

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
            {&FocusModeCoordinator::refreshPresets, &FocusModeCoordinator::publishFocusPresets,
             &FocusModeCoordinator::processLatestFocusRequest},
            wakeObserver_);

    publishFocusPresets();
    processLatestFocusRequest();
    logger().info("Focus mode coordinator started");
}

void FocusModeCoordinator::stop()
{
    distributedObserver_.reset();
    presetObserver_.reset();
    wakeObserver_.reset();
    isStarted_ = false;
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
    FocusPresetSnapshot snapshot;
    snapshot.version = FocusPresetSnapshot::currentVersion;
    snapshot.generatedAt = (deps_.clock ? deps_.clock : platform::Clock::shared())->wallNow();
    snapshot.presets = FocusPresetDescriptor::normalized(deps_.presetProvider());

    auto store = deps_.storeProvider();
    if (!store) {
        logger().error("Could not publish Focus presets: {}", store.error().localizedDescription());
        return;
    }
    auto written = store->writeJSON(snapshot, store->presetsFileURL());
    if (!written) {
        logger().error("Could not publish Focus presets: {}", written.error().localizedDescription());
        return;
    }
    logger().debug("Published {} presets for Focus settings", static_cast<long>(snapshot.presets.size()));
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
