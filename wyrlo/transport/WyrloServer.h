#pragma once
// The provider end of Wyrlo for one grant: a loopback listener keyed by the grant's credential,
// at most 8 authenticated peers, a reader and a writer task per peer, the request dispatch (the
// contract, the grant's scopes and the call limits, then the handler in a task of its own) and
// events fanned out to subscribed peers. An actor on its own strand.
//
// Its connections run on the server's own strand, so a request goes from the wire through the
// dispatch and the handler and back to the wire without changing strands.
//
// A connection runs its TLS handshake before it may take one of the 8 peer places: at most 32 at
// once, each for at most 2 seconds, and a 33rd connection takes the place of the pending one whose
// peer has sent least (the oldest of those), unless every pending one has sent its whole first
// record and the newcomer has not. So silent, stalled or half-sent connections that never
// authenticate, even refilled as fast as they are closed, cannot lock the paired consumer out:
// it sends its whole first record at once and finishes in milliseconds.
//
// A peer answered busy is not read again until a call ends that may have made room: one of its
// own when it hit its own limit, otherwise any of the server's (the oldest such peer first, one per
// call that ended with a real answer; all of them once no call is left). Its further requests wait
// in the socket, so a peer retrying at once cannot make the server spin on busy answers while a
// peer that was never answered busy sees no change.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Uuid.h"
#include "wyrlo/transport/BoundedStream.h"
#include "wyrlo/transport/Completion.h"
#include "wyrlo/transport/ContractRequirement.h"
#include "wyrlo/transport/Deadlines.h"
#include "wyrlo/transport/WyrloConnection.h"
#include "wyrlo/transport/WyrloListener.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/Pairing.h"

namespace tarnwick::wyrlo {

// The handler slots of every server of the process: at most 128 handlers run at once.
class HandlerCapacity {
public:
    static constexpr int maximum = 128;
    static HandlerCapacity& shared();
    // False when 128 slots are taken; otherwise takes one.
    bool acquire();
    void release();
    int retained() const;
    // Tests only: a test that left handlers running must not starve the next one.
    void resetForTesting();

private:
    friend class platform::NoDestructor<HandlerCapacity>;
    HandlerCapacity() = default;
    mutable std::mutex mutex_;
    int retained_ = 0;
};

class WyrloServer : public std::enable_shared_from_this<WyrloServer> {
public:
    // Action id first, then the payload. Called concurrently; its awaits see the call's
    // cancellation when the peer goes or the server stops.
    using Handler = std::function<asio::awaitable<JSONValue>(std::string action, JSONValue payload)>;

    static constexpr std::size_t maximumPeers = 8;
    static constexpr std::size_t maximumHandshakes = 32;
    // The server admits each connection its listener hands over at once, on its own strand, so
    // the listener may keep as many unread as one of its turns can produce: a batch of accepts and
    // the look-ups answered meanwhile.
    static constexpr std::size_t listenerUnread = 3 * WyrloListener::acceptBatch;
    static constexpr std::size_t outputCapacity = 64;
    static constexpr std::size_t stagedCapacity = 64;
    // A request repeating one of the connection's last 4096 request ids disconnects it; older ids
    // are forgotten, so a connection serves any number of calls.
    static constexpr std::size_t requestIDWindow = 4096;
    static constexpr std::size_t maximumCalls = 128;
    static constexpr int maximumCallsPerPeer = 16;
    static constexpr double handshakeSeconds = 2;
    static constexpr double sendSeconds = 10;
    static constexpr const char* negotiateAction = "wyrlo.negotiate";

    // Stores the values unchanged; start() checks them. The clock bounds every wait.
    static std::shared_ptr<WyrloServer> create(PairingRecord record, std::map<std::string, std::string> actions,
                                               std::optional<ContractSchema> contract,
                                               std::optional<std::string> subscriptionAction, double idleTimeout,
                                               double handlerTimeout, Handler handler,
                                               std::shared_ptr<platform::Clock> clock = nullptr);
    // Cancels its tasks and ends every peer's output; awaits nothing.
    ~WyrloServer();

    // The listening port. busy when started before; invalidMessage for a time-out out of range, a
    // contract whose actions differ from `actions`, or a subscription action not among them; the
    // record's and the contract's own errors; the listener's errors; disconnected when stopped
    // during the start.
    asio::awaitable<std::uint16_t> start();
    // Ends serving for good: every call is cancelled and every peer disconnected.
    asio::awaitable<void> stop();
    // Sends an event to every subscribed peer that negotiated it; silently nothing when the event
    // is not served, does not match its contract type or cannot be framed.
    asio::awaitable<void> publish(std::string action, JSONValue payload);

    // Called once, on the server's strand, when its listener ends by itself while serving (not by
    // stop()); the server then admits nobody new. Set before start().
    void setListenerEndedHandler(std::function<void()> handler) { listenerEnded_ = std::move(handler); }

