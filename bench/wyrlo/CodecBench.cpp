// The contract records' road through the codec: record -> JSONValue -> frame -> decode -> record,
// for a Pelloray snapshot of 24 docks x 8 items and a presets snapshot of 300 presets, against
// nlohmann parsing and dumping the same message text. Prints MB/s, then the ratio of the two.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "wyrlo/contracts/PellorayWyrloContract/PellorayWyrlo.h"
#include "wyrlo/contracts/TarnwickWyrloContract/TarnwickWyrlo.h"
#include "wyrlo/transport/WyrloMessage.h"
#include "bench/support/RatioReporter.h"

using namespace tarnwick;
using namespace tarnwick::wyrlo;

namespace {


// Both counts come from the contract's own maxima, so the measured snapshot is as large as these
// two limits allow and grows with them.
PelloraysSnapshot docks()
{
    std::vector<PelloraySummary> list;
    for (int d = 0; d < PellorayWyrlo::maximumDocksPerSnapshot; ++d) {
        std::vector<PellorayItemSummary> items;
        for (int i = 0; i < PellorayWyrlo::maximumItemsPerDock; ++i)
            items.emplace_back(platform::Uuid::generate(), "Item " + std::to_string(i), PellorayItemKind::application,
                               "com.example.app" + std::to_string(i),
                               "/Applications/Example " + std::to_string(i) + ".app", std::nullopt);
        // items.size() is read before emplace_back runs, and std::move alone moves nothing, so the
        // count still matches the list passed in the same call.
        list.emplace_back(platform::Uuid::generate(), "Dock " + std::to_string(d), d % 2 == 0, true,
                          PellorayPosition::left, static_cast<std::int64_t>(items.size()), std::move(items));
    }
    return PelloraysSnapshot(platform::Uuid::generate(), 42, PellorayGeneration::pelloray5, "5.0.1", std::move(list));
}

TarnwickPresetsSnapshot presets()
{
    std::vector<TarnwickPreset> list;
    for (int i = 0; i < 300; ++i)
        list.emplace_back(platform::Uuid::generate(), "Preset " + std::to_string(i), i, 12, i % 7 == 0);
    // Copied out before the list is moved into the snapshot below; front() relies on the list not
    // being empty, which the fixed 300 ensures.
    const auto active = list.front().id;
    return TarnwickPresetsSnapshot(platform::Uuid::generate(), 7, active, false, std::move(list));
}

// Everything in the loop is timed, including a fresh message id and turning the record into a
// JSONValue, so the codec is charged for work that the nlohmann side does not do.
template<class Record>
void roundTrip(benchmark::State& state, const Record& record, const char* action)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        WyrloMessage message(WyrloMessage::Kind::event, platform::Uuid::generate(), action, JSONValue::encoding(record));
        auto frame = FrameCodec::encode(message);
        // decode takes the message without its frame header, so the first headerBytes are skipped.
        auto decoded = FrameCodec::decode(std::span<const std::uint8_t>(frame).subspan(FrameCodec::headerBytes));
        auto back = decoded.payload.template decode<Record>();
        benchmark::DoNotOptimize(back);
        // Counts the whole frame, header included, while the nlohmann side counts message text
        // only.
        bytes += frame.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The text is made once, before the loop, so only parsing and dumping are timed.
template<class Record>
void nlohmannRoundTrip(benchmark::State& state, const Record& record, const char* action)
{
    const auto text = WyrloMessage(WyrloMessage::Kind::event, platform::Uuid::generate(), action,
                                   JSONValue::encoding(record))
                          .text();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto parsed = nlohmann::json::parse(text);
        auto dumped = parsed.dump();
        benchmark::DoNotOptimize(dumped);
        bytes += text.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}


// The library may call a benchmark function several times while it settles on an iteration count;
// the static record is built on the first call and reused. Each benchmark function has its own,
// with its own random ids.
void BM_CodecDocks(benchmark::State& state)
{
    static const auto record = docks();
    roundTrip(state, record, "pelloray.docks.changed");
}
void BM_CodecPresets(benchmark::State& state)
{
    static const auto record = presets();
    roundTrip(state, record, "tarnwick.presets.changed");
}
void BM_NlohmannDocks(benchmark::State& state)
{
    static const auto record = docks();
    nlohmannRoundTrip(state, record, "pelloray.docks.changed");
}
void BM_NlohmannPresets(benchmark::State& state)
{
    static const auto record = presets();
    nlohmannRoundTrip(state, record, "tarnwick.presets.changed");
}

BENCHMARK(BM_CodecDocks)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_CodecPresets)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_NlohmannDocks)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_NlohmannPresets)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

// Sums each family's time per iteration; the console reporter prints MB/s.
std::pair<double, double> familySeconds(const std::map<std::string, double>& perIteration)
{
    // Plain sums, so the slower record weighs more: 100 and 300 microseconds give 400, not an
    // average of two ratios.
    double codec = 0, nlohmann = 0;
    for (const auto& [name, seconds] : perIteration) {
        // Matches the start of the name only, because reported names carry suffixes such as the
        // minimum time.
        if (name.rfind("BM_Codec", 0) == 0)
            codec += seconds;
        else if (name.rfind("BM_Nlohmann", 0) == 0)
            nlohmann += seconds;
    }
    return {codec, nlohmann};
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    tarnwick::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Read only after the run, since the reporter fills perIteration as results arrive.
    const auto [codecSeconds, nlohmannSeconds] = familySeconds(reporter.perIteration);
    // Codec time over nlohmann time, so lower is better: 600 against 200 microseconds gives 3. A
    // filter that leaves out the nlohmann benchmarks makes the divisor 0, and 0 is passed instead.
    tarnwick::bench::printRatioLine("wyrlo codec", nlohmannSeconds > 0 ? codecSeconds / nlohmannSeconds : 0, 4,
                                    "nlohmann::json reading and writing the same documents");
    return 0;
}
