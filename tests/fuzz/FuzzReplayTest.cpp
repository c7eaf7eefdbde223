// Runs every fuzz target's entry point over its seeds and over every input that once crashed it.
// A target signals a fault by aborting, which ends this test with the file named just before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "FuzzTargets.h"
#include "tests/support/TempDir.h"

// Tests print a target by its name.
void PrintTo(const FuzzTarget& target, std::ostream* out)
{
    *out << target.name;
}

namespace {

namespace fs = std::filesystem;

int replayFolder(const FuzzTarget& target, const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().filename() != ".gitkeep")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::fprintf(stderr, "replaying %s\n", file.c_str());
        std::fflush(stderr);
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    return static_cast<int>(files.size());
}

class FuzzReplay : public testing::TestWithParam<FuzzTarget> {};

// Every target runs its seeds, which must exist, and then whatever crashed it once (most targets
// have none kept).
TEST_P(FuzzReplay, SeedsAndKeptCrashInputsRunClean)
{
    EXPECT_GT(replayFolder(GetParam(), tarnwick::testing::sourceDir() / TARNWICK_FUZZ_CORPORA / GetParam().name), 0)
        << "no seeds in fuzz/corpus/" << GetParam().name;
    replayFolder(GetParam(), tarnwick::testing::sourceDir() / TARNWICK_FUZZ_REGRESSIONS / GetParam().name);
}

// A folder of seeds or kept inputs named after no target would never be replayed.
TEST(FuzzInputs, EveryFolderBelongsToATarget)
{
    std::vector<std::string> names;
    for (const auto& target : fuzzTargets())
        names.push_back(target.name);
    for (const char* root : {TARNWICK_FUZZ_CORPORA, TARNWICK_FUZZ_REGRESSIONS})
        for (const auto& entry : fs::directory_iterator(tarnwick::testing::sourceDir() / root))
            if (entry.is_directory())
                EXPECT_NE(std::find(names.begin(), names.end(), entry.path().filename().string()), names.end())
                    << entry.path() << " names no target in fuzz/";
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(fuzzTargets()),
                         [](const testing::TestParamInfo<FuzzTarget>& info) { return info.param.name; });

} // namespace
