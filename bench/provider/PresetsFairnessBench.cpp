// A paired application reading 3,000 stored presets, one read after another, at rest and while
// another paired application floods Tarnwick with reads (8 connections, each a process of its own
// with 16 reads always in flight, the next sent as soon as one is answered, busy included); the
// reader is a process of its own too. The counter "ratio" is the reader's median under the flood
// over its median at rest (goal: at most 3).
//
// The same program plays the two paired applications against a running Tarnwick, given the port
// of a grant and its credential (the JSON of wyrlo-peer's "credential", or a consumer's grant
// archive as its keychain item holds it):
//   tw_bench_provider_fairness --flood PORT CREDENTIAL.json       one flooding connection (16 reads
//                                                                in flight) until its stdin closes
//   tw_bench_provider_fairness --read PORT CREDENTIAL.json N      N reads, then
//                                                                "reads=N median_ms=... p90_ms=... busy=..."
#include <benchmark/benchmark.h>

#include "app/presets/DockPresetManager.h"
#include "app/provider/WyrloIntegrationService.h"
#include "app/store/PersistenceController.h"
#include "bench/provider/ProviderBench.h"
#include "bench/support/RatioReporter.h"
#include "core/model/DockPreset.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Uuid.h"
#include "wyrlo/transport/WyrloClient.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/trust/IntegrationStore.h"

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace tarnwick;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using wyrlo::JSONValue;
using wyrlo::WyrloClient;
using wyrlo::WyrloError;

constexpr int kFloodConnections = 8;
constexpr int kReads = 50;

// A credential, or the first grant of a grant archive (a consumer's keychain item as
// `secret-tool lookup` prints it).
wyrlo::PairingCredential readCredential(const std::string& file)
{
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("\"records\"") != std::string::npos) {
        auto records = wyrlo::IntegrationArchive::decode(text);
        if (records.empty())
            throw std::runtime_error("no grant in " + file);
        return records.front().credential;
    }
    auto value = platform::json::parse(text);
    if (!value)
        throw std::runtime_error("cannot read the credential " + file);
    return wyrlo::PairingCredential::fromJson(*value);
}

// Runs `work` on the Wyrlo runtime and turns the main queue until it has ended.
template<class T>
T awaitTurning(asio::awaitable<T> work)
{
    bool done = false;
    std::exception_ptr error;
    std::optional<T> value;
    wyrlo::spawnToMain(
        [](asio::awaitable<T> w) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(w); }(std::move(work)),
        std::nullopt,
        [&](std::exception_ptr e, std::optional<T> v) {
            error = e;
            value = std::move(v);
            done = true;
        });
    if (!platform::MainQueue::shared().runUntil([&] { return done; }, 60s))
        throw std::runtime_error("no answer within 60 s");
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

void awaitTurning(asio::awaitable<void> work)
{
    awaitTurning([](asio::awaitable<void> w) -> asio::awaitable<bool> {
        co_await std::move(w);
        co_return true;
    }(std::move(work)));
}

std::shared_ptr<WyrloClient> connected(std::uint16_t port, const wyrlo::PairingCredential& credential)
{
    auto client = WyrloClient::create(port, credential);
    awaitTurning(wyrlo::TarnwickPresetsClient(client).connect());
    return client;
}

struct Reads {
    std::vector<double> milliseconds; // of the reads answered
    int busy = 0;
    double median() const { return quantile(0.5); }
    double quantile(double q) const
    {
        if (milliseconds.empty())
            return 0;
        auto sorted = milliseconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
    }
};

// One read after another, each timed from the call to its answer on the main thread.
Reads timeReads(std::uint16_t port, const wyrlo::PairingCredential& credential, int count)
{
    auto client = connected(port, credential);
    Reads reads;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        try {
            awaitTurning(client->request(wyrlo::TarnwickPresetsAPI::read, JSONValue(), 30));
            reads.milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        } catch (const WyrloError& e) {
            if (e != WyrloError::Case::busy)
                throw;
            ++reads.busy;
        }
    }
    awaitTurning(client->close());
    return reads;
}

// The flooding application: each connection keeps 16 reads in flight, sending the next as soon
// as one is answered (busy included); a connection that ends is made again.
asio::awaitable<void> floodCalls(std::shared_ptr<WyrloClient> client, std::shared_ptr<bool> ended)
{
    while (!*ended) {
        try {
            co_await client->request(wyrlo::TarnwickPresetsAPI::read, JSONValue(), 30);
        } catch (const WyrloError& e) {
            if (e != WyrloError::Case::busy)
                *ended = true;
        } catch (...) {
            *ended = true;
        }
    }
}

asio::awaitable<void> floodConnection(std::uint16_t port, wyrlo::PairingCredential credential, wyrlo::WyrloStrand strand)
{
    asio::steady_timer timer(strand);
    for (;;) {
        auto client = WyrloClient::create(port, credential);
        auto ended = std::make_shared<bool>(false);
        try {
            co_await wyrlo::TarnwickPresetsClient(client).connect();
        } catch (...) {
            *ended = true;
        }
        std::vector<wyrlo::SpawnedWork> calls;
        for (std::size_t i = 0; !*ended && i < WyrloClient::maximumPending; ++i)
            calls.push_back(wyrlo::spawnTask(floodCalls(client, ended), strand));
        do {
            timer.expires_after(50ms);
            co_await timer.async_wait(asio::use_awaitable);
        } while (!*ended);
        for (auto& call : calls)
            call.cancel();
        co_await client->close();
    }
}

