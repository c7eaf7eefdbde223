// Start-up to the status menu open: Tarnwick started at login (--background-launch) in an
// emulated Mac with 10, 1,000 and 10,000 presets; as soon as its status item sits in the stand-in
// menu bar it is clicked, as a user who wants a preset would, and the time runs until the menu's
// window maps. Against a bare Qt program (tw_bench_startup_bare) that shows a tray icon with a
// menu of as many rows, timed the same way (its menu opens on the secondary button). The menu
// counts as open when the user can reach its last row: once it is shown at its height, Up (which
// goes to a menu's last row) and Return are pressed, and the time runs until the menu closes;
// the program must then quit, which tells that the row reached was the last, "Quit" (a menu that
// opens before its rows are in and grows while open fails the benchmark). The two run
// in turn, A B A B, on a private Xvfb of their own, and each pair gives one ratio; the store has
// been opened by Tarnwick once before (a warm-up run), as at any start but the first.
//
//   tarnwick_ms        median start of Tarnwick to its menu open
//   bare_ms            median start of the bare tray program to its menu open
//   ratio              median of the pairs' tarnwick / bare, to the menu open
//   item_tarnwick_ms   median start of Tarnwick to its status item
//   item_bare_ms       the same for the bare tray program
//   item_ratio         median of the pairs' ratios to the status item
//   menu_height        the height of the menu window (Tarnwick / bare): Tarnwick's counts as
//                      open once it is at least nine tenths of the bare tray's, so a menu that
//                      opens before its rows are in is timed until they show
//
// The default app mode shows the status item a tenth of a second after launch; one more run at
// 1,000 presets in "withDockIcon", which shows it at once, is printed on its own line for what
// start-up itself costs. The last line is the ratio to the menu open at the largest library
// measured (10,000 presets), in the default mode: at the smaller sizes the tenth of a second the
// item waits, which the bare tray does not, is most of the time (their lines above show it).
#include "bench/startup/StartupWorld.h"
#include "bench/support/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::bench;

namespace {

constexpr int kSizes[] = {10, 1000, 10000};
constexpr int kPairs = 7;

struct Ratios {
    double menu = 0;
    double item = 0;
};
std::map<int, Ratios> g_ratios;

Ratios g_atOnce;

Ratios measurePairs(benchmark::State& state, World& world, int presets)
{
    const std::vector<std::string> tarnwick{(testing::buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick").string(),
                                            "--background-launch"};
    const std::vector<std::string> bare{(testing::buildDir() / TW_BENCH_STARTUP_BARE).string(), std::to_string(presets)};
    // Tarnwick's menu opens on the primary button, the bare tray's context menu on the secondary.
    constexpr unsigned kPrimary = 1, kSecondary = 3;
    // The first start repairs an older store and warms the caches. The bare tray's menu shows
    // every row at once; Tarnwick's counts as open once it is (nearly) as tall.
    const int height = world.startAndOpenMenu(bare, kSecondary).menuHeight * 9 / 10;
    world.startAndOpenMenu(tarnwick, kPrimary, height);
    std::vector<double> ours, floor, ratios, oursToItem, floorToItem, itemRatios;
    Start a, b;
    for (auto _ : state) {
        a = world.startAndOpenMenu(tarnwick, kPrimary, height);
        b = world.startAndOpenMenu(bare, kSecondary);
        state.SetIterationTime(a.toMenu);
        ours.push_back(a.toMenu);
        floor.push_back(b.toMenu);
        ratios.push_back(a.toMenu / b.toMenu);
        oursToItem.push_back(a.toItem);
        floorToItem.push_back(b.toItem);
        itemRatios.push_back(a.toItem / b.toItem);
    }
    state.counters["tarnwick_ms"] = median(ours) * 1000;
    state.counters["bare_ms"] = median(floor) * 1000;
    state.counters["ratio"] = median(ratios);
    state.counters["item_tarnwick_ms"] = median(oursToItem) * 1000;
    state.counters["item_bare_ms"] = median(floorToItem) * 1000;
    state.counters["item_ratio"] = median(itemRatios);
    state.counters["menu_height"] = a.menuHeight;
    state.counters["bare_menu_height"] = b.menuHeight;
    return {median(ratios), median(itemRatios)};
}

// A failed start is reported as the benchmark's error; the emulated Mac and the display end
// with the world either way.
template<class Measure>
void reportingFailures(benchmark::State& state, Measure measure)
{
    try {
        measure();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_StartupToMenu(benchmark::State& state)
{
    reportingFailures(state, [&] {
        const int presets = static_cast<int>(state.range(0));
        World world(presets);
        g_ratios[presets] = measurePairs(state, world, presets);
    });
}

// The default mode ("menuBarOnly") creates the status item a tenth of a second after launch, on
// purpose; "withDockIcon" creates it at once, which shows the start-up's own cost.
void BM_StartupWithDockIcon(benchmark::State& state)
{
    reportingFailures(state, [&] {
        const int presets = static_cast<int>(state.range(0));
        World world(presets, "withDockIcon");
        g_atOnce = measurePairs(state, world, presets);
    });
}

} // namespace

int main(int argc, char** argv)
{
    for (int size : kSizes)
        benchmark::RegisterBenchmark("BM_StartupToMenu", BM_StartupToMenu)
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
    for (const auto& [size, ratio] : g_ratios)
        std::printf("startup at %d presets: to the menu open ratio %.2f, to the status item ratio %.2f\n", size,
                    ratio.menu, ratio.item);
    if (g_atOnce.menu > 0)
        std::printf("startup at 1000 presets, status item at once (withDockIcon): to the menu open ratio %.2f, "
                    "to the status item ratio %.2f\n",
                    g_atOnce.menu, g_atOnce.item);
    if (g_ratios.empty())
        return 0;
    const auto& [largest, ratio] = *g_ratios.rbegin();
    const std::string floor =
        "a bare Qt tray program with the same menu rows, start to the menu open at " + std::to_string(largest) + " presets";
    tarnwick::bench::printRatioLine("startup", ratio.menu, 1.5, floor.c_str());
    return 0;
}
