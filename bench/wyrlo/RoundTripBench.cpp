// One client call through the whole road (request frame, server reader, dispatch, handler task,
// writer, client reader) against a bare TLS 1.3 echo of the same frame bytes in the same process,
// both over loopback with the pairing's TLS contexts. The last line is the ratio of the two.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include <asio/detached.hpp>
#include <asio/use_future.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include "wyrlo/transport/LoopbackTLS.h"
#include "wyrlo/transport/WyrloClient.h"
#include "wyrlo/transport/WyrloMessage.h"
#include "wyrlo/transport/WyrloServer.h"
#include "bench/support/RatioReporter.h"

using namespace tarnwick;
using namespace tarnwick::wyrlo;

namespace {

using Clock = std::chrono::steady_clock;
double wyrloSeconds = 0;
double echoSeconds = 0;

template<class T>
T run(asio::awaitable<T> work)
{
    std::promise<T> promise;
    auto future = promise.get_future();
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(WyrloRuntime::shared().makeStrand(), std::move(work), [&](std::exception_ptr e) {
            e ? promise.set_exception(e) : promise.set_value();
        });
    } else {
        asio::co_spawn(WyrloRuntime::shared().makeStrand(), std::move(work), [&](std::exception_ptr e, T v) {
            e ? promise.set_exception(e) : promise.set_value(std::move(v));
        });
    }
    return future.get();
}

JSONValue kilobyte()
{
    return JSONValue::string(std::string(1024, 'x'));
}

void BM_WyrloCall(benchmark::State& state)
{
    auto credential = PairingCredential::generate();
    PairingRecord record{credential, "com.ovrin.bench", std::nullopt, std::nullopt, {"bench"}, std::nullopt};
    auto server = WyrloServer::create(record, {{"bench.echo", "bench"}}, std::nullopt, std::nullopt, 300, 30,
                                      [](std::string, JSONValue payload) -> asio::awaitable<JSONValue> { co_return payload; });
    auto port = run(server->start());
    auto client = WyrloClient::create(port, credential);
    run(client->connect());
    const auto payload = kilobyte();
    // Every call on the one connection, however many the run makes.
    Clock::duration spent{};
    try {
        for (auto _ : state) {
            auto start = Clock::now();
            benchmark::DoNotOptimize(run(client->request("bench.echo", payload, 10)));
            spent += Clock::now() - start;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    wyrloSeconds = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
    run(client->close());
    run(server->stop());
}

// The floor: the same request frame (1 KiB payload) over a bare TLS 1.3 stream on loopback with
// the pairing's TLS contexts, the far end echoing it back; no framing layer, strands or tasks.
void BM_TlsEcho(benchmark::State& state)
{
    using Stream = asio::ssl::stream<asio::ip::tcp::socket>;
    auto credential = PairingCredential::generate();
    auto serverTLS = LoopbackTLS::parameters(credential, LoopbackTLS::Role::server);
    auto clientTLS = LoopbackTLS::parameters(credential, LoopbackTLS::Role::client);
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    Stream near(io, clientTLS->context()), far(io, serverTLS->context());
    near.next_layer().connect(acceptor.local_endpoint());
    acceptor.accept(far.next_layer());
    near.next_layer().set_option(asio::ip::tcp::no_delay(true));
    far.next_layer().set_option(asio::ip::tcp::no_delay(true));

    const auto frame = FrameCodec::encode(
        WyrloMessage(WyrloMessage::Kind::request, platform::Uuid::generate(), "bench.echo", kilobyte()));
    std::thread farSide([&] {
        asio::error_code ec;
        far.handshake(asio::ssl::stream_base::server, ec);
        std::vector<std::uint8_t> buffer(frame.size());
        while (!ec && asio::read(far, asio::buffer(buffer), ec) == buffer.size())
            asio::write(far, asio::buffer(buffer), ec);
    });
    asio::error_code ec;
    near.handshake(asio::ssl::stream_base::client, ec);
    std::vector<std::uint8_t> back(frame.size());
    Clock::duration spent{};
    for (auto _ : state) {
        if (ec)
            break;
        auto start = Clock::now();
        asio::write(near, asio::buffer(frame), ec);
        if (!ec)
            asio::read(near, asio::buffer(back), ec);
        spent += Clock::now() - start;
        benchmark::DoNotOptimize(back.data());
    }
    if (ec)
        state.SkipWithError(ec.message().c_str());
    else
        echoSeconds = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
    // Closing the near socket ends the far side's read.
    near.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    farSide.join();
}

BENCHMARK(BM_WyrloCall)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_TlsEcho)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    tarnwick::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    tarnwick::bench::printRatioLine("wyrlo_roundtrip", echoSeconds > 0 ? wyrloSeconds / echoSeconds : 0, 4,
                                    "bare TLS 1.3 echo");
    return 0;
}
