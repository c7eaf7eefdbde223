// Small GETs through the services API client against plain libcurl calls to the same loopback
// server (the client's own cost, goal: under 1.5x), and the peak memory growth while uploading
// a 256 MiB file (goal: under 16 MiB above the client's size before it, as the bytes stream from
// disk; the loopback server gathers the body in its own process).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <future>

#include <asio/co_spawn.hpp>

#include "bench/support/RatioReporter.h"
#include "platform/dispatch/Executors.h"
#include "services/http/APIClient.h"
#include "services/http/InMemoryTokenStore.h"
#include "tests/core/quenlo/LoopbackHttpsServer.h"

using namespace tarnwick;
using namespace tarnwick::services;

// The answer as parsed, so the benchmark measures the transfer path rather than a record.
template<>
struct tarnwick::services::Coding<nlohmann::json> {
    static constexpr bool acceptsNull = true;
    static std::string typeName() { return "JSON"; }
    static nlohmann::json decode(const Decoder& d) { return d.value(); }
};

namespace {

// Seconds per request of each GET benchmark, and the upload's memory growth, for the summary lines.
double gPlainGetSeconds = 0;
double gClientGetSeconds = 0;
double gUploadGrowthMiB = -1;

double secondsPerIteration(std::chrono::steady_clock::time_point start, const benchmark::State& state)
{
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return state.iterations() > 0 ? total / static_cast<double>(state.iterations()) : 0;
}

// A line of /proc/self/status in MiB ("VmRSS:" now, "VmHWM:" the peak since the last reset).
double residentMiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(field.size())) / 1024.0;
    return 0;
}

void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

testing::LoopbackHttpsServer& server()
{
    static testing::LoopbackHttpsServer s({{"/api/v1/ping", {{"status", 200}, {"body", R"({"data":{"id":"u","email":"e"}})"}}},
                                           {"/bucket", {{"status", 200}, {"body", ""}}}});
    return s;
}

template<class T>
T run(asio::awaitable<T> work)
{
    std::promise<T> p;
    auto f = p.get_future();
    asio::co_spawn(platform::poolExecutor(), std::move(work), [&](std::exception_ptr e, T v) {
        if (e)
            p.set_exception(e);
        else
            p.set_value(std::move(v));
    });
    return f.get();
}

asio::awaitable<int> upload(APIClient& client, platform::Url to, std::filesystem::path file)
{
    auto op = client.upload(std::move(to), std::move(file), {}, nullptr);
    co_await std::move(op);
    co_return 0;
}

APIClient& client()
{
    static URLSession session(URLSession::Configuration{server().caFile()});
    static APIClient c(OvrinConfiguration("k", AppIdentifier::pelloray,
                                          Environment::custom({*platform::Url::parse(server().url("127.0.0.1", "/api/v1")), "", 443, "", true})),
                       std::make_shared<InMemoryTokenStore>(), std::make_shared<URLSessionTransport>(session), nullptr, session);
    return c;
}

void BM_PlainCurlGET(benchmark::State& state)
{
    std::string url = server().url("127.0.0.1", "/api/v1/ping");
    std::string ca = server().caFile().string();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        CURL* h = curl_easy_init();
        std::string body;
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
            static_cast<std::string*>(u)->append(d, s * n);
            return s * n;
        });
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        curl_easy_perform(h);
        curl_easy_cleanup(h);
        benchmark::DoNotOptimize(body);
    }
    gPlainGetSeconds = secondsPerIteration(start, state);
}

void BM_ClientGET(benchmark::State& state)
{
    client();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto value = run(client().request<nlohmann::json>(APIRoute{HTTPMethod::get, "/ping", {}, std::nullopt}));
        benchmark::DoNotOptimize(value);
    }
    gClientGetSeconds = secondsPerIteration(start, state);
}

void BM_Upload256MiB(benchmark::State& state)
{
    std::filesystem::path file = server().dir() / "big.bin";
    {
        std::ofstream out(file, std::ios::binary);
        std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 256; ++i)
            out << chunk;
    }
    for (auto _ : state) {
        // The peak is reset first: the process's lifetime peak may already be above anything the
        // upload reaches, which would hide its growth.
        resetPeakResident();
        const double before = residentMiB("VmRSS:");
        try {
            run(upload(client(), *platform::Url::parse(server().url("127.0.0.1", "/bucket")), file));
        } catch (const std::exception& e) {
            const std::string message = std::string("the upload failed: ") + e.what();
            state.SkipWithError(message.c_str());
            break;
        }
        gUploadGrowthMiB = residentMiB("VmHWM:") - before;
        state.counters["peak_growth_MiB"] = gUploadGrowthMiB;
    }
    std::filesystem::remove(file);
}

} // namespace

BENCHMARK(BM_PlainCurlGET)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientGET)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload256MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gUploadGrowthMiB >= 0)
        std::printf("upload of 256 MiB, peak memory growth: %.1f MiB (goal: under 16 MiB)\n", gUploadGrowthMiB);
    tarnwick::bench::printRatioLine("services client", gPlainGetSeconds > 0 ? gClientGetSeconds / gPlainGetSeconds : 0,
                                    1.5, "a plain curl GET of the same URL");
    return 0;
}
