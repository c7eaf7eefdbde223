#pragma once
// The provider end of the consented connection. It takes "integration-connect" messages from
// verified consumers, answers each well-formed one with its half of a key agreement and the port
// of a one-shot pairing listener keyed by the agreed secret, and lets the listener hand over the
// record that the approval (the user's consent) returns, after checking that the record grants
// no more than was asked, to the verified consumer, for this provider. Up to 4 sessions at once;
// a request id it accepted is never answered again within the session lifetime (120 s).
//
// Its state lives on the main thread: handleIntegrationURL, stop and the session tasks run there.
// Replies are sent, and their receipts awaited, off the main thread: a consumer that never takes
// them holds up nothing but its own session. Session tasks hold the host weakly; a released host
// sends nothing on their behalf. The approval runs on the pairing listener's task, off the main
// thread. The host writes no log lines.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Uuid.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/trust/AuthenticatedAppRouting.h"
#include "wyrlo/trust/PairingHost.h"

namespace tarnwick::wyrlo {

class IntegrationConnectionHost : public std::enable_shared_from_this<IntegrationConnectionHost> {
public:
    static constexpr std::size_t maximumSessions = 4;
    static constexpr std::size_t maximumRecent = 32;
    static constexpr double defaultLifetime = 120;

    // What the approval is asked to grant.
    struct Request {
        VerifiedApplication consumer;
        std::set<std::string> scopes;
        std::optional<platform::Uuid> replacesID;
        std::optional<platform::Uuid> originRequestID;
    };

    // The consent decision: the record to hand over (with the way to take back a grant it saved),
    // or the refusal the consumer is sent. Called off the main thread.
    using Approve = std::function<asio::awaitable<ProvidedRecord>(Request)>;
    // Delivers a reply; awaited from the main thread, it must not block it (sendMessage does not).
    using Send = std::function<asio::awaitable<void>(std::string url, VerifiedApplication target)>;

    // `send` is sendMessage; limits run on `clock` (the shared clock when null).
    static std::shared_ptr<IntegrationConnectionHost> create(std::string providerBundleID, Approve approve,
                                                             std::shared_ptr<platform::Clock> clock = nullptr,
                                                             platform::MainQueue& queue = platform::MainQueue::shared());
    ~IntegrationConnectionHost();

    Send send;
    double lifetime = defaultLifetime;

    // Every verified message of the provider scheme (main thread); returns at once.
    void handleIntegrationURL(const AuthenticatedAppMessage& message);
    // Ends every session and ignores every later message, for good.
    asio::awaitable<void> stop();

    std::size_t activeCount() const { return active_.size(); }
    std::size_t recentCount() const { return recent_.size(); }

private:
    struct Session {
        std::shared_ptr<PairingHost> host;
        std::shared_ptr<asio::cancellation_signal> task;
    };
    struct Prepared;

    IntegrationConnectionHost(std::string providerBundleID, Approve approve, std::shared_ptr<platform::Clock> clock,
                              platform::MainQueue& queue);
    platform::Clock& clock() const;
    void sendError(const platform::Uuid& request, const VerifiedApplication& recipient, WyrloError::Case error);
    static asio::awaitable<void> sessionTask(std::weak_ptr<IntegrationConnectionHost> weak,
                                             std::shared_ptr<Prepared> prepared);
    static PairingHost::RecordProvider recordProvider(std::shared_ptr<Prepared> prepared);
    void cancelTask(const std::shared_ptr<asio::cancellation_signal>& signal) const;

    std::string providerBundleID_;
    Approve approve_;
    std::shared_ptr<platform::Clock> clock_;
    platform::MainQueue* queue_;
    std::map<platform::Uuid, Session> active_;
    std::map<platform::Uuid, platform::Clock::TimePoint> recent_;
    bool stopped_ = false;
};

} // namespace tarnwick::wyrlo
