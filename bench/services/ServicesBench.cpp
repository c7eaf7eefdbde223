// Decoding a 100-file listing page with the services decoder, against parsing the same bytes
// with nlohmann::json alone. The ratio of the two is the decoder's own cost (goal: under 3x).
#include <benchmark/benchmark.h>

#include <string>

#include "services/records/ResponseEnvelopes.h"
#include "bench/support/RatioReporter.h"

using namespace tarnwick::services;

namespace {

// Builds the page as text, so both benchmarks start from identical bytes and differ only in what
// they do with them.
std::string listingPage()
{
    std::string page = R"({"data":[)";
    for (int i = 0; i < 100; ++i) {
        // The comma goes before each entry but the first, since JSON allows none after the last.
        if (i)
            page += ',';
        // For i = 7 this gives id "file-7", name "Preset 7.json" and size_bytes 1007.
        page += R"({"id":"file-)" + std::to_string(i)
                + R"(","app":"pelloray","feature":"presets","name":"Preset )" + std::to_string(i)
                + R"(.json","mime_type":"application/json","size_bytes":)" + std::to_string(1000 + i)
                + R"(,"checksum_sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
                  R"("scan_status":"clean","scanned_at":"2024-05-01T12:30:00.250Z",)"
                  R"("metadata":{"device":"Mac","revision":3},"created_at":"2024-05-01T12:30:00Z",)"
                  R"("updated_at":"2024-05-01T12:31:00Z"})";
    }
    // One cursor is a string and the other null, so the page holds both forms.
    page += R"(],"meta":{"next_cursor":"abc","prev_cursor":null}})";
    return page;
}

void BM_ParseOnly(benchmark::State& state)
{
    // Built before the loop, so the timing leaves out the string work.
    std::string page = listingPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(page));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void BM_DecodeListingPage(benchmark::State& state)
{
    std::string page = listingPage();
    for (auto _ : state) {
        auto decoded = decodeJSON<StorageFileCollectionEnvelope>(page);
        // The result carries failure as a value, so it is tested on each pass; a decode that
        // stopped early would otherwise count as a quick one.
        if (!decoded)
            state.SkipWithError(decoded.error().text().c_str());
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

} // namespace

BENCHMARK(BM_ParseOnly);
BENCHMARK(BM_DecodeListingPage);
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Passed to the run and asked for the ratio afterwards, so it has to outlive the run.
    tarnwick::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The lookup goes by name: these strings must match the functions registered above.
    tarnwick::bench::printRatioLine("services", reporter.ratio("BM_DecodeListingPage", "BM_ParseOnly"), 3,
                                    "nlohmann::json::parse of the same listing page");
    return 0;
}
