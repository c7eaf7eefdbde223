// `Tarnwick tarnwick://open` while the application runs: the second start from exec until it has
// handed the link over and exited, against a bare C program that connects to the same socket and
// sends the same request line, interleaved in one run. Both are measured by what they cost: the
// CPU time (user + system) of the process, and its wall time.
//
//   handoff_cpu_ms / handoff_ms   the second start (median of the runs)
//   bare_cpu_ms / bare_ms         the bare program
//   ratio                         handoff_cpu_ms / bare_cpu_ms (goal: at most 2)
// The last line gives the ratio again, in CPU.
#include "bench/support/RatioReporter.h"
#include "platform/appinstance/AppInstance.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the children the
// environment as the benchmark has changed it.
extern char** environ;

using namespace tarnwick;

namespace {

// Carries the result out of the benchmark function to main; it stays 0 if the benchmark did not
// run.
double g_ratio = 0;

struct Cost {
    double cpu = 0;  // seconds, user + system
    double wall = 0; // seconds
};

// Starts one program, waits for it and returns its cost. A program that cannot start, or that ends
// with anything but exit code 0, throws, so a failed run never enters the medians.
Cost runOnce(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    // posix_spawn wants char* but does not change the strings. The pointers stay valid because
    // argv outlives the call.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded, which keeps it out of the benchmark's report; errors
    // still show.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Taken before the spawn, so the wall time includes creating the process.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, where getrusage would add up all children waited
    // for so far.
    if (::wait4(pid, &status, 0, &usage) != pid)
        throw std::runtime_error("lost " + argv[0]);
    Cost cost;
    cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    cost.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed");
    return cost;
}

// Sorts its own copy. For 41 values it takes index 20, with 20 on either side; the list must not
// be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Starts the application, waits until it takes requests, then times the two programs in pairs
// against it and stops it again.
void BM_UrlHandoffAgainstBareConnect(benchmark::State& state)
{
    testing::EmulatedMac::Options options;
    options.startDock = false;
    testing::EmulatedMac mac(options);
    // Set before the first spawn, so the application and every second start run without a display.
    testing::ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
    const std::string app = (testing::buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick").string();
    std::vector<char*> argv{const_cast<char*>(app.c_str()), const_cast<char*>("--background-launch"), nullptr};
    pid_t running = 0;
    if (posix_spawn(&running, app.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + app);
    const std::string link = "tarnwick://open";
    platform::InstanceRequest request;
    request.action = platform::InstanceRequest::Action::open;
    request.urls = {link};
    const auto socket = platform::appInstanceSocketPath();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Success means the application is listening and has taken a request, so its own start is not
    // part of any run. It is tried every 50 ms for up to 60 seconds.
    while (!platform::sendToRunningInstance(socket, request)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the application did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    const std::vector<std::string> handoff{app, link};
    // The bare program gets the request already encoded and only adds the newline, so encoding is
    // not part of its cost.
    const std::vector<std::string> bare{(testing::buildDir() / TARNWICK_BARE_PROGRAM).string(), socket.string(), request.encode()};
    // The text printed by main names this number too.
    constexpr int kRuns = 41;
    std::vector<double> handoffCpu, handoffWall, bareCpu, bareWall;
    for (auto _ : state) {
        // Taking turns spreads a change in the machine's load over both programs instead of one.
        for (int i = 0; i < kRuns; ++i) {
            const Cost h = runOnce(handoff);
            const Cost b = runOnce(bare);
            handoffCpu.push_back(h.cpu);
            handoffWall.push_back(h.wall);
            bareCpu.push_back(b.cpu);
            bareWall.push_back(b.wall);
        }
        // Manual timing needs this call in every iteration, in seconds.
        state.SetIterationTime(median(handoffWall));
    }
    ::kill(running, SIGTERM);
    // Waiting for the application leaves no zombie and lets it end before the emulated environment
    // goes away.
    int status = 0;
    ::waitpid(running, &status, 0);

    const double hc = median(handoffCpu) * 1000, hw = median(handoffWall) * 1000;
    const double bc = median(bareCpu) * 1000, bw = median(bareWall) * 1000;
    state.counters["handoff_cpu_ms"] = hc;
    state.counters["handoff_ms"] = hw;
    state.counters["bare_cpu_ms"] = bc;
    state.counters["bare_ms"] = bw;
    // The lower bound prevents a division by zero when the CPU time reads as 0. With 6 ms against
    // 3 ms the ratio is 2.
    state.counters["ratio"] = g_ratio = hc / std::max(bc, 1e-6);
    state.counters["wall_ratio"] = hw / std::max(bw, 1e-6);
}

// One iteration already holds all the pairs; without the fixed count the library could repeat the
// whole series.
BENCHMARK(BM_UrlHandoffAgainstBareConnect)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// Both programs are measured inside one benchmark, so the ratio comes from g_ratio and not from
// comparing two reported results.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tarnwick::bench::printRatioLine("appmode", g_ratio, 2,
                                    "a bare C program sending the same request to the same socket (CPU, median of 41 "
                                    "interleaved pairs)");
    return 0;
}
