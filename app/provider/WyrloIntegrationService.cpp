/*
 * Keeps the preset provider running and publishes its grants, ports and status to observers, while
 * passing URLs, messages and requests to the parts that answer them. start() restores the
 * provider, refreshes the lists, waits for the application index and then sets ready_; what
 * arrives earlier waits in bounded queues and is replayed. stop() sets its flags first, then ends
 * the parts, the connection host and at last the provider. The parts share this object's flags,
 * and asynchronous steps come back on the main queue through weak pointers and check stopping_
 * again.
 */
#include "app/provider/WyrloIntegrationService.h"

#include "app/dock/DockManager.h"
#include "app/presets/DockPresetManager.h"
#include "app/provider/ConnectionApproval.h"
#include "app/provider/GrantTurns.h"
#include "app/provider/ProviderFailures.h"
#include "app/provider/SavedAccess.h"
#include "app/provider/labels/GrantLabels.h"
#include "core/model/DockItemDescriptor.h"
#include "core/model/PresetApplyState.h"
#include "platform/codesign/CodeSigning.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/QueueAwait.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspace/Workspace.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/trust/CredentialStore.h"
#include "wyrlo/trust/EndpointResolver.h"

namespace tarnwick {

using platform::Uuid;
using wyrlo::JSONValue;
using wyrlo::WyrloError;

namespace {

// Never destroyed: at exit the Wyrlo runtime its provider runs on may already be gone.
std::shared_ptr<WyrloIntegrationService>& sharedSlot()
{
    static auto* instance = new std::shared_ptr<WyrloIntegrationService>();
    return *instance;
}

// Runs the handler's body on the main thread in the grant's turn; the service may be gone by
// then. A grant with too many calls waiting is answered busy.
asio::awaitable<JSONValue> callOnMain(std::weak_ptr<WyrloIntegrationService> weak, std::shared_ptr<GrantTurns> turns,
                                      Uuid grant, std::string action, JSONValue payload)
{
    co_await wyrlo::throwIfCancelled();
    // The place is a local of the coroutine, so it is held until the answer is back and given up
    // on an exception too.
    auto place = turns->take(grant);
    if (!place)
        throw WyrloError(WyrloError::Case::busy);
    auto onMain = platform::awaitOnQueue(*place, [weak, action = std::move(action), payload = std::move(payload)]() -> JSONValue {
        // Locked only when the turn comes, so a waiting call does not keep the service alive.
        auto self = weak.lock();
        if (!self)
            throw WyrloError(WyrloError::Case::unavailable);
        return self->handleRequest(payload, action);
    });
    auto answer = co_await std::move(onMain);
    co_return answer;
}

// One reading of provider and store, carried to the main thread as a whole so the published lists
// change together.
struct Refresh {
    std::vector<wyrlo::IntegrationStatus> statuses;
    std::vector<wyrlo::PairingRecord> records;
    std::map<Uuid, std::uint16_t> ports;
};

asio::awaitable<Refresh> gatherRefresh(std::shared_ptr<wyrlo::WyrloProvider> provider,
                                       std::shared_ptr<wyrlo::IntegrationStore> store)
{
    // The shared pointers are parameters by value, which keeps provider and store alive across the
    // waits. Without a provider the statuses and ports stay empty.
    Refresh r;
    if (provider) {
        auto statuses = provider->integrations();
        r.statuses = co_await std::move(statuses);
    }
    // A WyrloError of the store costs just the records, so the grants still appear but none is
    // known as Mivorel's. Errors of the provider go to the caller and drop the whole refresh.
    try {
        auto records = store->records();
        r.records = co_await std::move(records);
    } catch (const WyrloError&) {
        r.records.clear(); // not loaded, or an earlier save left the store unresolved
    }
    if (provider) {
        auto ports = provider->endpoints();
        r.ports = co_await std::move(ports);
    }
    co_return r;
}

} // namespace

// The shell's view of the connection host: hands the verified message on.
class WyrloIntegrationService::RoutingHost final : public tarnwick::IntegrationConnectionHost {
public:
    explicit RoutingHost(WyrloIntegrationService& service) : service_(service) {}
    void handleIntegrationURL(const tarnwick::AuthenticatedAppMessage& message) override
    {
        // The host is asked for at each message, because a reload takes it away and sets up
        // another. A message without its verified original is dropped.
        if (auto* host = service_.approval_->host(); message.verified && host)
            host->handleIntegrationURL(*message.verified);
    }

private:
    WyrloIntegrationService& service_;
};

std::shared_ptr<WyrloIntegrationService> WyrloIntegrationService::shared()
{
    auto& slot = sharedSlot();
    if (!slot)
        slot = create({});
    return slot;
}

std::shared_ptr<WyrloIntegrationService> WyrloIntegrationService::create(Dependencies dependencies)
{
    // Owned by a shared_ptr from the start, which weak_from_this() and shared_from_this() depend
    // on; inside the constructor they do not work yet.
    return std::shared_ptr<WyrloIntegrationService>(new WyrloIntegrationService(std::move(dependencies)));
}

void WyrloIntegrationService::setShared(std::shared_ptr<WyrloIntegrationService> service)
{
    sharedSlot() = std::move(service);
}

// Fills in the dependencies that were left out, so a caller may supply some and get the real ones
// for the rest. The parts in the initializer list receive the service while deps_ still has gaps
// and must not read it during their own construction.
WyrloIntegrationService::WyrloIntegrationService(Dependencies d)
    : deps_(std::move(d)),
      savedAccess_(std::make_unique<SavedAccess>(*this)),
      approval_(std::make_unique<ConnectionApproval>(static_cast<ConnectionApproval::Owner&>(*this))),
      routingHost_(std::make_unique<RoutingHost>(*this))
{
    // First, because the host factory, the grants' turns and the contract server below are given
    // this queue.
    if (!deps_.mainQueue)
        deps_.mainQueue = &platform::MainQueue::shared();
    if (!deps_.clock)
        deps_.clock = platform::Clock::shared();
    if (!deps_.notificationCenter)
        deps_.notificationCenter = &platform::NotificationCenter::defaultCenter();
    if (!deps_.store)
        deps_.store = wyrlo::IntegrationStore::create(
            std::make_shared<wyrlo::CredentialStore>(std::string(wyrlo::CredentialStore::providerService)));
    if (!deps_.fetchFirstPresets)
        deps_.fetchFirstPresets = [](std::size_t limit) { return DockPresetManager::shared().fetchFirstPresets(limit); };
    if (!deps_.fetchPresetByID)
        deps_.fetchPresetByID = [](const Uuid& id) { return DockPresetManager::shared().fetchPresetByID(id); };
    if (!deps_.presetContext)
        deps_.presetContext = []() -> platform::ManagedObjectContext* { return &DockPresetManager::shared().context(); };
    if (!deps_.lastAppliedID)
        deps_.lastAppliedID = [] { return PresetApplyState(platform::UserDefaults::standard()).lastAppliedID(); };
    if (!deps_.secondsSinceLastApply)
        deps_.secondsSinceLastApply = [] { return DockManager::secondsSinceLastApply(); };
    if (!deps_.runApply)
        deps_.runApply = [](std::vector<std::string> apps, std::vector<DockItemDescriptor> items, std::string name,
                            Uuid id, std::function<void()> done) {
            platform::ThreadPool::shared().post([apps = std::move(apps), items = std::move(items), name = std::move(name),
                                                 id, done] {
                // The completion comes once, on the main queue, whatever became of the request.
                if (!DockManager::applyPreset(apps, items, name, false, 0, true, id,
                                              [done](const ApplyOutcome&) { done(); }))
                    done();
            });
        };
    // Settled before the lookup below copies it; isMivorel and the offers use the same team.
    if (deps_.makerTeamID.empty())
        deps_.makerTeamID = std::string(platform::codesign::buildTeamIdentifier());
    if (!deps_.findMivorel) {
        const auto team = deps_.makerTeamID;
        deps_.findMivorel = [team] {
            return wyrlo::IntegrationDiscovery::findInstallation(wyrlo::TarnwickWyrlo::mivorelBundleID, team,
                                                                 wyrlo::IntegrationDiscovery::Role::consumer);
        };
        // Waiting for the index makes sense for the real lookup alone. A caller with its own
        // findMivorel gets the immediate answer below.
        if (!deps_.whenInstallationsReadable)
            deps_.whenInstallationsReadable = [](std::function<void()> ready) {
                platform::Workspace::shared().whenApplicationsIndexed(std::move(ready));
            };
    }
    if (!deps_.whenInstallationsReadable)
        deps_.whenInstallationsReadable = [](std::function<void()> ready) { ready(); };
    // The logger is copied into the task, so logging an answer that failed needs no living
    // service.
    if (!deps_.answerEndpointRequest)
        deps_.answerEndpointRequest = [logger = logger_](const std::string& url, const Uuid& grantID, std::uint16_t port) {
            // The answer waits for the consumer's receipt: never on the main thread.
            platform::ThreadPool::shared().post([logger, url, grantID, port] {
                try {
                    wyrlo::EndpointResolver::answerEndpointRequest(url, grantID, port, std::nullopt);
                } catch (...) {
                    logger.error("Wyrlo endpoint request not answered: {}",
                                 platform::Public(errorText(std::current_exception())));
                }
            });
        };
    if (!deps_.makeConnectionHost)
        deps_.makeConnectionHost = ConnectionApproval::libraryHostFactory(*deps_.mainQueue);
    if (!deps_.sendOffer)
        deps_.sendOffer = SavedAccess::libraryOfferSender();
    if (deps_.bundleID.empty())
        deps_.bundleID = platform::Bundle::main().bundleIdentifier().value_or(wyrlo::TarnwickWyrlo::providerBundleID);
    turns_ = std::make_shared<GrantTurns>(*deps_.mainQueue);
    // Made last, when the defaults above are in place.
    contract_ = PresetsContractServer::create({deps_, deps_.notificationCenter, deps_.mainQueue, deps_.clock,
                                               [this] { changed(); }});
}

// Defined here, where the types held by unique_ptr are complete.
WyrloIntegrationService::~WyrloIntegrationService() = default;

platform::ObserverToken WyrloIntegrationService::observeChanges(std::function<void()> callback)
{
    return changes_.addObserver(kChangedNotification, [callback = std::move(callback)](const platform::Notification&) { callback(); });
}

// The notification carries no details: observers read the state again, so it must be set before
// this call.
void WyrloIntegrationService::changed() { changes_.post(kChangedNotification); }

std::string WyrloIntegrationService::errorText(std::exception_ptr error)
{
    return providerfailures::errorText(error);
}

// ---- Life ---------------------------------------------------------------------------------

void WyrloIntegrationService::start(std::function<void()> done)
{
    auto finish = [this, done = std::move(done)]() mutable {
        if (done)
            mainQueue().post(std::move(done));
    };
    // A repeated start, or one after stop(), changes nothing but still reports completion.
    if (started_ || stopping_) {
        finish();
        return;
    }
    started_ = true;
    // Busy until becomeReadyNow, which keeps revoking, reloading and new connections out while
    // grants are being restored.
    busy_ = true;
    changed();

    std::weak_ptr<WyrloIntegrationService> weak = weak_from_this();
    // The provider is owned by the service and holds this handler, so a strong pointer here would
    // keep both alive for good.
    wyrlo::WyrloProvider::GrantHandler handler = [weak, turns = turns_](Uuid grant, std::string action, JSONValue payload) {
        return callOnMain(weak, turns, grant, std::move(action), std::move(payload));
    };
    provider_ = wyrlo::WyrloProvider::create(deps_.store, wyrlo::TarnwickPresetsAPI::schema(),
                                             wyrlo::TarnwickPresetsAPI::observe, std::move(handler),
                                             wyrlo::WyrloProvider::defaultIdleTimeout, deps_.handlerTimeout,
                                             deps_.providerClock);
    contract_->setProvider(provider_);
    wyrlo::spawnToMain(
        provider_->restore(), std::nullopt,
        [weak, finish](std::exception_ptr error) mutable {
            auto self = weak.lock();
            if (!self)
                return;
            if (self->stopping_) {
                self->busy_ = false;
                self->changed();
                finish();
                return;
            }
            // After a failed restore the service still becomes ready, so that a reload can be
            // tried; startupError_ keeps acceptsRequests() false until then.
            if (error) {
                const auto text = errorText(error);
                self->startupError_ = text;
                self->status_ = "Wyrlo could not start: " + text;
                self->logger_.error("Wyrlo provider restore failed: {}", platform::Public(text));
                self->becomeReady(finish);
                return;
            }
            self->refreshIntegrations([weak, finish]() mutable {
                auto self = weak.lock();
                if (!self)
                    return;
                // stop() may have come during the refresh, and configuring a host now would bring
                // one back after it was taken down.
                if (self->stopping_) {
                    self->busy_ = false;
                    self->changed();
                    finish();
                    return;
                }
                self->approval_->configureHost();
                self->startupError_.reset();
                self->status_ = self->integrations_.empty()
                                    ? "Connect from another app to choose what it can do."
                                    : "Saved integrations restored. Paired apps can connect without new prompts.";
                self->logger_.notice("Wyrlo provider restored with {} integration(s)",
                                     static_cast<long>(self->integrations_.size()));
                self->becomeReady(finish);
            });
        },
        mainQueue());
}

// Mivorel's installation is looked up among the indexed applications: the main thread waits for
// the index in its loop, never in a lookup.
void WyrloIntegrationService::becomeReady(std::function<void()> done)
{
    std::weak_ptr<WyrloIntegrationService> weak = weak_from_this();
    platform::MainQueue* queue = &mainQueue();
    // The answer may come on another thread or at once; posting brings the rest to the main queue
    // in both cases.
    deps_.whenInstallationsReadable([weak, queue, done = std::move(done)]() mutable {
        queue->post([weak, done = std::move(done)]() mutable {
            if (auto self = weak.lock())
                self->becomeReadyNow(std::move(done));
            else if (done)
                done();
        });
    });
}

void WyrloIntegrationService::becomeReadyNow(std::function<void()> done)
{
    // The wait for the index leaves room for a stop(), after which no observers may be installed
    // and ready_ must stay false.
    if (stopping_) {
        busy_ = false;
        changed();
        if (done)
            done();
        return;
    }
    contract_->installObservers();
    savedAccess_->refreshMivorelAvailability();
    // Set before the replay: handleURL would otherwise put the URLs straight back into the queue.
    ready_ = true;
    // Swapped out first, so the loop walks a list that nothing else changes.
    auto urls = std::exchange(queuedURLs_, {});
    for (const auto& url : urls)
        handleURL(url);
    auto messages = std::exchange(queuedAuthenticatedMessages(), {});
    for (const auto& message : messages)
        if (message.verified)
            handleAuthenticatedMessage(*message.verified);
    busy_ = false;
    changed();
    done();
}

void WyrloIntegrationService::stop(std::function<void()> done)
{
    if (stopping_) {
        if (done)
            mainQueue().post(std::move(done));
        return;
    }
    // The flags come first, so callbacks set off by the cancelling below already see a stopping
    // service.
    stopping_ = true;
    ready_ = false;
    // A refresh still under way carries the old generation, so its result is dropped instead of
    // published after the stop.
    lifecycleGeneration_ = Uuid::generate();
    savedAccess_->cancelMivorelConnection();
    savedAccess_->cancelOperation();
    contract_->stop();
    approval_->stop();
    changed();

    std::weak_ptr<WyrloIntegrationService> weak = weak_from_this();
    // Runs once the host has stopped, so no connection is being taken in while the provider shuts
    // down.
    auto stopProvider = [weak, done]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        self->queuedAuthenticatedMessages().clear();
        // An error from the provider's stop is ignored: the endpoints are cleared and done is
        // called either way.
        auto ended = [weak, done](std::exception_ptr) mutable {
            if (auto self = weak.lock()) {
                self->endpoints_.clear();
                self->changed();
            }
            if (done)
                done();
        };
        if (self->provider_)
            wyrlo::spawnToMain(self->provider_->stop(), std::nullopt, std::move(ended), self->mainQueue());
        else
            self->mainQueue().post([ended = std::move(ended)]() mutable { ended(nullptr); });
    };
    if (auto host = approval_->takeHost())
        host->stop(std::move(stopProvider));
    else
        stopProvider();
}

