/*
 * Keeps the dock picture current and sends orders along the route that transport_ names. Launches,
 * ends and notifications lead to loadAvailableDocks, which either asks the bridge, whose answer
 * comes back through updateWyrloInventory, or finds the running generation and loads its docks.
 * Orders pass through apply or the single-dock calls, which pick the bridge, version 5 or version
 * 4 from transport_ and activeVersion_. Published members change through setters that post first,
 * so a handler still reads the old value. Objects come from create, since observers can be
 * registered only once a shared_ptr owns the service.
 */
#include "core/pelloray/TarnwickIntegration.h"

#include "core/pelloray/PellorayLog.h"
#include "core/pelloray/SharedConstants.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/workspace/Workspace.h"

namespace tarnwick {

using platform::MainQueue;

namespace {
constexpr std::chrono::seconds kRefreshInterval{5};
}

std::string_view rawValue(PellorayTransport transport)
{
    return transport == PellorayTransport::wyrlo ? "wyrlo" : "legacy";
}

std::string_view displayText(TarnwickIntegration::ConnectionStatus status)
{
    switch (status) {
    case TarnwickIntegration::ConnectionStatus::connected:
        return "Connected";
    case TarnwickIntegration::ConnectionStatus::disconnected:
        return "Disconnected";
    case TarnwickIntegration::ConnectionStatus::unknown:
        return "Unknown";
    }
    // Reached only by a value outside the enumeration; without a default label a compiler can warn
    // when a new status lacks its case.
    return "Unknown";
}

std::string_view colorName(TarnwickIntegration::ConnectionStatus status)
{
    switch (status) {
    case TarnwickIntegration::ConnectionStatus::connected:
        return "systemGreen";
    case TarnwickIntegration::ConnectionStatus::disconnected:
        return "systemRed";
    case TarnwickIntegration::ConnectionStatus::unknown:
        return "systemGray";
    }
    return "systemGray";
}

const platform::Logger& pellorayLog()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<platform::Logger> log("Pelloray", platform::LogPrivacy::publicValues);
    return *log;
}

// ---- Creation and teardown -----------------------------------------------------------------------

std::shared_ptr<TarnwickIntegration> TarnwickIntegration::shared()
{
    // Kept to the end of the process, as its observers are.
    static platform::NoDestructor<std::shared_ptr<TarnwickIntegration>> instance(create());
    return *instance;
}

// An empty environment is enough, as the constructor fills each absent member, while queue()
// covers the main queue.
std::shared_ptr<TarnwickIntegration> TarnwickIntegration::create() { return create(Environment()); }

std::shared_ptr<TarnwickIntegration> TarnwickIntegration::create(Environment environment)
{
    // The constructor is private, so make_shared could not reach it.
    std::shared_ptr<TarnwickIntegration> integration(new TarnwickIntegration(std::move(environment)));
    // Must follow the construction: weak_from_this() is empty until a shared_ptr owns the object,
    // and handlers registered inside the constructor would never reach the service.
    integration->registerObservers();
    return integration;
}

TarnwickIntegration::TarnwickIntegration(Environment environment) : env_(std::move(environment))
{
    // The defaults have to be in place before the transport and the connection flag are read from
    // them below.
    if (!env_.standardDefaults)
        env_.standardDefaults = platform::UserDefaults::standard();
    if (!env_.distributed)
        env_.distributed = platform::DistributedNotificationCenter::defaultCenter();
    if (!env_.workspaceCenter)
        env_.workspaceCenter = &platform::Workspace::shared().notificationCenter();
    if (!env_.localCenter)
        env_.localCenter = &platform::NotificationCenter::defaultCenter();
    if (!env_.applications)
        env_.applications = PellorayApplications::workspace();

    lastUpdateTime_ = now();
    sharedDefaults_ = platform::UserDefaults::suite(SharedConstants::appGroupIdentifier);
    // Read once here; setTransport changes only the member, so a choice made through it is not
    // written back to this key.
    transport_ = env_.standardDefaults->boolForKey(wyrloTransportDefaultsKey) ? PellorayTransport::wyrlo
                                                                               : PellorayTransport::legacy;
    hasPreviouslyConnected_ = env_.standardDefaults->boolForKey(SharedConstants::hasPreviouslyConnectedKey);
    clientSessionID_ = platform::Uuid::generate();
}

