// Writing a 40-tile preset into an emulated Mac's Dock through each writer. The writers spend most
// of their time in external programs (zsh, defaults, dockutil, killall); what is measured here is
// the engine's own share: the whole write minus the time spent waiting for those programs, with
// the fixed settle sleep after the Dock restart skipped. The programs' time is what the process
// runner reports having spent between starting each program and handing back its result.
//
//   engine_ms            the engine's own time per write (also the benchmark's reported time)
//   external_ms          time spent waiting for the external programs
//   engine_to_external   the ratio of the two
#include "app/dock/DockManager.h"
#include "bench/support/RatioReporter.h"
#include "core/docktiles/DockTiles.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Console.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/mac/EmulatedMac.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

// Each writer's engine time over its programs' time (goal: the engine adds at most 5 %).
std::map<std::string, double> g_ratios;

// The system clock, except that sleeps return at once.
class NoSleepClock final : public platform::Clock {
public:
    TimePoint now() const override { return real_->now(); }
    WallTime wallNow() const override { return real_->wallNow(); }
    void sleepUntil(TimePoint) override {}
    platform::DelayedWork schedule(TimePoint deadline, platform::Task task) override { return real_->schedule(deadline, std::move(task)); }
    std::cv_status waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             TimePoint deadline) override
    {
        return real_->waitUntil(lock, cv, deadline);
    }
    using Clock::waitUntil;

private:
    std::shared_ptr<Clock> real_ = Clock::system();
};

struct Preset {
    std::vector<std::string> apps;
    std::vector<DockItemDescriptor> items;
};

// 15 applications and 10 spacers, then 8 folders (two of them sharing a name), 4 files and 3 links.
Preset fortyTiles(const testing::EmulatedMac& mac)
{
    Preset preset;
    auto apps = mac.apps();
    if (apps.size() < 15)
        throw std::runtime_error("the emulated Mac has fewer than 15 applications");
    for (int i = 0; i < 15; ++i) {
        preset.apps.push_back(docktiles::fileURLString(apps[i].path, true));
        if (i < 10)
            preset.apps.push_back((i % 2 ? "tarnwick-small-spacer-" : "tarnwick-spacer-") + std::to_string(i + 1));
    }
    const char* folders[] = {"Downloads", "Documents", "Work/Projects", "Home/Projects", "Music", "Pictures",
                             "Desktop", "Bob's Stuff"};
    for (const char* name : folders) {
        auto path = mac.home() / name;
        fs::create_directories(path);
        auto url = docktiles::fileURLString(path, true);
        preset.items.emplace_back(url, "folder", url, path.filename().string(), "stack", "grid", "date added");
    }
    for (int i = 0; i < 4; ++i) {
        auto path = mac.home() / "Documents" / ("note " + std::to_string(i) + ".txt");
        testing::writeFile(path, "note");
        auto url = docktiles::fileURLString(path, false);
        preset.items.emplace_back(url, "file", url, path.filename().string(), "folder", "grid", "name");
    }
    for (int i = 0; i < 3; ++i)
        preset.items.emplace_back(std::nullopt, "url", "https://example.com/" + std::to_string(i),
                                  "Link " + std::to_string(i), "folder", "grid", "name");
    return preset;
}

void writePreset(benchmark::State& state, bool useDockutil)
{
    testing::EmulatedMac mac;
    const Preset preset = fortyTiles(mac);
    const std::string dockutil = DockManager::bundledDockutil().value_or("");
    platform::Clock::setShared(std::make_shared<NoSleepClock>());
    auto quiet = platform::setConsoleSink([](platform::ConsoleStream, std::string_view) {});

    double engineSeconds = 0;
    double externalSeconds = 0;
    for (auto _ : state) {
        const auto programsBefore = platform::ProcessRunner::timeInPrograms();
        auto start = std::chrono::steady_clock::now();
        bool written = (useDockutil ? DockManager::writePresetUsingDockutil(preset.apps, preset.items, "Bench", dockutil)
                                    : DockManager::writePresetUsingDefaults(preset.apps, preset.items, "Bench"))
            && DockManager::restartDockAfterWrite(useDockutil ? docktiles::WriteMethod::dockutil
                                                              : docktiles::WriteMethod::defaultsImport,
                                                  "Bench");
        auto total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!written) {
            state.SkipWithError("the writer failed");
            break;
        }
        double external = std::chrono::duration<double>(platform::ProcessRunner::timeInPrograms() - programsBefore).count();
        state.SetIterationTime(total - external);
        engineSeconds += total - external;
        externalSeconds += external;
    }
    platform::setConsoleSink(quiet);
    platform::Clock::setShared(nullptr);

    auto n = static_cast<double>(state.iterations());
    if (n > 0 && externalSeconds > 0) {
        state.counters["engine_ms"] = engineSeconds / n * 1000;
        state.counters["external_ms"] = externalSeconds / n * 1000;
        state.counters["engine_to_external"] = engineSeconds / externalSeconds;
        g_ratios[useDockutil ? "dockutil writer" : "defaults writer"] = engineSeconds / externalSeconds;
    } else if (n > 0) {
        state.SkipWithError("no time was spent in external programs: the measurement is broken");
    }
}

void BM_DefaultsWriter40Tiles(benchmark::State& state)
{
    writePreset(state, false);
}

void BM_DockutilWriter40Tiles(benchmark::State& state)
{
    writePreset(state, true);
}

BENCHMARK(BM_DefaultsWriter40Tiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_DockutilWriter40Tiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double worst = 0;
    for (const auto& [writer, ratio] : g_ratios) {
        std::printf("%s engine / external programs: %.4f\n", writer.c_str(), ratio);
        worst = std::max(worst, ratio);
    }
    tarnwick::bench::printRatioLine("dock", worst, 0.05,
                                    "the external programs' time in the same writes (larger of the two writers)");
    return 0;
}
