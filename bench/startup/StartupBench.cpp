// Start-up to the status item: Tarnwick started at login (--background-launch) in an emulated Mac
// with 10, 1,000 and 10,000 presets, from the process start until its status item sits in the
// stand-in menu bar; against a bare Qt program (tw_bench_startup_bare) that shows a tray icon
// with a menu of as many rows, timed the same way. The two run in turn, A B A B, on a private
// Xvfb of their own, and each pair gives one ratio; the store has been opened by Tarnwick once
// before (a warm-up run), as at any start but the first.
//
//   tarnwick_ms   median start of Tarnwick to its status item
//   bare_ms       median start of the bare tray program to its status item
//   ratio         median of the pairs' tarnwick / bare
//
// The default app mode shows the status item a tenth of a second after launch; one more run at
// 1,000 presets in "withDockIcon", which shows it at once, is printed on its own line for what
// start-up itself costs. The last line is the largest of the three sizes' ratios in the default
// mode.
#include "app/store/PersistenceController.h"
#include "bench/support/RatioReporter.h"
#include "core/model/DockPreset.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSizes[] = {10, 1000, 10000};
constexpr int kPairs = 7;

pid_t spawn(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// SIGTERM, then SIGKILL when it has not ended within ten seconds.
void end(pid_t pid)
{
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return;
        }
        ::poll(nullptr, 0, 5);
    }
}

// A private Xvfb, so the tray selection belongs to this benchmark's menu bar alone.
class Display {
public:
    Display()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        pid_ = spawnXvfb({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            throw std::runtime_error("Xvfb did not start");
        name_ = ":" + number;
    }
    ~Display() { end(pid_); }
    const std::string& name() const { return name_; }

private:
    // Found on PATH, with the pipe's writing end inherited.
    static pid_t spawnXvfb(const std::vector<std::string>& argv)
    {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed)
            throw std::runtime_error("cannot start Xvfb");
        return pid;
    }
    pid_t pid_ = 0;
    std::string name_;
};

