// The preset list over 500 stored presets: how long it takes to follow one renamed and reordered
// preset (the change notification of one save), against a plain fetch of every preset by the
// list's sort. The counter "ratio" is the update over the fetch (goal: at most a tenth).
#include <benchmark/benchmark.h>

#include "app/mainwindow/PresetListModel.h"
#include "app/store/PersistenceController.h"
#include "bench/support/RatioReporter.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Uuid.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace tarnwick;

// Measures how a live list model keeps up with one edited preset. The 500 presets are saved before
// the model is built, so it starts from a full list. Each iteration edits one preset untimed,
// times the context delivering that change, then times a fetch of everything in the same context.
// Edits are not saved inside the loop, so they pile up as pending work and no disk write enters
// the update time.
void BM_UpdateAgainstFetch(benchmark::State& state)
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
        for (int i = 0; i < 500; ++i) {
            auto p = context.insertNewObject<DockPreset>();
            p->setId(platform::Uuid::generate());
            p->setName("Preset " + std::to_string(i));
            p->setOrder(static_cast<std::int16_t>(i));
            p->setApps(std::string(R"(["file:\/\/\/Applications\/Safari.app\/","tarnwick-spacer-1"])"));
        }
        (void)context.save();
        PresetListModel list(context);
        auto request = DockPreset::fetchRequest();
        // Presets with equal order fall back to createdAt. The edits below do create ties: round 1
        // assigns 499, which the last seeded preset already has.
        request.sortDescriptors = {{"order", true}, {"createdAt", false}};
        using Clock = std::chrono::steady_clock;
        Clock::duration update{}, fetch{};
        int round = 0;
        for (auto _ : state) {
            auto preset = list.presetAt(round % 500);
            preset->setName("Renamed " + std::to_string(round));
            // Moves the preset far from its row: round 0 takes the first one, order 0, and gives
            // it 500, past the highest seeded order of 499.
            preset->setOrder(static_cast<std::int16_t>(500 - round % 500));
            ++round;
            auto start = Clock::now();
            // The setters ran before the clock started, so this times only the handling of their
            // change, including the model's response.
            context.processPendingChanges();
            auto middle = Clock::now();
            auto all = context.fetch<DockPreset>(request);
            auto end = Clock::now();
            // Keeps the compiler from dropping the fetch, whose result is otherwise unused.
            benchmark::DoNotOptimize(all);
            update += middle - start;
            fetch += end - middle;
        }
        // Total over total: 2 ms of updates against 40 ms of fetches gives 0.05.
        state.counters["ratio"] = std::chrono::duration<double>(update).count() / std::chrono::duration<double>(fetch).count();
    }
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_UpdateAgainstFetch)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Set before any benchmark runs, since the store and model are created inside it.
    platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
    return tarnwick::bench::runWithRatioLine(argc, argv, "mainwindow list", "ratio", 0.1,
                                   "a plain fetch of all 500 presets in the list's order");
}
