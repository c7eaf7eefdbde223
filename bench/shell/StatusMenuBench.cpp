// Building the status menu for 1,000 presets (fetch, row per preset, shortcut lookup) against
// the fetch of the same presets alone, as the menu asks for them (its order, id and name). Each
// runs on a fresh context, as at start-up; the two alternate, and the ratio of their summed
// times is the menu's cost over its fetch (goal: at most 1.5).
#include "app/shell/MenuBarManager.h"
#include "app/store/PersistenceController.h"
#include "bench/support/RatioReporter.h"
#include "core/model/DockPreset.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Console.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPresets = 1000;

struct Store {
    testing::TempDir home{"tarnwick-bench-menu"};
    testing::ScopedEnv homeEnv{"HOME", home.path().string()};
    Store()
    {
        platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
        PersistenceController stack(false);
        auto& context = stack.container().viewContext();
        for (int i = 0; i < kPresets; ++i) {
            auto preset = context.insertNewObject<DockPreset>();
            preset->setId(platform::Uuid::generate());
            preset->setName("Preset " + std::to_string(i));
            preset->setOrder(static_cast<std::int16_t>(i % 100));
            preset->setApps(std::string(R"(["file:///Applications/Safari.app/","tarnwick-spacer-1"])"));
        }
        (void)context.save();
    }
};

void BM_BuildStatusMenuAgainstFetch(benchmark::State& state)
{
    Store store;
    auto previous = platform::setConsoleSink([](platform::ConsoleStream, std::string_view) {});
    AppSettings settings(platform::UserDefaults::standard());
    platform::MainQueue queue;
    MenuBarManager::Dependencies deps;
    deps.settings = &settings;
    deps.mainQueue = &queue;
    MenuBarManager manager(ShellServices{}, deps);
    Clock::duration menuTime{}, fetchTime{};
    for (auto _ : state) {
        {
            PersistenceController stack(false);
            const auto start = Clock::now();
            auto presets = stack.container().viewContext().fetch<DockPreset>(MenuBarManager::presetsRequest());
            std::size_t named = 0;
            for (const auto& p : *presets)
                named += p->name().has_value() && p->id().has_value();
            benchmark::DoNotOptimize(named);
            fetchTime += Clock::now() - start;
        }
        {
            PersistenceController stack(false);
            manager.setViewContext(&stack.container().viewContext());
            const auto start = Clock::now();
            StatusMenu menu = manager.buildMenu();
            const auto took = Clock::now() - start;
            menuTime += took;
            state.SetIterationTime(std::chrono::duration<double>(took).count());
            benchmark::DoNotOptimize(menu.data());
            if (menu.size() != kPresets + 9)
                state.SkipWithError("the menu lacks presets");
            manager.setViewContext(nullptr);
        }
    }
    state.counters["menu_ms"] = std::chrono::duration<double, std::milli>(menuTime).count() / double(state.iterations());
    state.counters["fetch_ms"] = std::chrono::duration<double, std::milli>(fetchTime).count() / double(state.iterations());
    state.counters["ratio"] = std::chrono::duration<double>(menuTime) / std::chrono::duration<double>(fetchTime);
    platform::setConsoleSink(previous);
}

} // namespace

BENCHMARK(BM_BuildStatusMenuAgainstFetch)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return tarnwick::bench::runWithRatioLine(argc, argv, "shell", "ratio", 1.5,
                                             "fetching the same presets as the menu asks for them");
}
