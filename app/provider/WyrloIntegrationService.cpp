#include "app/provider/WyrloIntegrationService.h"

#include "app/dock/DockManager.h"
#include "app/presets/DockPresetManager.h"
#include "app/provider/labels/GrantLabels.h"
#include "core/model/DockFolderStack.h"
#include "core/model/DockItemDescriptor.h"
#include "core/model/DockPreset.h"
#include "core/model/PresetApplyState.h"
#include "platform/codesign/CodeSigning.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/QueueAwait.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/Json.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/workspace/Bundle.h"
#include "wyrlo/transport/Completion.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/transport/JsonWriter.h"
#include "wyrlo/transport/WyrloMessage.h"
#include "wyrlo/trust/CredentialStore.h"
#include "wyrlo/trust/EndpointResolver.h"
#include "wyrlo/trust/IntegrationConnection.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tarnwick {

using platform::Uuid;
using wyrlo::JSONValue;
using wyrlo::WyrloError;
using Availability = wyrlo::IntegrationDiscovery::Availability;

namespace {

std::exception_ptr wyrloError(WyrloError::Case c) { return std::make_exception_ptr(WyrloError(c)); }
std::exception_ptr cancelled() { return std::make_exception_ptr(wyrlo::cancellationError()); }

// Never destroyed: at exit the Wyrlo runtime its provider runs on may already be gone.
std::shared_ptr<WyrloIntegrationService>& sharedSlot()
{
    static auto* instance = new std::shared_ptr<WyrloIntegrationService>();
    return *instance;
}

// Runs the handler's body on the main queue; the service may be gone by then.
asio::awaitable<JSONValue> callOnMain(std::weak_ptr<WyrloIntegrationService> weak, platform::MainQueue* queue,
                                      std::string action, JSONValue payload)
{
    co_await wyrlo::throwIfCancelled();
    auto onMain = platform::awaitOnQueue(*queue, [weak, action = std::move(action), payload = std::move(payload)]() -> JSONValue {
        auto self = weak.lock();
        if (!self)
            throw WyrloError(WyrloError::Case::unavailable);
        return self->handleRequest(payload, action);
    });
    auto answer = co_await std::move(onMain);
    co_return answer;
}

struct Refresh {
    std::vector<wyrlo::IntegrationStatus> statuses;
    std::vector<wyrlo::PairingRecord> records;
    std::map<Uuid, std::uint16_t> ports;
};

asio::awaitable<Refresh> gatherRefresh(std::shared_ptr<wyrlo::WyrloProvider> provider,
                                       std::shared_ptr<wyrlo::IntegrationStore> store)
{
    Refresh r;
    if (provider) {
        auto statuses = provider->integrations();
        r.statuses = co_await std::move(statuses);
    }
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

// The library's consented-connection host behind the service's seam.
class LibraryConnectionHost final : public WyrloIntegrationService::ConnectionHost {
public:
    LibraryConnectionHost(const std::string& providerBundleID, WyrloIntegrationService::Approval approval,
                          platform::MainQueue& queue)
        : host_(wyrlo::IntegrationConnectionHost::create(providerBundleID, std::move(approval), nullptr, queue)), queue_(queue)
    {
    }
    void handleIntegrationURL(const wyrlo::AuthenticatedAppMessage& message) override { host_->handleIntegrationURL(message); }
    void stop(std::function<void()> done) override
    {
        wyrlo::spawnToMain(host_->stop(), std::nullopt, [done = std::move(done)](std::exception_ptr) { done(); }, queue_);
    }

private:
    std::shared_ptr<wyrlo::IntegrationConnectionHost> host_;
    platform::MainQueue& queue_;
};

asio::awaitable<void> sendOfferWithLibrary(WyrloIntegrationService::OfferMessage offer)
{
    auto sending = wyrlo::sendIntegrationOffer(offer.applicationURL, offer.consumer, offer.providerBundleID, offer.scopes,
                                               offer.replacing, offer.requestID);
    co_await std::move(sending);
}

// The shell's view of the connection host: hands the verified message on.
class WyrloIntegrationService::RoutingHost final : public tarnwick::IntegrationConnectionHost {
public:
    explicit RoutingHost(WyrloIntegrationService& service) : service_(service) {}
    void handleIntegrationURL(const tarnwick::AuthenticatedAppMessage& message) override
    {
        if (message.verified && service_.connectionHost_)
            service_.connectionHost_->handleIntegrationURL(*message.verified);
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
    return std::shared_ptr<WyrloIntegrationService>(new WyrloIntegrationService(std::move(dependencies)));
}

void WyrloIntegrationService::setShared(std::shared_ptr<WyrloIntegrationService> service)
{
    sharedSlot() = std::move(service);
}

WyrloIntegrationService::WyrloIntegrationService(Dependencies d) : deps_(std::move(d)), routingHost_(std::make_unique<RoutingHost>(*this))
{
    if (!deps_.mainQueue)
        deps_.mainQueue = &platform::MainQueue::shared();
    if (!deps_.clock)
        deps_.clock = platform::Clock::shared();
    if (!deps_.notificationCenter)
        deps_.notificationCenter = &platform::NotificationCenter::defaultCenter();
    if (!deps_.store)
        deps_.store = wyrlo::IntegrationStore::create(
            std::make_shared<wyrlo::CredentialStore>(std::string(wyrlo::CredentialStore::providerService)));
    if (!deps_.fetchAllPresets)
        deps_.fetchAllPresets = [] { return DockPresetManager::shared().fetchAllPresets(); };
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
                            std::function<void()> done) {
            platform::ThreadPool::shared().post([apps = std::move(apps), items = std::move(items), name = std::move(name), done] {
                // The completion comes once, on the main queue, whatever became of the request.
                if (!DockManager::applyPreset(apps, items, name, false, 0, true, std::nullopt,
                                              [done](const ApplyOutcome&) { done(); }))
                    done();
            });
        };
    if (deps_.makerTeamID.empty())
        deps_.makerTeamID = std::string(platform::codesign::buildTeamIdentifier());
    if (!deps_.findMivorel) {
        const auto team = deps_.makerTeamID;
        deps_.findMivorel = [team] {
            return wyrlo::IntegrationDiscovery::findInstallation(wyrlo::TarnwickWyrlo::mivorelBundleID, team,
                                                                 wyrlo::IntegrationDiscovery::Role::consumer);
        };
    }
    if (!deps_.answerEndpointRequest)
        deps_.answerEndpointRequest = [](const std::string& url, const Uuid& grantID, std::uint16_t port) {
            // The answer waits for the consumer's receipt: never on the main thread.
            platform::ThreadPool::shared().post([url, grantID, port] {
                try {
                    wyrlo::EndpointResolver::answerEndpointRequest(url, grantID, port, std::nullopt);
                } catch (...) {
                }
            });
        };
    if (!deps_.makeConnectionHost)
        deps_.makeConnectionHost = [queue = deps_.mainQueue](const std::string& providerBundleID, Approval approval) {
            return std::static_pointer_cast<ConnectionHost>(
                std::make_shared<LibraryConnectionHost>(providerBundleID, std::move(approval), *queue));
        };
    if (!deps_.sendOffer)
        deps_.sendOffer = [](OfferMessage offer) { return sendOfferWithLibrary(std::move(offer)); };
    if (deps_.bundleID.empty())
        deps_.bundleID = platform::Bundle::main().bundleIdentifier().value_or(wyrlo::TarnwickWyrlo::providerBundleID);
}

WyrloIntegrationService::~WyrloIntegrationService()
{
    offerTask_.cancel();
    offerExpiry_.cancel();
    publishTimer_.cancel();
    publishWork_.cancel();
    operationWork_.cancel();
}

platform::ObserverToken WyrloIntegrationService::observeChanges(std::function<void()> callback)
{
    return changes_.addObserver(kChangedNotification, [callback = std::move(callback)](const platform::Notification&) { callback(); });
}

void WyrloIntegrationService::changed() { changes_.post(kChangedNotification); }

std::string WyrloIntegrationService::errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WyrloError& e) {
        const auto text = e.errorDescription();
        return text.empty() ? std::string(e.rawValue()) : std::string(text);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "The operation couldn’t be completed.";
    }
}

