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
#include <string>
#include <vector>

#include "FuzzTargets.h"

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

TEST_P(FuzzReplay, KeptCrashInputsRunClean)
{
    replayFolder(GetParam(), fs::path(TARNWICK_FUZZ_REGRESSIONS) / GetParam().name);
}

TEST_P(FuzzReplay, SeedsRunClean)
{
    EXPECT_GT(replayFolder(GetParam(), fs::path(TARNWICK_FUZZ_CORPORA) / GetParam().name), 0);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(fuzzTargets()),
                         [](const testing::TestParamInfo<FuzzTarget>& info) { return info.param.name; });

} // namespace