TarnwickIntegration::~TarnwickIntegration()
{
    // Work still queued holds the service weakly and finds the pointer expired by now, so it
    // cannot run against a half-destroyed object.
    distributedObservers_.clear();
    workspaceObservers_.clear();
    refreshTimer_.cancel();
    cancelRetries();
}

void TarnwickIntegration::registerObservers()
{
    // The handlers hold the service weakly; a strong pointer in them would keep it alive for as
    // long as they stay registered.
    std::weak_ptr<TarnwickIntegration> weak = weak_from_this();
    // One handler serves the version-4 update and the version-5 snapshot, because
    // loadAvailableDocks works out anew which generation runs.
    auto docksUpdated = [weak](const platform::DistributedNotification&) {
        if (auto self = weak.lock())
            self->handleDocksUpdated();
    };
    distributedObservers_.push_back(env_.distributed->addObserver(SharedConstants::docksUpdatedNotification, docksUpdated));
    distributedObservers_.push_back(
        env_.distributed->addObserver(SharedConstants::pelloray5SnapshotNotification, docksUpdated));
    distributedObservers_.push_back(env_.distributed->addObserver(
        SharedConstants::pelloray5ResponseNotification, [weak](const platform::DistributedNotification&) {
            if (auto self = weak.lock())
                self->handleV5Response();
        }));
    // Another application's launch or end changes nothing here: at a few a second it would
    // otherwise reload the docks each time.
    auto reload = [weak](const platform::Notification& notification) {
        // The notification may carry no application, and an application may have no bundle
        // identifier; both cases end without a reload.
        const auto* app = notification.userInfo.get<platform::RunningApplication>(platform::Workspace::applicationUserInfoKey);
        const auto id = app ? app->bundleIdentifier() : std::nullopt;
        if (!id || !(PellorayApplications::sameIdentifier(*id, SharedConstants::pellorayBundleIdentifier)
                     || PellorayApplications::sameIdentifier(*id, SharedConstants::pelloray5BundleIdentifier)))
            return;
        // Calls loadAvailableDocks directly, not handleDocksUpdated, so a launch or end of
        // Pelloray refreshes the Wyrlo route too.
        if (auto self = weak.lock())
            self->loadAvailableDocks();
    };
    workspaceObservers_.push_back(
        env_.workspaceCenter->addObserver(platform::Workspace::didLaunchApplicationNotification, reload));
    workspaceObservers_.push_back(
        env_.workspaceCenter->addObserver(platform::Workspace::didTerminateApplicationNotification, reload));
}

MainQueue& TarnwickIntegration::queue() const { return env_.mainQueue ? *env_.mainQueue : MainQueue::shared(); }

// Takes the time from the queue's clock, so a service created with its own queue stamps its
// updates by that queue's clock and not the system's.
std::chrono::system_clock::time_point TarnwickIntegration::now() const { return queue().clock()->wallNow(); }

// On the main thread this returns true without calling `work`, and the caller goes on with its own
// body. Elsewhere it queues `work`, returns false, and the caller must return at once. The queued
// work calls the same method again, which then passes this check, so anything it needs has to be
// captured by value.
bool TarnwickIntegration::onMainThread(std::function<void(TarnwickIntegration&)> work)
{
    if (MainQueue::isMainThread())
        return true;
    queue().post([weak = weak_from_this(), work = std::move(work)]() mutable {
        if (auto self = weak.lock())
            work(*self);
    });
    return false;
}

// ---- Published state ---------------------------------------------------------------------------

void TarnwickIntegration::setAvailableDocks(std::vector<PellorayInfo> docks)
{
    changes_.post("availableDocks");
    availableDocks_ = std::move(docks);
}

