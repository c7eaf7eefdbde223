// colorsForScheme for the stock theme in the dark appearance (the system palette, built at each
// call) against copying a ThemeColors, and parsing the largest corpus appcast against pugixml
// loading it alone. The colour pair runs once; the appcast pair as often as gives a steady time.
#include "app/appsettings/ThemeManager.h"
#include "bench/support/RatioReporter.h"
#include "platform/log/Console.h"
#include "platform/update/Appcast.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

using namespace tarnwick;

namespace {

ThemeManager& manager()
{
    static testing::TempDir home{"tarnwick-bench-themes"};
    static testing::ScopedEnv homeEnv{"HOME", home.path().string()};
    static ThemeManager instance([] {
        platform::setConsoleSink([](platform::ConsoleStream, std::string_view) {});
        return ThemeManager::Environment{home.path() / "Themes", home.path() / "Tarnwick.app",
                                         platform::UserDefaults("com.ovrin.Tarnwick"),
                                         platform::UserDefaults(".GlobalPreferences")};
    }());
    return instance;
}

void ColorsForSchemeStockDark(benchmark::State& state)
{
    ThemeManager& m = manager();
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(m.colorsForScheme(ColorScheme::dark));
}

void CopyThemeColors(benchmark::State& state)
{
    const ThemeColors colors = defaultTheme().lightMode;
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i) {
            ThemeColors copy = colors;
            benchmark::DoNotOptimize(copy);
        }
}

std::string largestFeed()
{
    return testing::readFile(testing::corpusDir() / "appcasts/steipete__Trimmy__appcast.xml");
}

void ParseAppcast(benchmark::State& state)
{
    const std::string text = largestFeed();
    // Untimed first call, as on the other side: the first XML load in a process pays for
    // mapping in the parser's code and fresh heap pages (several times the load itself), and
    // whichever benchmark ran first would carry that for the other.
    benchmark::DoNotOptimize(update::parseAppcast(text));
    for (auto _ : state)
        benchmark::DoNotOptimize(update::parseAppcast(text));
}

void PugixmlLoadOnly(benchmark::State& state)
{
    const std::string text = largestFeed();
    {
        pugi::xml_document warm;
        benchmark::DoNotOptimize(warm.load_buffer(text.data(), text.size()));
    }
    for (auto _ : state) {
        pugi::xml_document document;
        benchmark::DoNotOptimize(document.load_buffer(text.data(), text.size()));
    }
}

} // namespace

BENCHMARK(ColorsForSchemeStockDark)->Iterations(1);
BENCHMARK(CopyThemeColors)->Iterations(1);
// Each of these takes microseconds: as many runs as give a steady time, not one.
BENCHMARK(ParseAppcast)->MinTime(0.2);
BENCHMARK(PugixmlLoadOnly)->MinTime(0.2);
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    tarnwick::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("colorsForScheme / copying a ThemeColors: ratio %.2f (goal \u2264 10)\n",
                reporter.ratio("ColorsForSchemeStockDark/iterations:1", "CopyThemeColors/iterations:1"));
    tarnwick::bench::printRatioLine("themes", reporter.ratio("ParseAppcast/min_time:0.200", "PugixmlLoadOnly/min_time:0.200"), 2,
                          "pugixml loading the same appcast alone");
    return 0;
}
