#pragma once
// The listening end: a TLS listener on 127.0.0.1 at a port the system chooses, authenticated as
// the server role of one credential. start() returns the bound port once the listener is ready and
// a stream of accepted connections (not started) that keeps at most 8 unread; any further one is
// closed at once. The owner starts, reads and closes the connections, and stops the listener.
//
// Only connections from processes of this user are kept: another user's, and any whose peer has
// closed it before it was taken, are closed unread as fast as they come. No rate holds accepting
// back, so a neighbour's flood never leaves this user's connections waiting in the kernel's queue
// behind it; during a flood, a connection that has sent nothing yet waits aside, costing almost
// nothing, until its first bytes come. The user of a connection is looked up off the listener's
// strand where that takes a read of /proc (LoopbackPeer::findUid), and the listener goes on taking
// connections meanwhile: one read answers every connection waiting by then. A connection that would leave
// the process fewer descriptors than LoopbackPeer::descriptorReserve() is closed at once too. A
// transient accept error (out of descriptors or memory) is retried after 100 ms, and only a
// closed or failed socket ends the listener.
#include <cstdint>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "platform/dispatch/Clock.h"
#include "wyrlo/transport/BoundedStream.h"
#include "wyrlo/transport/WyrloConnection.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/Pairing.h"

namespace tarnwick::wyrlo {

class WyrloListener : public std::enable_shared_from_this<WyrloListener> {
public:
    static constexpr std::size_t unreadConnections = 8;
    static constexpr double startSeconds = 10;
    // Connections taken from the kernel's queue in one turn of the accept loop.
    static constexpr std::size_t acceptBatch = 32;
    // During a flood (this many connections waiting in the kernel's queue), connections that have
    // sent nothing yet wait aside, at most this many, each for at most this long.
    static constexpr unsigned floodQueue = 64;
    static constexpr std::size_t quietConnections = 512;
    static constexpr double quietSeconds = 2;
    using Connections = BoundedStream<std::shared_ptr<WyrloConnection>>;
    struct Started {
        std::uint16_t port = 0;
        std::shared_ptr<Connections> connections;
    };

    // The clock bounds the start and dates the certificates (Clock::shared() unless given).
    // Accepted connections run on `connectionStrand` when given (an owner that serves them on its
    // own strand), else each on a new one. `unread` replaces the 8 unread connections kept, for an
    // owner that takes each as it comes: what one turn of the listener can hand over at once (a
    // batch of accepts and the look-ups answered meanwhile) is then never cut short.
    static std::shared_ptr<WyrloListener> create(std::shared_ptr<platform::Clock> clock = nullptr,
                                                 std::optional<WyrloStrand> connectionStrand = std::nullopt,
                                                 std::size_t unread = unreadConnections);
    ~WyrloListener();

    // busy while started; the TLS parameters' and the socket's errors unchanged; unavailable when
    // the listener fails or is cancelled before its port is known; timedOut after 10 seconds;
    // disconnected when stopped after the port arrived; cancellationError() for a cancelled caller.
    asio::awaitable<Started> start(PairingCredential credential);
    // Ends listening and the connections stream; nothing when not started.
    asio::awaitable<void> stop();

    // Test seam: while held, a start's ready report waits (as a listener stuck before ready would).
    void holdReadyForTesting(bool hold);
    void releaseReadyForTesting();
    // Test seams: the next start fails as a socket that cannot listen; a started listener ends by
    // itself, as one whose socket failed.
    void failNextStartForTesting();
    void failForTesting();
    // What the listener has done with the connections it took, since it was made.
    struct Counts {
        std::uint64_t setAside = 0; // waited aside for their first bytes during a flood
    };
    Counts countsForTesting() const;

private:
    struct Run;
    WyrloListener(std::shared_ptr<platform::Clock> clock, std::optional<WyrloStrand> connectionStrand,
                  std::size_t unread);
    asio::awaitable<Started> startOnStrand(PairingCredential credential);
    void stopOnStrand();
    static asio::awaitable<void> acceptLoop(std::shared_ptr<Run> run);
    static asio::awaitable<void> reportReady(std::shared_ptr<Run> run);

    WyrloStrand strand_;
    std::shared_ptr<platform::Clock> clock_;
    std::optional<WyrloStrand> connectionStrand_;
    std::size_t unread_;
    std::shared_ptr<Run> listener_;
    std::shared_ptr<Connections> incoming_;
    std::mutex testMutex_;
    bool holdReady_ = false;
    bool failNextStart_ = false;
    std::shared_ptr<Run> lastRun_;
    struct Tally;
    std::shared_ptr<Tally> tally_;
};

} // namespace tarnwick::wyrlo