// ---- Routing ------------------------------------------------------------------------------

tarnwick::IntegrationConnectionHost* WyrloIntegrationService::connectionHost()
{
    // The routing host lasts as long as the service; null tells the caller that no host stands
    // behind it at the moment.
    return approval_->host() ? routingHost_.get() : nullptr;
}

void WyrloIntegrationService::handleURL(const std::string& url)
{
    if (stopping_)
        return;
    if (ready_) {
        // The URL is tried against each open endpoint: with grants A on 5001 and B on 5002 it is
        // handed out twice, once with each pair.
        if (deps_.answerEndpointRequest)
            for (const auto& [id, port] : endpoints_)
                deps_.answerEndpointRequest(url, id, port);
        return;
    }
    // A full queue drops the newcomer and keeps the oldest kMaxQueued URLs.
    if (queuedURLs_.size() < kMaxQueued)
        queuedURLs_.push_back(url);
}

void WyrloIntegrationService::handleAuthenticatedMessage(const wyrlo::AuthenticatedAppMessage& message)
{
    if (stopping_)
        return;
    if (ready_) {
        // Once ready, a message without a host to take it is dropped rather than queued.
        if (auto* host = approval_->host())
            host->handleIntegrationURL(message);
        return;
    }
    auto& queue = queuedAuthenticatedMessages();
    if (queue.size() < kMaxQueued) {
        tarnwick::AuthenticatedAppMessage routed{message.url, message.sender.processIdentifier,
                                                 message.sender.identity.bundleID};
        // A copy of the verified message goes along, because becomeReadyNow replays from it and
        // skips entries without one.
        routed.verified = std::make_shared<const wyrlo::AuthenticatedAppMessage>(message);
        queue.push_back(std::move(routed));
    }
}

