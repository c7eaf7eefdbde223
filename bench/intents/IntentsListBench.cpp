// `shortcuts run "List Tarnwick Presets"` over 1,000 presets, against a Peer.Ping to the running
// application (the bus round trip and a process start without any work of ours), 200 calls each,
// in one run on a private session bus.
//
//   list_ms   one `shortcuts run "List Tarnwick Presets"`
//   ping_ms   one `dbus-send … org.freedesktop.DBus.Peer.Ping` to com.ovrin.Tarnwick
//   ratio     list_ms / ping_ms (goal: at most 2)
#include "platform/process/ProcessRunner.h"
#include "bench/support/RatioReporter.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"
#include "tests/support/servers/PrivateServers.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

// Times two kinds of child process in turn against one running application. The benchmark body
// builds an emulated home and a private bus, seeds the store through a helper program, starts the
// application and waits until a list run succeeds; only then does it time anything. Both sides go
// through secondsToRun, so each figure includes the cost of starting a process. Setup failures
// throw, while a wrong preset count at the end marks the benchmark as skipped with an error.
extern char** environ;

using namespace tarnwick;

namespace {

// Wall time in seconds of one child, from before its start until its result is back. The clock
// stops before the status check and the copy into out, so neither is counted. A failed run throws,
// which keeps a quick failure out of the totals.
double secondsToRun(const platform::ProcessRequest& request, std::string* out = nullptr)
{
    const auto start = std::chrono::steady_clock::now();
    auto result = platform::ProcessRunner().run(request);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.succeeded())
        throw std::runtime_error(request.program.string() + " failed: " + result.err);
    if (out)
        *out = result.out;
    return elapsed;
}

void BM_ListPresetsAgainstPing(benchmark::State& state)
{
    testing::EmulatedMac::Options options;
    options.startDock = false;
    testing::EmulatedMac mac(options);
    testing::PrivateSessionBus bus;
    if (bus.address().empty())
        throw std::runtime_error("no dbus-daemon");
    // posix_spawn below hands environ to the application, so both variables must be set before it
    // starts.
    testing::ScopedEnv busEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());
    testing::ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");

    std::string seeds = "[";
    for (int i = 0; i < 1000; ++i)
        seeds += std::string(i ? "," : "") + R"({"name": "Preset )" + std::to_string(i) + R"(", "apps": ["Safari"]})";
    testing::writeFile(mac.dir() / "presets.json", seeds + "]");
    auto seeded = mac.run((testing::libexecDir() / "seed-presets").string(), {(mac.dir() / "presets.json").string()});
    if (!seeded.succeeded())
        throw std::runtime_error("seed-presets failed: " + seeded.err);

    const std::string app = (testing::buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick").string();
    // The vector holds pointers into app, so app must outlive it; posix_spawn needs the closing
    // nullptr.
    std::vector<char*> argv{const_cast<char*>(app.c_str()), const_cast<char*>("--background-launch"), nullptr};
    pid_t running = 0;
    if (posix_spawn(&running, app.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + app);

    platform::ProcessRequest list;
    list.program = testing::libexecDir() / "shortcuts";
    list.args = {"run", "List Tarnwick Presets"};
    platform::ProcessRequest ping;
    ping.program = "dbus-send";
    ping.args = {"--session", "--print-reply", "--dest=com.ovrin.Tarnwick", "/com/ovrin/Tarnwick/AppIntents",
                 "org.freedesktop.DBus.Peer.Ping"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The list command doubles as the readiness probe, retried every 100 ms until it exits with 0,
    // so the application's start-up stays outside the timed runs.
    while (platform::ProcessRunner().run(list).exitStatus != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the application did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    double listTotal = 0, pingTotal = 0;
    std::string out;
    for (auto _ : state) {
        // List and ping alternate within an iteration, so a slow spell of the machine tends to
        // fall on both sums.
        const double l = secondsToRun(list, &out);
        state.SetIterationTime(l);
        listTotal += l;
        pingTotal += secondsToRun(ping);
    }
    ::kill(running, SIGTERM);
    // Waiting here reaps the application before the bus and the emulated home are destroyed at the
    // end of the function.
    int status = 0;
    ::waitpid(running, &status, 0);
    // out holds the last iteration's output only; one line is expected per preset.
    if (std::count(out.begin(), out.end(), '\n') != 1000)
        state.SkipWithError("the list did not hold 1,000 presets");
    const double n = static_cast<double>(state.iterations());
    state.counters["list_ms"] = listTotal / n * 1000;
    state.counters["ping_ms"] = pingTotal / n * 1000;
    state.counters["ratio"] = listTotal / pingTotal;
}

} // namespace

// Manual time makes the reported time the list run alone, although the loop body also runs the
// ping.
BENCHMARK(BM_ListPresetsAgainstPing)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
int main(int argc, char** argv)
{
    return tarnwick::bench::runWithRatioLine(argc, argv, "intents", "ratio", 2,
                                   "a D-Bus Peer.Ping of the running application through dbus-send");
}
