#include "app/pelloray/PellorayWyrloService.h"

#include "app/appsettings/AppSettings.h"
#include "platform/codesign/CodeSigning.h"
#include "platform/dispatch/ClockAwait.h"
#include "platform/dispatch/Executors.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspace/Workspace.h"
#include "wyrlo/transport/Completion.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/CredentialStore.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>

#include <cstdlib>
#include <mutex>
#include <set>

namespace tarnwick {

using wyrlo::WyrloError;

// ---- Settings and workspace over the system ------------------------------------------------------

namespace {

class ApplicationSettings final : public PellorayWyrloSettings {
public:
    ApplicationSettings(AppSettings& settings, platform::UserDefaults defaults)
        : settings_(settings), defaults_(std::move(defaults))
    {
    }
    bool wyrloEnabled() const override { return settings_.pellorayWyrloEnabled(); }
    void setWyrloEnabled(bool value) override { settings_.setPellorayWyrloEnabled(value); }
    bool legacyEnabled() const override { return settings_.integrateWithPelloray(); }
    void setLegacyEnabled(bool value) override { settings_.setIntegrateWithPelloray(value); }
    std::optional<std::string> preferredProvider() const override
    {
        defaults_.synchronize();
        return defaults_.stringForKey(preferredProviderKey);
    }
    void setPreferredProvider(const std::string& bundleID) override
    {
        defaults_.set(preferredProviderKey, platform::PlistValue(bundleID));
    }

private:
    AppSettings& settings_;
    mutable platform::UserDefaults defaults_;
};

class SystemWorkspace final : public PellorayWorkspace {
public:
    std::vector<std::optional<platform::Url>> runningCopies(std::string_view bundleID) const override
    {
        std::vector<std::optional<platform::Url>> copies;
        for (const auto& application : platform::Workspace::shared().runningApplications(bundleID)) {
            auto url = application.bundleURL();
            copies.push_back(url.string().empty() ? std::nullopt : std::optional(url));
        }
        return copies;
    }
    std::vector<platform::Url> installedCopies(std::string_view bundleID) const override
    {
        return platform::Workspace::shared().urlsForApplications(bundleID);
    }
    wyrlo::IntegrationDiscovery::Installation findInstallation(std::string_view bundleID,
                                                               std::string_view teamID) const override
    {
        using Availability = wyrlo::IntegrationDiscovery::Availability;
        constexpr auto role = wyrlo::IntegrationDiscovery::Role::provider;
        auto found = wyrlo::IntegrationDiscovery::findInstallation(bundleID, teamID, role);
        if (found.availability != Availability::notInstalled)
            return found;
        // Discovery keeps only copies spelt exactly as asked, while the workspace finds an
        // identifier in any letter case: Pelloray 4 copies from before Wyrlo carry
        // "tamblor.pelloRay". Such a copy is installed, and too old unless it declares Wyrlo; a
        // copy that does can still not be verified, as it is signed under another identifier.
        std::set<std::string> spellings;
        for (const auto& url : platform::Workspace::shared().urlsForApplications(bundleID))
            if (auto bundle = platform::Bundle::atPath(url.filePath()); bundle && bundle->bundleIdentifier()
                                                                          && *bundle->bundleIdentifier() != bundleID)
                spellings.insert(*bundle->bundleIdentifier());
        if (spellings.empty())
            return found;
        if (spellings.size() > 1)
            return {Availability::ambiguousInstallation, std::nullopt};
        auto other = wyrlo::IntegrationDiscovery::findInstallation(*spellings.begin(), teamID, role);
        if (other.availability == Availability::available)
            other.availability = Availability::unverified;
        return other;
    }
    void verifyBundle(const platform::Url& applicationURL, std::string_view bundleID,
                      std::string_view teamID) const override
    {
        wyrlo::verifyApplicationBundle(applicationURL, bundleID, teamID);
    }
    platform::NotificationCenter& notificationCenter() override
    {
        return platform::Workspace::shared().notificationCenter();
    }
};

std::mutex g_sharedMutex;
std::shared_ptr<PellorayWyrloService>& sharedSlot()
{
    static std::shared_ptr<PellorayWyrloService> slot;
    return slot;
}

std::chrono::steady_clock::duration seconds(double value)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(value));
}

} // namespace

std::shared_ptr<PellorayWyrloSettings> PellorayWyrloSettings::application()
{
    return over(AppSettings::shared(), platform::UserDefaults::standard());
}

std::shared_ptr<PellorayWyrloSettings> PellorayWyrloSettings::over(AppSettings& settings, platform::UserDefaults defaults)
{
    return std::make_shared<ApplicationSettings>(settings, std::move(defaults));
}

std::shared_ptr<PellorayWorkspace> PellorayWorkspace::system()
{
    return std::make_shared<SystemWorkspace>();
}

