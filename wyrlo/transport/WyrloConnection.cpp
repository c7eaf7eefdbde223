/*
 * Carries framed messages over one TLS stream on loopback TCP, for the side that dials as well as
 * the side that accepts. The public coroutines enter the connection's strand, where the flags, the
 * write queue and the inbox are used without a lock. start() comes first and works once; after it,
 * frames leave through a queue with one write in flight and arrive through an inbox that fill()
 * tops up from the stream. close(), a failed start and a cancelled send or read all lead to
 * cancelNetwork(), after which the socket is gone for good.
 */
#include "wyrlo/transport/WyrloConnection.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "wyrlo/transport/TransportDiagnostics.h"
#include "wyrlo/trust/WithTimeout.h"

namespace tarnwick::wyrlo {

namespace {

constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

WyrloError error(WyrloError::Case c)
{
    return WyrloError(c);
}


} // namespace

std::shared_ptr<WyrloConnection> WyrloConnection::connect(std::uint16_t port, const PairingCredential& credential,
                                                          std::shared_ptr<platform::Clock> clock)
{
    const auto id = TransportDiagnostics::nextIdentifier();
    if (port == 0)
        throw error(WyrloError::Case::unavailable);
    auto parameters = LoopbackTLS::parameters(credential, LoopbackTLS::Role::client, clock);
    std::shared_ptr<WyrloConnection> c(
        new WyrloConnection(Side::client, WyrloRuntime::shared().makeStrand(), std::move(parameters), std::move(clock), port));
    c->diagnosticID_ = id;
    return c;
}

std::shared_ptr<WyrloConnection> WyrloConnection::accepted(WyrloStrand strand, Socket socket,
                                                           std::shared_ptr<LoopbackTLS::Parameters> parameters,
                                                           std::shared_ptr<platform::Clock> clock)
{
    std::shared_ptr<WyrloConnection> c(
        new WyrloConnection(Side::server, std::move(strand), std::move(parameters), std::move(clock), 0));
    c->stream_.next_layer() = std::move(socket);
    c->diagnosticID_ = TransportDiagnostics::nextIdentifier();
    SSL* ssl = c->stream_.native_handle();
    SSL_set_msg_callback(ssl, &WyrloConnection::recordSeen);
    SSL_set_msg_callback_arg(ssl, c.get());
    return c;
}

// Called by OpenSSL as records pass; skips what this side writes and anything but a record header.
// The last two of the five header bytes hold the length, high byte first: 0x02 and 0x00 give 512,
// so the whole record with its header is 517 bytes.
void WyrloConnection::recordSeen(int writing, int, int contentType, const void* bytes, std::size_t length, SSL* ssl,
                                 void* connection)
{
    if (writing || contentType != SSL3_RT_HEADER || length < SSL3_RT_HEADER_LENGTH)
        return;
    const auto* header = static_cast<const unsigned char*>(bytes);
    static_cast<WyrloConnection*>(connection)->firstRecordBytes_ =
        SSL3_RT_HEADER_LENGTH + (std::size_t{header[3]} << 8 | header[4]);
    // Only the first is wanted; the records after it cost nothing more.
    SSL_set_msg_callback(ssl, nullptr);
}

WyrloConnection::WyrloConnection(Side side, WyrloStrand strand, std::shared_ptr<LoopbackTLS::Parameters> parameters,
                                 std::shared_ptr<platform::Clock> clock, std::uint16_t port)
    : side_(side),
      strand_(strand),
      parameters_(std::move(parameters)),
      clock_(clock ? std::move(clock) : platform::Clock::shared()),
      port_(port),
      stream_(strand, parameters_->context())
{
}

WyrloConnection::~WyrloConnection()
{
    // Releasing a connection closes its socket even when its owner never called close().
    asio::error_code ignored;
    stream_.lowest_layer().close(ignored);
}

void WyrloConnection::line(const std::string& text) const
{
    TransportDiagnostics::record("connection=" + std::to_string(diagnosticID_) + " " + text);
}

// --- start ---

asio::awaitable<void> WyrloConnection::start(double seconds)
{
    auto self = shared_from_this();
    auto work = self->startOnStrand(seconds);
    co_await enterStrand(strand_, std::move(work));
}

asio::awaitable<void> WyrloConnection::startOnStrand(double seconds)
{
    // started_ stays set even when the handshake fails, so a connection gets a single try: a
    // second start, or one after close(), throws disconnected without touching the socket.
    if (started_ || closed_)
        throw error(WyrloError::Case::disconnected);
    started_ = true;
    if (TransportDiagnostics::isEnabled())
        line("start");
    std::exception_ptr failure;
    try {
        auto establishing = establish();
        auto bounded = withTimeout(seconds, std::move(establishing), clock_);
        co_await std::move(bounded);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        closeOnStrand();
        std::rethrow_exception(failure);
    }
}

asio::awaitable<void> WyrloConnection::establish()
{
    auto self = shared_from_this();
    auto fail = [&](const asio::error_code& ec) -> std::exception_ptr {
        // Aborted: the deadline or the caller cancelled the start, which closes the connection next.
        if (ec == asio::error::operation_aborted)
            return std::make_exception_ptr(cancellationError());
        // Linux has no waiting state: a refused or failed connect or handshake is a failure.
        if (TransportDiagnostics::isEnabled())
            line("failed=" + TransportDiagnostics::describe(ec));
        return std::make_exception_ptr(error(WyrloError::Case::disconnected));
    };
    asio::error_code ec;
    if (side_ == Side::client) {
        const auto loopback = asio::ip::address_v4::loopback();
        auto& socket = stream_.next_layer();
        // Binding to loopback with port 0 lets the system choose the local port while this end
        // stays on 127.0.0.1.
        socket.open(asio::ip::tcp::v4(), ec);
        if (!ec)
            socket.bind(asio::ip::tcp::endpoint(loopback, 0), ec);
        if (ec)
            std::rethrow_exception(fail(ec));
        const asio::ip::tcp::endpoint remote(loopback, port_);
        auto [connectError] = co_await socket.async_connect(remote, asTuple);
        if (connectError)
            std::rethrow_exception(fail(connectError));
        socket.set_option(asio::ip::tcp::no_delay(true), ec);
    } else {
        // An answer longer than one TLS record leaves in two writes; without this the second
        // waits for the peer's delayed acknowledgement of the first (40 ms on Linux).
        stream_.next_layer().set_option(asio::ip::tcp::no_delay(true), ec);
    }
    // close() may have run on the strand while the connect was awaited, and a handshake must not
    // begin on the closed socket.
    if (closed_ || networkCancelled_)
        throw error(WyrloError::Case::disconnected);
    const auto type = side_ == Side::client ? asio::ssl::stream_base::client : asio::ssl::stream_base::server;
    auto [handshakeError] = co_await stream_.async_handshake(type, asTuple);
    if (handshakeError)
        std::rethrow_exception(fail(handshakeError));
    if (TransportDiagnostics::isEnabled())
        line("ready");
}

// Tells how much of the peer's first TLS record has come in, without taking any bytes from TLS.
// The answer is kept in progress_: answered is final, and firstRecordArrived can only turn into
// answered.
WyrloConnection::HandshakeProgress WyrloConnection::handshakeProgress() const
{
    if (progress_ == HandshakeProgress::answered)
        return progress_;
    SSL* ssl = const_cast<Stream&>(stream_).native_handle();
    // In these two states TLS has not yet got past waiting for the client's hello; any other state
    // counts as answered.
    const auto state = SSL_get_state(ssl);
    if (SSL_is_init_finished(ssl) || (state != TLS_ST_BEFORE && state != TLS_ST_SR_CLNT_HELLO))
        return progress_ = HandshakeProgress::answered;
    if (progress_ == HandshakeProgress::firstRecordArrived)
        return progress_;
    // TLS reads its input from a buffer that the transport fills from the socket: what TLS has
    // taken, what waits in that buffer and what waits in the socket are all the peer's. A first
    // record is at most 16 KiB and some, which that buffer always holds whole, so nothing else
    // lies between the socket and TLS.
    BIO* input = SSL_get_rbio(ssl);
    // Example for a record of 517 bytes: 5 taken, 295 in the buffer and 217 in the socket make
    // 517, so it has arrived; with only 100 in the socket the sum is 400 and it has merely begun.
    const std::size_t taken = BIO_number_read(input);
    std::size_t received = taken + BIO_ctrl_pending(input);
    const int socket = const_cast<Stream&>(stream_).next_layer().native_handle();
    int waiting = 0;
    if (socket >= 0 && ::ioctl(socket, FIONREAD, &waiting) == 0 && waiting > 0)
        received += static_cast<std::size_t>(waiting);
    if (received == 0)
        return progress_;
    auto whole = firstRecordBytes_;
    // Only while TLS and its buffer have had nothing does the socket's next byte start the record;
    // later the same peek would read from its middle.
    if (!whole && taken == 0 && BIO_ctrl_pending(input) == 0) {
        // TLS has not read the header yet: it waits in the socket.
        unsigned char header[SSL3_RT_HEADER_LENGTH];
        // MSG_PEEK leaves the header in place for TLS, and MSG_DONTWAIT keeps this from blocking.
        // With fewer than five bytes there the length stays unknown and the result is
        // firstRecordBegun.
        if (::recv(socket, header, sizeof header, MSG_PEEK | MSG_DONTWAIT) == static_cast<ssize_t>(sizeof header))
            whole = SSL3_RT_HEADER_LENGTH + (std::size_t{header[3]} << 8 | header[4]);
    }
    progress_ = whole && received >= *whole ? HandshakeProgress::firstRecordArrived : HandshakeProgress::firstRecordBegun;
    return progress_;
}

// --- send ---

asio::awaitable<void> WyrloConnection::send(WyrloMessage message)
{
    auto self = shared_from_this();
    auto work = self->sendOnStrand(std::move(message));
    co_await enterStrand(strand_, std::move(work));
}

// Either throws, and then written is not called and writes_ is unchanged, or takes the frame, and
// then written gets one call with null or an error. That call can come before this method returns,
// when the network is already cancelled.
void WyrloConnection::queueOnStrand(const WyrloMessage& message, std::function<void(std::exception_ptr)> written)
{
    if (!started_ || closed_)
        throw error(WyrloError::Case::disconnected);
    if (writes_ >= maximumWrites)
        throw error(WyrloError::Case::busy);
    std::vector<std::uint8_t> frame;
    // Buffers of finished writes are used again to save allocations. A new one is made only when
    // none is spare, so they stay within the largest number of frames queued at once.
    if (!spareFrames_.empty()) {
        frame = std::move(spareFrames_.back());
        spareFrames_.pop_back();
    }
    FrameCodec::encode(message, frame);
    ++writes_;
    queue_.push_back(PendingWrite{std::move(frame), std::move(written)});
    writeNext();
}

asio::awaitable<void> WyrloConnection::sendOnStrand(WyrloMessage message)
{
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
        // Checked as a queued send would be, then the whole connection goes.
        if (!started_ || closed_)
            throw error(WyrloError::Case::disconnected);
        if (writes_ >= maximumWrites)
            throw error(WyrloError::Case::busy);
        (void)FrameCodec::encode(message);
        cancelNetwork();
        throw cancellationError();
    }
    auto done = Completion<>::make();
    queueOnStrand(message, [done](std::exception_ptr failure) {
        if (failure)
            done->fail(failure);
        else
            done->succeed();
    });
    std::exception_ptr failure;
    try {
        co_await done->wait();
    } catch (const std::system_error& e) {
        // The frame may be partly written, and the peer could not tell where the next one begins,
        // so the whole stream is given up. The frame's callback later settles a completion nobody
        // awaits.
        if (isCancellation(e)) {
            cancelNetwork();
            failure = std::current_exception();
        } else {
            failure = std::make_exception_ptr(error(WyrloError::Case::disconnected));
        }
    } catch (...) {
        failure = std::make_exception_ptr(error(WyrloError::Case::disconnected));
    }
    if (failure)
        std::rethrow_exception(failure);
}

