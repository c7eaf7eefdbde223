#pragma once
// The console reporter of the benchmarks that end with a ratio line: it keeps each benchmark's
// time per iteration and its counters, and prints without colour, so the table and the ratio line after it are
// plain text whether or not the output is a terminal (a coloured reporter leaves its reset
// escape at the start of the next line).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace tarnwick::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

    // Seconds per iteration by benchmark name: wall time, and CPU time of the benchmark's thread.
    std::map<std::string, double> perIteration;
    std::map<std::string, double> cpuPerIteration;

    // The last value each counter was reported with ("ratio", ...).
    std::map<std::string, double> counters;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                perIteration[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
                cpuPerIteration[run.benchmark_name()] = run.cpu_accumulated_time / static_cast<double>(run.iterations);
                for (const auto& [key, counter] : run.counters)
                    counters[key] = counter.value;
            }
        ConsoleReporter::ReportRuns(runs);
    }

    // One benchmark's wall time over another's; 0 when either did not run.
    double ratio(const std::string& numerator, const std::string& denominator) const
    {
        return quotient(perIteration, numerator, denominator);
    }
    double cpuRatio(const std::string& numerator, const std::string& denominator) const
    {
        return quotient(cpuPerIteration, numerator, denominator);
    }

private:
    static double quotient(const std::map<std::string, double>& times, const std::string& a, const std::string& b)
    {
        auto x = times.find(a), y = times.find(b);
        return x == times.end() || y == times.end() || y->second <= 0 ? 0 : x->second / y->second;
    }
};

// "<what>: 2.41x (goal: <goal>)", or nothing when either time is missing.
inline void printRatio(const char* what, double numerator, double denominator, const char* goal)
{
    if (numerator <= 0 || denominator <= 0)
        return;
    std::fflush(stdout);
    std::printf("%s: %.2fx (goal: %s)\n", what, numerator / denominator, goal);
    std::fflush(stdout);
}

// The line every benchmark program ends with:
//   "<name>: ratio 1.23 (goal ≤ 1.5) against <floor>"
// where the floor says what the measured work was compared with.
inline void printRatioLine(const char* name, double ratio, double goal, const char* floor)
{
    std::fflush(stdout);
    std::printf("%s: ratio %.2f (goal \u2264 %g) against %s\n", name, ratio, goal, floor);
    std::fflush(stdout);
}

// Runs the registered benchmarks and ends with the ratio line of the counter `counter` that one
// of them reported: the main of a program whose benchmark works out its own ratio.
inline int runWithRatioLine(int argc, char** argv, const char* name, const char* counter, double goal,
                            const char* floor)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto found = reporter.counters.find(counter);
    printRatioLine(name, found == reporter.counters.end() ? 0 : found->second, goal, floor);
    return 0;
}

} // namespace tarnwick::bench
