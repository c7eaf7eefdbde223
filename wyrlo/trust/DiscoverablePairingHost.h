#pragma once
// The provider end of discoverable pairing. While a session of at most 300 s is open, a consumer
// asks by URL whether this provider is pairable ("pairing-discover") and gets the session's public
// key; it then sends its own key ("pairing-connect"), both sides derive the pairing credential and
// a verification code, and a one-shot pairing listener hands over the record that the approval
// returns once the user has compared the codes. At most 32 discovery answers and 8 key agreements
// per session, of which one connects.
//
// Its state lives on the main thread: start, handlePairingURL, stop and isActive run there, and its
// tasks come back there before they look at it; a generation id keeps a task of an earlier session
// from touching a later one. Nothing here writes a log line; malformed, stale and over-limit
// messages are dropped in silence.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"
#include "wyrlo/trust/AuthenticatedAppRouting.h"
#include "wyrlo/trust/PairingHost.h"
#include "wyrlo/trust/PairingKeyExchange.h"

namespace tarnwick::wyrlo {

class DiscoverablePairingHost : public std::enable_shared_from_this<DiscoverablePairingHost> {
public:
    static constexpr double maximumDuration = 300.0;
    static constexpr std::int64_t maximumDiscoveryReplies = 32;
    static constexpr std::int64_t maximumKeyAttempts = 8;
    static constexpr std::size_t maximumCallbacks = 64;

    // What the approval decides. `consumerBundleID` is the "callback" item as the URL claims it;
    // `verifiedConsumer` is the signed sender of "pairing-connect" when its bundle id is that
    // claim, and absent otherwise: an approval shows an absent one as unverified.
    struct Request {
        std::string consumerBundleID;
        std::string verificationCode;
        std::optional<AppIdentity> verifiedConsumer;
    };
    // The record the consumer keeps (a valid one, for this provider, with a credential of its own),
    // or a refusal. A record naming a consumer identity other than the verified one is refused
    // with permissionDenied before it leaves.
    using Approve = std::function<asio::awaitable<PairingRecord>(Request)>;
    using Send = std::function<void(const std::string& url, const platform::Url& applicationURL)>;
    using Callback = std::function<std::optional<platform::Url>(const std::string& bundleID)>;

    // `send` is openMessageURL and `callback` runningApplicationURL; limits run on `clock` (the
    // shared clock when null).
    static std::shared_ptr<DiscoverablePairingHost> create(std::shared_ptr<platform::Clock> clock = nullptr,
                                                           platform::MainQueue& queue = platform::MainQueue::shared());
    ~DiscoverablePairingHost();

    Send send;
    Callback callback;

    // Opens a session; its expiry. busy while a session or a listener exists (until stop);
    // invalidInvitation for a duration outside (0, 300], an invalid provider id, or an allowed set
    // that is empty, larger than 64 or holds an id other than 1 to 255 ASCII letters, digits, "-"
    // and ".". Nothing changes on failure.
    platform::Clock::WallTime start(std::string providerBundleID, std::optional<std::set<std::string>> callbacks,
                                    double duration, Approve approve);
    // Any URL of the two Wyrlo schemes; takes "pairing-discover" and "pairing-connect" only.
    // `sender` is the verified sender of the message being handled, when it had one.
    void handlePairingURL(const std::string& url, const std::optional<VerifiedApplication>& sender = std::nullopt);
    // Ends the session and stops the listener.
    asio::awaitable<void> stop();
    bool isActive() const;

    std::int64_t discoveryReplies() const { return discoveryReplies_; }
    std::int64_t keyAttempts() const { return keyAttempts_; }
    bool hasListener() const { return host_ != nullptr; }

private:
    struct Session {
        platform::Uuid id;
        std::string provider;
        std::optional<std::set<std::string>> callbacks;
        std::shared_ptr<X25519PrivateKey> identity;
        platform::Clock::TimePoint expiresAt;
        platform::Clock::WallTime expiresAtWall;
        Approve approve;
    };
    struct Operation;

    DiscoverablePairingHost(std::shared_ptr<platform::Clock> clock, platform::MainQueue& queue);
    platform::Clock& clock() const;
    void handleDiscover(const std::string& url);
    void handleConnect(const std::string& url, const std::optional<VerifiedApplication>& sender);
    void cancel(std::shared_ptr<asio::cancellation_signal>& signal);
    static asio::awaitable<void> expire(std::weak_ptr<DiscoverablePairingHost> weak, double duration,
                                        platform::Uuid generation, std::shared_ptr<platform::Clock> clock);
    static asio::awaitable<void> operate(std::weak_ptr<DiscoverablePairingHost> weak, std::shared_ptr<Operation> op);

    std::shared_ptr<platform::Clock> clock_;
    platform::MainQueue* queue_;
    std::optional<Session> session_;
    std::shared_ptr<PairingHost> host_;
    std::shared_ptr<asio::cancellation_signal> operation_;
    std::shared_ptr<asio::cancellation_signal> expiry_;
    platform::Uuid generation_ = platform::Uuid::generate();
    std::int64_t discoveryReplies_ = 0;
    std::int64_t keyAttempts_ = 0;
};

} // namespace tarnwick::wyrlo
