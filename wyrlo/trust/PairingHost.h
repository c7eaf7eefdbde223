#pragma once
// The provider end of the one-shot pairing exchange: a loopback TLS listener keyed by a pairing
// credential, which takes the first connection that arrives in time, answers its single
// "wyrlo.pair" request with the record the caller's provider gives, and then stops. An actor on
// its own strand; its accept, expiry and worker tasks hold it weakly, and all its limits run on
// the clock it was given.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "platform/dispatch/Clock.h"
#include "wyrlo/transport/WyrloConnection.h"
#include "wyrlo/transport/WyrloListener.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/PairingInvitation.h"

namespace tarnwick::wyrlo {

// What a record provider hands over. A provider that saves its grant before the grant reaches the
// consumer returns the way to take it back: the host runs `withdrawal` when the record was not
// sent whole (the consumer left, the send failed, the host stopped), so no orphan grant stays.
struct ProvidedRecord {
    PairingRecord record;
    std::function<asio::awaitable<void>()> withdrawal;
};

class PairingHost : public std::enable_shared_from_this<PairingHost> {
public:
    static constexpr const char* pairAction = "wyrlo.pair";
    static constexpr double maximumLifetime = 300.0;
    static constexpr double connectionSeconds = 10;

    // Runs at most once, after a valid request; a WyrloError it throws is the refusal sent, any
    // other error is sent as permissionDenied.
    using RecordProvider = std::function<asio::awaitable<ProvidedRecord>()>;
    // Run once by stop, after the connection has been closed.
    using Completion = std::function<asio::awaitable<void>()>;

    static std::shared_ptr<PairingHost> create(std::shared_ptr<platform::Clock> clock = nullptr);
    ~PairingHost();

    // busy when started before; invalidInvitation unless 0 < lifetime <= 300 (finite); the
    // listener's errors (the host stays started); invitationExpired when the host was stopped,
    // expired or cancelled while the listener opened.
    asio::awaitable<PairingInvitation> start(PairingCredential credential, std::string providerBundleID,
                                             double lifetime, RecordProvider provider,
                                             Completion completion = nullptr);
    // The same with a newly generated credential (credentialStorage when that fails).
    asio::awaitable<PairingInvitation> start(std::string providerBundleID, double lifetime, RecordProvider provider);
    // Ends everything: tasks cancelled, listener stopped, connection closed, completion run.
    asio::awaitable<void> stop();

private:
    explicit PairingHost(std::shared_ptr<platform::Clock> clock);
    asio::awaitable<PairingInvitation> startOnStrand(PairingCredential credential, std::string providerBundleID,
                                                     double lifetime, RecordProvider provider, Completion completion);
    asio::awaitable<void> stopOnStrand();
    bool stillOpen() const;

    static asio::awaitable<void> acceptLoop(std::weak_ptr<PairingHost> host,
                                            std::shared_ptr<WyrloListener::Connections> connections,
                                            RecordProvider provider, WyrloStrand strand);
    static asio::awaitable<void> expire(std::weak_ptr<PairingHost> host, double lifetime,
                                        std::shared_ptr<platform::Clock> clock, WyrloStrand strand);
    static asio::awaitable<void> serve(std::weak_ptr<PairingHost> host, std::shared_ptr<WyrloConnection> connection,
                                       RecordProvider provider, std::shared_ptr<platform::Clock> clock,
                                       WyrloStrand strand);
    static asio::awaitable<void> exchange(std::shared_ptr<WyrloConnection> connection, WyrloMessage request,
                                          RecordProvider provider);
    static void stopLater(std::weak_ptr<PairingHost> host);

    WyrloStrand strand_;
    std::shared_ptr<platform::Clock> clock_;
    std::shared_ptr<WyrloListener> listener_;
    std::optional<SpawnedWork> acceptTask_;
    std::optional<SpawnedWork> expiryTask_;
    std::optional<SpawnedWork> worker_;
    std::shared_ptr<WyrloConnection> connection_;
    bool consumed_ = false;
    bool started_ = false;
    platform::Clock::TimePoint expiresAt_ = platform::Clock::TimePoint::min();
    Completion completion_;
};

namespace PairingClient {
// The consumer end: invitationExpired for an invitation past its expiry (nothing opened); the
// connection's and the call's errors; a refusal's WyrloError; the decoder's error for a payload
// that is not a record; the record's validation errors; invalidMessage for another provider or a
// record that reuses the pairing credential's id. The connection is closed in every case.
asio::awaitable<PairingRecord> pair(PairingInvitation invitation, std::shared_ptr<platform::Clock> clock = nullptr);
} // namespace PairingClient

} // namespace tarnwick::wyrlo
