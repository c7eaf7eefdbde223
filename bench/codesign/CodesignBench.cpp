// Verifying a bundle of 2,000 files (64 MiB): against OpenSSL's SHA-256 of the same bytes
// (goal: under 1.3x), and a repeat that the hash cache serves against the first (goal: under 0.1x).
#include "bench/support/RatioReporter.h"
#include "platform/codesign/CodeSigning.h"
#include "tests/support/TempDir.h"
#include "tests/support/codesign/SignedBundles.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <fstream>
#include <random>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::platform::codesign;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 2000;
constexpr std::size_t kFileBytes = (64u << 20) / kFiles;

struct Fixture {
    tarnwick::testing::TempDir dir{"tw-bench-codesign"};
    fs::path bundle = dir / "Big.app";
    std::vector<std::string> contents;

    Fixture()
    {
        tarnwick::testing::BundleSpec spec;
        spec.signer = tarnwick::testing::Signer::none;
        tarnwick::testing::makeBundle(bundle, spec);
        std::mt19937_64 random(7);
        for (int i = 0; i < kFiles; ++i) {
            std::string bytes(kFileBytes, '\0');
            for (auto& c : bytes)
                c = static_cast<char>(random());
            tarnwick::testing::writeText(bundle / "Contents/Resources" / ("f" + std::to_string(i / 100)) / ("r" + std::to_string(i)),
                               bytes);
            contents.push_back(std::move(bytes));
        }
        tarnwick::testing::signWith(bundle, tarnwick::testing::Signer::development);
        // Settled files only are cached.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void OpenSSLSha256OfTheSameBytes(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        for (const auto& bytes : f.contents) {
            unsigned char digest[32];
            unsigned int length = 0;
            EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
            benchmark::DoNotOptimize(digest);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFiles * kFileBytes));
}

void VerifyBundleCold(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        clearHashCache();
        state.ResumeTiming();
        auto valid = StaticCode(f.bundle).checkValidity();
        if (!valid)
            state.SkipWithError(valid.error().reason.c_str());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFiles * kFileBytes));
}

void VerifyBundleCached(benchmark::State& state)
{
    auto& f = fixture();
    (void)StaticCode(f.bundle).checkValidity();
    for (auto _ : state) {
        auto valid = StaticCode(f.bundle).checkValidity();
        if (!valid)
            state.SkipWithError(valid.error().reason.c_str());
    }
}

} // namespace

BENCHMARK(OpenSSLSha256OfTheSameBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(VerifyBundleCold)->Unit(benchmark::kMillisecond);
BENCHMARK(VerifyBundleCached)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    tarnwick::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("cached verify / cold verify: ratio %.2f (goal \u2264 0.1)\n",
                reporter.ratio("VerifyBundleCached", "VerifyBundleCold"));
    tarnwick::bench::printRatioLine("codesign", reporter.ratio("VerifyBundleCold", "OpenSSLSha256OfTheSameBytes"), 1.3,
                                    "OpenSSL's SHA-256 of the same bytes");
    return 0;
}