void TarnwickIntegration::setLastUpdateTime(std::chrono::system_clock::time_point time)
{
    changes_.post("lastUpdateTime");
    lastUpdateTime_ = time;
}

void TarnwickIntegration::setConnectionStatus(ConnectionStatus status)
{
    changes_.post("connectionStatus");
    connectionStatus_ = status;
}

void TarnwickIntegration::setHasPreviouslyConnected(bool value)
{
    changes_.post("hasPreviouslyConnected");
    hasPreviouslyConnected_ = value;
}

void TarnwickIntegration::setActiveVersion(std::optional<PellorayProviderVersion> version)
{
    changes_.post("activeVersion");
    activeVersion_ = version;
}

void TarnwickIntegration::setTransport(PellorayTransport transport)
{
    changes_.post("transport");
    transport_ = transport;
}

void TarnwickIntegration::disconnect()
{
    // The status is announced while the old docks are still listed. The generation and the update
    // time are left alone; callers that need the generation changed do so themselves.
    setConnectionStatus(ConnectionStatus::disconnected);
    setAvailableDocks({});
}

void TarnwickIntegration::publishConnectedDocks(std::vector<PellorayInfo> docks,
                                                std::chrono::system_clock::time_point lastUpdate)
{
    // The shared suite may be absent, whereas the standard defaults always take the flag, and that
    // copy is the one the constructor reads at the next start.
    if (sharedDefaults_)
        sharedDefaults_->set(SharedConstants::hasPreviouslyConnectedKey, platform::PlistValue(true));
    env_.standardDefaults->set(SharedConstants::hasPreviouslyConnectedKey, platform::PlistValue(true));
    // Docks and time come before the status, so an observer told of the connection already finds
    // the new list in place.
    setAvailableDocks(std::move(docks));
    setLastUpdateTime(lastUpdate);
    setConnectionStatus(ConnectionStatus::connected);
    setHasPreviouslyConnected(true);
}

// ---- Loading -----------------------------------------------------------------------------------

void TarnwickIntegration::loadAvailableDocks()
{
    if (!onMainThread([](TarnwickIntegration& self) { self.loadAvailableDocks(); }))
        return;
    if (transport_ == PellorayTransport::wyrlo) {
        // The bridge only starts a refresh here; docks, status and startup readiness keep their
        // values until it reports. With no bridge set, or one already destroyed, the state is
        // cleared instead.
        if (auto bridge = wyrloBridge()) {
            bridge->refreshInventory();
            return;
        }
        isReadyForStartup_ = false;
        disconnect();
        setActiveVersion(std::nullopt);
        return;
    }
    // Cleared before the generation is looked up, so a load that finds none running leaves the
    // service not ready.
    isReadyForStartup_ = false;
    const bool v5 = isApplicationRunning(SharedConstants::pelloray5BundleIdentifier);
    const bool v4 = isApplicationRunning(SharedConstants::pellorayBundleIdentifier);
    setActiveVersion(PellorayProviderResolver::resolve(v5, v4));
    if (!activeVersion_) {
        disconnect();
        setActiveVersion(std::nullopt);
    } else if (*activeVersion_ == PellorayProviderVersion::pelloray4) {
        loadV4Docks();
    } else {
        loadV5Docks();
    }
}

void TarnwickIntegration::handleDocksUpdated()
{
    // Under Wyrlo the bridge reports changes itself, so these notifications must not start a load
    // of their own.
    if (transport_ == PellorayTransport::legacy)
        loadAvailableDocks();
}

// ---- Applying ----------------------------------------------------------------------------------