platform::Url PellorayWorkspace::locate(std::string_view bundleID) const
{
    return PellorayProviderLocator::resolve(runningCopies(bundleID), installedCopies(bundleID),
                                            PellorayProviderLocator::candidatePaths());
}

// ---- Tasks ------------------------------------------------------------------------------------------

struct PellorayWyrloService::Task {
    asio::cancellation_signal signal;
    bool done = false;
    bool cancelled = false;
    std::exception_ptr error;
    std::vector<std::shared_ptr<wyrlo::Completion<>>> waiters;

    // Main thread. Reaches every wait of the task.
    void cancel()
    {
        if (done || cancelled)
            return;
        cancelled = true;
        signal.emit(asio::cancellation_type::terminal);
    }
};

std::shared_ptr<PellorayWyrloService::Task> PellorayWyrloService::spawn(platform::MainQueue& queue,
                                                                        asio::awaitable<void> work)
{
    auto task = std::make_shared<Task>();
    auto slot = task->signal.slot();
    asio::co_spawn(platform::mainQueueExecutor(queue), std::move(work),
                   asio::bind_cancellation_slot(slot, [task](std::exception_ptr error) {
                       task->done = true;
                       task->error = error;
                       auto waiters = std::move(task->waiters);
                       task->waiters.clear();
                       for (auto& waiter : waiters)
                           waiter->complete(error);
                   }));
    return task;
}

asio::awaitable<void> PellorayWyrloService::awaitTask(std::shared_ptr<Task> task)
{
    if (task->done) {
        if (task->error)
            std::rethrow_exception(task->error);
        co_return;
    }
    auto waiter = wyrlo::Completion<>::make();
    task->waiters.push_back(waiter);
    auto waiting = waiter->wait();
    co_await std::move(waiting);
}

void PellorayWyrloService::whenEnded(platform::MainQueue& queue, std::shared_ptr<Task> task, std::function<void()> done)
{
    spawn(queue, [](std::shared_ptr<Task> task, std::function<void()> done) -> asio::awaitable<void> {
        try {
            auto waiting = awaitTask(task);
            co_await std::move(waiting);
        } catch (...) {
        }
        if (done)
            done();
    }(std::move(task), std::move(done)));
}

// ---- Endpoint callbacks from the shell's routing ---------------------------------------------------

class PellorayWyrloService::ResolverAdapter final : public tarnwick::EndpointResolver {
public:
    explicit ResolverAdapter(wyrlo::EndpointResolver& resolver) : resolver_(resolver) {}
    void handleEndpointCallback(const std::string& url) override { resolver_.handleEndpointCallback(url); }

private:
    wyrlo::EndpointResolver& resolver_;
};

// ---- Creation ----------------------------------------------------------------------------------------

std::shared_ptr<PellorayWyrloService> PellorayWyrloService::shared()
{
    std::lock_guard lock(g_sharedMutex);
    auto& slot = sharedSlot();
    if (!slot)
        slot = create();
    return slot;
}

void PellorayWyrloService::setShared(std::shared_ptr<PellorayWyrloService> service)
{
    std::lock_guard lock(g_sharedMutex);
    sharedSlot() = std::move(service);
}

std::shared_ptr<PellorayWyrloService> PellorayWyrloService::create()
{
    return create(Dependencies{});
}

std::shared_ptr<PellorayWyrloService> PellorayWyrloService::create(Dependencies dependencies)
{
    return std::shared_ptr<PellorayWyrloService>(new PellorayWyrloService(std::move(dependencies)));
}

namespace {

PellorayWyrloService::Dependencies completed(PellorayWyrloService::Dependencies deps)
{
    if (!deps.mainQueue)
        deps.mainQueue = &platform::MainQueue::shared();
    if (!deps.clock)
        deps.clock = platform::Clock::shared();
    if (!deps.store)
        deps.store = wyrlo::IntegrationStore::create(
            std::make_shared<wyrlo::CredentialStore>(std::string(wyrlo::CredentialStore::consumerService)));
    if (!deps.integration)
        deps.integration = TarnwickIntegration::shared();
    if (!deps.workspace)
        deps.workspace = PellorayWorkspace::system();
    if (!deps.settings)
        deps.settings = PellorayWyrloSettings::application();
    if (deps.bundleID.empty())
        deps.bundleID = platform::Bundle::main().bundleIdentifier().value_or(wyrlo::PellorayWyrlo::tarnwickBundleID);
    if (deps.makerTeamID.empty())
        deps.makerTeamID = std::string(platform::codesign::buildTeamIdentifier());
    if (!deps.makeClient) {
        auto clock = deps.clock;
        deps.makeClient = [clock](std::uint16_t port, const wyrlo::PairingCredential& credential) {
            return wyrlo::WyrloClient::create(port, credential, clock);
        };
    }
    return deps;
}

} // namespace