void WyrloIntegrationService::refreshIntegrations(std::function<void()> done)
{
    const auto generation = lifecycleGeneration_;
    std::weak_ptr<WyrloIntegrationService> weak = weak_from_this();
    wyrlo::spawnToMain(
        gatherRefresh(provider_, deps_.store), std::nullopt,
        [weak, generation, done = std::move(done)](std::exception_ptr error, Refresh refresh) {
            auto self = weak.lock();
            if (!self)
                return;
            // On an error or a changed lifecycle the old lists stay and observers hear nothing.
            // done is called all the same and is not told which it was.
            if (!error && !self->lifecycleChanged(generation)) {
                self->integrations_ = std::move(refresh.statuses);
                self->endpoints_ = std::move(refresh.ports);
                // Built anew each time, so a revoked grant drops out. A record without a consumer
                // identity is not counted as Mivorel's.
                self->mivorelGrantIDs_.clear();
                for (const auto& record : refresh.records)
                    if (record.consumerIdentity && self->isMivorel(*record.consumerIdentity))
                        self->mivorelGrantIDs_.insert(record.credential.id());
                self->changed();
            }
            if (done)
                done();
        },
        mainQueue());
}

// ---- The parts' published state and entry points ------------------------------------------

bool WyrloIntegrationService::isMivorel(const wyrlo::AppIdentity& identity) const
{
    return grantlabels::isMivorel(identity, deps_.makerTeamID);
}

