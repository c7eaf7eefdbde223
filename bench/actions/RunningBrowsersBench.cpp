// What one main-thread step of closing browsers costs: listing the running applications of one
// bundle identifier, with about 300 extra processes on the machine, beside a bare /proc walk that
// only reads each process's exe link. The step's budget is 50 ms; the ratio shows what the
// bundle model adds to the walk (goal: at most three walks).
#include "bench/support/RatioReporter.h"
#include "platform/workspace/Workspace.h"
#include "tests/support/mac/EmulatedMac.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using tarnwick::testing::EmulatedMac;

struct Fixture {
    EmulatedMac mac{EmulatedMac::Options{.startDock = false}};
    std::vector<pid_t> sleepers;

    Fixture()
    {
        for (int i = 0; i < 300; ++i) {
            pid_t pid = ::fork();
            if (pid == 0) {
                ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            if (pid > 0)
                sleepers.push_back(pid);
        }
        mac.launchApp("Google Chrome");
        mac.launchApp("Google Chrome");
    }
    ~Fixture()
    {
        for (pid_t pid : sleepers)
            ::kill(pid, SIGKILL);
        for (pid_t pid : sleepers)
            ::waitpid(pid, nullptr, 0);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void RunningApplicationsByIdentifier(benchmark::State& state)
{
    fixture();
    auto& workspace = tarnwick::platform::Workspace::shared();
    for (auto _ : state) {
        auto apps = workspace.runningApplications("com.google.Chrome");
        benchmark::DoNotOptimize(apps);
        if (apps.size() != 2)
            state.SkipWithError("expected two instances");
    }
}
BENCHMARK(RunningApplicationsByIdentifier)->Unit(benchmark::kMillisecond);

void BareProcWalk(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        std::size_t found = 0;
        DIR* dir = ::opendir("/proc");
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            char link[300], target[4096];
            std::snprintf(link, sizeof link, "/proc/%s/exe", entry->d_name);
            ssize_t n = ::readlink(link, target, sizeof target - 1);
            if (n > 0) {
                target[n] = '\0';
                found += std::string_view(target).find(".app/Contents/MacOS/") != std::string_view::npos;
            }
        }
        ::closedir(dir);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BareProcWalk)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    tarnwick::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    tarnwick::bench::printRatioLine("actions", reporter.ratio("RunningApplicationsByIdentifier", "BareProcWalk"), 3,
                                    "a bare /proc walk reading each process's exe link");
    return 0;
}