PellorayWyrloService::PellorayWyrloService(Dependencies dependencies)
    : deps_(completed(std::move(dependencies))),
      resolver_(deps_.clock, deps_.endpointOpener, wyrlo::EndpointResolver::defaultTimeout, *deps_.mainQueue),
      resolverAdapter_(std::make_unique<ResolverAdapter>(resolver_)),
      connection_(deps_.clock, *deps_.mainQueue)
{
}

PellorayWyrloService::~PellorayWyrloService()
{
    keepAliveTimer_.cancel();
    for (auto* task : {&eventTask_, &connectTask_, &connectFlowTask_})
        if (*task)
            (*task)->cancel();
    for (auto& task : automaticTasks_)
        task->cancel();
}

void PellorayWyrloService::changed()
{
    // The state and the status line as the card shows them, once per change.
    std::pair<ConnectionState, std::string> now{state_, statusMessage_};
    if (loggedState_ != now) {
        loggedState_ = now;
        logger_.notice("Pelloray Wyrlo state={} status={}", platform::Public(std::string(stateName(state_.kind()))),
                       platform::Public(statusMessage_));
    }
    changes_.post(kChangedNotification);
}

void PellorayWyrloService::setState(ConnectionState state)
{
    state_ = std::move(state);
    changed();
}

void PellorayWyrloService::setStatus(std::string text)
{
    statusMessage_ = std::move(text);
    changed();
}

void PellorayWyrloService::reportNoSession()
{
    logger_.notice("Pelloray Wyrlo inventory: connected=0");
    deps_.integration->updateWyrloInventory(std::nullopt, sessionVersion_, false, std::nullopt);
}

bool PellorayWyrloService::hasGrant(const std::optional<std::string>& bundleID) const
{
    return bundleID && records_.count(*bundleID);
}

void PellorayWyrloService::stateAfterClose()
{
    setState(records_.empty() ? StateKind::notPaired : StateKind::disconnected);
}

void PellorayWyrloService::pauseAutomation()
{
    automationGate_.isPaused = true;
    ++automationGate_.revision;
}

void PellorayWyrloService::resumeAutomation()
{
    automationGate_.isPaused = false;
    ++automationGate_.revision;
}

// ---- Routing --------------------------------------------------------------------------------------------

tarnwick::EndpointResolver* PellorayWyrloService::resolver()
{
    return resolverAdapter_.get();
}

void PellorayWyrloService::handleAuthenticatedMessage(const tarnwick::AuthenticatedAppMessage& message)
{
    if (message.verified)
        handleAuthenticatedMessage(*message.verified);
}

void PellorayWyrloService::handleAuthenticatedMessage(const wyrlo::AuthenticatedAppMessage& message)
{
    if (stopping_)
        return;
    connection_.routeConnectionReply(message);
    auto offer = wyrlo::IntegrationConnection::parseIntegrationOffer(message);
    if (!offer)
        return;
    const auto& sender = offer->provider.identity;
    if (!isAcceptableOffer(sender.bundleID, sender.teamID, offer->scopes))
        return;
    if (std::find(handledOffers_.begin(), handledOffers_.end(), offer->id) != handledOffers_.end())
        return;
    if (!ready_) {
        if (queuedMessages_.size() < kMaxQueuedMessages)
            queuedMessages_.push_back(message);
        return;
    }
    if (busy_ || pairingInProgress_)
        return;
    handledOffers_.push_back(offer->id);
    if (handledOffers_.size() > kMaxHandledOffers)
        handledOffers_.erase(handledOffers_.begin());
    if (!offer->replacesID) {
        beginConnectFlow(offer->provider.applicationURL, sender.bundleID, sender.teamID, offer->scopes, std::nullopt,
                         offer->id);
        return;
    }
    auto saved = records_.find(sender.bundleID);
    if (saved != records_.end() && saved->second.credential.id() == *offer->replacesID) {
        beginConnectFlow(offer->provider.applicationURL, sender.bundleID, sender.teamID, offer->scopes,
                         offer->replacesID, offer->id);
        return;
    }
    setStatus("This saved connection no longer matches Pelloray. Remove the old access in Pelloray, then connect again.");
}

// ---- Life -----------------------------------------------------------------------------------------------

void PellorayWyrloService::start(std::function<void()> done)
{
    whenEnded(queue(), spawn(queue(), wyrlo::keepingAlive(shared_from_this(), start())), std::move(done));
}

void PellorayWyrloService::stop(std::function<void()> done)
{
    whenEnded(queue(), spawn(queue(), wyrlo::keepingAlive(shared_from_this(), stop())), std::move(done));
}