// One emulated Mac with `presets` stored presets, a display and the stand-in menu bar on it.
class World {
public:
    explicit World(int presets, const std::string& appMode = {})
    {
        seed(presets, appMode);
        menuBar_ = spawn({(testing::libexecDir() / "SystemUIServer").string()});
        if (!waitFor([&] { return std::filesystem::exists(stateFile()); }, std::chrono::seconds(20)))
            throw std::runtime_error("the stand-in menu bar did not start");
        watch_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ::inotify_add_watch(watch_, stateFile().parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~World()
    {
        ::close(watch_);
        end(menuBar_);
    }

    // Seconds from the start of `argv` until its status item is in the menu bar; the program is
    // ended afterwards.
    double secondsToStatusItem(const std::vector<std::string>& argv)
    {
        const auto start = Clock::now();
        const pid_t pid = spawn(argv);
        const bool shown = waitFor([&] { return showsItemOf(pid); }, std::chrono::seconds(120));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        end(pid);
        if (!shown)
            throw std::runtime_error(argv[0] + " showed no status item");
        return elapsed;
    }

private:
    void seed(int presets, const std::string& appMode)
    {
        platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
        if (!appMode.empty())
            platform::UserDefaults::standard().set("appMode", appMode);
        PersistenceController stack(false);
        auto& context = stack.container().viewContext();
        const std::string apps = "[\"" + mac_.appURL("Safari") + "\",\"tarnwick-spacer-1\",\"" + mac_.appURL("Mail") + "\"]";
        for (int i = 0; i < presets; ++i) {
            auto preset = context.insertNewObject<DockPreset>();
            preset->setId(platform::Uuid::generate());
            preset->setName("Preset " + std::to_string(i));
            preset->setOrder(static_cast<std::int16_t>(i + 1));
            preset->setCreatedAt(platform::dateFromReferenceSeconds(700000000.0 + i));
            preset->setApps(apps);
        }
        if (!context.save())
            throw std::runtime_error("seeding failed");
        platform::UserDefaults::setStandardDomain(std::nullopt);
    }

    std::filesystem::path stateFile() const
    {
        return mac_.home() / "Library/Caches/com.apple.systemuiserver/stand-in-state.json";
    }

    bool showsItemOf(pid_t pid) const
    {
        auto state = nlohmann::json::parse(testing::readFile(stateFile()), nullptr, false);
        if (!state.is_object())
            return false;
        for (const auto& item : state.value("items", nlohmann::json::array()))
            if (item.value("pid", 0L) == pid && item.value("width", 0) > 0)
                return true;
        return false;
    }

    // Checks after each change of the menu bar's folder (and at least every 50 ms).
    template<class Condition>
    bool waitFor(Condition condition, std::chrono::seconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (!condition()) {
            if (Clock::now() > deadline)
                return false;
            pollfd fd{watch_, POLLIN, 0};
            if (::poll(&fd, watch_ >= 0 ? 1 : 0, 50) > 0) {
                char buffer[4096];
                while (::read(watch_, buffer, sizeof buffer) > 0) {
                }
            }
        }
        return true;
    }

    testing::EmulatedMac mac_;
    Display display_;
    testing::ScopedEnv displayEnv_{"DISPLAY", display_.name()};
    testing::ScopedEnv qpa_{"QT_QPA_PLATFORM", "xcb"};
    pid_t menuBar_ = 0;
    int watch_ = -1;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::map<int, double> g_ratios;

double g_atOnce = 0;

double measurePairs(benchmark::State& state, World& world, int presets)
{
    const std::vector<std::string> tarnwick{(testing::buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick").string(),
                                            "--background-launch"};
    const std::vector<std::string> bare{TW_BENCH_STARTUP_BARE, std::to_string(presets)};
    // The first start repairs an older store and warms the caches.
    world.secondsToStatusItem(tarnwick);
    world.secondsToStatusItem(bare);
    std::vector<double> ours, floor, ratios;
    for (auto _ : state) {
        const double a = world.secondsToStatusItem(tarnwick);
        const double b = world.secondsToStatusItem(bare);
        state.SetIterationTime(a);
        ours.push_back(a);
        floor.push_back(b);
        ratios.push_back(a / b);
    }
    state.counters["tarnwick_ms"] = median(ours) * 1000;
    state.counters["bare_ms"] = median(floor) * 1000;
    state.counters["ratio"] = median(ratios);
    return median(ratios);
}

void BM_StartupToStatusItem(benchmark::State& state)
{
    const int presets = static_cast<int>(state.range(0));
    World world(presets);
    g_ratios[presets] = measurePairs(state, world, presets);
}

// The default mode ("menuBarOnly") creates the status item a tenth of a second after launch, on
// purpose; "withDockIcon" creates it at once, which shows the start-up's own cost.
void BM_StartupWithDockIcon(benchmark::State& state)
{
    const int presets = static_cast<int>(state.range(0));
    World world(presets, "withDockIcon");
    g_atOnce = measurePairs(state, world, presets);
}

} // namespace

int main(int argc, char** argv)
{
    for (int size : kSizes)
        benchmark::RegisterBenchmark("BM_StartupToStatusItem", BM_StartupToStatusItem)
            ->Arg(size)
            ->Iterations(kPairs)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_StartupWithDockIcon", BM_StartupWithDockIcon)
        ->Arg(1000)
        ->Iterations(kPairs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    tarnwick::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double worst = 0;
    for (const auto& [size, ratio] : g_ratios) {
        std::printf("startup at %d presets: ratio %.2f\n", size, ratio);
        worst = std::max(worst, ratio);
    }
    if (g_atOnce > 0)
        std::printf("startup at 1000 presets, status item at once (withDockIcon): ratio %.2f\n", g_atOnce);
    tarnwick::bench::printRatioLine("startup", worst, 1.5,
                          "a bare Qt tray program with the same menu rows (largest of 10, 1,000 and 10,000 presets)");
    return 0;
}
