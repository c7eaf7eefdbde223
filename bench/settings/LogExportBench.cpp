// The log export over 50,000 stored entries of which 10,000 lie in the five-hour window (read
// from both stores, deduplicated, sorted, capped and rendered), against reading the same log
// files line by line without parsing. One run each; the ratio (goal: at most 10) and the growth
// of the peak resident size during the export are reported as counters.
#include "app/settings/TarnwickLogExport.h"
#include "bench/support/RatioReporter.h"
#include "platform/log/LogStore.h"
#include "platform/paths/Paths.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <string>

using namespace tarnwick;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_LogExport(benchmark::State& state)
{
    testing::TempDir home("tarnwick-bench-logs");
    testing::ScopedEnv homeEnv("HOME", home.path().string());
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < 50000; ++i) {
        platform::LogEntry entry;
        // 10,000 in the last five hours, the rest between six and twelve hours ago.
        entry.date = i < 10000 ? now - std::chrono::seconds(i) : now - std::chrono::hours(6) - std::chrono::seconds(i);
        entry.level = platform::LogLevel::notice;
        entry.subsystem = "com.ovrin.tarnwick";
        entry.category = "DockManager";
        entry.message = "Applied preset number " + std::to_string(i) + " with a few applications";
        entry.pid = getpid();
        entry.process = "Tarnwick";
        platform::LogStore::append(entry);
    }
    double exportMs = 0, readMs = 0;
    long peakGrowth = 0;
    std::size_t lines = 0;
    for (auto _ : state) {
        const long before = peakKiB();
        auto start = Clock::now();
        auto capture = settings::captureRecentLogs(now, settings::LogExportRequest::diagnostics(),
                                                   settings::systemLogExportStores());
        std::string text = settings::renderLogExport(settings::LogExportRequest::diagnostics().subsystems, "1 (1)", now,
                                                     capture.value());
        exportMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        peakGrowth = peakKiB() - before;
        lines = capture.value().lines.size();
        benchmark::DoNotOptimize(text);

        start = Clock::now();
        std::size_t bytes = 0;
        for (const auto& file : fs::directory_iterator(platform::paths::logsDir())) {
            std::ifstream in(file.path());
            std::string line;
            while (std::getline(in, line))
                bytes += line.size();
        }
        readMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["export_ms"] = exportMs;
    state.counters["plain_read_ms"] = readMs;
    state.counters["ratio"] = readMs > 0 ? exportMs / readMs : 0;
    state.counters["peak_growth_KiB"] = static_cast<double>(peakGrowth);
    state.counters["lines_written"] = static_cast<double>(lines);
}

} // namespace

BENCHMARK(BM_LogExport)->Iterations(1)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv)
{
    return tarnwick::bench::runWithRatioLine(argc, argv, "settings logexport", "ratio", 10,
                                   "reading the same log files line by line without parsing");
}