// The queued frames go to the stream in order, one write at a time.
void WyrloConnection::writeNext()
{
    // Asio allows no second async_write on a stream until the first has completed; wrote() comes
    // back here for the next frame.
    if (writing_ || queue_.empty())
        return;
    if (networkCancelled_) {
        while (!queue_.empty()) {
            // Taken off and counted down before done runs, because done may queue another frame
            // and so come back into this method.
            auto item = std::move(queue_.front());
            queue_.pop_front();
            --writes_;
            if (item.done)
                item.done(std::make_exception_ptr(error(WyrloError::Case::disconnected)));
        }
        return;
    }
    writing_ = true;
    // Asio reads straight from the frame, which therefore stays at the front of the queue until
    // wrote() removes it; self keeps the connection alive as long.
    asio::async_write(stream_, asio::buffer(queue_.front().frame),
                      [self = shared_from_this()](const asio::error_code& ec, std::size_t) { self->wrote(ec); });
}

void WyrloConnection::wrote(const asio::error_code& ec)
{
    // Cleared first so that a frame queued by done can start its write at once; the writeNext() at
    // the end then finds writing_ set and returns.
    writing_ = false;
    auto item = std::move(queue_.front());
    queue_.pop_front();
    --writes_;
    item.frame.clear();
    spareFrames_.push_back(std::move(item.frame));
    if (item.done)
        item.done(ec ? std::make_exception_ptr(error(WyrloError::Case::disconnected)) : nullptr);
    writeNext();
}

