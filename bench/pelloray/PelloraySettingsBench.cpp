// 10,000 reads of an unchanged preset choice: through the per-preset cache, and decoding the JSON
// text every time. The ratio of the two is what the cache buys the apply path and the editor.
#include "core/model/DockPreset.h"
#include "core/model/TarnwickDataModel.h"
#include "core/pelloray/PresetPellorayConfiguration.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "bench/support/RatioReporter.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tarnwick;

struct Preset {
    std::shared_ptr<platform::PersistentStoreCoordinator> coordinator = [] {
        auto c = std::make_shared<platform::PersistentStoreCoordinator>(tarnwickDataModel());
        platform::StoreDescription d;
        d.url = std::filesystem::path("/dev/null");
        c->addPersistentStore(d);
        return c;
    }();
    platform::ManagedObjectContext context{coordinator};
    std::shared_ptr<DockPreset> preset = context.insertNewObject<DockPreset>();

    Preset()
    {
        std::vector<std::string> visible, hidden;
        for (int i = 0; i < 6; ++i)
            (i % 2 ? hidden : visible).push_back(platform::Uuid::generate().string());
        setPellorayConfiguration(*preset, PellorayConfiguration(visible, hidden));
    }
};

void BM_CachedReads(benchmark::State& state)
{
    Preset p;
    for (auto _ : state)
        for (int i = 0; i < 10000; ++i)
            benchmark::DoNotOptimize(pellorayConfiguration(*p.preset));
}
BENCHMARK(BM_CachedReads)->Unit(benchmark::kMillisecond);

void BM_DecodeEachRead(benchmark::State& state)
{
    Preset p;
    for (auto _ : state)
        for (int i = 0; i < 10000; ++i)
            benchmark::DoNotOptimize(PellorayConfiguration::decode(*p.preset->pellorayConfig()));
}
BENCHMARK(BM_DecodeEachRead)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    tarnwick::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The cache has to cost less than the decoding it saves.
    tarnwick::bench::printRatioLine("pelloray", reporter.ratio("BM_CachedReads", "BM_DecodeEachRead"), 1,
                                    "decoding the configuration at each read");
    return 0;
}