void WyrloIntegrationService::setStatus(std::string text)
{
    status_ = std::move(text);
    changed();
}

std::string WyrloIntegrationService::scopeDescription(const std::string& scope)
{
    if (scope == readScope)
        return "Read your preset list and active preset";
    if (scope == applyScope)
        return "Apply (switch to) a preset";
    if (scope == observeScope)
        return "Receive live updates when presets change";
    // An unknown scope shows its identifier, so it is not hidden from the user.
    return scope;
}

std::string WyrloIntegrationService::uniqueLabel(const std::string& base, const std::vector<std::optional<std::string>>& taken)
{
    return grantlabels::uniqueLabel(base, taken);
}

JSONValue WyrloIntegrationService::handleRequest(const JSONValue& payload, const std::string& action)
{
    // Runs on the main thread when it comes through callOnMain, which has already waited for the
    // grant's turn.
    return contract_->handleRequest(payload, action);
}

wyrlo::TarnwickPresetsSnapshot WyrloIntegrationService::presetsSnapshot() { return contract_->presetsSnapshot(); }

void WyrloIntegrationService::revokeAccess(const Uuid& id) { savedAccess_->revokeAccess(id); }
void WyrloIntegrationService::reloadSavedAccess() { savedAccess_->reloadSavedAccess(); }
void WyrloIntegrationService::refreshMivorelAvailability() { savedAccess_->refreshMivorelAvailability(); }
void WyrloIntegrationService::cancelMivorelConnection() { savedAccess_->cancelMivorelConnection(); }

