// Publishing 5,000 presets, as the application does on the main thread at each preset change:
// the clean-up (trim, drop, de-duplicate, sort with the locale's case-insensitive collation) and
// the atomic write of presets.json; against the same list sorted byte-wise and the same write.
// One run each: the ratio of the two is the price of the collation (goal: at most twice).
#include "core/focus/FocusModeSharedStore.h"
#include "bench/support/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>

namespace {

using namespace tarnwick;

std::vector<FocusPresetDescriptor> rawPresets()
{
    static const char* words[] = {"Work", "music", "Écriture", "  Deep focus ", "Gym", "réunion", "Coding", "mail/notes"};
    std::mt19937 random(7);
    std::vector<FocusPresetDescriptor> raw;
    for (int i = 0; i < 5000; ++i)
        raw.push_back({platform::Uuid::generate(), std::string(words[random() % 8]) + " " + std::to_string(random() % 100000)});
    return raw;
}

struct Folder {
    std::filesystem::path path = [] {
        char pattern[] = "/tmp/tw-bench-focus-XXXXXX";
        return std::filesystem::path(::mkdtemp(pattern));
    }();
    ~Folder() { std::filesystem::remove_all(path); }
};

void publish(benchmark::State& state, bool collate)
{
    Folder folder;
    FocusModeSharedStore store(folder.path / "FocusMode");
    const auto raw = rawPresets();
    // The collator is made once per thread; the application pays that at its first publication.
    FocusPresetDescriptor::normalized({{platform::Uuid::generate(), "warm-up"}});
    for (auto _ : state) {
        FocusPresetSnapshot snapshot;
        snapshot.generatedAt = std::chrono::system_clock::now();
        if (collate) {
            snapshot.presets = FocusPresetDescriptor::normalized(raw);
        } else {
            snapshot.presets = raw;
            std::sort(snapshot.presets.begin(), snapshot.presets.end(),
                      [](const auto& a, const auto& b) { return a.name < b.name; });
        }
        if (!store.writeJSON(snapshot, store.presetsFileURL()))
            state.SkipWithError("write failed");
    }
}

void BM_PublishNormalized(benchmark::State& state) { publish(state, true); }
BENCHMARK(BM_PublishNormalized)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PublishByteSorted(benchmark::State& state) { publish(state, false); }
BENCHMARK(BM_PublishByteSorted)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    tarnwick::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    tarnwick::bench::printRatioLine("focus", reporter.ratio("BM_PublishNormalized/iterations:1", "BM_PublishByteSorted/iterations:1"),
                          2, "the same presets sorted byte-wise and written the same way");
    return 0;
}
