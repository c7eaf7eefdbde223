#pragma once
// A private home for the log files and a virtual shared clock, so entries have known dates.
#include "platform/dispatch/VirtualClock.h"
#include "platform/log/LogStore.h"
#include "platform/paths/Paths.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarnwick::testing {

class LogTest : public ::testing::Test {
protected:
    using WallTime = platform::LogStore::WallTime;

    // 2024-05-01T23:59:59Z: one second before the day's file changes.
    static constexpr std::chrono::seconds kStart{1714607999};

    void SetUp() override { platform::Clock::setShared(clock); }
    void TearDown() override { platform::Clock::setShared(nullptr); }

    std::vector<platform::LogEntry> allEntries(platform::LogScope scope = platform::LogScope::system) const
    {
        return platform::LogStore(scope).entries(WallTime::min(), WallTime::max());
    }

    // Every byte written under the logs folder.
    std::string rawLogs() const
    {
        std::string all;
        auto dir = platform::paths::logsDir();
        if (std::filesystem::exists(dir)) {
            for (const auto& file : std::filesystem::directory_iterator(dir))
                all += readFile(file.path());
        }
        return all;
    }

    TempDir home{"tarnwick-log"};
    ScopedEnv homeEnv{"HOME", home.path().string()};
    std::shared_ptr<platform::VirtualClock> clock =
        std::make_shared<platform::VirtualClock>(WallTime(kStart));
};

} // namespace tarnwick::testing