// ---- Life ---------------------------------------------------------------------------------

void WyrloIntegrationService::start(std::function<void()> done)
{
    auto finish = [this, done = std::move(done)]() mutable {
        if (done)
            mainQueue().post(std::move(done));
    };
    if (started_ || stopping_) {
        finish();
        return;
    }
    started_ = true;
    busy_ = true;
    changed();

    std::weak_ptr<WyrloIntegrationService> weak = weak_from_this();
    auto* queue = deps_.mainQueue;
    wyrlo::WyrloProvider::Handler handler = [weak, queue](std::string action, JSONValue payload) {
        return callOnMain(weak, queue, std::move(action), std::move(payload));
    };
    provider_ = wyrlo::WyrloProvider::create(deps_.store, wyrlo::TarnwickPresetsAPI::schema(),
                                             wyrlo::TarnwickPresetsAPI::observe, std::move(handler),
                                             wyrlo::WyrloProvider::defaultIdleTimeout, deps_.handlerTimeout,
                                             deps_.providerClock);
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
                if (self->stopping_) {
                    self->busy_ = false;
                    self->changed();
                    finish();
                    return;
                }
                self->configureConnectionHost();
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

void WyrloIntegrationService::becomeReady(std::function<void()> done)
{
    installObservers();
    refreshMivorelAvailability();
    ready_ = true;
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
    stopping_ = true;
    ready_ = false;
    lifecycleGeneration_ = Uuid::generate();
    cancelMivorelConnection();
    operationWork_.cancel();
    publishTimer_.cancel();
    publishWork_.cancel();
    ++publishToken_;
    if (auto answer = std::exchange(approval_, nullptr))
        answer(false);
    approvalPending_ = false;
    consentRequest_.reset();
    changed();

    std::weak_ptr<WyrloIntegrationService> weak = weak_from_this();
    auto stopProvider = [weak, done]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        self->queuedAuthenticatedMessages().clear();
        auto ended = [weak, done](std::exception_ptr) mutable {
            if (auto self = weak.lock()) {
                self->endpoints_.clear();
                self->observers_.clear();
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
    if (auto host = std::exchange(connectionHost_, nullptr))
        host->stop(std::move(stopProvider));
    else
        stopProvider();
}

// ---- Routing ------------------------------------------------------------------------------

tarnwick::IntegrationConnectionHost* WyrloIntegrationService::connectionHost()
{
    return connectionHost_ ? routingHost_.get() : nullptr;
}

void WyrloIntegrationService::handleURL(const std::string& url)
{
    if (stopping_)
        return;
    if (ready_) {
        if (deps_.answerEndpointRequest)
            for (const auto& [id, port] : endpoints_)
                deps_.answerEndpointRequest(url, id, port);
        return;
    }
    if (queuedURLs_.size() < kMaxQueued)
        queuedURLs_.push_back(url);
}

void WyrloIntegrationService::handleAuthenticatedMessage(const wyrlo::AuthenticatedAppMessage& message)
{
    if (stopping_)
        return;
    if (ready_) {
        if (connectionHost_)
            connectionHost_->handleIntegrationURL(message);
        return;
    }
    auto& queue = queuedAuthenticatedMessages();
    if (queue.size() < kMaxQueued) {
        tarnwick::AuthenticatedAppMessage routed{message.url, message.sender.processIdentifier,
                                                 message.sender.identity.bundleID};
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
            if (!error && !self->lifecycleChanged(generation)) {
                self->integrations_ = std::move(refresh.statuses);
                self->endpoints_ = std::move(refresh.ports);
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

// ---- Presets contract ---------------------------------------------------------------------

JSONValue WyrloIntegrationService::handleRequest(const JSONValue& payload, const std::string& action)
{
    ++callCount_;
    changed();
    if (action == wyrlo::TarnwickPresetsAPI::read || action == wyrlo::TarnwickPresetsAPI::observe) {
        if (!payload.isNull())
            throw WyrloError(WyrloError::Case::invalidMessage);
        return JSONValue::encoding(presetsSnapshot());
    }
    if (action == wyrlo::TarnwickPresetsAPI::apply) {
        auto request = payload.decode<wyrlo::ApplyPresetRequest>();
        return JSONValue::encoding(applyPreset(request.id));
    }
    throw WyrloError(WyrloError::Case::unknownAction);
}

std::vector<std::string> WyrloIntegrationService::decodeAppList(const std::optional<std::string>& text, bool& readable) const
{
    readable = true;
    std::vector<std::string> apps;
    if (!text)
        return apps;
    auto parsed = platform::json::parse(*text);
    if (!parsed || !parsed->is_array()) {
        readable = false;
        return {};
    }
    for (const auto& entry : *parsed) {
        if (!entry.is_string()) {
            readable = false;
            return {};
        }
        apps.push_back(entry.get<std::string>());
    }
    return apps;
}

std::int64_t WyrloIntegrationService::appCount(const std::optional<std::string>& apps)
{
    if (!apps)
        return 0;
    // Lists rarely change between snapshots: each text is decoded once.
    if (auto it = appCounts_.find(*apps); it != appCounts_.end())
        return it->second;
    bool readable = true;
    const auto count = static_cast<std::int64_t>(decodeAppList(apps, readable).size());
    if (appCounts_.size() >= kAppCountCacheSize)
        appCounts_.clear();
    appCounts_.emplace(*apps, count);
    return count;
}

wyrlo::TarnwickPresetsSnapshot WyrloIntegrationService::presetsSnapshot() { return snapshotFitting(0); }

wyrlo::TarnwickPresetsSnapshot WyrloIntegrationService::snapshotFitting(std::size_t reserve)
{
    auto presets = deps_.fetchAllPresets();
    if (presets.size() > kMaxSnapshotPresets)
        presets.resize(kMaxSnapshotPresets);
    std::vector<wyrlo::TarnwickPreset> listed;
    listed.reserve(presets.size());
    for (const auto& preset : presets) {
        const auto id = preset->id();
        if (!id)
            continue;
        listed.emplace_back(*id, preset->name().value_or("Untitled preset"), static_cast<std::int64_t>(preset->order()),
                            appCount(preset->apps()), preset->pellorayOnlyMode());
    }
    wyrlo::TarnwickPresetsSnapshot snapshot(sessionID_, revision_, deps_.lastAppliedID(), applyInProgress_, std::move(listed));

    // Every answer and event travels in one frame: presets are cut from the end until it fits.
    // The message around the payload adds a fixed number of bytes; the payload's text is what the
    // message writer will write.
    static const std::size_t envelope = [] {
        wyrlo::WyrloMessage message(wyrlo::WyrloMessage::Kind::response, Uuid::generate(),
                                    wyrlo::TarnwickPresetsAPI::observe, JSONValue());
        return message.text().size() - 4; // without "null"
    }();
    const auto limit = wyrlo::FrameCodec::maximumPayloadBytes;
    std::size_t total = envelope + reserve + wyrlo::jsontext::write(snapshot.toJson()).size();
    if (total <= limit)
        return snapshot;
    while (total > limit && !snapshot.presets.empty()) {
        const auto size = wyrlo::jsontext::write(snapshot.presets.back().toJson()).size() + 1;
        total -= std::min(total, size);
        snapshot.presets.pop_back();
    }
    const auto frameSize = [&] {
        wyrlo::WyrloMessage message(wyrlo::WyrloMessage::Kind::response, sessionID_, wyrlo::TarnwickPresetsAPI::observe,
                                    JSONValue::encoding(snapshot));
        return message.text().size() + reserve;
    };
    while (!snapshot.presets.empty() && frameSize() > limit)
        snapshot.presets.pop_back();
    if (!snapshotCutLogged_) {
        snapshotCutLogged_ = true;
        logger_.error("Wyrlo presets snapshot cut to {} presets to fit one message",
                      static_cast<long>(snapshot.presets.size()));
    }
    return snapshot;
}

wyrlo::ApplyPresetResult WyrloIntegrationService::applyPreset(const Uuid& id)
{
    using Outcome = wyrlo::ApplyPresetOutcome;
    auto preset = deps_.fetchPresetByID(id);
    Outcome outcome = Outcome::accepted;
    std::string message;
    if (!preset || !preset->name()) {
        outcome = Outcome::notFound;
        message = "That preset no longer exists in Tarnwick.";
    } else if (applyInProgress_) {
        outcome = Outcome::cooldown;
        message = "Another preset is still being applied.";
    } else if (deps_.secondsSinceLastApply() < kApplySpacingSeconds) {
        const double remaining = std::max(0.0, kApplySpacingSeconds - deps_.secondsSinceLastApply());
        const auto seconds = std::max<long long>(1, static_cast<long long>(std::ceil(remaining)));
        outcome = Outcome::cooldown;
        message = "Wait " + std::to_string(seconds) + " second" + (seconds == 1 ? "" : "s") +
                  " before applying another preset.";
    } else {
        bool readable = true;
        auto apps = decodeAppList(preset->apps(), readable);
        if (!readable) {
            // Applying it as an empty list would wipe the Dock's applications.
            outcome = Outcome::rejected;
            message = "That preset’s app list could not be read.";
        } else {
            std::vector<DockItemDescriptor> items;
            for (const auto& stack : preset->folderStacksArray())
                items.push_back(DockItemDescriptor::fromStoredItem(*stack));
            const auto name = *preset->name();
            applyInProgress_ = true;
            schedulePublish();
            changed();
            logger_.notice("Wyrlo apply accepted");
            std::weak_ptr<WyrloIntegrationService> weak = weak_from_this();
            auto* queue = deps_.mainQueue;
            deps_.runApply(std::move(apps), std::move(items), name, [weak, queue] {
                queue->post([weak] {
                    if (auto self = weak.lock())
                        self->applyFinished();
                });
            });
            message = "Applying " + name + "…";
        }
    }
    const auto reserve = JSONValue::string(message).text().size() + 64;
    return wyrlo::ApplyPresetResult(outcome, message, snapshotFitting(reserve));
}

void WyrloIntegrationService::applyFinished()
{
    applyInProgress_ = false;
    if (!stopping_)
        schedulePublish();
    changed();
}

void WyrloIntegrationService::schedulePublish()
{
    publishTimer_.cancel();
    publishWork_.cancel();
    const auto token = ++publishToken_;
    std::weak_ptr<WyrloIntegrationService> weak = weak_from_this();
    auto* queue = deps_.mainQueue;
    publishTimer_ = deps_.clock->scheduleAfter(kPublishDelay, [weak, queue, token] {
        queue->post([weak, token] {
            auto self = weak.lock();
            if (self && self->publishToken_ == token)
                self->publishNow();
        });
    });
}

void WyrloIntegrationService::publishNow()
{
    if (!provider_ || stopping_)
        return;
    ++revision_;
    changed();
    JSONValue payload;
    try {
        payload = JSONValue::encoding(presetsSnapshot());
    } catch (const std::exception& e) {
        logger_.error("Wyrlo snapshot could not be encoded: {}", platform::Public(std::string(e.what())));
        return;
    }
    publishWork_ = wyrlo::spawnTask(
        wyrlo::keepingAlive(provider_, provider_->publish(wyrlo::TarnwickPresetsAPI::changed, std::move(payload))));
}

void WyrloIntegrationService::installObservers()
{
    if (!observers_.empty())
        return;
    std::weak_ptr<WyrloIntegrationService> weak = weak_from_this();
    auto* queue = deps_.mainQueue;
    auto trigger = [weak, queue] {
        queue->post([weak] {
            if (auto self = weak.lock(); self && !self->stopping_)
                self->schedulePublish();
        });
    };
    auto& center = *deps_.notificationCenter;
    observers_.push_back(center.addObserver(std::string(DockPresetManager::kPresetsDidChangeNotification),
                                            [trigger](const platform::Notification&) { trigger(); }));
    observers_.push_back(center.addObserver(DockManager::presetDidApplyNotification,
                                            [trigger](const platform::Notification&) { trigger(); }));
    if (auto* context = deps_.presetContext ? deps_.presetContext() : nullptr)
        observers_.push_back(context->observeDidSave([trigger](const platform::ContextChanges&) { trigger(); }));
}

// ---- Saved access -------------------------------------------------------------------------

void WyrloIntegrationService::runOperation(OperationBody body)
{
    if (stopping_ || busy_)
        return;
    busy_ = true;
    changed();
    std::weak_ptr<WyrloIntegrationService> weak = weak_from_this();
    body([weak](std::exception_ptr error) {
        auto self = weak.lock();
        if (!self)
            return;
        if (error && !wyrlo::isCancellation(error)) {
            self->status_ = errorText(error);
            self->logger_.error("Wyrlo operation failed: {}", platform::Public(self->status_));
        }
        self->busy_ = false;
        self->changed();
    });
}

void WyrloIntegrationService::revokeAccess(const Uuid& id)
{
    if (approvalPending_ || mivorelConnectionPending_)
        return;
    std::weak_ptr<WyrloIntegrationService> weak = weak_from_this();
    runOperation([weak, id](std::function<void(std::exception_ptr)> finished) {
        auto self = weak.lock();
        if (!self->provider_) {
            // Without a provider nothing was revoked; saying so would be false.
            finished(wyrloError(WyrloError::Case::unavailable));
            return;
        }
        self->operationWork_ = wyrlo::spawnToMain(
            self->provider_->revoke(id), std::nullopt,
            [weak, finished](std::exception_ptr error) {
                auto self = weak.lock();
                if (!self)
                    return;
                if (self->stopping_) {
                    finished(cancelled());
                    return;
                }
                self->refreshIntegrations([weak, finished, error] {
                    auto self = weak.lock();
                    if (!self)
                        return;
                    if (self->stopping_) {
                        finished(cancelled());
                    } else if (!error) {
                        self->status_ = "Access revoked. This app can no longer use Tarnwick with these permissions.";
                        finished(nullptr);
                    } else {
                        self->startupError_ = errorText(error);
                        finished(error);
                    }
                });
            },
            self->mainQueue());
    });
}

void WyrloIntegrationService::reloadSavedAccess()
{
    if (approvalPending_ || mivorelConnectionPending_)
        return;
    std::weak_ptr<WyrloIntegrationService> weak = weak_from_this();
    runOperation([weak](std::function<void(std::exception_ptr)> finished) {
        auto self = weak.lock();
        if (!self->provider_) {
            finished(wyrloError(WyrloError::Case::unavailable));
            return;
        }
        auto restore = [weak, finished] {
            auto self = weak.lock();
            if (!self)
                return;
            if (self->stopping_) {
                finished(cancelled());
                return;
            }
            self->operationWork_ = wyrlo::spawnToMain(
                self->provider_->restore(), std::nullopt,
                [weak, finished](std::exception_ptr error) {
                    auto self = weak.lock();
                    if (!self)
                        return;
                    if (error) {
                        if (!self->stopping_)
                            self->startupError_ = errorText(error);
                        finished(self->stopping_ ? cancelled() : error);
                        return;
                    }
                    if (self->stopping_) {
                        finished(nullptr);
                        return;
                    }
                    self->configureConnectionHost();
                    self->refreshIntegrations([weak, finished] {
                        auto self = weak.lock();
                        if (!self)
                            return;
                        if (self->stopping_) {
                            finished(cancelled());
                            return;
                        }
                        self->startupError_.reset();
                        self->status_ = "Saved access reloaded.";
                        finished(nullptr);
                    });
                },
                self->mainQueue());
        };
        if (auto host = std::exchange(self->connectionHost_, nullptr))
            host->stop(restore);
        else
            restore();
    });
}

void WyrloIntegrationService::answerConsent(bool allowed)
{
    if (auto answer = std::exchange(approval_, nullptr))
        answer(allowed);
    consentRequest_.reset();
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
    return scope;
}

// ---- Mivorel ------------------------------------------------------------------------------

bool WyrloIntegrationService::isMivorel(const wyrlo::AppIdentity& identity) const
{
    return grantlabels::isMivorel(identity, deps_.makerTeamID);
}

void WyrloIntegrationService::refreshMivorelAvailability()
{
    if (stopping_)
        return;
    const auto installation = deps_.findMivorel();
    mivorelAvailability_ = installation.availability;
    mivorelApplicationURL_ = installation.applicationURL;
    changed();
}

void WyrloIntegrationService::connectMivorel(bool allowApply, bool allowObserve, std::optional<Uuid> replacing)
{
    if (!ready_ || stopping_ || startupError_ || busy_ || approvalPending_ || mivorelConnectionPending_)
        return;
    refreshMivorelAvailability();
    if (mivorelAvailability_ != Availability::available || !mivorelApplicationURL_) {
        status_ = "Install or update Mivorel, then try Connect again.";
        changed();
        return;
    }
    if (replacing && !mivorelGrantIDs_.contains(*replacing)) {
        status_ = "Remove this older connection before changing its permissions.";
        changed();
        return;
    }
    std::set<std::string> scopes{readScope};
    if (allowApply)
        scopes.insert(applyScope);
    if (allowObserve)
        scopes.insert(observeScope);
    const auto offerID = Uuid::generate();
    const auto generation = Uuid::generate();
    offerGeneration_ = generation;
    const auto lifetime = std::chrono::duration_cast<platform::Clock::Duration>(
        std::chrono::duration<double>(kOfferLifetimeSeconds));
    pendingOffer_ = MivorelOffer{offerID, scopes, replacing, deps_.clock->now() + lifetime};
    mivorelConnectionPending_ = true;
    status_ = "Connecting to Mivorel…";
    changed();

    std::weak_ptr<WyrloIntegrationService> weak = weak_from_this();
    auto onSendEnded = [weak, generation](std::exception_ptr error) {
        auto self = weak.lock();
        if (!self || !error || self->offerGeneration_ != generation)
            return;
        self->cancelMivorelConnection();
        self->status_ = "Couldn’t connect to Mivorel. " + errorText(error);
        self->changed();
    };
    OfferMessage offer{deps_.bundleID,
                       wyrlo::AppIdentity{wyrlo::TarnwickWyrlo::mivorelBundleID, deps_.makerTeamID},
                       *mivorelApplicationURL_,
                       offerID,
                       scopes,
                       replacing};
    if (deps_.sendOffer) {
        offerTask_ = wyrlo::spawnToMain(deps_.sendOffer(std::move(offer)), std::nullopt, onSendEnded, mainQueue());
    } else {
        mainQueue().post([onSendEnded] { onSendEnded(wyrloError(WyrloError::Case::unavailable)); });
    }
    auto* queue = deps_.mainQueue;
    offerExpiry_ = deps_.clock->scheduleAfter(lifetime, [weak, queue, generation] {
        queue->post([weak, generation] {
            auto self = weak.lock();
            if (!self || self->offerGeneration_ != generation)
                return;
            self->cancelMivorelConnection();
            self->status_ = "Mivorel didn’t finish connecting. Try Connect again.";
            self->changed();
        });
    });
}

void WyrloIntegrationService::cancelMivorelConnection()
{
    offerGeneration_ = Uuid::generate();
    pendingOffer_.reset();
    mivorelConnectionPending_ = false;
    offerTask_.cancel();
    offerTask_ = {};
    offerExpiry_.cancel();
    offerExpiry_ = {};
    changed();
}

void WyrloIntegrationService::setStatus(std::string text)
{
    status_ = std::move(text);
    changed();
}

// ---- Connection approval ------------------------------------------------------------------

namespace {

asio::awaitable<wyrlo::ProvidedRecord> approveOnMain(std::weak_ptr<WyrloIntegrationService> weak,
                                                     platform::MainQueue* queue,
                                                     std::shared_ptr<wyrlo::WyrloProvider> provider,
                                                     std::shared_ptr<wyrlo::IntegrationStore> store,
                                                     WyrloIntegrationService::ConnectionRequest request)
{
    auto answer = wyrlo::Completion<std::optional<wyrlo::PairingRecord>>::make();
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    queue->post([weak, request, answer, abandoned, provider, store] {
        auto self = weak.lock();
        if (!self) {
            answer->fail(std::make_exception_ptr(WyrloError(WyrloError::Case::unavailable)));
            return;
        }
        self->approveConnection(request, [answer, abandoned, provider, store](std::exception_ptr error,
                                                                            std::optional<wyrlo::PairingRecord> record) {
            if (error) {
                answer->fail(error);
                return;
            }
            // A grant whose requester stopped waiting never reached it: take it back.
            if (abandoned->load()) {
                wyrlo::spawnTask(WyrloIntegrationService::withdrawGrant(provider, store, record->credential.id()));
                return;
            }
            answer->succeed(std::move(record));
        });
    });
    std::exception_ptr failure;
    try {
        auto wait = answer->wait();
        auto record = co_await std::move(wait);
        const auto id = record->credential.id();
        co_return wyrlo::ProvidedRecord{std::move(*record), [provider, store, id] {
                                            return WyrloIntegrationService::withdrawGrant(provider, store, id);
                                        }};
    } catch (...) {
        failure = std::current_exception();
    }
    if (wyrlo::isCancellation(failure)) {
        abandoned->store(true);
        queue->post([weak] {
            if (auto self = weak.lock())
                self->abandonPendingConsent();
        });
    }
    std::rethrow_exception(failure);
}

} // namespace

void WyrloIntegrationService::abandonPendingConsent()
{
    if (auto answer = std::exchange(approval_, nullptr))
        answer(false);
}

void WyrloIntegrationService::configureConnectionHost()
{
    if (stopping_ || connectionHost_ || !deps_.makeConnectionHost)
        return;
    std::weak_ptr<WyrloIntegrationService> weak = weak_from_this();
    auto* queue = deps_.mainQueue;
    connectionHost_ = deps_.makeConnectionHost(
        deps_.bundleID, [weak, queue, provider = provider_, store = deps_.store](ConnectionRequest request) {
            return approveOnMain(weak, queue, provider, store, std::move(request));
        });
}

asio::awaitable<void> WyrloIntegrationService::withdrawGrant(std::shared_ptr<wyrlo::WyrloProvider> provider,
                                                             std::shared_ptr<wyrlo::IntegrationStore> store, Uuid grantID)
{
    bool revoked = false;
    if (provider) {
        try {
            auto revoke = provider->revoke(grantID);
            co_await std::move(revoke);
            revoked = true;
        } catch (...) {
        }
    }
    if (!revoked && store) {
        try {
            auto remove = store->remove(grantID);
            co_await std::move(remove);
        } catch (...) {
        }
    }
}

std::string WyrloIntegrationService::uniqueLabel(const std::string& base, const std::vector<std::optional<std::string>>& taken)
{
    return grantlabels::uniqueLabel(base, taken);
}

void WyrloIntegrationService::approveConnection(
    const ConnectionRequest& request, std::function<void(std::exception_ptr, std::optional<wyrlo::PairingRecord>)> done)
{
    if (!ready_ || stopping_ || busy_ || approvalPending_ || !started_ || startupError_ || !provider_) {
        done(wyrloError(WyrloError::Case::busy), std::nullopt);
        return;
    }
    const auto generation = lifecycleGeneration_;
    auto takenOffer = std::make_shared<std::optional<Uuid>>();
    busy_ = true;
    changed();
    std::weak_ptr<WyrloIntegrationService> weak = weak_from_this();
    auto finish = [weak, takenOffer, done](std::exception_ptr error, std::optional<wyrlo::PairingRecord> record) {
        if (auto self = weak.lock())
            self->finishApproval(*takenOffer);
        done(error, std::move(record));
    };

    wyrlo::spawnToMain(
        deps_.store->records(), std::nullopt,
        [weak, request, generation, takenOffer, finish](std::exception_ptr error, std::vector<wyrlo::PairingRecord> records) {
            auto self = weak.lock();
            if (!self)
                return;
            auto refuse = [&](std::exception_ptr e) { finish(e, std::nullopt); };
            if (error)
                return refuse(error);
            if (self->lifecycleChanged(generation))
                return refuse(cancelled());

            const std::set<std::string> allowed{readScope, applyScope, observeScope};
            if (!request.scopes.contains(readScope) ||
                !std::includes(allowed.begin(), allowed.end(), request.scopes.begin(), request.scopes.end()))
                return refuse(wyrloError(WyrloError::Case::permissionDenied));

            if (request.replacesID) {
                auto it = std::find_if(records.begin(), records.end(),
                                       [&](const auto& r) { return r.credential.id() == *request.replacesID; });
                if (it == records.end() || it->providerBundleID != wyrlo::TarnwickWyrlo::providerBundleID ||
                    !it->consumerIdentity || *it->consumerIdentity != request.consumer.identity)
                    return refuse(wyrloError(WyrloError::Case::permissionDenied));
            }
            const bool mivorel = self->isMivorel(request.consumer.identity);
            if (!request.replacesID && records.size() >= kMaxGrants)
                return refuse(wyrloError(WyrloError::Case::busy));

            std::string base;
            if (!request.originRequestID) {
                if (self->mivorelConnectionPending_)
                    return refuse(wyrloError(WyrloError::Case::busy));
                base = grantlabels::labelBase(request.consumer.identity, self->deps_.makerTeamID);
            } else {
                const auto& offer = self->pendingOffer_;
                if (!mivorel || !offer || offer->id != *request.originRequestID || offer->scopes != request.scopes ||
                    offer->replacing != request.replacesID || !(offer->expiresAt > self->deps_.clock->now()))
                    return refuse(wyrloError(WyrloError::Case::permissionDenied));
                *takenOffer = self->offerGeneration_;
                self->pendingOffer_.reset();
                self->offerExpiry_.cancel();
                self->offerExpiry_ = {};
                base = "Mivorel";
            }

            std::vector<std::optional<std::string>> labels;
            for (const auto& status : self->integrations_)
                if (!request.replacesID || status.id != *request.replacesID)
                    labels.push_back(status.label);
            auto label = uniqueLabel(base, labels);

            if (mivorel) {
                if (self->lifecycleChanged(generation))
                    return refuse(cancelled());
                self->grantApproved(request, std::move(label), true, generation, finish);
                return;
            }

            self->approvalPending_ = true;
            self->consentRequest_ = ConsentRequest{Uuid::generate(),
                                                   label,
                                                   request.scopes,
                                                   request.replacesID.has_value(),
                                                   request.consumer.identity.bundleID,
                                                   request.consumer.identity.teamID,
                                                   grantlabels::impersonatedApplication(request.consumer.identity,
                                                                                        self->deps_.makerTeamID)};
            self->status_ = "Waiting for your approval…";
            auto* queue = self->deps_.mainQueue;
            self->approval_ = [weak, queue, request, label, generation, finish](bool yes) {
                // The approval resumes later, as a waiting task would.
                queue->post([weak, request, label, generation, finish, yes] {
                    auto self = weak.lock();
                    if (!self)
                        return;
                    if (!yes)
                        return finish(wyrloError(WyrloError::Case::permissionDenied), std::nullopt);
                    if (self->lifecycleChanged(generation))
                        return finish(cancelled(), std::nullopt);
                    self->grantApproved(request, label, false, generation, finish);
                });
            };
            self->changed();
            if (self->deps_.consent)
                self->deps_.consent->show(self);
        },
        mainQueue());
}

void WyrloIntegrationService::grantApproved(const ConnectionRequest& request, std::string label, bool mivorel,
                                            Uuid generation, ApprovalFinish finish)
{
    std::optional<wyrlo::PairingCredential> credential;
    try {
        credential = wyrlo::PairingCredential::generate();
    } catch (...) {
        finish(wyrloError(WyrloError::Case::credentialStorage), std::nullopt);
        return;
    }
    wyrlo::PairingRecord record{*credential, deps_.bundleID, std::move(label), request.replacesID, request.scopes,
                                request.consumer.identity};
    std::weak_ptr<WyrloIntegrationService> weak = weak_from_this();
    wyrlo::spawnToMain(
        provider_->approve(record), std::nullopt,
        [weak, record, mivorel, generation, finish](std::exception_ptr error) {
            auto self = weak.lock();
            if (!self)
                return;
            if (!error) {
                self->refreshIntegrations([weak, record, mivorel, generation, finish] {
                    auto self = weak.lock();
                    if (!self)
                        return;
                    if (self->lifecycleChanged(generation)) {
                        // Saved just before the stop, but the requester is refused: take it back.
                        wyrlo::spawnTask(withdrawGrant(self->provider_, self->deps_.store, record.credential.id()));
                        return finish(cancelled(), std::nullopt);
                    }
                    if (mivorel)
                        self->cancelMivorelConnection();
                    self->status_ = "Access saved. You can remove this app’s access at any time.";
                    self->changed();
                    finish(nullptr, record);
                });
                return;
            }
            if (self->lifecycleChanged(generation))
                return finish(cancelled(), std::nullopt);
            self->refreshIntegrations([weak, error, finish] {
                auto self = weak.lock();
                if (!self)
                    return;
                self->startupError_ = errorText(error);
                self->status_ = "Could not save access. Reload Saved Access to recover.";
                self->changed();
                finish(error, std::nullopt);
            });
        },
        mainQueue());
}

void WyrloIntegrationService::finishApproval(std::optional<Uuid> offerGeneration)
{
    busy_ = false;
    approvalPending_ = false;
    approval_ = nullptr;
    consentRequest_.reset();
    if (deps_.consent)
        deps_.consent->close();
    if (offerGeneration && *offerGeneration == offerGeneration_) {
        cancelMivorelConnection();
        if (!stopping_)
            status_ = "Couldn’t finish connecting. Review saved access before trying again.";
    }
    changed();
}

} // namespace tarnwick
