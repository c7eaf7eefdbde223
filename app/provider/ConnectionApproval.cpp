#include "app/provider/ConnectionApproval.h"

#include "app/provider/ProviderFailures.h"
#include "app/provider/labels/GrantLabels.h"
#include "platform/log/Logger.h"
#include "wyrlo/contracts/TarnwickWyrloContract/TarnwickWyrlo.h"
#include "wyrlo/transport/Completion.h"

#include <algorithm>
#include <mutex>

namespace tarnwick {

using platform::Uuid;
using wyrlo::WyrloError;
using providerfailures::cancelled;
using providerfailures::errorText;
using providerfailures::wyrloError;

namespace {

bool isUnresolvedStore(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WyrloError& e) {
        return e.errorCase() == WyrloError::Case::credentialOperationPending;
    } catch (...) {
        return false;
    }
}

// The library's consented-connection host behind the service's seam.
class LibraryConnectionHost final : public ConnectionApproval::Host {
public:
    LibraryConnectionHost(const std::string& providerBundleID, ConnectionApproval::Approve approval,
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

// Where the approval on the main thread meets the host's wait on a Wyrlo strand. A grant saved
// after that wait was cancelled has nobody to go to: whichever side comes second takes it back.
struct Handoff {
    std::mutex mutex;
    bool abandoned = false;
    std::optional<Uuid> delivered;
};

} // namespace

asio::awaitable<wyrlo::ProvidedRecord> ConnectionApproval::approveOnMain(
    std::weak_ptr<Owner> weak, platform::MainQueue* queue, std::shared_ptr<wyrlo::WyrloProvider> provider,
    std::shared_ptr<wyrlo::IntegrationStore> store, Request request)
{
    auto answer = wyrlo::Completion<std::optional<wyrlo::PairingRecord>>::make();
    auto handoff = std::make_shared<Handoff>();
    queue->post([weak, request, answer, handoff, provider, store] {
        auto self = weak.lock();
        if (!self) {
            answer->fail(wyrloError(WyrloError::Case::unavailable));
            return;
        }
        self->approval().approveConnection(request, [answer, handoff, provider, store](std::exception_ptr error,
                                                                           std::optional<wyrlo::PairingRecord> record) {
            if (error) {
                answer->fail(error);
                return;
            }
            {
                std::lock_guard lock(handoff->mutex);
                if (!handoff->abandoned) {
                    handoff->delivered = record->credential.id();
                    answer->succeed(std::move(record));
                    return;
                }
            }
            wyrlo::spawnTask(withdrawGrant(provider, store, record->credential.id()));
        });
    });
    std::exception_ptr failure;
    try {
        auto wait = answer->wait();
        auto record = co_await std::move(wait);
        const auto id = record->credential.id();
        co_return wyrlo::ProvidedRecord{std::move(*record),
                                        [provider, store, id] { return withdrawGrant(provider, store, id); }};
    } catch (...) {
        failure = std::current_exception();
    }
    if (wyrlo::isCancellation(failure)) {
        std::optional<Uuid> orphan;
        {
            std::lock_guard lock(handoff->mutex);
            handoff->abandoned = true;
            orphan = std::exchange(handoff->delivered, std::nullopt);
        }
        if (orphan)
            wyrlo::spawnTask(withdrawGrant(provider, store, *orphan));
        queue->post([weak] {
            if (auto self = weak.lock())
                self->approval().abandonPendingConsent();
        });
    }
    std::rethrow_exception(failure);
}

ConnectionApproval::HostFactory ConnectionApproval::libraryHostFactory(platform::MainQueue& queue)
{
    return [queue = &queue](const std::string& providerBundleID, Approve approval) {
        return std::static_pointer_cast<Host>(
            std::make_shared<LibraryConnectionHost>(providerBundleID, std::move(approval), *queue));
    };
}

void ConnectionApproval::configureHost()
{
    auto& s = owner_;
    if (s.stopping() || host_ || !s.hostFactory())
        return;
    host_ = s.hostFactory()(s.bundleID(), [weak = s.weakOwner(), queue = &s.mainQueue(), provider = s.provider(),
                                          store = s.grantStore()](Request request) {
        return approveOnMain(weak, queue, provider, store, std::move(request));
    });
}

asio::awaitable<void> ConnectionApproval::withdrawGrant(std::shared_ptr<wyrlo::WyrloProvider> provider,
                                                                 std::shared_ptr<wyrlo::IntegrationStore> store,
                                                                 Uuid grantID)
{
    const platform::Logger logger{"com.ovrin.tarnwick", "Wyrlo"};
    if (provider) {
        std::exception_ptr failure;
        try {
            auto revoke = provider->revoke(grantID);
            co_await std::move(revoke);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        logger.error("Wyrlo could not revoke a grant its application never received: {}",
                     platform::Public(errorText(failure)));
    }
    if (!store)
        co_return;
    std::exception_ptr failure;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            // A save that failed (the revocation's, say) leaves the store unresolved until it
            // is read again.
            if (attempt > 0) {
                auto loading = store->load();
                co_await std::move(loading);
            }
            auto remove = store->remove(grantID);
            co_await std::move(remove);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!isUnresolvedStore(failure))
            break;
    }
    logger.error("Wyrlo could not remove a grant its application never received; it stays saved: {}",
                 platform::Public(errorText(failure)));
}

void ConnectionApproval::abandonPendingConsent()
{
    if (auto answer = std::exchange(answer_, nullptr))
        answer(false);
}

void ConnectionApproval::stop()
{
    abandonPendingConsent();
    pending_ = false;
    consentRequest_.reset();
}

void ConnectionApproval::answerConsent(bool allowed)
{
    if (auto answer = std::exchange(answer_, nullptr))
        answer(allowed);
    consentRequest_.reset();
    owner_.changed();
}

void ConnectionApproval::approveConnection(const Request& request, Finish done)
{
    auto& s = owner_;
    if (pending_ || !s.acceptsRequests()) {
        done(wyrloError(WyrloError::Case::busy), std::nullopt);
        return;
    }
    const auto generation = s.lifecycleGeneration();
    auto takenOffer = std::make_shared<std::optional<Uuid>>();
    s.setBusy(true);
    s.changed();
    auto weak = s.weakOwner();
    auto finish = [weak, takenOffer, done](std::exception_ptr error, std::optional<wyrlo::PairingRecord> record) {
        if (auto self = weak.lock())
            self->approval().finishApproval(*takenOffer);
        done(error, std::move(record));
    };
    wyrlo::spawnToMain(
        s.grantStore()->records(), std::nullopt,
        [weak, request, generation, takenOffer, finish](std::exception_ptr error, std::vector<wyrlo::PairingRecord> records) {
            auto self = weak.lock();
            if (!self)
                return;
            if (error)
                return finish(error, std::nullopt);
            if (self->lifecycleChanged(generation))
                return finish(cancelled(), std::nullopt);
            self->approval().decide(request, records, generation, takenOffer, finish);
        },
        s.mainQueue());
}

void ConnectionApproval::decide(const Request& request, const std::vector<wyrlo::PairingRecord>& records,
                                const Uuid& generation, const std::shared_ptr<std::optional<Uuid>>& takenOffer,
                                const Finish& finish)
{
    auto& s = owner_;
    auto refuse = [&](std::exception_ptr e) { finish(e, std::nullopt); };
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
    const bool mivorel = grantlabels::isMivorel(request.consumer.identity, s.makerTeamID());
    if (!request.replacesID && records.size() >= kMaxGrants)
        return refuse(wyrloError(WyrloError::Case::busy));

    std::string base;
    if (!request.originRequestID) {
        if (s.mivorelConnectionPending())
            return refuse(wyrloError(WyrloError::Case::busy));
        base = grantlabels::labelBase(request.consumer.identity, s.makerTeamID());
    } else {
        // Only Mivorel answers an offer, and only the one pending, as it was made.
        auto taken = mivorel ? s.takeMivorelOffer(request) : std::nullopt;
        if (!taken)
            return refuse(wyrloError(WyrloError::Case::permissionDenied));
        *takenOffer = *taken;
        base = "Mivorel";
    }

    std::vector<std::optional<std::string>> labels;
    for (const auto& status : s.integrations())
        if (!request.replacesID || status.id != *request.replacesID)
            labels.push_back(status.label);
    auto label = grantlabels::uniqueLabel(base, labels);

    if (!mivorel)
        return askConsent(request, std::move(label), generation, finish);
    if (s.lifecycleChanged(generation))
        return refuse(cancelled());
    grantApproved(request, std::move(label), true, generation, finish);
}

void ConnectionApproval::askConsent(const Request& request, std::string label, const Uuid& generation,
                                    const Finish& finish)
{
    auto& s = owner_;
    pending_ = true;
    consentRequest_ = ConsentRequest{Uuid::generate(),
                                     label,
                                     request.scopes,
                                     request.replacesID.has_value(),
                                     request.consumer.identity.bundleID,
                                     request.consumer.identity.teamID,
                                     grantlabels::impersonatedApplication(request.consumer.identity, s.makerTeamID())};
    s.noteStatus("Waiting for your approval…");
    auto weak = s.weakOwner();
    auto* queue = &s.mainQueue();
    answer_ = [weak, queue, request, label, generation, finish](bool yes) {
        // The approval resumes later, as a waiting task would.
        queue->post([weak, request, label, generation, finish, yes] {
            auto self = weak.lock();
            if (!self)
                return;
            if (!yes)
                return finish(wyrloError(WyrloError::Case::permissionDenied), std::nullopt);
            if (self->lifecycleChanged(generation))
                return finish(cancelled(), std::nullopt);
            self->approval().grantApproved(request, label, false, generation, finish);
        });
    };
    s.changed();
    s.showConsent();
}

void ConnectionApproval::grantApproved(const Request& request, std::string label, bool mivorel, Uuid generation,
                                       Finish finish)
{
    auto& s = owner_;
    std::optional<wyrlo::PairingCredential> credential;
    try {
        credential = wyrlo::PairingCredential::generate();
    } catch (...) {
        platform::Logger("com.ovrin.tarnwick", "Wyrlo").error("Wyrlo grant credential could not be made: {}",
                        platform::Public(errorText(std::current_exception())));
        finish(wyrloError(WyrloError::Case::credentialStorage), std::nullopt);
        return;
    }
    wyrlo::PairingRecord record{*credential, s.bundleID(), std::move(label), request.replacesID, request.scopes,
                                request.consumer.identity};
    auto weak = s.weakOwner();
    wyrlo::spawnToMain(
        s.provider()->approve(record), std::nullopt,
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
                        wyrlo::spawnTask(withdrawGrant(self->provider(), self->grantStore(), record.credential.id()));
                        return finish(cancelled(), std::nullopt);
                    }
                    if (mivorel)
                        self->cancelMivorelConnection();
                    self->noteStatus("Access saved. You can remove this app’s access at any time.");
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
                self->noteStartupError(errorText(error));
                self->noteStatus("Could not save access. Reload Saved Access to recover.");
                self->changed();
                finish(error, std::nullopt);
            });
        },
        s.mainQueue());
}

void ConnectionApproval::finishApproval(std::optional<Uuid> offerGeneration)
{
    auto& s = owner_;
    s.setBusy(false);
    pending_ = false;
    answer_ = nullptr;
    consentRequest_.reset();
    s.closeConsent();
    if (offerGeneration && s.isCurrentMivorelOffer(*offerGeneration)) {
        s.cancelMivorelConnection();
        if (!s.stopping())
            s.noteStatus("Couldn’t finish connecting. Review saved access before trying again.");
    }
    s.changed();
}

} // namespace tarnwick