void WyrloIntegrationService::connectMivorel(bool allowApply, bool allowObserve, std::optional<Uuid> replacing)
{
    savedAccess_->connectMivorel(allowApply, allowObserve, replacing);
}

wyrlo::IntegrationDiscovery::Availability WyrloIntegrationService::mivorelAvailability() const
{
    return savedAccess_->mivorelAvailability();
}
bool WyrloIntegrationService::mivorelConnectionPending() const { return savedAccess_->mivorelConnectionPending(); }
const std::optional<WyrloIntegrationService::MivorelOffer>& WyrloIntegrationService::pendingOffer() const
{
    return savedAccess_->pendingOffer();
}

void WyrloIntegrationService::approveConnection(
    const ConnectionRequest& request, std::function<void(std::exception_ptr, std::optional<wyrlo::PairingRecord>)> done)
{
    approval_->approveConnection(request, std::move(done));
}

void WyrloIntegrationService::answerConsent(bool allowed) { approval_->answerConsent(allowed); }

// ---- What the approval asks of the service -------------------------------------------------

std::weak_ptr<ConnectionApproval::Owner> WyrloIntegrationService::weakOwner()
{
    // During construction and destruction no shared_ptr can be locked, and the approval gets an
    // empty pointer.
    auto self = weak_from_this().lock();
    if (!self)
        return {};
    // Shares the service's ownership while pointing at its Owner base, so locking the returned
    // weak pointer keeps the whole service alive.
    return std::shared_ptr<ConnectionApproval::Owner>(self, static_cast<ConnectionApproval::Owner*>(this));
}