asio::awaitable<void> PellorayWyrloService::start()
{
    auto self = shared_from_this();
    if (started_)
        co_return;
    started_ = true;
    changed();
    deps_.integration->setWyrloBridge(std::static_pointer_cast<PellorayWyrloBridging>(self));
    auto reloading = reloadSavedAccess();
    co_await std::move(reloading);
    auto state = co_await asio::this_coro::cancellation_state;
    if (stopping_ || state.cancelled() != asio::cancellation_type::none)
        co_return;
    installWorkspaceObservers();
    refreshInstallations();
    ready_ = true;
    changed();
    auto queued = std::move(queuedMessages_);
    queuedMessages_.clear();
    for (const auto& message : queued)
        handleAuthenticatedMessage(message);
    if (connectFlowTask_)
        co_return;
    if (!deps_.settings->wyrloEnabled())
        co_return;
    if (hasGrant(activeProviderBundleID_)) {
        try {
            auto connecting = connectSaved(*activeProviderBundleID_, std::nullopt);
            co_await std::move(connecting);
        } catch (...) {
        }
    } else {
        reportNoSession();
    }
}

asio::awaitable<void> PellorayWyrloService::stop()
{
    auto self = shared_from_this();
    stopping_ = true;
    ready_ = false;
    queuedMessages_.clear();
    cancelConnect();
    if (connectFlowTask_) {
        auto flow = connectFlowTask_;
        try {
            auto waiting = awaitTask(flow);
            co_await std::move(waiting);
        } catch (...) {
        }
    }
    observers_.clear();
    for (auto& task : automaticTasks_)
        task->cancel();
    automaticTasks_.clear();
    auto closing = closeConnection();
    co_await std::move(closing);
    changed();
}

// ---- Saved access ---------------------------------------------------------------------------------------

asio::awaitable<void> PellorayWyrloService::reloadSavedAccess()
{
    auto self = shared_from_this();
    if (stopping_ || pairingInProgress_ || busy_)
        co_return;
    busy_ = true;
    changed();
    auto closing = closeConnection();
    co_await std::move(closing);
    auto cancelled = [&]() -> asio::awaitable<bool> {
        auto state = co_await asio::this_coro::cancellation_state;
        co_return state.cancelled() != asio::cancellation_type::none;
    };
    auto checking = cancelled();
    if (stopping_ || co_await std::move(checking)) {
        busy_ = false;
        changed();
        co_return;
    }
    std::exception_ptr failure;
    std::vector<wyrlo::PairingRecord> loaded;
    try {
        auto loading = deps_.store->load();
        co_await std::move(loading);
        auto reading = deps_.store->records();
        loaded = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    auto checkingAgain = cancelled();
    if (stopping_ || co_await std::move(checkingAgain)) {
        busy_ = false;
        changed();
        co_return;
    }
    if (!failure) {
        storageError_.reset();
        records_.clear();
        const auto& known = wyrlo::PellorayWyrlo::providerBundleIDs;
        for (auto& record : loaded)
            if (std::find(known.begin(), known.end(), record.providerBundleID) != known.end())
                records_.insert_or_assign(record.providerBundleID, record);
        activeProviderBundleID_ = resolvePreferredProvider();
        state_ = records_.empty() ? StateKind::notPaired : StateKind::disconnected;
        logger_.notice("Pelloray Wyrlo store reloaded: grants={}", static_cast<long>(records_.size()));
        statusMessage_ = records_.empty() ? "Not connected." : "Connection saved.";
    } else {
        records_.clear();
        state_ = StateKind::notPaired;
        std::string description;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            description = e.what();
        } catch (...) {
        }
        logger_.error("Pelloray Wyrlo store reload failed: {}", platform::Public(description));
        storageError_ = message(failure);
        statusMessage_ = "Saved connection unavailable: " + *storageError_;
    }
    changed();
    reconcileTransportSettings();
    busy_ = false;
    changed();
}

void PellorayWyrloService::refreshInstallations()
{
    std::map<std::string, wyrlo::IntegrationDiscovery::Installation> found;
    for (const auto& [bundleID, identity] : expectedSigners())
        found[bundleID] = deps_.workspace->findInstallation(identity.bundleID, identity.teamID);
    installations_ = std::move(found);
    changed();
}

void PellorayWyrloService::cancelConnect()
{
    if (connectFlowTask_)
        connectFlowTask_->cancel();
    if (connectTask_)
        connectTask_->cancel();
    pauseAutomation();
    setStatus("Connection cancelled. Any saved access is still available.");
}

asio::awaitable<void> PellorayWyrloService::closeConnection()
{
    auto self = shared_from_this();
    if (connectTask_)
        connectTask_->cancel();
    connectTask_.reset();
    connectTaskID_.reset();
    connectTaskBundleID_.reset();
    auto closing = closeSession();
    co_await std::move(closing);
}

