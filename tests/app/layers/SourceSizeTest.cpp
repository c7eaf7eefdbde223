// Product sources stay small enough to read as one piece: a file that grows past the limit is
// split by what it does, and this test names every file that has grown.
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxLines = 800;

const char* const kProductFolders[] = {"app",     "core",            "platform", "cli",     "wyrlo",
                                       "services", "helper", "focus-extension", "macstubs"};

std::size_t lineCount(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::size_t lines = 0;
    std::string line;
    while (std::getline(in, line))
        ++lines;
    return lines;
}

TEST(SourceSize, NoProductFileIsLongerThanItsLimit)
{
    const fs::path root = tarnwick::testing::sourceDir();
    std::vector<std::string> tooLong;
    std::size_t seen = 0;
    for (const char* folder : kProductFolders) {
        ASSERT_TRUE(fs::is_directory(root / folder)) << (root / folder);
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h"))
                continue;
            ++seen;
            if (const auto lines = lineCount(entry.path()); lines > kMaxLines)
                tooLong.push_back(fs::relative(entry.path(), root).string() + ": " + std::to_string(lines) + " lines");
        }
    }
    ASSERT_GT(seen, 0u) << "no sources found under " << root;
    EXPECT_TRUE(tooLong.empty()) << [&] {
        std::string list;
        for (const auto& file : tooLong)
            list += "\n  " + file;
        return "split by what they do:" + list;
    }();
}

} // namespace
