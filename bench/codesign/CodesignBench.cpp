// Verifying a bundle of 2,000 files (64 MiB): against OpenSSL's SHA-256 of the same bytes
// (goal: under 1.3x), and a repeat that the hash cache serves against the first (goal: under 0.1x).
//
// Eight checks at once of a process running from one bundle (64 MiB, hash cache cleared each
// time, as for a sender that keeps touching its files), against one check alone: CPU time of the
// whole process per round. They share one reading of the bundle, so the last line's goal is 2
// (eight readings of it would make 8).
#include "bench/support/RatioReporter.h"
#include "platform/codesign/CodeSigning.h"
#include "tests/support/TempDir.h"
#include "tests/support/codesign/SignedBundles.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace tarnwick;
using namespace tarnwick::platform::codesign;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 2000;
// Whole-number division drops the remainder: 67,108,864 / 2000 gives 33,554 bytes a file, so the
// set holds 67,108,000 bytes, 864 short of 64 MiB. Both throughput figures are computed from this
// product and so match what is really hashed.
constexpr std::size_t kFileBytes = (64u << 20) / kFiles;

// Keeps each file's bytes in memory as well as on disk, so that the OpenSSL baseline hashes the
// same data without reading files. The bundle's path is initialised from dir, which must therefore
// stay declared before it.
struct Fixture {
    tarnwick::testing::TempDir dir{"tw-bench-codesign"};
    fs::path bundle = dir / "Big.app";
    std::vector<std::string> contents;

    Fixture()
    {
        tarnwick::testing::BundleSpec spec;
        spec.signer = tarnwick::testing::Signer::none;
        tarnwick::testing::makeBundle(bundle, spec);
        // A fixed seed gives the same bytes on each run, so runs can be compared.
        std::mt19937_64 random(7);
        for (int i = 0; i < kFiles; ++i) {
            std::string bytes(kFileBytes, '\0');
            for (auto& c : bytes)
                c = static_cast<char>(random());
            // A hundred files go to a folder: file 1234 becomes f12/r1234, and the 2,000 fill f0
            // to f19.
            tarnwick::testing::writeText(bundle / "Contents/Resources" / ("f" + std::to_string(i / 100)) / ("r" + std::to_string(i)),
                               bytes);
            // The move empties the string, so it has to come after the write.
            contents.push_back(std::move(bytes));
        }
        // Signing waits until the resources are in place, because the signature has to cover them;
        // the bundle is therefore made unsigned above.
        tarnwick::testing::signWith(bundle, tarnwick::testing::Signer::development);
        // Settled files only are cached.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
};

// Built on the first call and shared from then on. Callers fetch it before their timed loop, so
// that writing, signing and the settling wait are never measured.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Makes one digest per file instead of one over the whole set, so the baseline also carries the
// set-up cost of 2,000 separate hashes.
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
        // The clearing is left out of the time. Without it, iterations after the first could be
        // served from the cache and would no longer be cold.
        state.PauseTiming();
        clearHashCache();
        state.ResumeTiming();
        auto valid = StaticCode(f.bundle).checkValidity();
        if (!valid)
            state.SkipWithError(valid.error().reason.c_str());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFiles * kFileBytes));
}

// The check before the loop fills the cache untimed, so that the first measured iteration is
// already a repeat.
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

// A signed bundle whose executable (a copy of sleep) runs while the benchmarks check it.
struct RunningBundle {
    tarnwick::testing::TempDir dir{"tw-bench-guest"};
    fs::path bundle = dir / "Sleeper.app";
    pid_t pid = -1;