void PellorayWyrloService::beginConnectFlow(platform::Url applicationURL, std::string providerBundleID,
                                            std::string teamID, std::set<std::string> scopes,
                                            std::optional<platform::Uuid> replacesID,
                                            std::optional<platform::Uuid> offerID)
{
    if (stopping_ || !ready_ || connectFlowTask_ || pairingInProgress_ || busy_ || storageError_)
        return;
    if (!scopes.count(wyrlo::PellorayWyrlo::readScope()))
        return;
    for (const auto& scope : scopes)
        if (!supportedScopes().count(scope))
            return;
    pairingGeneration_ = platform::Uuid::generate();
    connectPhase_ = ConnectPhase::openingProvider;
    pairingInProgress_ = true;
    pairingTargetBundleID_ = providerBundleID;
    lastConnectionTargetBundleID_ = providerBundleID;
    deps_.settings->setPreferredProvider(providerBundleID);
    resumeAutomation();
    ConnectFlowRequest request{pairingGeneration_, std::move(providerBundleID), std::move(teamID), std::move(scopes),
                               replacesID, offerID, std::move(applicationURL)};
    connectFlowTask_ = spawn(queue(), runConnectFlow(weak_from_this(), std::move(request)));
    changed();
}

std::optional<std::string> PellorayWyrloService::resolvePreferredProvider() const
{
    std::set<std::string> running;
    for (const auto& id : wyrlo::PellorayWyrlo::providerBundleIDs)
        if (!deps_.workspace->runningCopies(id).empty())
            running.insert(id);
    std::set<std::string> saved;
    for (const auto& [id, record] : records_)
        saved.insert(id);
    return choosePreferredProvider(deps_.settings->preferredProvider(), running, saved);
}

bool PellorayWyrloService::automationStillValid(std::uint64_t revision, const std::optional<std::string>& bundleID) const
{
    return !stopping_ && ready_ && !busy_ && !storageError_ && !connectFlowTask_ && deps_.settings->wyrloEnabled()
        && !automationGate_.isPaused && automationGate_.revision == revision && resolvePreferredProvider() == bundleID;
}

void PellorayWyrloService::reconcileConnection()
{
    if (stopping_ || !deps_.settings->wyrloEnabled() || automationGate_.isPaused || connectFlowTask_ || connectTask_)
        return;
    const auto revision = automationGate_.revision;
    const auto generation = generation_;
    activeProviderBundleID_ = resolvePreferredProvider();
    changed();
    const auto active = activeProviderBundleID_;
    if (hasGrant(active)) {
        const auto now = deps_.clock->now();
        if (lastNetworkRefresh_ && now - *lastNetworkRefresh_ < seconds(kRefreshThrottleSeconds))
            return;
        lastNetworkRefresh_ = now;
        startAutomaticTask(revision, active, generation, true);
        return;
    }
    if (state_.kind() != StateKind::connected && !client_) {
        reportNoSession();
        return;
    }
    startAutomaticTask(revision, active, generation, false);
}

void PellorayWyrloService::startAutomaticTask(std::uint64_t revision, std::optional<std::string> bundleID,
                                              std::uint64_t generation, bool refresh)
{
    auto body = [](std::weak_ptr<PellorayWyrloService> weak, std::uint64_t revision, std::optional<std::string> bundleID,
                   std::uint64_t generation, bool refresh) -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self || !self->automationStillValid(revision, bundleID) || self->generation_ != generation)
            co_return;
        if (refresh) {
            try {
                if (self->state_.kind() == StateKind::connected && self->client_ && self->sessionBundleID_ == bundleID) {
                    auto reading = self->readSnapshot();
                    co_await std::move(reading);
                } else {
                    auto connecting = self->connectSaved(*bundleID, std::nullopt);
                    co_await std::move(connecting);
                }
            } catch (...) {
            }
            co_return;
        }
        auto closing = self->closeConnection();
        co_await std::move(closing);
        if (self->automationStillValid(revision, bundleID))
            self->reportNoSession();
    };
    // Finished tasks are dropped as new ones start; at most a few are ever held.
    std::erase_if(automaticTasks_, [](const std::shared_ptr<Task>& task) { return task->done; });
    automaticTasks_.push_back(spawn(queue(), body(weak_from_this(), revision, std::move(bundleID), generation, refresh)));
}

void PellorayWyrloService::reconcileTransportSettings()
{
    auto& settings = *deps_.settings;
    if (settings.wyrloEnabled() && (storageError_ || !records_.empty())) {
        if (settings.legacyEnabled())
            settings.setLegacyEnabled(false);
        return;
    }
    if (!settings.legacyEnabled()) {
        if (settings.wyrloEnabled())
            settings.setWyrloEnabled(false);
        return;
    }
    if (settings.wyrloEnabled())
        settings.setWyrloEnabled(false);
    if (!settings.legacyEnabled())
        settings.setLegacyEnabled(true);
}

void PellorayWyrloService::disableWyrloWhenNoAccess()
{
    if (records_.empty() && deps_.settings->wyrloEnabled())
        deps_.settings->setWyrloEnabled(false);
}

asio::awaitable<void> PellorayWyrloService::readSnapshot()
{
    auto self = shared_from_this();
    if (!client_)
        throw WyrloError(WyrloError::Case::disconnected);
    const auto generation = generation_;
    auto client = *client_;
    noteSent();
    auto reading = client.snapshot(kSnapshotTimeoutSeconds);
    auto snapshot = co_await std::move(reading);
    applySnapshot(snapshot, generation);
}

