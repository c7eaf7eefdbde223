#pragma once
// Collects the console lines printed while it lives, and reads back the engine's log entries.
#include "platform/log/Console.h"
#include "platform/log/LogStore.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwick::testing {

class ConsoleCapture {
public:
    ConsoleCapture()
    {
        previous_ = platform::setConsoleSink([this](platform::ConsoleStream, std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~ConsoleCapture() { platform::setConsoleSink(previous_); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& line) const
    {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    platform::ConsoleSink previous_;
};

// The messages this process logged under the engine's category, oldest first, as
// "<level>: <message>".
inline std::vector<std::string> engineLogLines()
{
    std::vector<std::string> lines;
    for (const auto& entry : platform::LogStore(platform::LogScope::currentProcess).entries({})) {
        if (entry.subsystem == "com.ovrin.tarnwick" && entry.category == "DockManager")
            lines.push_back(platform::logLevelName(entry.level) + ": " + entry.message);
    }
    return lines;
}

} // namespace tarnwick::testing
