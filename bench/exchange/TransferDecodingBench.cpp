// Decoding and validating a 5 MiB transfer file, against nlohmann::json::parse of it. The
// counter "ratio" is our time over the parse alone (the target is under 3).
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/exchange/TransferDecoding.h"
#include "app/exchange/TransferRecord.h"
#include "bench/support/RatioReporter.h"

namespace {

using namespace tarnwick;

// Grows the record list until its encoded form reaches 5 MiB or the list holds 999 records,
// whichever comes first, then encodes the complete list.
std::string fiveMebibytes()
{
    std::vector<DockPresetDTO> records;
    std::string text;
    // The size tested here is that of the last encoding, refreshed at every 50th record, so the
    // loop can end on size only at a multiple of 50.
    for (int i = 0; text.size() < 5 * 1024 * 1024; ++i) {
        DockPresetDTO r;
        r.idString = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
        r.name = "Preset " + std::to_string(i);
        r.createdAt = *parseISO8601("2024-05-01T09:30:00Z");
        platform::json::Value apps = platform::json::Value::array();
        for (int a = 0; a < 50; ++a)
            apps.push_back("file:///Users/USERNAME/Applications/Application%20Number%20" + std::to_string(a) + ".app/");
        apps.push_back("tarnwick-spacer-1");
        // The list goes in as JSON text inside a string field, not as a nested array.
        r.apps = apps.dump();
        // In this raw string the backslashes reach the JSON as written: \/ and \n are JSON
        // escapes, not C++ ones.
        r.appNotes = R"({"file:\/\/\/Applications\/Safari.app\/":"a note\nwith two lines"})";
        for (int f = 0; f < 4; ++f)
            r.folderStacks.push_back({"file:///Users/USERNAME/Documents/Folder" + std::to_string(f) + "/", "stack", "grid",
                                      "name", f, "folder", "file:///Users/USERNAME/Documents/Folder" + std::to_string(f) + "/",
                                      "Folder"});
        records.push_back(r);
        if (records.size() % 50 == 0)
            text = encodeTransferFile(records);
        if (records.size() >= 999)
            break;
    }
    // Encoding again matters after the 999 exit, where text still holds only the first 950
    // records.
    return encodeTransferFile(records);
}

void BM_DecodeAgainstParse(benchmark::State& state)
{
    // Built once, before the timed loop, so generating the input costs the measurement nothing.
    static const std::string text = fiveMebibytes();
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, parse{};
    for (auto _ : state) {
        auto start = Clock::now();
        auto records = decodeTransferData(text);
        auto middle = Clock::now();
        auto value = nlohmann::json::parse(text);
        auto end = Clock::now();
        if (!records)
            state.SkipWithError(records.error().c_str());
        // Both results live until the iteration ends, after the last clock reading, so freeing
        // them counts towards neither side.
        benchmark::DoNotOptimize(records);
        benchmark::DoNotOptimize(value);
        ours += middle - start;
        parse += end - middle;
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    // A ratio of sums over all iterations: 120 ms against 60 ms gives 2.
    state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(parse).count();
}
BENCHMARK(BM_DecodeAgainstParse)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    return tarnwick::bench::runWithRatioLine(argc, argv, "exchange decoding", "ratio", 3,
                                             "nlohmann::json::parse of the same 5 MiB");
}
