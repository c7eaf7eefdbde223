// 1,000 applies of small presets through DockManager::applyPreset, with the cooldown bypassed
// and a Dock backend that accepts every write at once: what remains is the engine's own time
// (coordinator, preset lookups, the last-applied record, notifications, post-apply work).
// Its floor is what any apply has to do besides writing the Dock: find the preset by name and
// mark, then record, it as applied in the shared defaults (goal: at most three times that).
#include "app/apply/DockApplyEngine.h"
#include "app/dock/DockManager.h"
#include "app/presets/DockPresetManager.h"
#include "app/appsettings/AppSettings.h"
#include "app/store/PersistenceController.h"
#include "bench/support/RatioReporter.h"
#include "core/model/PresetApplyState.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/log/Console.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>

using namespace tarnwick;

namespace {

// Reports success for every Dock request without starting a process or touching a file, so that
// neither a write nor a restart of the Dock enters the measured time.
class AcceptingDock final : public DockBackend {
public:
    std::optional<std::string> bundledDockutil() override { return std::string("/bundle/dockutil"); }
    bool writeUsingDockutil(const std::vector<std::string>&, const std::vector<DockItemDescriptor>&,
                            const std::string&, const std::string&) override
    {
        return true;
    }
    bool restartAfterWrite(docktiles::WriteMethod, const std::string&) override { return true; }
    std::optional<std::string> exportPreferences() override { return std::string(); }
};

// Ignores every call, so no display monitoring or relocation runs beside the timed applies.
class NoLockDock final : public LockDockControl {
public:
    void startMonitoring() override {}
    void stopMonitoring() override {}
    void changeLockedDisplay(const std::string&) override {}
    void relocateDockToLockedDisplay() override {}
    void scheduleAutoRelocateIfNeeded(const std::string&) override {}
};

// The apply alone is measured: the presets' app actions are not run.
class NoActions final : public AppActionRunner {
public:
    void executeActionsForPreset(const std::string&, const std::vector<std::string>&,
                                 const std::optional<platform::Uuid>&) override {}
};

void BM_ApplySmallPresets(benchmark::State& state)
{
    testing::TempDir home{"tarnwick-bench-apply"};
    // Set before the defaults and the store are opened, so that paths taken from HOME lead into
    // the temporary directory.
    testing::ScopedEnv homeEnv{"HOME", home.path().string()};
    platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
    // Console output is discarded, so printing is not timed; the previous sink is kept to be put
    // back at the end.
    auto previousSink = platform::setConsoleSink([](platform::ConsoleStream, std::string_view) {});
    {
        PersistenceController store(false);
        DockPresetManager presets(store.container().viewContext(), false);
        AppSettings settings(platform::UserDefaults::standard());

        // The arguments of each apply, built ahead so that the timed loop only passes them on.
        struct Preset {
            std::string name;
            std::vector<std::string> apps;
            std::vector<DockItemDescriptor> items;
        };
        std::vector<Preset> library;
        for (int i = 0; i < 10; ++i) {
            Preset p{"Preset " + std::to_string(i), {}, {}};
            // App numbers differ between presets: preset 3 gets App 30 to App 35. Each apply
            // therefore asks for other apps than the one before it.
            for (int app = 0; app < 6; ++app)
                p.apps.push_back("file:///Applications/App%20" + std::to_string(i * 10 + app) + ".app/");
            p.apps.push_back("tarnwick-spacer-1");
            p.items.emplace_back("file:///Users/me/Downloads/", "folder", std::nullopt, "Downloads", "stack", "fan",
                                 "date added");
            auto stored = presets.createPreset(p.name);
            presets.updatePresetContents(*stored, p.apps, p.items);
            library.push_back(std::move(p));
        }

        DockApplyEnvironment environment;
        // The environment takes plain pointers to these locals, so the engine must be reset before
        // the block ends.
        environment.presets = &presets;
        environment.settings = &settings;
        environment.dock = std::make_shared<AcceptingDock>();
        environment.lockDock = std::make_shared<NoLockDock>();
        environment.actions = std::make_shared<NoActions>();
        DockApplyEngine::resetShared(environment);

        std::size_t next = 0;
        for (auto _ : state) {
            // Round robin over ten presets: 1,000 iterations apply each one 100 times, never the
            // same one twice in a row.
            const Preset& p = library[next++ % library.size()];
            benchmark::DoNotOptimize(DockManager::applyPreset(p.apps, p.items, p.name, true));
            // Run inside the loop, so main-queue work that is pending after an apply counts
            // towards its time instead of piling up.
            platform::MainQueue::shared().runPending();
        }
        // The pool is awaited first because its work may still post to the main queue, which is
        // drained next. Both come before the reset, while the presets and settings still exist.
        platform::ThreadPool::shared().waitIdle();
        platform::MainQueue::shared().drain();
        DockApplyEngine::resetShared();
    }
    platform::setConsoleSink(previousSink);
    platform::UserDefaults::setStandardDomain(std::nullopt);
}

// The fixed count becomes part of the benchmark's name, as "/iterations:1000". The ratio in main
// looks the results up by that name, so a new count has to be changed there as well.
BENCHMARK(BM_ApplySmallPresets)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// The floor for the ratio: the same ten names in the same kind of temporary home, but without the
// engine. The presets stay empty, since only their id and name are used.
void BM_LookupAndRecord(benchmark::State& state)
{
    testing::TempDir home{"tarnwick-bench-apply"};
    testing::ScopedEnv homeEnv{"HOME", home.path().string()};
    platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
    auto previousSink = platform::setConsoleSink([](platform::ConsoleStream, std::string_view) {});
    {
        PersistenceController store(false);
        DockPresetManager presets(store.container().viewContext(), false);
        std::vector<std::string> names;
        for (int i = 0; i < 10; ++i) {
            names.push_back("Preset " + std::to_string(i));
            presets.createPreset(names.back());
        }
        PresetApplyState record(PresetApplyState::sharedDefaults(std::nullopt));
        std::size_t next = 0;
        for (auto _ : state) {
            // The result is used without a check, which holds because every name in the list was
            // created above.
            auto preset = presets.fetchPresetByName(names[next++ % names.size()]);
            // The mark returned here is handed to the recording call, so the two must stay in this
            // order.
            auto mark = record.beginApply(preset->id(), *preset->name());
            benchmark::DoNotOptimize(record.recordSuccessfulApply(preset->id(), *preset->name(), mark.value_or("")));
        }
    }
    platform::setConsoleSink(previousSink);
    platform::UserDefaults::setStandardDomain(std::nullopt);
}

BENCHMARK(BM_LookupAndRecord)->Iterations(1000)->Unit(benchmark::kMicrosecond);

} // namespace

// The reporter has to outlive the run, because it keeps the times from which the ratio is taken:
// the first name's over the second's, with 3 as the goal.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    tarnwick::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    tarnwick::bench::printRatioLine("apply",
                          reporter.ratio("BM_ApplySmallPresets/iterations:1000", "BM_LookupAndRecord/iterations:1000"), 3,
                          "finding each preset by name and marking and recording it as applied");
    return 0;
}