// --- receive ---

asio::awaitable<WyrloMessage> WyrloConnection::receive()
{
    auto self = shared_from_this();
    // Asio hands results through default-constructible values; a message has no default.
    auto work = [](std::shared_ptr<WyrloConnection> c) -> asio::awaitable<std::optional<WyrloMessage>> {
        auto reading = c->receiveOnStrand();
        co_return co_await std::move(reading);
    }(self);
    auto message = co_await enterStrand(strand_, std::move(work));
    co_return std::move(*message);
}

asio::awaitable<WyrloMessage> WyrloConnection::receiveOnStrand()
{
    // One receive at a time: two at once would take parts of the same frame from the inbox. The
    // second throws disconnected and leaves the first undisturbed.
    if (reading_ || !started_ || closed_)
        throw error(WyrloError::Case::disconnected);
    reading_ = true;
    try {
        auto headerRead = fill(FrameCodec::headerBytes);
        co_await std::move(headerRead);
        const auto length = FrameCodec::payloadLength(std::span(inbox_).subspan(inboxStart_, FrameCodec::headerBytes));
        // The header is not consumed yet and counts again: a payload of 100 needs headerBytes +
        // 100 unread bytes.
        auto bodyRead = fill(FrameCodec::headerBytes + length);
        co_await std::move(bodyRead);
        // Made only after the second fill, which may move the bytes or reallocate the inbox.
        // decode() can still read it although inboxStart_ has moved on, as nothing suspends in
        // between and the bytes stay where they are.
        const auto body = std::span<const std::uint8_t>(inbox_).subspan(inboxStart_ + FrameCodec::headerBytes, length);
        inboxStart_ += FrameCodec::headerBytes + length;
        reading_ = false;
        co_return FrameCodec::decode(body);
    } catch (...) {
        reading_ = false;
        throw;
    }
}

