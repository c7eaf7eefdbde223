/*
 * Carries out what the settings ask of saved access and reports the outcome in the service's
 * status line. Revoking and reloading go through runOperation, which holds the busy flag until the
 * body's finished callback comes back. An offer to Mivorel runs beside that under its own pending
 * flag and is tied to a generation id, so late callbacks of an ended offer are ignored. Results
 * return on the main queue through a weak pointer to the service, and the steps look at stopping
 * again, because stop() can come between two of them.
 */
#include "app/provider/SavedAccess.h"

#include "app/provider/ConnectionApproval.h"
#include "app/provider/ProviderFailures.h"
#include "wyrlo/trust/IntegrationConnection.h"

namespace tarnwick {

using platform::Uuid;
using wyrlo::WyrloError;
using Service = WyrloIntegrationService;
using providerfailures::cancelled;
using providerfailures::wyrloError;

namespace {

// The offer is taken by value, so the coroutine's own frame keeps its strings and scopes alive
// until the send has ended.
asio::awaitable<void> sendOfferWithLibrary(Service::OfferMessage offer)
{
    auto sending = wyrlo::sendIntegrationOffer(offer.applicationURL, offer.consumer, offer.providerBundleID, offer.scopes,
                                               offer.replacing, offer.requestID);
    co_await std::move(sending);
}

// The service while it runs; once it stops, the operation ends as cancelled instead.
std::shared_ptr<Service> running(const std::weak_ptr<Service>& weak,
                                 const std::function<void(std::exception_ptr)>& finished)
{
    // With the service gone nobody is left to tell, so finished is not called; while it is
    // stopping, the caller gets null too, but finished has already run and must not be called
    // again.
    auto self = weak.lock();
    if (self && self->stopping()) {
        finished(cancelled());
        return nullptr;
    }
    return self;
}

} // namespace

Service::SavedAccess::~SavedAccess()
{
    offerTask_.cancel();
    offerExpiry_.cancel();
    operationWork_.cancel();
}

Service::OfferSender Service::SavedAccess::libraryOfferSender()
{
    return [](OfferMessage offer) { return sendOfferWithLibrary(std::move(offer)); };
}

// ---- Saved access -------------------------------------------------------------------------

void Service::SavedAccess::runOperation(OperationBody body)
{
    if (service_.approval_->pending() || mivorelConnectionPending_ || service_.stopping_ || service_.busy_)
        return;
    service_.busy_ = true;
    service_.changed();
    std::weak_ptr<Service> weak = service_.weak_from_this();
    // The body must call this once at its end: it is what clears busy_ again. A cancellation
    // leaves the status line as it was.
    auto finished = [weak](std::exception_ptr error) {
        auto self = weak.lock();
        if (!self)
            return;
        if (error && !wyrlo::isCancellation(error)) {
            self->status_ = errorText(error);
            self->logger_.error("Wyrlo operation failed: {}", platform::Public(self->status_));
        }
        self->busy_ = false;
        self->changed();
    };
    // Without a provider nothing was done; saying it was would be false.
    if (!service_.provider_)
        return finished(wyrloError(WyrloError::Case::unavailable));
    body(std::move(finished));
}

void Service::SavedAccess::revokeAccess(const Uuid& id)
{
    std::weak_ptr<Service> weak = service_.weak_from_this();
    runOperation([this, weak, id](std::function<void(std::exception_ptr)> finished) {
        operationWork_ = wyrlo::spawnToMain(
            service_.provider_->revoke(id), std::nullopt,
            [weak, finished](std::exception_ptr error) {
                auto self = running(weak, finished);
                if (!self)
                    return;
                // The list is read again after a failure as well, so the settings show the grants
                // as they now stand.
                self->refreshIntegrations([weak, finished, error] {
                    auto self = running(weak, finished);
                    if (!self)
                        return;
                    if (!error) {
                        self->status_ = "Access revoked. This app can no longer use Tarnwick with these permissions.";
                        finished(nullptr);
                    } else {
                        // Kept as startupError_, the failure also blocks connectMivorel until a
                        // reload succeeds and clears it.
                        self->startupError_ = errorText(error);
                        finished(error);
                    }
                });
            },
            service_.mainQueue());
    });
}

void Service::SavedAccess::reloadSavedAccess()
{
    std::weak_ptr<Service> weak = service_.weak_from_this();
    runOperation([this, weak](std::function<void(std::exception_ptr)> finished) {
        // The host goes first: no request is approved against grants being reloaded.
        auto restore = [weak, finished] {
            if (auto self = running(weak, finished))
                self->savedAccess_->restoreProvider(finished);
        };
        // The restore waits for the host's stop to complete; without a host it starts at once.
        if (auto host = service_.approval_->takeHost())
            host->stop(restore);
        else
            restore();
    });
}

void Service::SavedAccess::restoreProvider(std::function<void(std::exception_ptr)> finished)
{
    std::weak_ptr<Service> weak = service_.weak_from_this();
    operationWork_ = wyrlo::spawnToMain(
        service_.provider_->restore(), std::nullopt,
        [weak, finished](std::exception_ptr error) {
            auto self = weak.lock();
            if (!self)
                return;
            if (error) {
                // During a stop the error is neither stored nor shown: it is passed on as a
                // cancellation.
                if (!self->stopping_)
                    self->startupError_ = errorText(error);
                finished(self->stopping_ ? cancelled() : error);
                return;
            }
            if (self->stopping_) {
                finished(nullptr);
                return;
            }
            self->approval_->configureHost();
            self->refreshIntegrations([weak, finished] {
                auto self = running(weak, finished);
                if (!self)
                    return;
                // The old error is cleared only now, after restore and refresh have both come
                // back.
                self->startupError_.reset();
                self->status_ = "Saved access reloaded.";
                finished(nullptr);
            });
        },
        service_.mainQueue());
}

// ---- Mivorel ------------------------------------------------------------------------------

void Service::SavedAccess::refreshMivorelAvailability()
{
    if (service_.stopping_)
        return;
    const auto installation = service_.deps_.findMivorel();
    mivorelAvailability_ = installation.availability;
    mivorelApplicationURL_ = installation.applicationURL;
    service_.changed();
}

void Service::SavedAccess::connectMivorel(bool allowApply, bool allowObserve, std::optional<Uuid> replacing)
{
    auto& s = service_;
    if (!s.ready_ || s.stopping_ || s.startupError_ || s.busy_ || s.approval_->pending() || mivorelConnectionPending_)
        return;
    refreshMivorelAvailability();
    if (mivorelAvailability_ != wyrlo::IntegrationDiscovery::Availability::available || !mivorelApplicationURL_) {
        s.setStatus("Install or update Mivorel, then try Connect again.");
        return;
    }
    if (replacing && !s.mivorelGrantIDs_.contains(*replacing)) {
        s.setStatus("Remove this older connection before changing its permissions.");
        return;
    }
    std::set<std::string> scopes{readScope};
    if (allowApply)
        scopes.insert(applyScope);
    if (allowObserve)
        scopes.insert(observeScope);
    // offerID travels with the offer and returns as the request's originRequestID; generation is
    // not sent and marks which offer a callback belongs to.
    const auto offerID = Uuid::generate();
    const auto generation = Uuid::generate();
    offerGeneration_ = generation;
    const auto lifetime = std::chrono::duration_cast<platform::Clock::Duration>(
        std::chrono::duration<double>(kOfferLifetimeSeconds));
    // Recorded before sending, so that a quick answer finds the offer to match.
    pendingOffer_ = MivorelOffer{offerID, scopes, replacing, s.deps_.clock->now() + lifetime};
    mivorelConnectionPending_ = true;
    s.setStatus("Connecting to Mivorel…");

    std::weak_ptr<Service> weak = s.weak_from_this();
    // A send that succeeds changes nothing here: the offer stays pending until it is answered,
    // cancelled or expired.
    auto onSendEnded = [weak, generation](std::exception_ptr error) {
        if (auto self = weak.lock(); self && error)
            self->savedAccess_->offerEnded(generation, "Couldn’t connect to Mivorel. " + errorText(error));
    };
    OfferMessage offer{s.deps_.bundleID,
                       wyrlo::AppIdentity{wyrlo::TarnwickWyrlo::mivorelBundleID, s.deps_.makerTeamID},
                       *mivorelApplicationURL_,
                       offerID,
                       scopes,
                       replacing};
    if (s.deps_.sendOffer) {
        offerTask_ = wyrlo::spawnToMain(s.deps_.sendOffer(std::move(offer)), std::nullopt, onSendEnded, s.mainQueue());
    } else {
        // Posted rather than called, so the failure is handled after the expiry below is set up
        // and can cancel it.
        s.mainQueue().post([onSendEnded] { onSendEnded(wyrloError(WyrloError::Case::unavailable)); });
    }
    auto* queue = s.deps_.mainQueue;
    offerExpiry_ = s.deps_.clock->scheduleAfter(lifetime, [weak, queue, generation] {
        queue->post([weak, generation] {
            if (auto self = weak.lock())
                self->savedAccess_->offerEnded(generation, "Mivorel didn’t finish connecting. Try Connect again.");
        });
    });
}

void Service::SavedAccess::offerEnded(const Uuid& generation, std::string status)
{
    // A late end of an earlier offer stops here. If A was cancelled and B is now pending, A's
    // expiry brings A's generation, which no longer matches, and B goes on.
    if (offerGeneration_ != generation)
        return;
    cancelMivorelConnection();
    service_.setStatus(std::move(status));
}

void Service::SavedAccess::cancelMivorelConnection()
{
    // A fresh generation disowns callbacks already posted, which cancelling the task and the timer
    // might not reach.
    offerGeneration_ = Uuid::generate();
    pendingOffer_.reset();
    mivorelConnectionPending_ = false;
    offerTask_.cancel();
    offerTask_ = {};
    offerExpiry_.cancel();
    offerExpiry_ = {};
    service_.changed();
}

std::optional<Uuid> Service::SavedAccess::takeOffer(const ConnectionRequest& request)
{
    // The request must repeat the offer's id, scopes and replaced grant exactly. An offer whose
    // expiry equals the present moment is already too old, and a request that does not match
    // leaves the offer pending.
    const auto& offer = pendingOffer_;
    if (!request.originRequestID || !offer || offer->id != *request.originRequestID || offer->scopes != request.scopes ||
        offer->replacing != request.replacesID || !(offer->expiresAt > service_.deps_.clock->now()))
        return std::nullopt;
    // The pending flag and the generation stay, so the connection still counts as under way and a
    // cancel can still disown it.
    const auto taken = offerGeneration_;
    pendingOffer_.reset();
    offerExpiry_.cancel();
    offerExpiry_ = {};
    return taken;
}

} // namespace tarnwick
