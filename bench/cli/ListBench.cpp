// `tarnwick list` on a store of 1,000 presets, against the sqlite3 program running the same query
// on the same file: the tool's whole run (start, store query, decoding, printing) next to the
// query alone, in one run.
//
//   tarnwick_ms   one `tarnwick list` (also the benchmark's reported time)
//   sqlite3_ms    one `sqlite3 -json <store> <the list query>`
//   ratio         tarnwick_ms / sqlite3_ms
//   startup_ms    one `tarnwick --version`: loading the program and the framework, no store work
//   floor_ms      one run of a static C program that only starts the same sqlite3 query and copies
//                 its output: the least any tool that reads the store through sqlite3 can take
//   floor_ratio   floor_ms / sqlite3_ms, the ratio no such tool can go below
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "tests/cli/support/PresetStore.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>

using namespace tarnwick;

namespace {

constexpr int kPresets = 1000;

double secondsToRun(const platform::ProcessRequest& request)
{
    const auto start = std::chrono::steady_clock::now();
    auto result = platform::ProcessRunner().run(request);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.succeeded() || result.out.empty())
        throw std::runtime_error(request.program.string() + " failed: " + result.err);
    return elapsed;
}

void BM_ListAgainstSqlite3(benchmark::State& state)
{
    testing::TempDir home("tarnwick-bench-cli");
    testing::ScopedEnv homeEnv("HOME", home.path().string());
    std::vector<testing::StoredPreset> presets;
    for (int i = 0; i < kPresets; ++i)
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
    sqlite.args = {"-json", platform::paths::storeFile().string(),
                   "SELECT Z_PK AS id, COALESCE(ZNAME, '') AS name, hex(ZID) AS uuidHex FROM ZDOCKPRESET "
                   "ORDER BY ZORDER, ZCREATEDAT DESC;"};

    platform::ProcessRequest version = tarnwick;
    version.args = {"--version"};

    platform::ProcessRequest floor;
    floor.program = TW_BENCH_CLI_SPAWNER;
    floor.args = {sqlite.program.string()};
    floor.args.insert(floor.args.end(), sqlite.args.begin(), sqlite.args.end());

    double cliTotal = 0, sqliteTotal = 0, startupTotal = 0, floorTotal = 0;
    for (auto _ : state) {
        const double cli = secondsToRun(tarnwick);
        sqliteTotal += secondsToRun(sqlite);
        startupTotal += secondsToRun(version);
        floorTotal += secondsToRun(floor);
        cliTotal += cli;
        state.SetIterationTime(cli);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["tarnwick_ms"] = cliTotal / n * 1000;
    state.counters["sqlite3_ms"] = sqliteTotal / n * 1000;
    state.counters["ratio"] = cliTotal / sqliteTotal;
    state.counters["startup_ms"] = startupTotal / n * 1000;
    state.counters["floor_ms"] = floorTotal / n * 1000;
    state.counters["floor_ratio"] = floorTotal / sqliteTotal;
}

} // namespace

BENCHMARK(BM_ListAgainstSqlite3)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