void TarnwickIntegration::apply(const PellorayConfiguration& configuration, const std::string& source)
{
    // Both arguments are copied into the queued call, since the caller's references may be gone
    // when it runs.
    if (!onMainThread([configuration, source](TarnwickIntegration& self) { self.apply(configuration, source); }))
        return;
    PellorayConfiguration lists = configuration;
    // With docks a, b and c and a choice that lists b and x as visible, the lists become visible b
    // and hidden a, c. While no docks are known the stored lists go out unchanged, because
    // resolving against an empty list would drop every id.
    if (!availableDocks_.empty()) {
        std::vector<std::string> ids;
        ids.reserve(availableDocks_.size());
        for (const auto& dock : availableDocks_)
            ids.push_back(dock.id);
        lists = configuration.normalized(ids);
    }
    if (transport_ == PellorayTransport::wyrlo) {
        if (auto bridge = wyrloBridge())
            bridge->apply(lists.visibleDockIds, lists.hiddenDockIds, source);
        else
            disconnect();
        return;
    }
    // The repeated call gets the original configuration, not `lists`, so it is resolved against
    // the docks the reload has published.
    if (!activeVersion_) {
        loadAvailableDocks();
        // The reload ran inline (this is the main thread); at most one retry, as it now knows a
        // generation or drops the order.
        if (activeVersion_)
            apply(configuration, source);
        return;
    }
    if (*activeVersion_ == PellorayProviderVersion::pelloray4)
        sendV4Batch(lists.visibleDockIds, lists.hiddenDockIds, source);
    else
        sendV5Request(lists.visibleDockIds, lists.hiddenDockIds, source);
}

void TarnwickIntegration::performWithWyrloBridge(const std::function<void(PellorayWyrloBridging&)>& operation)
{
    if (!onMainThread([operation](TarnwickIntegration& self) { self.performWithWyrloBridge(operation); }))
        return;
    // Without a bridge the order is dropped, not kept for later, and the state turns to
    // disconnected.
    if (auto bridge = wyrloBridge())
        operation(*bridge);
    else
        disconnect();
}

void TarnwickIntegration::showDock(const std::string& id)
{
    if (transport_ == PellorayTransport::wyrlo)
        performWithWyrloBridge([id](PellorayWyrloBridging& bridge) { bridge.showDock(id); });
    else
        sendLegacyDockAction(id, DockAction::show, "single:show");
}

void TarnwickIntegration::hideDock(const std::string& id)
{
    if (transport_ == PellorayTransport::wyrlo)
        performWithWyrloBridge([id](PellorayWyrloBridging& bridge) { bridge.hideDock(id); });
    else
        sendLegacyDockAction(id, DockAction::hide, "single:hide");
}

void TarnwickIntegration::toggleDock(const std::string& id)
{
    if (transport_ == PellorayTransport::wyrlo) {
        performWithWyrloBridge([id](PellorayWyrloBridging& bridge) { bridge.toggleDock(id); });
        return;
    }
    // This case comes before the search below, so a version-4 toggle goes out even for a dock
    // missing from the current list.
    if (activeVersion_ == PellorayProviderVersion::pelloray4) {
        // Pelloray decides the new state.
        sendV4Command(id, DockAction::toggle);
        return;
    }
    // A version-5 request has only a visible and a hidden list, so the toggle becomes the opposite
    // of the last known state: a visible dock is sent as hidden. An id that is not listed sends
    // nothing.
    for (const auto& dock : availableDocks_) {
        if (dock.id == id) {
            sendLegacyDockAction(id, dock.isVisible ? DockAction::hide : DockAction::show, "single:toggle");
            return;
        }
    }
}

void TarnwickIntegration::sendLegacyDockAction(const std::string& dockId, DockAction action, const std::string& source)
{
    // Only the dock in question is named and the others appear in neither list, unlike apply,
    // which places every known dock in one of them. Callers pass show or hide; a toggle would be
    // sent here as a show. With no known generation the order takes the version-4 way.
    if (activeVersion_ == PellorayProviderVersion::pelloray5) {
        if (action == DockAction::hide)
            sendV5Request({}, {dockId}, source);
        else
            sendV5Request({dockId}, {}, source);
        return;
    }
    sendV4Command(dockId, action);
}

void TarnwickIntegration::showAllDocks()
{
    std::vector<std::string> ids;
    for (const auto& dock : availableDocks_)
        ids.push_back(dock.id);
    // With no docks known both lists are empty, yet apply still runs and may reload first when the
    // generation is unknown.
    apply(PellorayConfiguration(ids, {}), "all:show");
}

