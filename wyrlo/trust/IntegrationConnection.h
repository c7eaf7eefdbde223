#pragma once
// The consumer end of the consented connection: how this application obtains a grant from a
// provider application while the provider's user approves it. The consumer asks by URL with a
// fresh X25519 key, the provider answers with its own key and the port of a one-shot pairing
// listener, both derive the same pairing secret, and the consumer collects the grant from that
// listener with it. Also the reader of offers, with which a provider invites a consumer to ask.
//
// Every field lives on the main thread: connect runs there whoever awaits it, and the
// application's URL handling calls routeConnectionReply and parseIntegrationOffer there. One
// connect at a time; a second one fails at once with busy.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <asio/awaitable.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"
#include "wyrlo/trust/AuthenticatedAppRouting.h"
#include "wyrlo/trust/Pairing.h"
#include "wyrlo/trust/PairingInvitation.h"
#include "wyrlo/trust/PendingReplies.h"

namespace tarnwick::wyrlo {

// An offer received from a provider.
struct IntegrationConnectionRequest {
    platform::Uuid id;
    VerifiedApplication provider;
    std::set<std::string> scopes;
    std::optional<platform::Uuid> replacesID;
};

class IntegrationConnection {
public:
    static constexpr double defaultTimeout = 15;
    // How far ahead a provider's session may end.
    static constexpr double maximumSessionSeconds = 120;

    using Launch = std::function<asio::awaitable<VerifiedApplication>(platform::Url, AppIdentity)>;
    // Delivers the request; awaited on the main thread, it must not block it (sendMessage does not).
    using Send = std::function<asio::awaitable<void>(std::string url, VerifiedApplication target)>;
    using Pair = std::function<asio::awaitable<PairingRecord>(PairingInvitation)>;

    // launchVerifiedApplication, sendMessage and PairingClient::pair, timed on `clock` (the shared
    // clock when null).
    explicit IntegrationConnection(std::shared_ptr<platform::Clock> clock = nullptr,
                                   platform::MainQueue& queue = platform::MainQueue::shared());

    Launch launch;
    Send send;
    Pair pair;
    double timeout = defaultTimeout;

    // The grant the provider's user approved; the caller stores it. busy while another connect
    // runs; invalidMessage for a bad consumer id or scopes, or a malformed reply; invitationExpired
    // for a session that ended or ends more than 120 s ahead; timedOut without a reply in time;
    // the error an "integration-error" names (unavailable for an unknown name); permissionDenied
    // for a grant that is not what was asked; launch, send and pairing errors unchanged.
    asio::awaitable<PairingRecord> connect(platform::Url providerApplicationURL, AppIdentity provider,
                                           std::string consumerBundleID, std::set<std::string> scopes,
                                           std::optional<platform::Uuid> replacing = std::nullopt,
                                           std::optional<platform::Uuid> origin = std::nullopt);

    // Every verified message of the consumer scheme: a reply from the very process the request
    // went to reaches the waiting connect; anything else is dropped.
    void routeConnectionReply(const AuthenticatedAppMessage& message);
    // An offer whose "provider" is its verified sender; nothing otherwise.
    static std::optional<IntegrationConnectionRequest> parseIntegrationOffer(const AuthenticatedAppMessage& message);

    bool isConnecting() const;
    std::size_t pendingCount() const;

private:
    struct State {
        // Each request waits for the answer of the peer it went to.
        PendingReplies<std::string, VerifiedApplication> pending;
        bool connecting = false;
    };
    struct Call;

    static asio::awaitable<PairingRecord> connectOnMain(std::shared_ptr<State> state, std::shared_ptr<Call> call);

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::shared_ptr<platform::Clock> clock_;
    platform::MainQueue* queue_;
};

// The provider side of an offer: launches or finds the verified consumer and sends it
// "integration-offer". invalidMessage for a bad sender id or scopes; launch and send errors
// unchanged. Returns the request id.
asio::awaitable<platform::Uuid> sendIntegrationOffer(platform::Url consumerApplicationURL, AppIdentity consumer,
                                                     std::string senderBundleID, std::set<std::string> scopes,
                                                     std::optional<platform::Uuid> replacing, platform::Uuid requestID,
                                                     std::shared_ptr<platform::Clock> clock = nullptr);

} // namespace tarnwick::wyrlo
