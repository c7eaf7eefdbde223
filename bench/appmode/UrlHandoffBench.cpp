// `Tarnwick <url>` while the application runs: from the start of the second process until the
// running application has acknowledged the URL (the second process then exits), against starting
// a bare program that loads the framework, in one run.
//
//   handoff_ms   one `Tarnwick https://example.invalid/` (logged and ignored by the running app)
//   bare_ms      one run of the bare framework program
//   ratio        handoff_ms / bare_ms (goal: under 2)
#include "platform/appinstance/AppInstance.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace tarnwick;

namespace {

double secondsToRun(const platform::ProcessRequest& request)
{
    const auto start = std::chrono::steady_clock::now();
    auto result = platform::ProcessRunner().run(request);
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result.succeeded())
        throw std::runtime_error(request.program.string() + " failed: " + result.err);
    return elapsed;
}

void BM_UrlHandoffAgainstBareStart(benchmark::State& state)
{
    testing::EmulatedMac::Options options;
    options.startDock = false;
    testing::EmulatedMac mac(options);
    testing::ScopedEnv qpa("QT_QPA_PLATFORM", "offscreen");
    const std::string app = (testing::buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick").string();
    std::vector<char*> argv{const_cast<char*>(app.c_str()), const_cast<char*>("--background-launch"), nullptr};
    pid_t running = 0;
    if (posix_spawn(&running, app.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + app);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    platform::InstanceRequest probe;
    probe.action = platform::InstanceRequest::Action::open;
    probe.urls = {"https://example.invalid/"};
    while (!platform::sendToRunningInstance(platform::appInstanceSocketPath(), probe)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the application did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    platform::ProcessRequest handoff;
    handoff.program = app;
    handoff.args = {"https://example.invalid/"};
    platform::ProcessRequest bare;
    bare.program = TARNWICK_BARE_PROGRAM;

    double handoffTotal = 0, bareTotal = 0;
    for (auto _ : state) {
        const double h = secondsToRun(handoff);
        state.SetIterationTime(h);
        handoffTotal += h;
        bareTotal += secondsToRun(bare);
    }
    ::kill(running, SIGTERM);
    int status = 0;
    ::waitpid(running, &status, 0);
    const double n = static_cast<double>(state.iterations());
    state.counters["handoff_ms"] = handoffTotal / n * 1000;
    state.counters["bare_ms"] = bareTotal / n * 1000;
    state.counters["ratio"] = handoffTotal / bareTotal;
}

BENCHMARK(BM_UrlHandoffAgainstBareStart)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