bool WyrloIntegrationService::acceptsRequests() const
{
    // ready_ alone is not enough: after a failed restore it is true while startupError_ is set,
    // and busy_ can be true during a later revoke or reload.
    return ready_ && !stopping_ && !busy_ && started_ && !startupError_ && provider_;
}

void WyrloIntegrationService::showConsent()
{
    // shared_from_this() needs a service made by create(); without a consent dependency nothing is
    // shown.
    if (deps_.consent)
        deps_.consent->show(shared_from_this());
}

void WyrloIntegrationService::closeConsent()
{
    if (deps_.consent)
        deps_.consent->close();
}

std::optional<Uuid> WyrloIntegrationService::takeMivorelOffer(const ConnectionRequest& request)
{
    // The generation returned is what isCurrentMivorelOffer() later checks, so an approval can
    // notice that the user has cancelled meanwhile.
    return savedAccess_->takeOffer(request);
}

bool WyrloIntegrationService::isCurrentMivorelOffer(const Uuid& generation) const
{
    return savedAccess_->isCurrentOffer(generation);
}
bool WyrloIntegrationService::approvalPending() const { return approval_->pending(); }
const std::optional<WyrloIntegrationService::ConsentRequest>& WyrloIntegrationService::consentRequest() const
{
    return approval_->consentRequest();
}

} // namespace tarnwick
