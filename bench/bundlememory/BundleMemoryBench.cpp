// Resident memory per installed application. The application index keeps, of each bundle, its
// path, identifier and URL schemes, and watches its executables while launches are followed; its
// memory should grow by about that and nothing more. Each size is a process of its own: a system
// root of its own with N bundles (Info.plist files of a real application's size, one in ten
// declaring a scheme), the index built and following launches as the application has it, then
// its anonymous resident memory (RssAnon) read. The sizes run in turn, in both orders, and the
// growth from the smaller to the larger median is divided by the bundles between them.
//
//   tw_bench_bundle_memory [few many processes]      (default 50 5000 6)
//   tw_bench_bundle_memory --one N                  one size in this process: prints "rss_kb K"
//
// The last line gives the bytes a bundle against 512.
#include "bench/support/ChildRun.h"
#include "bench/support/RatioReporter.h"
#include "platform/workspace/ApplicationIndex.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarnwick::platform::ApplicationIndex;

constexpr double kGoalBytes = 512;

long rssAnonKilobytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("RssAnon:"))
            return std::atol(line.c_str() + std::strlen("RssAnon:"));
    return -1;
}

void makeBundles(const fs::path& folder, int count)
{
    const std::string padding(2048, 'x');
    for (int i = 0; i < count; ++i) {
        const std::string name = "Extra " + std::to_string(i);
        const auto bundle = folder / (name + ".app");
        fs::create_directories(bundle / "Contents/MacOS");
        std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>CFBundleIdentifier</key><string>com.example.extra."
                          + std::to_string(i) + "</string><key>CFBundleExecutable</key><string>Extra</string>"
                          + "<key>CFBundleName</key><string>" + name + "</string>"
                          + "<key>NSHumanReadableCopyright</key><string>" + padding + "</string>";
        if (i % 10 == 0)
            plist += "<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key><array><string>x-extra-"
                   + std::to_string(i) + "</string></array></dict></array>";
        plist += "</dict></plist>\n";
        std::ofstream(bundle / "Contents/Info.plist") << plist;
        std::ofstream(bundle / "Contents/MacOS/Extra") << "#!/bin/sh\n";
    }
}

int measureHere(int bundles)
{
    char dir[] = "/tmp/tarnwick-bench-bundles-XXXXXX";
    if (!::mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = fs::path(dir) / "root", home = fs::path(dir) / "home";
    fs::create_directories(home);
    makeBundles(root / "Applications", bundles);
    ::setenv("TARNWICK_ROOT", root.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    long rss = -1;
    {
        auto* index = new ApplicationIndex; // left to the end of the process, as the application's
        std::mutex mutex;
        std::condition_variable built;
        bool done = false;
        index->whenBuilt([&] {
            std::lock_guard lock(mutex);
            done = true;
            built.notify_all();
        });
        {
            std::unique_lock lock(mutex);
            built.wait(lock, [&] { return done; });
        }
        index->follow([](const fs::path&, bool) {});
        if (index->bundles().size() < static_cast<std::size_t>(bundles)) {
            std::fprintf(stderr, "the index lacks bundles at %d\n", bundles);
            return 1;
        }
        rss = rssAnonKilobytes();
        index->unfollow(1);
    }
    fs::remove_all(dir);
    std::printf("rss_kb %ld\n", rss);
    return rss < 0 ? 1 : 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--one") == 0)
        return measureHere(std::atoi(argv[2]));
    const int few = argc > 1 ? std::atoi(argv[1]) : 50;
    const int many = argc > 2 ? std::atoi(argv[2]) : 5000;
    const int processes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 6;
    std::vector<double> fewKb, manyKb;
    for (int p = 0; p < processes; ++p) {
        const int order[2] = {p % 2 == 0 ? few : many, p % 2 == 0 ? many : few};
        for (int size : order) {
            const auto output = tarnwick::bench::runSelf({"--one", std::to_string(size)});
            double kb = 0;
            if (!output || std::sscanf(output->c_str(), "rss_kb %lf", &kb) != 1) {
                std::fprintf(stderr, "tw_bench_bundle_memory: the run at %d bundles failed\n", size);
                return 1;
            }
            (size == few ? fewKb : manyKb).push_back(kb);
        }
    }
    const double bytes = (median(manyKb) - median(fewKb)) * 1024 / (many - few);
    std::printf("bundles  RssAnon KB\n%7d  %10.0f\n%7d  %10.0f\nbytes a bundle: %.0f\n", few, median(fewKb), many,
                median(manyKb), bytes);
    tarnwick::bench::printRatioLine("memory per bundle", bytes / kGoalBytes, 1,
                                    "512 bytes a bundle (its path, identifier and schemes), the application index "
                                    "built with its launch watches, each size in its own process");
    return 0;
}
