// The fuzz corpus replayed as an ordinary test: writer output and hostile files.
#include <gtest/gtest.h>

#include "tests/app/exchange/TransferFuzzCheck.h"
#include "tests/support/TempDir.h"

namespace tarnwick::testing {
namespace {

TEST(TransferCorpusTest, EveryFileKeepsTheRoundTripProperty)
{
    int files = 0;
    for (auto folder : {"tests/fixtures/exchange/corpus", "tests/fixtures/exchange/hostile"}) {
        for (const auto& entry : std::filesystem::directory_iterator(sourceDir() / folder)) {
            ++files;
            auto failure = checkTransferBytes(readFile(entry.path()));
            EXPECT_FALSE(failure) << entry.path() << ": " << failure.value_or("");
        }
    }
    EXPECT_GT(files, 0);
}

} // namespace
} // namespace tarnwick::testing