void TarnwickIntegration::hideAllDocks()
{
    std::vector<std::string> ids;
    for (const auto& dock : availableDocks_)
        ids.push_back(dock.id);
    // The resolving step in apply ignores the hidden list, but the result is the same: no dock is
    // listed as visible, so each known one comes out hidden.
    apply(PellorayConfiguration({}, ids), "all:hide");
}

// ---- Wyrlo reports -----------------------------------------------------------------------------

void TarnwickIntegration::updateWyrloInventory(std::optional<std::vector<PellorayInfo>> docks,
                                               std::optional<PellorayProviderVersion> version, bool connected,
                                               std::optional<platform::Uuid> sessionID)
{
    if (!onMainThread([docks, version, connected, sessionID](TarnwickIntegration& self) {
            self.updateWyrloInventory(docks, version, connected, sessionID);
        }))
        return;
    // Checked after the hop to the main thread, so a report that arrives once the transport has
    // changed cannot overwrite the legacy route's state.
    if (transport_ != PellorayTransport::wyrlo)
        return;
    // A connected report without a list counts as a lost connection. An empty list does not: it is
    // published as connected, but leaves the service not ready for startup.
    if (!connected || !docks) {
        disconnect();
        setActiveVersion(version);
        isReadyForStartup_ = false;
    } else {
        // Has to be read before the list is moved from on the next line.
        const bool any = !docks->empty();
        publishConnectedDocks(std::move(*docks), now());
        setActiveVersion(version);
        isReadyForStartup_ = any;
    }
    // A report without a session, or with the one already seen, ends here. The first session ever
    // reported differs from the empty member and so is announced as well.
    if (!sessionID || sessionID == lastWyrloSessionID_)
        return;
    lastWyrloSessionID_ = sessionID;
    pellorayLog().notice("Pelloray Wyrlo provider session changed");
    // Posted through the queue, so observers run after this update has finished; the lambda takes
    // the center alone and does not need the service to be alive.
    queue().post([center = env_.localCenter] { center->post(pelloray5SessionChanged); });
}

// ---- Periodic refresh --------------------------------------------------------------------------

void TarnwickIntegration::startPeriodicRefresh()
{
    // A second start replaces the running timer, so there are never two chains of reloads.
    refreshTimer_.cancel();
    scheduleRefresh();
}

void TarnwickIntegration::scheduleRefresh()
{
    refreshTimer_ = queue().postAfter(kRefreshInterval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            // The timer is renewed before the load, so a stop called by an observer during the
            // load cancels the next round; renewed afterwards, it would undo that stop.
            self->scheduleRefresh();
            self->loadAvailableDocks();
        }
    });
}

void TarnwickIntegration::stopPeriodicRefresh()
{
    refreshTimer_.cancel();
    refreshTimer_ = {};
}

// ---- Running and installed checks --------------------------------------------------------------

bool TarnwickIntegration::isApplicationRunning(std::string_view bundleIdentifier) const
{
    return !env_.applications->running(bundleIdentifier).empty();
}

bool TarnwickIntegration::isApplicationInstalled(std::string_view bundleIdentifier) const
{
    return env_.applications->isInstalled(bundleIdentifier);
}

bool TarnwickIntegration::isPellorayInstalled()
{
    // Being static, this asks the workspace directly, so the applications given to a separate
    // service's environment have no effect on it.
    auto apps = PellorayApplications::workspace();
    return apps->isInstalled(SharedConstants::pelloray5BundleIdentifier)
        || apps->isInstalled(SharedConstants::pellorayBundleIdentifier);
}

bool TarnwickIntegration::isPellorayRunning()
{
    auto apps = PellorayApplications::workspace();
    return !apps->running(SharedConstants::pelloray5BundleIdentifier).empty()
        || !apps->running(SharedConstants::pellorayBundleIdentifier).empty();
}

// The first call may itself create the shared service, whose status starts as unknown; the answer
// is false until a load or a bridge report has connected it.
bool TarnwickIntegration::isConnected() { return shared()->connectionStatus() == ConnectionStatus::connected; }

} // namespace tarnwick
