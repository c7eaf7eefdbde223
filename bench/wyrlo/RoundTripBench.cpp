// One client call through the whole road (request frame, server reader, dispatch, handler task,
// writer, client reader) against a bare TLS 1.3 echo of the same frame bytes, both over loopback
// with the pairing's TLS contexts. The last line is the ratio of the two round trips.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <future>

#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include "wyrlo/transport/LoopbackTLS.h"
#include "wyrlo/transport/WyrloClient.h"
#include "wyrlo/transport/WyrloServer.h"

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
    auto start = Clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(run(client->request("bench.echo", payload, 10)));
    wyrloSeconds = std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
    run(client->close());
    run(server->stop());
}

using Socket = asio::ip::tcp::socket;
using Stream = asio::ssl::stream<Socket>;

void BM_TlsEcho(benchmark::State& state)
{
    auto credential = PairingCredential::generate();
    auto serverParameters = LoopbackTLS::parameters(credential, LoopbackTLS::Role::server);
    auto clientParameters = LoopbackTLS::parameters(credential, LoopbackTLS::Role::client);
    auto& context = WyrloRuntime::shared().context();
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
    Stream serverStream(context, serverParameters->context());
    Stream clientStream(context, clientParameters->context());
    clientStream.next_layer().connect(acceptor.local_endpoint());
    acceptor.accept(serverStream.next_layer());
    serverStream.next_layer().set_option(asio::ip::tcp::no_delay(true));
    clientStream.next_layer().set_option(asio::ip::tcp::no_delay(true));
    auto frame = FrameCodec::encode(
        WyrloMessage(WyrloMessage::Kind::request, platform::Uuid::generate(), "bench.echo", kilobyte()));
    auto handshake = std::async(std::launch::async, [&] { serverStream.handshake(asio::ssl::stream_base::server); });
    clientStream.handshake(asio::ssl::stream_base::client);
    handshake.get();

    auto echo = [](Stream& s, std::size_t size) -> asio::awaitable<void> {
        std::vector<std::uint8_t> buffer(size);
        co_await asio::async_read(s, asio::buffer(buffer), asio::use_awaitable);
        co_await asio::async_write(s, asio::buffer(buffer), asio::use_awaitable);
    };
    auto roundTrip = [](Stream& s, const std::vector<std::uint8_t>& bytes) -> asio::awaitable<void> {
        std::vector<std::uint8_t> back(bytes.size());
        co_await asio::async_write(s, asio::buffer(bytes), asio::use_awaitable);
        co_await asio::async_read(s, asio::buffer(back), asio::use_awaitable);
    };
    auto start = Clock::now();
    for (auto _ : state) {
        auto strand = asio::make_strand(context);
        asio::co_spawn(strand, echo(serverStream, frame.size()), asio::detached);
        run(roundTrip(clientStream, frame));
    }
    echoSeconds = std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(state.iterations());
}

BENCHMARK(BM_WyrloCall)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_TlsEcho)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (wyrloSeconds > 0 && echoSeconds > 0)
        std::printf("wyrlo round trip / TLS echo: %.2fx (goal: under 6x)\n", wyrloSeconds / echoSeconds);
    return 0;
}
