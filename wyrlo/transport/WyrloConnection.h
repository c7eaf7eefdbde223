#pragma once
// One loopback TLS connection between two paired applications, carrying Wyrlo frames both ways.
// It starts the connection and waits for the handshake, writes whole frames in order with at most
// 16 in flight, and reads one whole message at a time with exactly one reader. It never retries,
// reconnects or closes on its own once open: its owner decides. Releasing the last reference
// closes the socket.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>

#include "platform/dispatch/Clock.h"
#include "wyrlo/transport/Completion.h"
#include "wyrlo/transport/LoopbackTLS.h"
#include "wyrlo/transport/WyrloMessage.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/Pairing.h"

namespace tarnwick::wyrlo {

class WyrloConnection : public std::enable_shared_from_this<WyrloConnection> {
public:
    static constexpr std::size_t maximumWrites = 16;
    using Socket = asio::basic_stream_socket<asio::ip::tcp, WyrloStrand>;
    using Stream = asio::ssl::stream<Socket>;

    // The connecting side, to 127.0.0.1:port, not started. unavailable for port 0; the TLS
    // parameters' errors unchanged. The clock bounds the start and dates the certificates.
    static std::shared_ptr<WyrloConnection> connect(std::uint16_t port, const PairingCredential& credential,
                                                    std::shared_ptr<platform::Clock> clock = nullptr);
    // A connection a listener accepted (its socket on `strand`), not started.
    static std::shared_ptr<WyrloConnection> accepted(WyrloStrand strand, Socket socket,
                                                     std::shared_ptr<LoopbackTLS::Parameters> parameters,
                                                     std::shared_ptr<platform::Clock> clock = nullptr);
    ~WyrloConnection();

    std::uint64_t diagnosticID() const { return diagnosticID_; }
    // The connection's strand: work posted here is ordered with the connection's own operations.
    WyrloStrand strand() const { return strand_; }
    // How far the peer of an accepted connection has come in the handshake, in this order: nothing
    // received yet, its first TLS record begun but not whole, that record whole, answered (or the
    // handshake done). Judged by every byte the peer has sent: those TLS has read, those read from
    // the socket that TLS has not taken yet, and those still waiting in the socket, so a connection
    // whose handshake has not run yet counts as far as what it has sent. Read on the connection's
    // strand; it only ever moves forward.
    enum class HandshakeProgress { nothingReceived, firstRecordBegun, firstRecordArrived, answered };
    HandshakeProgress handshakeProgress() const;

    // Connects (client) and runs the handshake within `seconds`. disconnected when started or
    // closed before, or when the network refuses; timedOut; invalidMessage for seconds out of
    // range; cancellationError() when the caller is cancelled. Every failure leaves it closed.
    asio::awaitable<void> start(double seconds);
    // Returns once the whole frame was written. disconnected (not started, closed, network error),
    // busy (16 in flight), the frame's own errors. A cancelled send cancels the whole connection.
    asio::awaitable<void> send(WyrloMessage message);
    // For an owner on the connection's strand that does not wait for its frames: frames `message`
    // and queues it behind the writes in flight. Throws what send() throws before anything is
    // queued; `written` later runs on the strand with nothing, or with disconnected.
    void queueOnStrand(const WyrloMessage& message, std::function<void(std::exception_ptr)> written);
    // The next message. disconnected while another receive runs, before start, after close, at
    // the end of the stream; invalidFrame; the decoder's errors.
    asio::awaitable<WyrloMessage> receive();
    // Exactly `count` bytes. What a read brings beyond the bytes asked for stays for the next
    // receive or read, so frames may be read ahead a record at a time.
    asio::awaitable<std::vector<std::uint8_t>> readExactly(std::size_t count);
    // Records the close line and cancels the network connection; pending sends and reads fail
    // with disconnected. Never fails, never waits for the network.
    asio::awaitable<void> close();

private:
    enum class Side { client, server };
    WyrloConnection(Side side, WyrloStrand strand, std::shared_ptr<LoopbackTLS::Parameters> parameters,
                    std::shared_ptr<platform::Clock> clock, std::uint16_t port);

    asio::awaitable<void> startOnStrand(double seconds);
    asio::awaitable<void> establish();
    asio::awaitable<void> sendOnStrand(WyrloMessage message);
    asio::awaitable<WyrloMessage> receiveOnStrand();
    asio::awaitable<std::vector<std::uint8_t>> readOnStrand(std::size_t count);
    // Reads until the inbox holds at least `wanted` bytes not yet taken.
    asio::awaitable<void> fill(std::size_t wanted);
    // Starts writing the first queued frame unless a write is under way.
    void writeNext();
    void wrote(const asio::error_code& error);
    void closeOnStrand();
    // Cancels the network connection (once): pending operations end, later ones fail.
    void cancelNetwork();
    void line(const std::string& text) const;
    // TLS reports each record header it reads: the first one gives the first record's length.
    static void recordSeen(int writing, int version, int contentType, const void* bytes, std::size_t length, SSL* ssl,
                           void* connection);

    struct PendingWrite {
        std::vector<std::uint8_t> frame;
        std::function<void(std::exception_ptr)> done;
    };

    Side side_;
    WyrloStrand strand_;
    std::shared_ptr<LoopbackTLS::Parameters> parameters_;
    std::shared_ptr<platform::Clock> clock_;
    std::uint16_t port_;
    Stream stream_;
    std::uint64_t diagnosticID_ = 0;
    bool started_ = false;
    bool reading_ = false;
    std::size_t writes_ = 0;
    bool closed_ = false;
    bool networkCancelled_ = false;
    // An accepted connection's first record, header included, once its header is known.
    std::optional<std::size_t> firstRecordBytes_;
    mutable HandshakeProgress progress_ = HandshakeProgress::nothingReceived;
    bool writing_ = false;
    std::deque<PendingWrite> queue_;
    // Buffers kept from one frame to the next: a warm connection allocates none.
    std::vector<std::vector<std::uint8_t>> spareFrames_;
    // Bytes read and not yet taken are inbox_[inboxStart_, inboxEnd_): one read takes in a
    // whole record, usually a whole frame.
    static constexpr std::size_t inboxChunk = 16384;
    std::vector<std::uint8_t> inbox_;
    std::size_t inboxStart_ = 0;
    std::size_t inboxEnd_ = 0;
};

} // namespace tarnwick::wyrlo
