#pragma once
// The consumer end of discoverable pairing. discover asks a provider application by URL whether it
// has a discoverable session open and returns it as a candidate (session, public key, expiry);
// connect makes a key pair of its own, derives the pairing credential and the verification code,
// asks its user to confirm that the code matches the one the provider shows, sends its key and
// waits for the port of the provider's one-shot pairing listener, then collects the grant there.
// The record is returned only once the user has confirmed.
//
// A reply counts only when it comes from a live, signed process running from the provider's
// application URL (handleCallback's `sender`): any other local process could otherwise answer in
// the provider's place and hand over a grant of its choosing.
//
// Every field lives on the main thread; discover and connect run there whoever awaits them. At
// most 4 requests wait at once, each at most `timeout` seconds; one connect at a time.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"
#include "wyrlo/trust/AuthenticatedAppRouting.h"
#include "wyrlo/trust/BootstrapMessages.h"
#include "wyrlo/trust/Pairing.h"
#include "wyrlo/trust/PairingInvitation.h"
#include "wyrlo/trust/PendingReplies.h"

namespace tarnwick::wyrlo {

class PairingDiscovery {
public:
    static constexpr std::size_t maximumPending = 4;
    static constexpr double defaultTimeout = 10;
    // How far ahead a provider's session may end.
    static constexpr double maximumSessionSeconds = 300;

    struct Candidate {
        platform::Uuid id;
        platform::Url applicationURL;
        std::string providerBundleID;
        platform::Clock::WallTime expiresAt;
        PublicKeyBytes publicKey{};
    };

    using Send = std::function<void(const std::string& url, const platform::Url& applicationURL)>;
    using Pair = std::function<asio::awaitable<PairingRecord>(PairingInvitation)>;
    // Shows the verification code once and gives the user's answer: true only when the user
    // confirmed that it matches the provider's. Cancelled when connect ends first.
    using ConfirmCode = std::function<asio::awaitable<bool>(std::string code)>;

    // `send` is openMessageURL, `pair` PairingClient::pair; waits run on `clock` (the shared clock
    // when null).
    explicit PairingDiscovery(std::shared_ptr<platform::Clock> clock = nullptr,
                              platform::MainQueue& queue = platform::MainQueue::shared());

    Send send;
    Pair pair;
    double timeout = defaultTimeout;

    // invalidInvitation for an invalid bundle id or a malformed answer; busy with 4 requests
    // waiting or an application URL that is not a file URL; invitationExpired for a session that
    // ended or ends more than 300 s ahead; timedOut without an answer in time; cancellation.
    asio::awaitable<Candidate> discover(platform::Url providerApplicationURL, std::string providerBundleID,
                                        std::string consumerBundleID);
    // busy while another connect runs (or 4 requests wait); invitationExpired for an ended session;
    // invalidInvitation for an invalid consumer id or a malformed "pairing-ready"; timedOut;
    // cancellation; KeyAgreementRefused; the pairing call's errors; permissionDenied when the user
    // said no, closed the prompt or did not answer by the candidate's expiry (a pairing call still
    // running is cancelled and any record dropped).
    asio::awaitable<PairingRecord> connect(Candidate candidate, std::string consumerBundleID, ConfirmCode confirm);
    // Every URL of the consumer scheme, with the verified sender of the message when it had one.
    // A reply without a sender, or from a process not running from the provider's application
    // URL, is ignored and its request keeps waiting.
    void handleCallback(const std::string& url, const std::optional<VerifiedApplication>& sender);
    void cancelPending(const platform::Uuid& request);

    bool isConnecting() const { return state_->connecting; }
    std::size_t pendingCount() const { return state_->pending.size(); }

private:
    // What an answer must be: its host, and the application it comes from.
    struct Awaited {
        std::string host;
        platform::Url applicationURL;
    };
    struct State {
        PendingReplies<std::string, Awaited> pending;
        bool connecting = false;
    };
    struct Call;

    static asio::awaitable<std::string> request(std::shared_ptr<State> state, std::shared_ptr<Call> call,
                                                platform::Uuid id, std::string_view host, platform::Url url,
                                                platform::Url applicationURL);
    static asio::awaitable<Candidate> discoverOnMain(std::shared_ptr<State> state, std::shared_ptr<Call> call,
                                                     platform::Url applicationURL, std::string providerBundleID,
                                                     std::string consumerBundleID);
    static asio::awaitable<PairingRecord> connectOnMain(std::shared_ptr<State> state, std::shared_ptr<Call> call,
                                                        Candidate candidate, std::string consumerBundleID,
                                                        ConfirmCode confirm);

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::shared_ptr<platform::Clock> clock_;
    platform::MainQueue* queue_;
};

// The key agreement refused the candidate's key (not a WyrloError).
struct KeyAgreementRefused : std::runtime_error {
    KeyAgreementRefused() : std::runtime_error("the key agreement was refused") {}
};

} // namespace tarnwick::wyrlo
