// Start-up on a Mac with many applications: Tarnwick started at login (--background-launch) with
// 1,000 presets in an emulated Mac holding 5,000 application bundles more than usual, its status
// item clicked 400 ms after it shows (a user who has just noticed it), timed from the click until
// the menu can be used (its last row chosen, as tw_bench_startup counts it). Against the same
// start on the same Mac with 50 bundles in all: the 4,950 extra bundles sit in one folder of
// /Applications that is moved in before each start with them and out before each without. Each
// side has a warming start first, and the pairs alternate which side starts first (A B, B A, ...),
// so neither always comes first after the other's caches. A start that reads the applications on
// its main thread opens its menu late; one that reads them on another thread does not.
//
//   many_ms        median from the click to the menu open with 5,000 extra bundles
//   few_ms         the same with 50 bundles
//   ratio          median of the pairs' many / few
//
// The last line gives that ratio against the goal of 1.2.
#include "bench/startup/StartupWorld.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::bench;

namespace {

constexpr int kPresets = 1000;
constexpr int kManyBundles = 5000;
constexpr int kFewBundles = 50;
constexpr int kPairs = 10;
constexpr std::chrono::milliseconds kClickAfter{400};

double g_ratio = 0;

// `count` bundles in `folder`, each with an Info.plist of a real application's size (a few
// kilobytes: document types, copyright, versions) and one executable (a link to a fixture's); one
// in ten declares a URL scheme.
void makeBundles(const testing::EmulatedMac& mac, const std::filesystem::path& folder, int first, int count)
{
    const auto executable = mac.appPath("Notes") / "Contents/MacOS/Notes";
    const std::string padding(2048, 'x');
    for (int i = first; i < first + count; ++i) {
        const std::string name = "Extra " + std::to_string(i);
        const auto bundle = folder / (name + ".app");
        std::filesystem::create_directories(bundle / "Contents/MacOS");
        std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>CFBundleIdentifier</key><string>com.example.extra."
                          + std::to_string(i) + "</string><key>CFBundleExecutable</key><string>Extra</string>"
                          + "<key>CFBundleName</key><string>" + name + "</string>"
                          + "<key>CFBundleShortVersionString</key><string>1.0</string>"
                          + "<key>NSHumanReadableCopyright</key><string>" + padding + "</string>";
        if (i % 10 == 0)
            plist += "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key><array><string>x-extra-"
                   + std::to_string(i) + "</string></array></dict></array>";
        plist += "</dict></plist>\n";
        testing::writeFile(bundle / "Contents/Info.plist", plist);
        std::filesystem::create_hard_link(executable, bundle / "Contents/MacOS/Extra");
    }
}

void BM_MenuClickedAfterTheItem(benchmark::State& state)
{
    try {
        World world(kPresets);
        const auto& mac = world.mac();
        const auto applications = mac.systemRoot() / "Applications";
        const auto aside = mac.runDir() / "Extra";
        // 50 in all without the extra folder: the fixture bundles and a few more.
        const int fixtures = static_cast<int>(mac.apps().size());
        makeBundles(mac, applications, 0, std::max(0, kFewBundles - fixtures));
        makeBundles(mac, aside, kFewBundles, kManyBundles - std::max(0, kFewBundles - fixtures));
        const std::vector<std::string> tarnwick{
            (testing::buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick").string(), "--background-launch"};
        constexpr unsigned kPrimary = 1;
        // The first start repairs an older store and warms the caches, of each side.
        const int height = world.startAndOpenMenu(tarnwick, kPrimary).menuHeight * 9 / 10;
        auto start = [&](bool withMany) {
            if (withMany)
                std::filesystem::rename(aside, applications / "Extra");
            const auto started = world.startAndOpenMenu(tarnwick, kPrimary, height, kClickAfter);
            if (withMany)
                std::filesystem::rename(applications / "Extra", aside);
            return started;
        };
        start(true);
        std::vector<double> many, few, ratios;
        bool manyFirst = true;
        for (auto _ : state) {
            const auto first = start(manyFirst);
            const auto second = start(!manyFirst);
            const auto& a = manyFirst ? first : second;
            const auto& b = manyFirst ? second : first;
            manyFirst = !manyFirst;
            state.SetIterationTime(a.clickToMenu);
            many.push_back(a.clickToMenu);
            few.push_back(b.clickToMenu);
            ratios.push_back(a.clickToMenu / b.clickToMenu);
        }
        state.counters["many_ms"] = median(many) * 1000;
        state.counters["few_ms"] = median(few) * 1000;
        state.counters["ratio"] = median(ratios);
        g_ratio = median(ratios);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("BM_MenuClickedAfterTheItem", BM_MenuClickedAfterTheItem)
        ->Iterations(kPairs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    tarnwick::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (g_ratio > 0)
        tarnwick::bench::printRatioLine("startup with many applications", g_ratio, 1.2,
                                        "the same start with 50 bundles, the menu clicked 400 ms after the item, "
                                        "1000 presets");
    return 0;
}
