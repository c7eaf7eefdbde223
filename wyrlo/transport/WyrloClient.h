#pragma once
// The consumer end of one Wyrlo connection: connects to a provider's loopback port with a pairing
// credential, negotiates a contract at most once, sends requests and matches each response to its
// call by id, and hands every event to one stream. An actor on its connection's strand, so a call
// moves from the client to the wire and back without changing strands.
//
// A client serves one connection once. A time-out, a cancelled call, a lost connection, a protocol
// violation or an event overflow finishes it: every waiting call and the event stream fail with
// one error, and the owner makes a new client.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Uuid.h"
#include "wyrlo/transport/BoundedStream.h"
#include "wyrlo/transport/Completion.h"
#include "wyrlo/transport/ContractRequirement.h"
#include "wyrlo/transport/Deadlines.h"
#include "wyrlo/transport/WyrloConnection.h"
#include "wyrlo/transport/WyrloRuntime.h"

namespace tarnwick::wyrlo {

class WyrloClient : public std::enable_shared_from_this<WyrloClient> {
public:
    static constexpr double startSeconds = 10;
    static constexpr double negotiateSeconds = 10;
    static constexpr std::size_t maximumPending = 16;
    static constexpr std::size_t eventCapacity = 64;
    static constexpr const char* negotiateAction = "wyrlo.negotiate";
    using Events = BoundedStream<WyrloMessage>;

    // Makes the connection (unavailable for port 0); opens nothing yet. The clock bounds every
    // wait (Clock::shared() unless given).
    static std::shared_ptr<WyrloClient> create(std::uint16_t port, const PairingCredential& credential,
                                               std::shared_ptr<platform::Clock> clock = nullptr);
    // Cancels the reader and ends the events normally; closing is the owner's job.
    ~WyrloClient();

    // The received events, at most 64 unread; ends with the error that finished the client.
    // One consumer; read without entering the client.
    const std::shared_ptr<Events>& events() const { return events_; }

    // busy while connected or connecting; the connection's start errors; then the negotiation's
    // errors, which finish the client.
    asio::awaitable<void> connect(std::optional<ContractRequirement> requirement = std::nullopt);
    // Negotiates `requirement` once per connection: a repeat costs nothing, another requirement
    // is unsupportedVersion with nothing sent. An incompatible provider is one ContractDiagnostic
    // of every finding joined by "\n". Any failure finishes the client.
    asio::awaitable<void> prepare(ContractRequirement requirement);
    // The response's payload as received. disconnected when not connected, busy with 16 calls
    // waiting, invalidMessage for a time-out out of range (nothing sent), the response's error,
    // timedOut or the cancellation error (both finish the client).
    asio::awaitable<JSONValue> request(std::string action, JSONValue payload, double timeout,
                                       std::optional<ContractRequirement> requirement = std::nullopt);
    // Finishes the client with disconnected and closes the connection. Never fails; repeatable.
    asio::awaitable<void> close();

private:
    struct Call {
        std::string action;
        std::shared_ptr<Completion<std::optional<WyrloMessage>>> response;
    };
    // The outcome of the negotiation in flight, shared by every caller that asks for it.
    struct Negotiation {
        ContractRequirement requirement;
        SpawnedWork task;
        bool done = false;
        std::exception_ptr error;
        std::vector<std::shared_ptr<Completion<>>> waiters;
    };

    WyrloClient(std::shared_ptr<WyrloConnection> connection, std::shared_ptr<platform::Clock> clock);

    asio::awaitable<void> connectOnStrand(std::optional<ContractRequirement> requirement);
    asio::awaitable<void> prepareOnStrand(ContractRequirement requirement);
    asio::awaitable<JSONValue> requestOnStrand(std::string action, JSONValue payload, double timeout,
                                               std::optional<ContractRequirement> requirement);
    asio::awaitable<void> negotiate(std::shared_ptr<Negotiation> negotiation);
    static asio::awaitable<void> readLoop(std::shared_ptr<WyrloConnection> connection, std::weak_ptr<WyrloClient> client);
    void handle(WyrloMessage message);
    void failAll(std::exception_ptr error);
    // Closes the connection without waiting: close() never waits for the network.
    void closeConnection();

    WyrloStrand strand_;
    std::shared_ptr<platform::Clock> clock_;
    std::shared_ptr<WyrloConnection> connection_;
    std::shared_ptr<Deadlines> deadlines_; // the calls' time-outs
    std::optional<SpawnedWork> reader_;
    std::map<platform::Uuid, Call> pending_;
    bool connected_ = false;
    std::optional<ContractRequirement> negotiated_;
    std::shared_ptr<Negotiation> negotiation_;
    std::shared_ptr<Events> events_;
};

} // namespace tarnwick::wyrlo
