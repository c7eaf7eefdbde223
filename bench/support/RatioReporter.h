#pragma once
// The console reporter of the benchmarks that end with a ratio line: it keeps each benchmark's
// time per iteration and prints without colour, so the table and the ratio line after it are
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

    // Seconds per iteration by benchmark name.
    std::map<std::string, double> perIteration;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                perIteration[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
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

// "<name>: ratio 2.41 (goal <goal>) against <against>", or nothing when either time is missing: one
// plain line that a script comparing runs can read without knowing the benchmark.
inline void printPlainRatio(const char* name, double numerator, double denominator, const char* goal,
                            const char* against)
{
    if (numerator <= 0 || denominator <= 0)
        return;
    std::fflush(stdout);
    std::printf("%s: ratio %.2f (goal %s) against %s\n", name, numerator / denominator, goal, against);
    std::fflush(stdout);
}

} // namespace tarnwick::bench
