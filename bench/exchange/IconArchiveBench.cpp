// The icon archive of a 40-application preset (icons read, encoded as PNG, written and zipped)
// against the `zip` run alone over the same PNG files. The counter "ratio" is our time over zip's
// (goal: at most twice: reading and encoding the icons may cost as much as zipping them).
#include "bench/support/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/exchange/IconExtractionService.h"
#include "platform/foundation/Url.h"
#include "platform/process/ProcessRunner.h"

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

struct Fixture {
    fs::path root;
    std::string apps;
    std::vector<std::string> pngs;

    Fixture()
    {
        char pattern[] = "/tmp/tw-icon-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        std::string list = "[";
        for (int i = 0; i < 40; ++i) {
            auto bundle = root / "Applications" / ("Application " + std::to_string(i) + ".app");
            fs::create_directories(bundle / "Contents/MacOS");
            std::ofstream(bundle / "Contents/Info.plist")
                << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>bench.app"
                << i << "</string></dict></plist>";
            list += (i ? "," : "") + ("\"" + platform::Url::fileURL(bundle, true).string() + "\"");
        }
        apps = list + "]";
        // The same icons as PNG files, for the zip run alone.
        IconExtractionService service;
        fs::create_directories(root / "pngs");
        for (const auto& icon : service.icons(apps)) {
            auto file = root / "pngs" / (icon.appName + ".png");
            std::ofstream(file, std::ios::binary) << icon.png;
            pngs.push_back(file.string());
        }
    }
    ~Fixture() { fs::remove_all(root); }
};

void BM_IconArchiveAgainstZip(benchmark::State& state)
{
    static Fixture fixture;
    IconExtractionService service;
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, zip{};
    for (auto _ : state) {
        auto start = Clock::now();
        auto archive = service.extractIconsAndCreateZip(fixture.apps);
        auto middle = Clock::now();
        platform::ProcessRequest request;
        request.program = "zip";
        request.args = {"-j", "-q", (fixture.root / "plain.zip").string(), "--"};
        request.args.insert(request.args.end(), fixture.pngs.begin(), fixture.pngs.end());
        auto result = platform::ProcessRunner().run(request);
        auto end = Clock::now();
        if (!archive || !result.succeeded())
            state.SkipWithError("no archive");
        else
            IconExtractionService::removeZipFile(*archive);
        fs::remove(fixture.root / "plain.zip");
        ours += middle - start;
        zip += end - middle;
    }
    state.counters["applications"] = 40;
    state.counters["ratio"] = std::chrono::duration<double>(ours) / std::chrono::duration<double>(zip);
}

BENCHMARK(BM_IconArchiveAgainstZip)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    return tarnwick::bench::runWithRatioLine(argc, argv, "exchange icons", "ratio", 2,
                                             "the zip program alone over the same PNG files");
}