asio::awaitable<std::vector<std::uint8_t>> WyrloConnection::readExactly(std::size_t count)
{
    auto self = shared_from_this();
    auto work = self->readOnStrand(count);
    co_return co_await enterStrand(strand_, std::move(work));
}

asio::awaitable<std::vector<std::uint8_t>> WyrloConnection::readOnStrand(std::size_t count)
{
    std::vector<std::uint8_t> buffer;
    buffer.reserve(count);
    while (buffer.size() < count) {
        // A long read goes in pieces so that the inbox need not grow to count: two and a half
        // chunks take three fills, the last for half a chunk.
        const auto wanted = std::min(count - buffer.size(), inboxChunk);
        auto reading = fill(wanted);
        co_await std::move(reading);
        buffer.insert(buffer.end(), inbox_.begin() + static_cast<std::ptrdiff_t>(inboxStart_),
                      inbox_.begin() + static_cast<std::ptrdiff_t>(inboxStart_ + wanted));
        inboxStart_ += wanted;
    }
    co_return buffer;
}

// Returns once at least wanted unread bytes lie between inboxStart_ and inboxEnd_; any surplus
// stays for the next call. With start 300, end 340 and wanted 100, the 40 bytes move to the front,
// start becomes 0 and end 40, and reading goes on until end is 100 or more.
asio::awaitable<void> WyrloConnection::fill(std::size_t wanted)
{
    if (inboxEnd_ - inboxStart_ >= wanted)
        co_return;
    // What is left moves to the front, and the inbox grows to hold the whole of what is wanted.
    if (inboxStart_ > 0) {
        std::memmove(inbox_.data(), inbox_.data() + inboxStart_, inboxEnd_ - inboxStart_);
        inboxEnd_ -= inboxStart_;
        inboxStart_ = 0;
    }
    // With at least wanted bytes of space, the loop below has room for every read; an empty buffer
    // could give zero bytes without an error and be taken for invalidFrame.
    if (inbox_.size() < std::max(wanted, inboxChunk))
        inbox_.resize(std::max(wanted, inboxChunk));
    // A cancelled caller cancels the whole network connection, whichever way the cancellation
    // shows: the state seen before reading, an aborted read, or Asio's own throw on resuming.
    bool cancelled = false;
    try {
        while (inboxEnd_ < wanted) {
            auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none) {
                cancelled = true;
                break;
            }
            auto [ec, n] = co_await stream_.async_read_some(
                asio::buffer(inbox_.data() + inboxEnd_, inbox_.size() - inboxEnd_), asTuple);
            if (n > 0) {
                inboxEnd_ += n;
                continue;
            }
            if (ec) {
                // An aborted read alone does not prove a cancelled caller, since closing the
                // socket aborts reads too; without the cancellation state it is reported as
                // disconnected.
                auto after = co_await asio::this_coro::cancellation_state;
                if (ec == asio::error::operation_aborted && after.cancelled() != asio::cancellation_type::none) {
                    cancelled = true;
                    break;
                }
                throw error(WyrloError::Case::disconnected);
            }
            throw error(WyrloError::Case::invalidFrame);
        }
    } catch (const std::system_error& e) {
        if (!isCancellation(e))
            throw;
        cancelled = true;
    }
    if (cancelled) {
        cancelNetwork();
        throw cancellationError();
    }
}

// --- close ---

asio::awaitable<void> WyrloConnection::close()
{
    auto self = shared_from_this();
    auto work = [](std::shared_ptr<WyrloConnection> c) -> asio::awaitable<void> {
        c->closeOnStrand();
        co_return;
    }(self);
    co_await enterStrand(strand_, std::move(work));
}

// closed_ refuses further starts, sends and receives. A cancelled send or read calls
// cancelNetwork() without setting it, and frames queued after that fail through their callback in
// writeNext().
void WyrloConnection::closeOnStrand()
{
    if (TransportDiagnostics::isEnabled())
        line("close");
    closed_ = true;
    cancelNetwork();
}

// Acts on the TCP socket beneath TLS, so it waits for no answer from the peer. Operations in
// flight complete with an error; for a write that leads through wrote() to writeNext(), which
// fails the frames still queued.
void WyrloConnection::cancelNetwork()
{
    if (networkCancelled_)
        return;
    networkCancelled_ = true;
    if (started_ && TransportDiagnostics::isEnabled())
        line("cancelled");
    asio::error_code ignored;
    stream_.lowest_layer().shutdown(asio::socket_base::shutdown_both, ignored);
    stream_.lowest_layer().close(ignored);
}

} // namespace tarnwick::wyrlo