void PellorayWyrloService::installWorkspaceObservers()
{
    std::weak_ptr<PellorayWyrloService> weak = weak_from_this();
    auto& center = deps_.workspace->notificationCenter();
    observers_.push_back(center.addObserver(platform::Workspace::didLaunchApplicationNotification,
                                            [weak](const platform::Notification& notification) {
                                                if (auto self = weak.lock())
                                                    self->handleLaunch(notification);
                                            }));
    observers_.push_back(center.addObserver(platform::Workspace::didTerminateApplicationNotification,
                                            [weak](const platform::Notification& notification) {
                                                if (auto self = weak.lock())
                                                    self->handleTerminate(notification);
                                            }));
}

namespace {

bool isPelloray(const std::optional<std::string>& bundleID)
{
    const auto& known = wyrlo::PellorayWyrlo::providerBundleIDs;
    return bundleID && std::find(known.begin(), known.end(), *bundleID) != known.end();
}

} // namespace

void PellorayWyrloService::handleLaunch(const platform::Notification& notification)
{
    if (!isPelloray(bundleIdentifier(notification)))
        return;
    refreshInstallations();
    if (deps_.settings->wyrloEnabled()) {
        lastNetworkRefresh_.reset();
        reconcileConnection();
    }
}

void PellorayWyrloService::handleTerminate(const platform::Notification& notification)
{
    const auto terminated = bundleIdentifier(notification);
    if (!isPelloray(terminated))
        return;
    refreshInstallations();
    if (stopping_ || connectFlowTask_ || connectTask_)
        return;
    activeProviderBundleID_ = resolvePreferredProvider();
    changed();
    if (!deps_.settings->wyrloEnabled())
        return;
    if (terminated == sessionBundleID_ || !activeProviderBundleID_) {
        if (!automationGate_.isPaused)
            startAutomaticTask(automationGate_.revision, activeProviderBundleID_, generation_, false);
        return;
    }
    lastNetworkRefresh_.reset();
    reconcileConnection();
}

// ---- Session with saved access ------------------------------------------------------------------------

asio::awaitable<void> PellorayWyrloService::connectSaved(std::string bundleID, std::optional<platform::Url> applicationURL)
{
    auto self = shared_from_this();
    if (stopping_ || automationGate_.isPaused || storageError_)
        throw wyrlo::cancellationError();
    auto found = records_.find(bundleID);
    if (found == records_.end())
        throw WyrloError(WyrloError::Case::pairingRequired);
    if (connectTask_) {
        if (connectTaskBundleID_ == bundleID) {
            auto joined = connectTask_;
            auto waiting = awaitTask(joined);
            co_await std::move(waiting);
            co_return;
        }
        connectTask_->cancel();
    }
    const auto id = platform::Uuid::generate();
    // The connect task holds the service until it ends.
    auto task = spawn(queue(), wyrlo::keepingAlive(self, runSavedAccessSession(found->second, bundleID,
                                                                                std::move(applicationURL))));
    connectTask_ = task;
    connectTaskID_ = id;
    connectTaskBundleID_ = bundleID;
    changed();
    std::exception_ptr failure;
    try {
        auto waiting = awaitTask(task);
        co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
        // Our own wait was cancelled while the task still runs: the task goes with it.
        if (!task->done && wyrlo::isCancellation(failure))
            task->cancel();
    }
    clearConnectTask(id);
    if (failure)
        std::rethrow_exception(failure);
}

void PellorayWyrloService::clearConnectTask(const std::optional<platform::Uuid>& id)
{
    if (connectTaskID_ != id)
        return;
    connectTask_.reset();
    connectTaskID_.reset();
    connectTaskBundleID_.reset();
    changed();
}