    // Test seam: the listener, to hold its start.
    const std::shared_ptr<WyrloListener>& listenerForTesting() const { return listener_; }

private:
    struct Peer {
        std::shared_ptr<WyrloConnection> connection;
        std::shared_ptr<BoundedStream<WyrloMessage>> output;
        SpawnedWork reader;
        SpawnedWork writer;
        std::optional<ContractRequirement> negotiated;
        bool subscribed = false;
        bool subscribing = false;
        std::vector<WyrloMessage> stagedEvents;
        int callCount = 0;
        // Set by a busy answer; the reader waits before its next receive (pauseAfterBusy).
        enum class Pause { none, untilOwnCallEnds, untilACallEnds } pause = Pause::none;
        std::shared_ptr<Completion<>> resume; // while its reader waits
        bool waitsForOwnCall = false;
    };
    struct CallEntry {
        platform::Uuid peer;
        SpawnedWork task;
        Deadlines::Key limit; // the handler's time
    };
    struct Handshake {
        std::shared_ptr<WyrloConnection> connection;
        SpawnedWork task;
    };

    WyrloServer(PairingRecord record, std::map<std::string, std::string> actions, std::optional<ContractSchema> contract,
                std::optional<std::string> subscriptionAction, double idleTimeout, double handlerTimeout, Handler handler,
                std::shared_ptr<platform::Clock> clock);

    asio::awaitable<std::uint16_t> startOnStrand();
    asio::awaitable<void> stopOnStrand();
    asio::awaitable<void> publishOnStrand(std::string action, JSONValue payload);
    // Admission: a connection first runs its handshake, then becomes a peer.
    asio::awaitable<void> handshake(std::shared_ptr<WyrloConnection> connection);
    void admit(std::shared_ptr<WyrloConnection> connection);
    asio::awaitable<void> accept(std::shared_ptr<WyrloConnection> connection);
    asio::awaitable<void> listenerEnded();
    asio::awaitable<void> send(WyrloMessage message, platform::Uuid peer);
    asio::awaitable<void> disconnect(platform::Uuid peer);
    asio::awaitable<void> handle(WyrloMessage request, platform::Uuid peer);
    asio::awaitable<void> negotiate(const WyrloMessage& request, platform::Uuid peer);
    asio::awaitable<void> complete(WyrloMessage answer, platform::Uuid peer, std::uint64_t call);
    asio::awaitable<void> answer(const WyrloMessage& request, WyrloError error, platform::Uuid peer);
    // What the peer's reader waits for before its next receive: nothing unless it was answered busy.
    asio::awaitable<std::shared_ptr<Completion<>>> pauseAfterBusy(platform::Uuid peer);
    // A call of `peer` ended (busy when its answer was): wakes the readers that waited for it.
    void callEnded(platform::Uuid peer, bool busy);
    void reject(const WyrloConnection& connection) const;

    static asio::awaitable<void> acceptLoop(std::weak_ptr<WyrloServer> server,
                                            std::shared_ptr<WyrloListener::Connections> connections);
    // A peer's reader and writer run on its connection's strand and share its deadlines there:
    // the idle time before each message and the time each answer may take to write.
    static asio::awaitable<void> peerReader(std::weak_ptr<WyrloServer> server, std::shared_ptr<WyrloConnection> connection,
                                            double idleTimeout, platform::Uuid peer, std::shared_ptr<Deadlines> deadlines);
    static asio::awaitable<void> peerWriter(std::weak_ptr<WyrloServer> server, std::shared_ptr<WyrloConnection> connection,
                                            std::shared_ptr<BoundedStream<WyrloMessage>> output, platform::Uuid peer,
                                            std::shared_ptr<Deadlines> deadlines);
    static asio::awaitable<void> callTask(std::weak_ptr<WyrloServer> server, platform::Uuid peer, Handler handler,
                                          WyrloMessage request, std::optional<ContractSchema> contract, std::uint64_t call);
    // From a task that may itself be cancelled: the server's work runs on its own, unawaited.
    static void postDisconnect(const std::weak_ptr<WyrloServer>& server, platform::Uuid peer);

    std::optional<ContractSchema> contract_;
    PairingRecord record_;
    std::map<std::string, std::string> actions_;
    std::optional<std::string> subscriptionAction_;
    Handler handler_;
    std::function<void()> listenerEnded_;
    double idleTimeout_;
    double handlerTimeout_;
    std::shared_ptr<platform::Clock> clock_;
    WyrloStrand strand_;
    std::shared_ptr<Deadlines> deadlines_; // the handlers' time limits
    std::shared_ptr<WyrloListener> listener_;
    std::optional<SpawnedWork> accepting_;
    std::map<platform::Uuid, Peer> peers_;
    std::map<std::uint64_t, CallEntry> calls_;
    std::deque<platform::Uuid> waitingForCalls_; // peers paused until a call ends, oldest first
    std::uint64_t nextCall_ = 0;
    std::map<std::uint64_t, Handshake> handshakes_; // oldest first
    std::uint64_t nextHandshake_ = 0;
    bool active_ = false;
    bool started_ = false;
    bool stopped_ = false;
};

} // namespace tarnwick::wyrlo
