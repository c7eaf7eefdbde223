#include "platform/log/Console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarnwick::platform;

namespace {

TEST(Console, LinesGoToStandardOutputUnlessToldOtherwise)
{
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    console("✅ Applied preset Work");
    console("an error", ConsoleStream::standardError);
    auto out = ::testing::internal::GetCapturedStdout();
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "✅ Applied preset Work\n");
    EXPECT_EQ(err, "an error\n");
}

TEST(Console, ASinkReceivesLinesInsteadOfTheStreams)
{
    std::vector<std::pair<ConsoleStream, std::string>> lines;
    auto previous = setConsoleSink([&](ConsoleStream stream, std::string_view line) {
        lines.emplace_back(stream, std::string(line));
    });
    ::testing::internal::CaptureStdout();
    console("⚠️ Dock did not restart");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    setConsoleSink(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, ConsoleStream::standardOutput);
    EXPECT_EQ(lines[0].second, "⚠️ Dock did not restart");
}

} // namespace