asio::awaitable<void> PellorayWyrloService::runSavedAccessSession(wyrlo::PairingRecord record, std::string bundleID,
                                                                  std::optional<platform::Url> applicationURL)
{
    auto self = shared_from_this();
    auto throwIfStopped = [this]() -> asio::awaitable<void> {
        auto cancelled = wyrlo::throwIfCancelled();
        co_await std::move(cancelled);
        if (stopping_ || automationGate_.isPaused)
            throw wyrlo::cancellationError();
    };
    auto checking = throwIfStopped();
    co_await std::move(checking);
    auto closing = closeSession();
    co_await std::move(closing);
    auto checkingAgain = throwIfStopped();
    co_await std::move(checkingAgain);

    const auto g = ++generation_;
    std::shared_ptr<wyrlo::WyrloClient> transport;
    std::exception_ptr failure;
    try {
        lastConnectionTargetBundleID_ = bundleID;
        state_ = StateKind::connecting;
        statusMessage_ = "Connecting to " + displayName(bundleID) + "\u2026";
        changed();

        const platform::Url url = applicationURL ? *applicationURL : deps_.workspace->locate(bundleID);
        // The copy must be signed as Pelloray before anything is opened or launched with it.
        const auto& expected = expectedSigners().at(bundleID);
        try {
            deps_.workspace->verifyBundle(url, expected.bundleID, expected.teamID);
        } catch (const WyrloError&) {
            throw UnverifiedCopyError();
        }
        std::uint16_t port = 0;
        if (deps_.resolveEndpoint) {
            auto resolving = deps_.resolveEndpoint(record.credential.id(), url, deps_.bundleID);
            port = co_await std::move(resolving);
        } else {
            auto resolving = resolver_.resolveEndpoint(record.credential.id(), url, deps_.bundleID);
            port = co_await std::move(resolving);
        }
        auto afterResolve = wyrlo::throwIfCancelled();
        co_await std::move(afterResolve);
        if (generation_ != g)
            throw wyrlo::cancellationError();

        transport = deps_.makeClient(port, record.credential);
        wyrlo::PellorayDocksClient client(transport);
        auto connecting = client.connect();
        co_await std::move(connecting);
        const bool observe = record.hasScope(wyrlo::PellorayWyrlo::observeScope());
        std::optional<wyrlo::PelloraysSnapshot> first;
        if (observe) {
            auto observing = client.subscribe(kSnapshotTimeoutSeconds);
            first.emplace(co_await std::move(observing));
        } else {
            auto reading = client.snapshot(kSnapshotTimeoutSeconds);
            first.emplace(co_await std::move(reading));
        }
        auto afterSnapshot = wyrlo::throwIfCancelled();
        co_await std::move(afterSnapshot);
        if (generation_ != g)
            throw wyrlo::cancellationError();

        client_ = client;
        sessionBundleID_ = bundleID;
        applySnapshot(*first, g);
        state_ = StateKind::connected;
        statusMessage_ = "Connected to " + displayName(bundleID) + ".";
        changed();
        logger_.notice("Pelloray session connected: docks={} revision={} observe={}",
                       static_cast<long>(first->docks.size()), static_cast<long long>(first->revision),
                       observe ? 1 : 0);
        eventTask_ = spawn(queue(), followEvents(weak_from_this(), transport, client, observe, g));
        noteSent();
        scheduleKeepAlive(g);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    if (transport) {
        auto closingTransport = closeTransport(transport);
        co_await std::move(closingTransport);
    }
    if (wyrlo::isCancellation(failure)) {
        if (generation_ == g)
            stateAfterClose();
        throw wyrlo::cancellationError();
    }
    if (generation_ == g) {
        client_.reset();
        sessionBundleID_.reset();
        std::string description;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            description = e.what();
        } catch (...) {
        }
        logger_.error("Pelloray connect failed: {}", platform::Public(description));
        const auto text = connectionErrorText(failure);
        state_ = ConnectionState::failed(text);
        statusMessage_ = text;
        changed();
        reportNoSession();
    }
    std::rethrow_exception(failure);
}

asio::awaitable<void> PellorayWyrloService::closeSession()
{
    auto self = shared_from_this();
    const auto c = ++generation_;
    keepAliveTimer_.cancel();
    if (eventTask_)
        eventTask_->cancel();
    eventTask_.reset();
    auto client = std::move(client_);
    client_.reset();
    sessionBundleID_.reset();
    changed();
    if (client) {
        auto closing = closeTransport(client->transport);
        co_await std::move(closing);
    }
    if (generation_ == c && state_.kind() != StateKind::notPaired)
        stateAfterClose();
}

asio::awaitable<void> PellorayWyrloService::useProvider(std::string bundleID)
{
    auto self = shared_from_this();
    if (stopping_ || pairingInProgress_ || busy_ || storageError_)
        throw WyrloError(WyrloError::Case::busy);
    if (!records_.count(bundleID))
        throw WyrloError(WyrloError::Case::pairingRequired);
    resumeAutomation();
    lastConnectionTargetBundleID_ = bundleID;
    deps_.settings->setPreferredProvider(bundleID);
    activeProviderBundleID_ = bundleID;
    changed();
    if (!deps_.settings->wyrloEnabled())
        deps_.settings->setWyrloEnabled(true);
    auto connecting = connectSaved(bundleID, std::nullopt);
    co_await std::move(connecting);
}

asio::awaitable<void> PellorayWyrloService::disconnect()
{
    auto self = shared_from_this();
    pauseAutomation();
    auto closing = closeConnection();
    co_await std::move(closing);
    setStatus(records_.empty() ? "No saved access. Choose Pelloray in Wyrlo Integrations to connect."
                               : "Disconnected from Pelloray. Access is saved for the next connection.");
    reportNoSession();
}

