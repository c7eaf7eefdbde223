// One client call through the whole road (request frame, server reader, dispatch, handler task,
// writer, client reader) against a bare TLS 1.3 echo of the same frame bytes, both over loopback
// with the pairing's TLS contexts. The last line is the ratio of the two round trips.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <future>

#include <asio/detached.hpp>
#include <asio/use_future.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/write.hpp>

#include "wyrlo/transport/LoopbackTLS.h"
#include "wyrlo/transport/WyrloClient.h"
#include "wyrlo/transport/WyrloListener.h"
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
    // A connection carries at most 4096 requests; a fresh client takes over before that, off the clock.
    std::size_t onThisConnection = 0;
    Clock::duration spent{};
    try {
        for (auto _ : state) {
            if (++onThisConnection == 4000) {
                run(client->close());
                client = WyrloClient::create(port, credential);
                run(client->connect());
                onThisConnection = 1;
            }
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

// The same frame through the connections alone: the transport's TLS contexts, sockets and framing,
// with the far end echoing each message as it arrives (no client, server or dispatch).
void BM_TlsEcho(benchmark::State& state)
{
    auto credential = PairingCredential::generate();
    auto listener = WyrloListener::create();
    auto started = run(listener->start(credential));
    auto connection = WyrloConnection::connect(started.port, credential);
    auto starting = std::async(std::launch::async, [&] { run(connection->start(10)); });
    auto accepted = run([](std::shared_ptr<WyrloListener::Connections> incoming) -> asio::awaitable<std::shared_ptr<WyrloConnection>> {
        auto next = co_await incoming->next();
        co_await (*next)->start(10);
        co_return *next;
    }(started.connections));
    starting.get();
    auto echo = [](std::shared_ptr<WyrloConnection> c) -> asio::awaitable<void> {
        for (;;) {
            auto m = co_await c->receive();
            auto sending = c->send(std::move(m));
            co_await std::move(sending);
        }
    };
    asio::co_spawn(WyrloRuntime::shared().makeStrand(), echo(accepted), asio::detached);
    WyrloMessage message(WyrloMessage::Kind::request, platform::Uuid::generate(), "bench.echo", kilobyte());
    auto roundTrip = [](std::shared_ptr<WyrloConnection> c, WyrloMessage m) -> asio::awaitable<void> {
        auto sending = c->send(std::move(m));
        co_await std::move(sending);
        auto back = co_await c->receive();
        benchmark::DoNotOptimize(back);
    };
    Clock::duration spent{};
    for (auto _ : state) {
        auto start = Clock::now();
        run(roundTrip(connection, message));
        spent += Clock::now() - start;
    }
    echoSeconds = std::chrono::duration<double>(spent).count() / static_cast<double>(state.iterations());
    run(connection->close());
    run(accepted->close());
    run(listener->stop());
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
