// `tarnwick list` on stores of 1,000 and 10,000 presets, against the floor: a static C program
// that only starts sqlite3 with the tool's own list query on the same file and copies what it
// prints, the least any tool reading the store through sqlite3 can take. The two run in turn,
// each pair giving one ratio of wall times.
//
//   tarnwick_ms   median `tarnwick list` (also the benchmark's reported time)
//   floor_ms      median run of the floor program
//   sqlite3_ms    median `sqlite3 -json <store> <the list query>` alone
//   startup_ms    median `tarnwick --version`: loading the program, no store work
//   ratio         median of the pairs' tarnwick / floor
//
// The last line is the larger of the two sizes' ratios.
#include "bench/support/RatioReporter.h"
#include "cli/core/TarnwickCoreBridge.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "tests/cli/support/PresetStore.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>

using namespace tarnwick;

namespace {

std::map<int, double> g_ratios;

double secondsToRun(const platform::ProcessRequest& request)
{
    const auto start = std::chrono::steady_clock::now();
    auto result = platform::ProcessRunner().run(request);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.succeeded() || result.out.empty())
        throw std::runtime_error(request.program.string() + " failed: " + result.err);
    return elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_ListAgainstFloor(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    testing::TempDir home("tarnwick-bench-cli");
    testing::ScopedEnv homeEnv("HOME", home.path().string());
    std::vector<testing::StoredPreset> presets;
    for (int i = 0; i < count; ++i)
        presets.push_back({.name = "Preset " + std::to_string(i),
                           .apps = testing::appsJSON({"file:///Applications/Safari.app/", "tarnwick-spacer-1"}),
                           .order = static_cast<std::int16_t>(i % 50),
                           .createdAt = static_cast<double>(i)});
    testing::writeStore(presets);

    platform::ProcessRequest tarnwick;
    tarnwick.program = testing::buildDir() / "Tarnwick.app" / "Contents" / "MacOS" / "TarnwickCLI";
    tarnwick.args = {"list"};
    platform::ProcessRequest sqlite;
    sqlite.program = platform::paths::systemProgram("/usr/bin/sqlite3");
    sqlite.args = {"-json", platform::paths::storeFile().string(), TarnwickCoreBridge::kPresetListQuery};
    platform::ProcessRequest version = tarnwick;
    version.args = {"--version"};
    platform::ProcessRequest floor;
    floor.program = testing::buildDir() / TW_BENCH_CLI_SPAWNER;
    floor.args = {sqlite.program.string()};
    floor.args.insert(floor.args.end(), sqlite.args.begin(), sqlite.args.end());

    std::vector<double> ours, floors, sqlites, startups, ratios;
    for (auto _ : state) {
        const double cli = secondsToRun(tarnwick);
        const double least = secondsToRun(floor);
        sqlites.push_back(secondsToRun(sqlite));
        startups.push_back(secondsToRun(version));
        ours.push_back(cli);
        floors.push_back(least);
        ratios.push_back(cli / least);
        state.SetIterationTime(cli);
    }
    state.counters["tarnwick_ms"] = median(ours) * 1000;
    state.counters["floor_ms"] = median(floors) * 1000;
    state.counters["sqlite3_ms"] = median(sqlites) * 1000;
    state.counters["startup_ms"] = median(startups) * 1000;
    state.counters["ratio"] = g_ratios[count] = median(ratios);
}

} // namespace

BENCHMARK(BM_ListAgainstFloor)->Arg(1000)->Arg(10000)->Iterations(25)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double worst = 0;
    for (const auto& [count, ratio] : g_ratios)
        worst = std::max(worst, ratio);
    tarnwick::bench::printRatioLine("cli list", worst, 1.3,
                          "a static program that only runs sqlite3 with the same query and copies its output "
                          "(larger of 1,000 and 10,000 presets)");
    return 0;
}