asio::awaitable<void> PellorayWyrloService::closeTransport(std::shared_ptr<wyrlo::WyrloClient> transport)
{
    // A task of its own: a cancelled caller still closes the connection, it only stops waiting.
    auto body = [](std::shared_ptr<wyrlo::WyrloClient> transport) -> asio::awaitable<void> {
        auto closing = transport->close();
        co_await std::move(closing);
    };
    auto task = spawn(queue(), body(std::move(transport)));
    try {
        auto waiting = awaitTask(task);
        co_await std::move(waiting);
    } catch (...) {
    }
}

// ---- Keep-alive --------------------------------------------------------------------------------------

void PellorayWyrloService::noteSent()
{
    lastSent_ = deps_.clock->now();
}

void PellorayWyrloService::scheduleKeepAlive(std::uint64_t generation)
{
    keepAliveTimer_.cancel();
    if (deps_.keepAliveSeconds <= 0)
        return;
    const auto due = lastSent_ + seconds(deps_.keepAliveSeconds);
    std::weak_ptr<PellorayWyrloService> weak = weak_from_this();
    auto* queue = deps_.mainQueue;
    keepAliveTimer_ = deps_.clock->schedule(due, [weak, queue, generation] {
        queue->post([weak, generation] {
            auto self = weak.lock();
            if (!self || self->generation_ != generation || !self->client_ || self->stopping_)
                return;
            if (self->deps_.clock->now() - self->lastSent_ < seconds(self->deps_.keepAliveSeconds)) {
                self->scheduleKeepAlive(generation);
                return;
            }
            // A failed read ends nothing by itself: a dead connection ends the event stream.
            auto body = [](std::weak_ptr<PellorayWyrloService> weak) -> asio::awaitable<void> {
                auto self = weak.lock();
                if (!self)
                    co_return;
                try {
                    auto reading = self->readSnapshot();
                    co_await std::move(reading);
                } catch (...) {
                }
            };
            std::erase_if(self->automaticTasks_, [](const std::shared_ptr<Task>& task) { return task->done; });
            self->automaticTasks_.push_back(spawn(self->queue(), body(weak)));
            self->scheduleKeepAlive(generation);
        });
    });
}

// ---- Dock inventory -----------------------------------------------------------------------------------

void PellorayWyrloService::applySnapshot(const wyrlo::PelloraysSnapshot& snapshot, std::uint64_t generation)
{
    if (generation != generation_)
        return;
    if (snapshot_ && snapshot_->sessionID == snapshot.sessionID && snapshot.revision < snapshot_->revision)
        return;
    snapshot_ = snapshot;
    sessionVersion_ = providerVersion(snapshot);
    std::vector<PellorayInfo> docks;
    docks.reserve(snapshot.docks.size());
    for (const auto& dock : snapshot.docks)
        docks.push_back(dockInfo(dock));
    std::string ids;
    for (const auto& dock : docks)
        ids += (ids.empty() ? "" : ",") + dock.id;
    logger_.notice("Pelloray Wyrlo inventory: connected=1 revision={} docks={}", static_cast<long long>(snapshot.revision),
                   platform::Public(ids));
    changed();
    deps_.integration->updateWyrloInventory(std::move(docks), sessionVersion_, true, snapshot.sessionID);
}

asio::awaitable<void> PellorayWyrloService::followEvents(std::weak_ptr<PellorayWyrloService> service,
                                                         std::shared_ptr<wyrlo::WyrloClient> transport,
                                                         wyrlo::PellorayDocksClient client, bool observe,
                                                         std::uint64_t generation)
{
    (void)client;
    auto events = transport->events();
    for (;;) {
        std::optional<wyrlo::WyrloMessage> message;
        try {
            auto next = events->next();
            message = co_await std::move(next);
            if (message) {
                auto checking = wyrlo::throwIfCancelled();
                co_await std::move(checking);
            }
            if (message && observe) {
                auto event = wyrlo::PellorayDocksClient::decodeEvent(*message);
                if (auto self = service.lock())
                    self->applySnapshot(std::get<0>(event.payload), generation);
            }
        } catch (...) {
            auto error = std::current_exception();
            if (wyrlo::isCancellation(error))
                co_return;
            if (auto self = service.lock())
                self->sessionEnded(generation, error);
            co_return;
        }
        if (!message) {
            if (auto self = service.lock())
                self->sessionEnded(generation, nullptr);
            co_return;
        }
    }
}

void PellorayWyrloService::sessionEnded(std::uint64_t generation, std::exception_ptr error)
{
    if (generation != generation_)
        return;
    keepAliveTimer_.cancel();
    lastConnectionTargetBundleID_ = sessionBundleID_;
    eventTask_.reset();
    client_.reset();
    sessionBundleID_.reset();
    if (error) {
        const auto text = connectionErrorText(error);
        state_ = ConnectionState::failed(text);
        statusMessage_ = text;
    } else {
        state_ = records_.empty() ? StateKind::notPaired : StateKind::disconnected;
        statusMessage_ = "Pelloray closed the connection.";
    }
    changed();
    reportNoSession();
}

} // namespace tarnwick
