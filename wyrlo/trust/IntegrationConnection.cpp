/*
 * Asks a provider application for a grant and checks what comes back. connect copies its inputs
 * into a Call and moves to the main queue, where connectOnMain launches the provider, sends the
 * request URL and waits in the shared pending table. routeConnectionReply, fed by incoming
 * messages, wakes that wait with the reply's text or an error. connectOnMain then derives the
 * credential from the reply, collects the record through pair and compares it with the request.
 * Offers take a separate path that touches no shared state.
 */
#include "wyrlo/trust/IntegrationConnection.h"

#include <chrono>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/dispatch/Executors.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/BootstrapMessages.h"
#include "wyrlo/trust/PairingHost.h"
#include "wyrlo/trust/PairingKeyExchange.h"

namespace tarnwick::wyrlo {

using platform::Url;
using platform::Uuid;
namespace messages = BootstrapMessages;

namespace {

using platform::secondsSince1970;

// Two file URLs match when their standardized paths are equal. A URL that is not a file URL
// matches nothing, not even itself.
bool sameLocation(const Url& a, const Url& b)
{
    return a.isFileURL() && b.isFileURL() && a.standardizedFileURL().filePath() == b.standardizedFileURL().filePath();
}

} // namespace

// One connect's arguments together with copies of the hooks, shared so that the running coroutine
// needs neither its caller's variables nor the IntegrationConnection itself.
struct IntegrationConnection::Call {
    Launch launch;
    Send send;
    Pair pair;
    double timeout = defaultTimeout;
    std::shared_ptr<platform::Clock> clock;
    Url providerURL;
    AppIdentity provider;
    std::string consumerBundleID;
    std::set<std::string> scopes;
    std::optional<Uuid> replacing;
    std::optional<Uuid> origin;
};

IntegrationConnection::IntegrationConnection(std::shared_ptr<platform::Clock> clock, platform::MainQueue& queue)
    : clock_(std::move(clock)), queue_(&queue)
{
    // The clock is captured by value instead of through this, because a copied hook may still run
    // after the object is gone.
    launch = [clock = clock_](Url url, AppIdentity identity) {
        return launchVerifiedApplication(std::move(url), std::move(identity), clock);
    };
    send = [](std::string url, VerifiedApplication target) { return sendMessage(std::move(url), std::move(target)); };
    pair = [clock = clock_](PairingInvitation invitation) { return PairingClient::pair(std::move(invitation), clock); };
}

bool IntegrationConnection::isConnecting() const
{
    return state_->connecting;
}

std::size_t IntegrationConnection::pendingCount() const
{
    return state_->pending.size();
}

asio::awaitable<PairingRecord> IntegrationConnection::connect(Url providerApplicationURL, AppIdentity provider,
                                                              std::string consumerBundleID,
                                                              std::set<std::string> scopes,
                                                              std::optional<Uuid> replacing, std::optional<Uuid> origin)
{
    // connect is not itself a coroutine, so this copy is made when it is called, not when its
    // result is awaited. Changing launch or timeout in between does not affect this call.
    auto call = std::make_shared<Call>(Call{launch, send, pair, timeout, clock_, std::move(providerApplicationURL),
                                            std::move(provider), std::move(consumerBundleID), std::move(scopes),
                                            replacing, origin});
    // Asio hands results over as default-constructed values, which a record is not.
    return [](platform::MainQueue* queue, std::shared_ptr<State> state,
              std::shared_ptr<Call> call) -> asio::awaitable<PairingRecord> {
        // The lambda is a temporary, so state and call come in as parameters, which live in the
        // coroutine frame. Captures would dangle after the first suspension.
        auto spawned = enterExecutor(
            platform::mainQueueExecutor(*queue),
            [](std::shared_ptr<State> state, std::shared_ptr<Call> call) -> asio::awaitable<std::optional<PairingRecord>> {
                co_return co_await connectOnMain(std::move(state), std::move(call));
            }(std::move(state), std::move(call)));
        auto record = co_await std::move(spawned);
        // connectOnMain ends with a record or an exception, so the optional is not empty here.
        co_return std::move(*record);
    }(queue_, state_, std::move(call));
}

asio::awaitable<PairingRecord> IntegrationConnection::connectOnMain(std::shared_ptr<State> state,
                                                                    std::shared_ptr<Call> call)
{
    // Nothing suspends between this test and the guard below that sets the flag, so two calls on
    // the main thread cannot both get through.
    if (state->connecting)
        fail(WyrloError::Case::busy);
    if (!isValidBundleID(call->consumerBundleID))
        fail(WyrloError::Case::invalidMessage);
    // Encoded once, before anything is launched. The same text goes into the URL and later into
    // the transcript, so the two cannot differ.
    const std::string scopesText = messages::encodeScopes(call->scopes);

    // Clears the flag on every way out, including exceptions and cancellation. It is built only
    // after the busy test, since otherwise a refused second call would clear the flag of the
    // first.
    struct Connecting {
        std::shared_ptr<State> state;
        explicit Connecting(std::shared_ptr<State> s) : state(std::move(s)) { state->connecting = true; }
        ~Connecting() { state->connecting = false; }
    } connecting(state);

    co_await throwIfCancelled();
    auto launching = call->launch(call->providerURL, call->provider);
    const VerifiedApplication peer = co_await std::move(launching);
    co_await throwIfCancelled();

    // This id ties the steps together: it goes into the URL, keys the pending entry, and enters
    // both the transcript and the credential derivation.
    const Uuid request = Uuid::generate();
    const auto privateKey = X25519PrivateKey::generate();
    const auto consumerKey = privateKey.publicKey();
    const Url url = messages::integrationConnectURL(call->consumerBundleID, consumerKey, call->origin, call->replacing,
                                                    request, scopesText);

    auto send = [call, text = url.string(), peer](const auto&) { return call->send(text, peer); };
    // The peer is stored with the request so that routeConnectionReply can compare a reply's
    // sender with the process the request went to.
    auto exchanging = state->pending.exchange(request, peer, std::move(send), call->timeout, call->clock);
    const std::string reply = co_await std::move(exchanging);

    // Only an integration-ready URL gets this far. An integration-error is turned into an
    // exception by routeConnectionReply and leaves from the await above.
    auto items = messages::integrationQueryItems(reply, messages::consumerScheme, messages::Host::integrationReady,
                                                 {"request", "session", "key", "port", "expires"});
    if (!items)
        fail(WyrloError::Case::invalidMessage);
    const auto session = messages::parseIdentifier(items->at("session"));
    const auto providerKey = messages::parseKey(items->at("key"));
    const auto port = messages::parsePort(items->at("port"));
    const auto expires = messages::parseExpires(items->at("expires"));
    if (!session || !providerKey || !port || !expires)
        fail(WyrloError::Case::invalidMessage);

    auto clock = call->clock ? call->clock : platform::Clock::shared();
    const double ahead = *expires - secondsSince1970(clock->wallNow());
    // With expires at 1000, a wall clock of 900 leaves 100 s and passes, 870 leaves 130 s and
    // fails, and 1000 leaves 0 and fails. Writing the test as a negation also refuses NaN, which
    // compares false with everything.
    if (!(ahead > 0) || ahead > maximumSessionSeconds)
        fail(WyrloError::Case::invitationExpired);
    // The range test has to come first: it keeps the value within 120 s of now, so the conversion
    // cannot overflow.
    const auto expiresAt = platform::Clock::WallTime(std::chrono::duration_cast<platform::Clock::WallTime::duration>(
        std::chrono::duration<double>(*expires)));

    // sessionTask on the provider side makes the same call with its own copies of these values.
    // Order and content must agree on both sides, or the two derived credentials differ.
    const auto transcriptItems = PairingKeyExchange::consentedConnectionItems(
        *providerKey, consumerKey, *session, request, call->provider.bundleID, call->consumerBundleID, scopesText,
        call->replacing, call->origin);
    auto credential = PairingKeyExchange::deriveCredential(privateKey, *providerKey, transcriptItems, request);
    if (!credential)
        fail(WyrloError::Case::invalidMessage);
    credential->validate();
    co_await throwIfCancelled();

    // The invitation is put together here from the derived credential and the reply's port; the
    // credential itself does not travel in either URL.
    PairingInvitation invitation;
    invitation.version = 1;
    invitation.credential = std::move(*credential);
    invitation.port = *port;
    invitation.providerBundleID = call->provider.bundleID;
    invitation.expiresAt = expiresAt;
    auto pairing = call->pair(std::move(invitation));
    PairingRecord record = co_await std::move(pairing);
    record.validate();

    // The grant may be narrower than the request but not wider: for a request of {a, b}, {a}
    // passes and {a, c} does not.
    bool scopesGranted = true;
    for (const auto& scope : record.scopes)
        scopesGranted = scopesGranted && call->scopes.contains(scope);
    // replacesID is compared as an optional, so a grant that replaces something fails when no
    // replacement was asked for, and the reverse.
    if (record.providerBundleID != call->provider.bundleID || !record.consumerIdentity
        || record.consumerIdentity->bundleID != call->consumerBundleID || !scopesGranted
        || record.replacesID != call->replacing)
        fail(WyrloError::Case::permissionDenied);
    co_await throwIfCancelled();
    co_return record;
}

// Each test that fails returns silently and leaves the pending entry alone, so a stray or forged
// message cannot end the wait; a genuine reply can still arrive until the timeout.
void IntegrationConnection::routeConnectionReply(const AuthenticatedAppMessage& message)
{
    auto url = Url::parse(message.url);
    if (!url || !url->host())
        return;
    const std::string host = *url->host();
    std::set<std::string, std::less<>> names;
    if (host == messages::Host::integrationReady)
        names = {"request", "session", "key", "port", "expires"};
    else if (host == messages::Host::integrationError)
        names = {"request", "error"};
    else
        return;
    auto items = messages::integrationQueryItems(message.url, messages::consumerScheme, host, names);
    if (!items)
        return;
    auto request = messages::parseIdentifier(items->at("request"));
    if (!request)
        return;
    const VerifiedApplication* peer = state_->pending.find(*request);
    if (!peer)
        return;
    // Identity alone is not enough, since a second instance of the same application shares it. If
    // the request went to process 41, a reply from process 57 is dropped.
    if (!(message.sender.identity == peer->identity) || message.sender.processIdentifier != peer->processIdentifier
        || !sameLocation(message.sender.applicationURL, peer->applicationURL))
        return;
    if (host == messages::Host::integrationReady)
        state_->pending.deliver(*request, message.url);
    else
        state_->pending.fail(*request,
                             std::make_exception_ptr(WyrloError(messages::parseErrorName(items->at("error")))));
}

std::optional<IntegrationConnectionRequest> IntegrationConnection::parseIntegrationOffer(
    const AuthenticatedAppMessage& message)
{
    auto items = messages::integrationQueryItems(message.url, messages::consumerScheme, messages::Host::integrationOffer,
                                                 {"request", "provider", "scopes", "replacing"});
    if (!items)
        return std::nullopt;
    auto request = messages::parseIdentifier(items->at("request"));
    // The provider named in the URL is only a claim, so it must equal the bundle id of the
    // verified sender.
    if (!request || items->at("provider") != message.sender.identity.bundleID)
        return std::nullopt;
    auto replacing = messages::parseOptionalIdentifier(items->at("replacing"));
    auto scopes = messages::decodeScopes(items->at("scopes"));
    // replacing is an optional inside an optional: the outer one is empty for malformed text, the
    // inner one when no grant is to be replaced. Only the first rejects the offer.
    if (!replacing || !scopes)
        return std::nullopt;
    return IntegrationConnectionRequest{*request, message.sender, std::move(*scopes), *replacing};
}

// The sender id and scopes are checked before the launch, so bad arguments do not start the
// consumer. The id returned is the requestID passed in.
asio::awaitable<Uuid> sendIntegrationOffer(Url consumerApplicationURL, AppIdentity consumer, std::string senderBundleID,
                                           std::set<std::string> scopes, std::optional<Uuid> replacing,
                                           Uuid requestID, std::shared_ptr<platform::Clock> clock)
{
    if (!isValidBundleID(senderBundleID))
        fail(WyrloError::Case::invalidMessage);
    const std::string scopesText = messages::encodeScopes(scopes);
    auto launching = launchVerifiedApplication(std::move(consumerApplicationURL), std::move(consumer), std::move(clock));
    const VerifiedApplication target = co_await std::move(launching);
    co_await throwIfCancelled();
    const Url url = messages::integrationOfferURL(senderBundleID, replacing, requestID, scopesText);
    co_await sendMessage(url.string(), target);
    co_return requestID;
}

} // namespace tarnwick::wyrlo