    RunningBundle()
    {
        tarnwick::testing::BundleSpec spec;
        spec.identifier = "com.ovrin.Sleeper";
        spec.executable = "Sleeper";
        spec.program = "/bin/sleep";
        spec.signer = tarnwick::testing::Signer::none;
        tarnwick::testing::makeBundle(bundle, spec);
        std::mt19937_64 random(11);
        // One file of exactly 67,108,864 bytes, unlike the many small ones of the other fixture.
        std::string bytes(64u << 20, '\0');
        for (auto& c : bytes)
            c = static_cast<char>(random());
        tarnwick::testing::writeText(bundle / "Contents/Resources/big", bytes);
        tarnwick::testing::signWith(bundle, tarnwick::testing::Signer::development);
        const std::string program = (bundle / "Contents/MacOS/Sleeper").string();
        // An hour of sleep keeps the process alive while the checks run; the destructor ends it
        // sooner.
        std::string seconds = "3600";
        char* argv[] = {const_cast<char*>(program.c_str()), seconds.data(), nullptr};
        if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
            pid = -1;
    }
    // Runs before the members are destroyed, so the child is killed and reaped before its bundle's
    // folder goes. The test on pid matters: kill with -1, the value left by a failed start, would
    // signal every process the user may signal.
    ~RunningBundle()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

RunningBundle& runningBundle()
{
    static RunningBundle b;
    return b;
}

// This clock adds up the CPU time of all the process's threads, so work repeated in parallel shows
// even when the wall time hardly changes.
double processCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Process CPU seconds per round, by benchmark.
std::map<std::string, double> g_cpuPerRound;

// The name is the key under which main looks up the result, so the two spellings must agree.
void checkGuestsAtOnce(benchmark::State& state, int checks, const char* name)
{
    auto& b = runningBundle();
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clearHashCache();
        state.ResumeTiming();
        // Read before the threads start and again after the joins, so a round includes the cost of
        // creating them.
        const double before = processCpuSeconds();
        std::vector<std::thread> threads;
        // The threads increment this concurrently, hence the atomic. They hold references to
        // locals of this iteration and must be joined before it ends.
        std::atomic<int> failed{0};
        for (int i = 0; i < checks; ++i)
            threads.emplace_back([&] {
                auto guest = GuestCode::withPid(b.pid);
                if (!guest || !guest->checkValidity())
                    ++failed;
            });
        for (auto& t : threads)
            t.join();
        cpu += processCpuSeconds() - before;
        if (failed)
            state.SkipWithError("a check failed");
    }
    // Assigned, not added: the library may call a benchmark several times while it looks for an
    // iteration count, and the last call's figure replaces the earlier ones.
    g_cpuPerRound[name] = state.iterations() ? cpu / static_cast<double>(state.iterations()) : 0;
}

void GuestCheckAlone(benchmark::State& state)
{
    checkGuestsAtOnce(state, 1, "GuestCheckAlone");
}

void GuestChecksEightAtOnce(benchmark::State& state)
{
    checkGuestsAtOnce(state, 8, "GuestChecksEightAtOnce");
}

} // namespace

BENCHMARK(OpenSSLSha256OfTheSameBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(VerifyBundleCold)->Unit(benchmark::kMillisecond);
BENCHMARK(VerifyBundleCached)->Unit(benchmark::kMillisecond);
// The work happens on other threads, which the default CPU time of the main thread would miss, so
// wall time decides how many iterations run.
BENCHMARK(GuestCheckAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GuestChecksEightAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    tarnwick::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // A benchmark left out by a filter has no entry; the lookup then yields 0 and the ratio is not
    // printed. With 0.10 s alone and 0.15 s for eight, it would print 1.50.
    const double alone = g_cpuPerRound["GuestCheckAlone"];
    const double eight = g_cpuPerRound["GuestChecksEightAtOnce"];
    if (alone > 0 && eight > 0) {
        std::fflush(stdout);
        std::printf("guest checks of one bundle, eight at once: ratio %.2f (goal ≤ 2) against one check\n",
                    eight / alone);
    }
    std::printf("cached verify / cold verify: ratio %.2f (goal \u2264 0.1)\n",
                reporter.ratio("VerifyBundleCached", "VerifyBundleCold"));
    tarnwick::bench::printRatioLine("codesign", reporter.ratio("VerifyBundleCold", "OpenSSLSha256OfTheSameBytes"), 1.3,
                                    "OpenSSL's SHA-256 of the same bytes");
    return 0;
}
