// The presets snapshot a paired application reads (250 stored presets, the first 200 listed, the
// app lists decoded and the frame size checked), against DockPresetManager::fetchAllPresets alone.
// The counter "ratio" is the snapshot over the fetch (goal: at most 2).
#include <benchmark/benchmark.h>

#include "app/presets/DockPresetManager.h"
#include "app/provider/WyrloIntegrationService.h"
#include "app/store/PersistenceController.h"
#include "bench/support/RatioReporter.h"
#include "core/model/DockPreset.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Uuid.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace tarnwick;

void BM_SnapshotAgainstFetch(benchmark::State& state)
{
    char home[] = "/tmp/tarnwick-bench-XXXXXX";
    if (!mkdtemp(home)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    setenv("HOME", home, 1);
    {
        PersistenceController stack(false);
        auto& context = stack.container().viewContext();
        for (int i = 0; i < 250; ++i) {
            auto p = context.insertNewObject<DockPreset>();
            p->setId(platform::Uuid::generate());
            p->setName("Preset " + std::to_string(i));
            p->setOrder(static_cast<std::int16_t>(i));
            p->setApps(std::string(R"(["file:\/\/\/Applications\/Safari.app\/","tarnwick-spacer-1","file:\/\/\/Applications\/Mail.app\/"])"));
        }
        (void)context.save();
        DockPresetManager presets(context, false);

        WyrloIntegrationService::Dependencies deps;
        deps.store = wyrlo::IntegrationStore::create(std::make_shared<wyrlo::InMemoryIntegrationPersistence>());
        deps.fetchFirstPresets = [&](std::size_t limit) { return presets.fetchFirstPresets(limit); };
        deps.fetchPresetByID = [&](const platform::Uuid& id) { return presets.fetchPresetByID(id); };
        deps.presetContext = [&] { return &context; };
        deps.lastAppliedID = [] { return std::optional<platform::Uuid>(); };
        deps.findMivorel = [] { return wyrlo::IntegrationDiscovery::Installation{}; };
        deps.bundleID = "com.ovrin.Tarnwick";
        auto service = WyrloIntegrationService::create(std::move(deps));

        using Clock = std::chrono::steady_clock;
        Clock::duration snapshot{}, fetch{};
        for (auto _ : state) {
            auto start = Clock::now();
            auto all = presets.fetchAllPresets();
            auto middle = Clock::now();
            auto listed = service->presetsSnapshot();
            auto end = Clock::now();
            benchmark::DoNotOptimize(all);
            benchmark::DoNotOptimize(listed);
            fetch += middle - start;
            snapshot += end - middle;
        }
        state.counters["ratio"] = std::chrono::duration<double>(snapshot).count() / std::chrono::duration<double>(fetch).count();
    }
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_SnapshotAgainstFetch)->Unit(benchmark::kMicrosecond)->Iterations(50);

} // namespace

int main(int argc, char** argv)
{
    platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
    return tarnwick::bench::runWithRatioLine(argc, argv, "provider", "ratio", 2,
                                   "DockPresetManager::fetchAllPresets of the same 250 presets");
}
