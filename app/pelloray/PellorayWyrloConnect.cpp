// Obtaining a grant with the user's consent, and forgetting one.
//
// The flow suspends while Pelloray's user decides, while the Keychain answers and while the session
// opens; after each wait it re-checks the pairing generation (renewed by every newer flow) and the
// stopping flag, so a cancelled or superseded flow never writes anything.
#include "app/pelloray/PellorayWyrloService.h"

#include "wyrlo/transport/WyrloRuntime.h"

namespace tarnwick {

using wyrlo::WyrloError;

namespace {

const char* const kStorageText =
    "Pelloray allowed access, but Tarnwick could not save it. Reload saved access before trying again; remove any "
    "unused access in Pelloray.";
const char* const kForgetFailedText = "Could not confirm that access was forgotten. Reload saved access to recover.";

} // namespace

// Starts a flow only for a provider with a known signer and an installation just confirmed as
// available; an unknown bundle ID returns without a word, the other cases set a status message.
void PellorayWyrloService::connect(std::string providerBundleID, std::set<std::string> scopes)
{
    const auto& signers = expectedSigners();
    auto signer = signers.find(providerBundleID);
    if (signer == signers.end())
        return;
    refreshInstallations();
    auto found = installations_.find(providerBundleID);
    if (found != installations_.end() && found->second.availability == wyrlo::IntegrationDiscovery::Availability::available
        && found->second.applicationURL) {
        beginConnectFlow(*found->second.applicationURL, providerBundleID, signer->second.teamID, std::move(scopes),
                         std::nullopt, std::nullopt);
        return;
    }
    const auto availability = found == installations_.end() ? wyrlo::IntegrationDiscovery::Availability::notInstalled
                                                             : found->second.availability;
    setStatus(availabilityMessage(availability, providerBundleID));
}

// Runs the steps and turns their outcome into state. The strong reference taken from service keeps
// the object alive through the waits, and finishConnectFlow follows on success and failure alike.
asio::awaitable<void> PellorayWyrloService::runConnectFlow(std::weak_ptr<PellorayWyrloService> service,
                                                           ConnectFlowRequest request)
{
    auto self = service.lock();
    if (!self)
        co_return;
    std::exception_ptr failure;
    try {
        auto steps = self->connectFlowSteps(request);
        co_await std::move(steps);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled or superseded flow reports nothing. saveGrant puts up its own text when it sets
    // storageError_, and this block would overwrite it.
    if (failure && !wyrlo::isCancellation(failure) && self->pairingGeneration_ == request.pairingGeneration
        && !self->storageError_) {
        self->logger_.error("Pelloray connect flow failed: {}", platform::Public(exceptionText(failure)));
        const auto text = connectionErrorText(failure);
        self->statusMessage_ = text;
        self->setState(ConnectionState::failed(text));
    }
    self->finishConnectFlow(request.pairingGeneration);
}

// Closes the old session, obtains a grant, stores it, and then opens a session with it; a throw at
// one step leaves the later ones undone. request is a reference into runConnectFlow's frame, which
// outlives this coroutine.
asio::awaitable<void> PellorayWyrloService::connectFlowSteps(const ConnectFlowRequest& request)
{
    // Keep this lambda in a named local: its coroutine reads the captures through the lambda
    // object, which must still exist when it resumes.
    auto check = [this, &request]() -> asio::awaitable<void> {
        auto cancelled = wyrlo::throwIfCancelled();
        co_await std::move(cancelled);
        if (pairingGeneration_ != request.pairingGeneration)
            throw wyrlo::cancellationError();
    };
    const auto& bundleID = request.providerBundleID;

    auto closing = closeConnection();
    co_await std::move(closing);
    auto checking = check();
    co_await std::move(checking);

    std::optional<wyrlo::PairingRecord> saved;
    if (auto it = records_.find(bundleID); it != records_.end())
        saved = it->second;

    // The same scopes again: the saved grant serves, no consent is asked for.
    if (saved && saved->scopes == request.scopes && !request.replacesID && !request.offerID) {
        if (!deps_.settings->wyrloEnabled())
            deps_.settings->setWyrloEnabled(true);
        auto connecting = connectSaved(bundleID, request.applicationURL);
        co_await std::move(connecting);
        co_return;
    }

    std::optional<platform::Uuid> replacing = request.replacesID;
    // Without an explicit ID, the provider's own saved grant is the one to replace: saved with
    // scope A and asked for A and B, the flow passes on the saved credential's ID.
    if (!replacing && saved)
        replacing = saved->credential.id();
    // Pelloray replaces only a grant that names who holds it; an older grant has no such name.
    if (replacing && (!saved || !saved->consumerIdentity))
        throw LibraryConnectionError(LibraryConnectionError::Case::legacyAccess);

    connectPhase_ = ConnectPhase::waitingForProvider;
    setStatus("Connecting to " + displayName(bundleID) + "\u2026");

    const wyrlo::AppIdentity provider{bundleID, request.teamID};
    std::optional<wyrlo::PairingRecord> approved;
    if (deps_.requestGrant) {
        auto asking = deps_.requestGrant(request.applicationURL, provider, deps_.bundleID, request.scopes, replacing,
                                         request.offerID);
        approved.emplace(co_await std::move(asking));
    } else {
        auto asking = connection_.connect(request.applicationURL, provider, deps_.bundleID, request.scopes, replacing,
                                          request.offerID);
        approved.emplace(co_await std::move(asking));
    }
    const wyrlo::PairingRecord grant = std::move(*approved);
    // The user may have taken long to answer; a flow superseded meanwhile stops here, before the
    // grant is stored.
    auto afterConsent = check();
    co_await std::move(afterConsent);
    // The grant must come from the provider asked, include the read scope and hold nothing that
    // was not requested. Asked for read and A, a grant of read alone passes, while read and B is
    // refused.
    bool acceptable = grant.providerBundleID == bundleID && grant.hasScope(wyrlo::PellorayWyrlo::readScope());
    for (const auto& scope : grant.scopes)
        acceptable = acceptable && request.scopes.count(scope);
    if (!acceptable)
        throw WyrloError(WyrloError::Case::permissionDenied);
    logger_.notice("Pelloray granted access: scopes={}", static_cast<long>(grant.scopes.size()));

    auto closingAgain = closeConnection();
    co_await std::move(closingAgain);
    auto checkingAgain = check();
    co_await std::move(checkingAgain);

    auto saving = saveGrant(request, grant);
    co_await std::move(saving);

    // Follows the store: when saveGrant throws, records_ still holds the earlier grant, if there
    // was one.
    records_.insert_or_assign(bundleID, grant);
    if (!deps_.settings->wyrloEnabled())
        deps_.settings->setWyrloEnabled(true);
    activeProviderBundleID_ = bundleID;
    setState(StateKind::disconnected);
    auto beforeSession = check();
    co_await std::move(beforeSession);
    auto connecting = connectSaved(bundleID, request.applicationURL);
    co_await std::move(connecting);
}

// Adds the new grant before removing the provider's others, so a failed removal still leaves the
// new one stored. With A and B stored and C granted, the store holds A, B and C, then loses A and
// B.
asio::awaitable<void> PellorayWyrloService::saveGrant(const ConnectFlowRequest& request, const wyrlo::PairingRecord& grant)
{
    auto check = [this, &request]() -> asio::awaitable<void> {
        auto cancelled = wyrlo::throwIfCancelled();
        co_await std::move(cancelled);
        // Unlike the check in connectFlowSteps, this one also heeds stopping_, so no removal
        // starts once the service is stopping.
        if (stopping_ || pairingGeneration_ != request.pairingGeneration)
            throw wyrlo::cancellationError();
    };
    std::exception_ptr failure;
    try {
        auto adding = deps_.store->add(grant);
        co_await std::move(adding);
        auto afterAdd = check();
        co_await std::move(afterAdd);
        auto reading = deps_.store->records();
        auto stored = co_await std::move(reading);
        for (const auto& record : stored) {
            if (record.providerBundleID != request.providerBundleID || record.credential.id() == grant.credential.id())
                continue;
            auto beforeRemove = check();
            co_await std::move(beforeRemove);
            auto removing = deps_.store->remove(record.credential.id());
            co_await std::move(removing);
        }
        auto afterCleanUp = check();
        co_await std::move(afterCleanUp);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (!wyrlo::isCancellation(failure) && !stopping_ && pairingGeneration_ == request.pairingGeneration) {
        logger_.error("Pelloray grant not saved: {}", platform::Public(exceptionText(failure)));
        storageError_ = message(failure);
        setStatus(kStorageText);
    }
    std::rethrow_exception(failure);
}

void PellorayWyrloService::finishConnectFlow(const platform::Uuid& pairingGeneration)
{
    // A superseded flow can end after its successor began: resetting here would then clear the
    // newer flow's task and flags.
    if (pairingGeneration != pairingGeneration_)
        return;
    connectFlowTask_.reset();
    pairingInProgress_ = false;
    pairingTargetBundleID_.reset();
    connectPhase_ = ConnectPhase::idle;
    changed();
}

// Closes the session, removes the grant from the store and only then drops it from records_. An
// unknown bundle ID ends quietly, while a store failure reaches the caller as an exception.
asio::awaitable<void> PellorayWyrloService::forgetConnection(std::string bundleID)
{
    auto self = shared_from_this();
    // The one busy error also stands for a stopping service and for an unresolved storage error.
    if (stopping_ || pairingInProgress_ || busy_ || storageError_)
        throw WyrloError(WyrloError::Case::busy);
    busy_ = true;
    changed();
    // No destructor clears busy_, so an early exit added below must call release first; left true,
    // the flag makes later calls throw busy.
    auto release = [this] {
        busy_ = false;
        changed();
    };
    // Returns the answer instead of throwing, which leaves the caller room to release busy_ before
    // it throws.
    auto cancelled = []() -> asio::awaitable<bool> {
        auto state = co_await asio::this_coro::cancellation_state;
        co_return state.cancelled() != asio::cancellation_type::none;
    };

    if (sessionBundleID_ == bundleID) {
        auto closing = closeConnection();
        co_await std::move(closing);
    }
    auto checking = cancelled();
    if (co_await std::move(checking)) {
        release();
        throw wyrlo::cancellationError();
    }
    if (stopping_) {
        release();
        co_return;
    }
    auto found = records_.find(bundleID);
    if (found == records_.end()) {
        release();
        co_return;
    }
    // The ID is copied out because the iterator may not survive the wait for the store; the erase
    // below goes by key.
    const auto credentialID = found->second.credential.id();

    std::exception_ptr failure;
    try {
        auto removing = deps_.store->remove(credentialID);
        co_await std::move(removing);
    } catch (...) {
        // Kept for later: co_await is not allowed inside a catch handler, and the cancellation
        // state is awaited next.
        failure = std::current_exception();
    }
    auto checkingAgain = cancelled();
    const bool wasCancelled = co_await std::move(checkingAgain);
    if (failure) {
        // With the service stopping or the caller cancelled, a store failure is passed on as a
        // cancellation and leaves no storage error behind.
        if (stopping_ || wasCancelled || wyrlo::isCancellation(failure)) {
            release();
            throw wyrlo::cancellationError();
        }
        logger_.error("Pelloray grant not forgotten: {}", platform::Public(exceptionText(failure)));
        storageError_ = message(failure);
        statusMessage_ = kForgetFailedText;
        release();
        std::rethrow_exception(failure);
    }
    if (wasCancelled) {
        release();
        throw wyrlo::cancellationError();
    }
    if (stopping_) {
        release();
        co_return;
    }

    records_.erase(bundleID);
    // Chosen after the erase, so the forgotten record is no longer there to be picked.
    activeProviderBundleID_ = resolvePreferredProvider();
    if (records_.empty()) {
        state_ = StateKind::notPaired;
        snapshot_.reset();
    }
    // A live session with the other generation keeps the framework's docks as it set them; telling
    // the framework that nothing is live would drop them and silence the next apply.
    if (!client_)
        reportNoSession();
    disableWyrloWhenNoAccess();
    statusMessage_ = "Connection forgotten. You can also remove Tarnwick in " + displayName(bundleID)
                   + " \u2192 Settings \u2192 Integrations \u2192 App Connections.";
    logger_.notice("Pelloray grant forgotten: remaining={}", static_cast<long>(records_.size()));
    release();
}

} // namespace tarnwick
