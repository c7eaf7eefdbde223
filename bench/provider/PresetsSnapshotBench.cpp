// The presets snapshot a paired application reads (250 stored presets, the first 200 listed, the
// app lists decoded and the frame size checked), against DockPresetManager::fetchAllPresets alone.
// The counter "ratio" is the snapshot over the fetch (goal: at most 2).
#include <benchmark/benchmark.h>

#include "app/presets/DockPresetManager.h"
#include "app/provider/WyrloIntegrationService.h"
#include "app/store/PersistenceController.h"
#include "bench/provider/ProviderBench.h"
#include "bench/support/RatioReporter.h"
#include "core/model/DockPreset.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Uuid.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace tarnwick;

// The fetch and the snapshot run back to back in each pass, the fetch first, and share the middle
// clock reading: it ends one span and begins the other.
void BM_SnapshotAgainstFetch(benchmark::State& state)
{
    try {
        // Declared first, so HOME names the fresh folder before the stores exist and, as locals
        // die in reverse order, the folder goes after them.
        bench::BenchHome home;
        PersistenceController stack(false);
        auto& context = stack.container().viewContext();
        bench::seedPresets(context, 250);
        DockPresetManager presets(context, false);
        // The dependencies capture `presets` and `context` by reference, so both must outlive the
        // service.
        auto service = WyrloIntegrationService::create(bench::providerDependencies(
            presets, context, wyrlo::IntegrationStore::create(std::make_shared<wyrlo::InMemoryIntegrationPersistence>())));

        using Clock = std::chrono::steady_clock;
        Clock::duration snapshot{}, fetch{};
        for (auto _ : state) {
            auto start = Clock::now();
            auto all = presets.fetchAllPresets();
            auto middle = Clock::now();
            auto listed = service->presetsSnapshot();
            auto end = Clock::now();
            // Kept after the last clock reading, so neither span includes it.
            benchmark::DoNotOptimize(all);
            benchmark::DoNotOptimize(listed);
            fetch += middle - start;
            snapshot += end - middle;
        }
        // A ratio of sums, not a mean of ratios: fetches totalling 40 ms and snapshots totalling
        // 60 ms give 1.5.
        state.counters["ratio"] = std::chrono::duration<double>(snapshot).count() / std::chrono::duration<double>(fetch).count();
    } catch (const std::exception& e) {
        // An exception from the set-up or a pass becomes this benchmark's error, and no ratio is
        // set.
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_SnapshotAgainstFetch)->Unit(benchmark::kMicrosecond)->Iterations(50);

} // namespace

int main(int argc, char** argv)
{
    platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
    return tarnwick::bench::runWithRatioLine(argc, argv, "provider", "ratio", 2,
                                   "DockPresetManager::fetchAllPresets of the same 250 presets");
}