// One connection of the flood: a process of its own, so that reading the answers never slows
// the flood down.
int flood(std::uint16_t port, const wyrlo::PairingCredential& credential)
{
    auto strand = wyrlo::WyrloRuntime::shared().makeStrand();
    auto connection = wyrlo::spawnTask(floodConnection(port, credential, strand), strand);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    ::_exit(0);
}

// A process of this program in another mode: its stdin is a pipe it ends with (the flooder
// reads it until it closes), its stdout another. Ended (stdin closed, then killed) when it goes.
class Mode {
public:
    explicit Mode(std::vector<std::string> args)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::vector<char*> argv{self.data()};
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int failed = posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        if (failed != 0)
            throw std::runtime_error("cannot start " + self);
    }
    ~Mode()
    {
        ::close(stdin_);
        const auto deadline = Clock::now() + 5s;
        while (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::close(stdout_);
    }
    Mode(const Mode&) = delete;
    Mode& operator=(const Mode&) = delete;

    // Its whole output once it has ended, the main queue turning meanwhile (what it asks of this
    // process is served there).
    std::string output()
    {
        int status = 0;
        if (!platform::MainQueue::shared().runUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 120s))
            throw std::runtime_error("a reader did not end within 120 s");
        pid_ = -1;
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(stdout_, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

// The value of `key=` in a reader's line.
double valueOf(const std::string& line, const std::string& key)
{
    const auto at = line.find(key + "=");
    if (at == std::string::npos)
        throw std::runtime_error("no " + key + " in \"" + line + "\"");
    return std::atof(line.c_str() + at + key.size() + 1);
}

wyrlo::PairingRecord grantFor(std::string bundleID)
{
    return wyrlo::PairingRecord{wyrlo::PairingCredential::generate(),
                                "com.ovrin.Tarnwick",
                                bundleID,
                                std::nullopt,
                                {"tarnwick.presets.read", "tarnwick.presets.apply", "tarnwick.presets.observe"},
                                wyrlo::AppIdentity{bundleID, "OVRN7T4K2Q"}};
}

void BM_ReaderBesideAFlooder(benchmark::State& state)
{
    try {
        bench::BenchHome benchHome;
        const auto& home = benchHome.path();
        PersistenceController stack(false);
        auto& context = stack.container().viewContext();
        bench::seedPresets(context, 3000);
        DockPresetManager presets(context, false);

        const auto reader = grantFor("com.ovrin.Mivorel");
        const auto flooder = grantFor("com.example.Flooder");
        auto deps = bench::providerDependencies(
            presets, context,
            wyrlo::IntegrationStore::create(
                std::make_shared<wyrlo::InMemoryIntegrationPersistence>(std::vector<wyrlo::PairingRecord>{reader, flooder})));
        auto service = WyrloIntegrationService::create(std::move(deps));
        bool started = false;
        service->start([&] { started = true; });
        if (!platform::MainQueue::shared().runUntil([&] { return started; }, 60s))
            throw std::runtime_error("the provider did not start");
        // Both applications are processes of their own, as they are beside the application.
        const auto ports = service->endpoints();
        const auto readerFile = std::filesystem::path(home) / "reader.json";
        const auto flooderFile = std::filesystem::path(home) / "flooder.json";
        std::ofstream(readerFile) << reader.credential.toJson().dump();
        std::ofstream(flooderFile) << flooder.credential.toJson().dump();
        const std::vector<std::string> reading{"--read", std::to_string(ports.at(reader.credential.id())),
                                               readerFile.string(), std::to_string(kReads)};

        for (auto _ : state) {
            const auto rest = Mode(reading).output();
            std::vector<std::unique_ptr<Mode>> flooding;
            for (int i = 0; i < kFloodConnections; ++i)
                flooding.push_back(std::make_unique<Mode>(
                    std::vector<std::string>{"--flood", std::to_string(ports.at(flooder.credential.id())), flooderFile.string()}));
            const auto before = service->callCount();
            if (!platform::MainQueue::shared().runUntil([&] { return service->callCount() - before >= 300; }, 60s))
                throw std::runtime_error("the flood did not start");
            const auto flood = Mode(reading).output();
            state.counters["rest_ms"] = valueOf(rest, "median_ms");
            state.counters["flood_ms"] = valueOf(flood, "median_ms");
            state.counters["flood_p90_ms"] = valueOf(flood, "p90_ms");
            state.counters["reader_busy"] = valueOf(flood, "busy");
            state.counters["ratio"] = valueOf(flood, "median_ms") / valueOf(rest, "median_ms");
        }
        bool stopped = false;
        service->stop([&] { stopped = true; });
        platform::MainQueue::shared().runUntil([&] { return stopped; }, 30s);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_ReaderBesideAFlooder)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--flood")
        return flood(static_cast<std::uint16_t>(std::atoi(argv[2])), readCredential(argv[3]));
    if (argc == 5 && std::string(argv[1]) == "--read") {
        const auto reads = timeReads(static_cast<std::uint16_t>(std::atoi(argv[2])), readCredential(argv[3]), std::atoi(argv[4]));
        std::printf("reads=%zu median_ms=%.2f p90_ms=%.2f busy=%d\n", reads.milliseconds.size(), reads.median(),
                    reads.quantile(0.9), reads.busy);
        return 0;
    }
    platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
    return tarnwick::bench::runWithRatioLine(argc, argv, "provider fairness", "ratio", 3,
                                             "the same reader's median at rest");
}
