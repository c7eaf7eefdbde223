#pragma once
// A TLS peer under the test's control, for what a well-behaved Wyrlo peer never does: raw bytes
// (one at a time, a frame cut short, a zero header), never reading, or a certificate of the test's
// choice. It listens on 127.0.0.1, accepts one connection and runs the server handshake.
#include <cstdint>
#include <memory>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <openssl/ssl.h>

#include "wyrlo/transport/LoopbackTLS.h"
#include "wyrlo/transport/WyrloRuntime.h"

namespace tarnwick::wyrlo::testing {

class RawTlsPeer : public std::enable_shared_from_this<RawTlsPeer> {
public:
    using Socket = asio::basic_stream_socket<asio::ip::tcp, WyrloStrand>;
    using Acceptor = asio::basic_socket_acceptor<asio::ip::tcp, WyrloStrand>;

    // `context` outlives the peer (hold its Parameters). receiveBuffer > 0 shrinks the socket's
    // receive buffer, so a peer that never reads stalls the sender quickly.
    static std::shared_ptr<RawTlsPeer> listen(asio::ssl::context& context, int receiveBuffer = 0)
    {
        auto peer = std::shared_ptr<RawTlsPeer>(new RawTlsPeer(context));
        const asio::ip::tcp::endpoint local(asio::ip::address_v4::loopback(), 0);
        peer->acceptor_.open(local.protocol());
        if (receiveBuffer > 0)
            peer->acceptor_.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
        peer->acceptor_.bind(local);
        peer->acceptor_.listen();
        return peer;
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // Accepts one connection and runs the handshake; the handshake's error, if any, is thrown.
    asio::awaitable<void> accept()
    {
        auto self = shared_from_this();
        co_await acceptor_.async_accept(stream_.next_layer(), asio::use_awaitable);
        co_await stream_.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    }
    // Accepts one TCP connection and never starts TLS.
    asio::awaitable<void> acceptSilently()
    {
        auto self = shared_from_this();
        co_await acceptor_.async_accept(stream_.next_layer(), asio::use_awaitable);
    }
    asio::awaitable<void> write(std::vector<std::uint8_t> bytes)
    {
        auto self = shared_from_this();
        co_await asio::async_write(stream_, asio::buffer(bytes), asio::use_awaitable);
    }
    asio::awaitable<std::vector<std::uint8_t>> read(std::size_t count)
    {
        auto self = shared_from_this();
        std::vector<std::uint8_t> bytes(count);
        co_await asio::async_read(stream_, asio::buffer(bytes), asio::use_awaitable);
        co_return bytes;
    }
    // Closes the TCP connection without a TLS close.
    void drop()
    {
        asio::error_code ignored;
        stream_.lowest_layer().shutdown(asio::socket_base::shutdown_both, ignored);
        stream_.lowest_layer().close(ignored);
    }
    WyrloStrand strand() const { return strand_; }

private:
    explicit RawTlsPeer(asio::ssl::context& context)
        : strand_(WyrloRuntime::shared().makeStrand()), acceptor_(strand_), stream_(strand_, context)
    {
    }
    WyrloStrand strand_;
    Acceptor acceptor_;
    asio::ssl::stream<Socket> stream_;
};

// A server context of the test's choosing: TLS 1.3, ALPN "wyrlo-spike/1" when the client offers
// it, the given certificate and key, an optional extra chain certificate, no check of the client.
inline std::unique_ptr<asio::ssl::context> foreignServerContext(X509* certificate, EVP_PKEY* key, X509* extraChain = nullptr)
{
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls);
    SSL_CTX* ctx = context->native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_use_certificate(ctx, certificate);
    SSL_CTX_use_PrivateKey(ctx, key);
    if (extraChain)
        SSL_CTX_add1_chain_cert(ctx, extraChain);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_alpn_select_cb(
        ctx,
        [](SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen, void*) {
            if (inlen >= 14 && in[0] == 13) {
                *out = in + 1;
                *outlen = 13;
                return SSL_TLSEXT_ERR_OK;
            }
            return SSL_TLSEXT_ERR_NOACK;
        },
        nullptr);
    return context;
}

} // namespace tarnwick::wyrlo::testing
