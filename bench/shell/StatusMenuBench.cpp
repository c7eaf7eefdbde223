// Building the status menu for 1,000 presets (fetch, row per preset, shortcut lookup) against
// the fetch of the same presets alone. Goal: the menu costs under 1.5 times the fetch. Each runs
// once on a fresh context, as the menu is rebuilt after every save.
#include "app/shell/MenuBarManager.h"
#include "app/store/PersistenceController.h"
#include "core/model/DockPreset.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Console.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>

using namespace tarnwick;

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

Store& store()
{
    static Store s;
    return s;
}

void BM_FetchPresetsAlone(benchmark::State& state)
{
    store();
    for (auto _ : state) {
        state.PauseTiming();
        PersistenceController stack(false);
        auto& context = stack.container().viewContext();
        platform::FetchRequest request = DockPreset::fetchRequest();
        request.sortDescriptors = {{"order", true}, {"createdAt", false}};
        state.ResumeTiming();
        auto presets = context.fetch<DockPreset>(request);
        std::size_t names = 0;
        for (const auto& p : *presets)
            names += p->name().has_value() && p->id().has_value();
        benchmark::DoNotOptimize(names);
    }
}

void BM_BuildStatusMenu(benchmark::State& state)
{
    store();
    auto previous = platform::setConsoleSink([](platform::ConsoleStream, std::string_view) {});
    for (auto _ : state) {
        state.PauseTiming();
        PersistenceController stack(false);
        AppSettings settings(platform::UserDefaults::standard());
        platform::MainQueue queue;
        MenuBarManager::Dependencies deps;
        deps.settings = &settings;
        deps.mainQueue = &queue;
        MenuBarManager manager(ShellServices{}, deps);
        manager.setViewContext(&stack.container().viewContext());
        state.ResumeTiming();
        StatusMenu menu = manager.buildMenu();
        benchmark::DoNotOptimize(menu.data());
        if (menu.size() != kPresets + 9)
            state.SkipWithError("the menu lacks presets");
    }
    platform::setConsoleSink(previous);
}

} // namespace

BENCHMARK(BM_FetchPresetsAlone)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildStatusMenu)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
