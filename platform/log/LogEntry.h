#pragma once
#include "platform/log/LogLevel.h"

#include <chrono>
#include <string>

namespace tarnwick::platform {

// One stored log message. `message` is the composed text with non-public arguments already
// replaced by "<private>".
struct LogEntry {
    std::chrono::system_clock::time_point date;
    LogLevel level = LogLevel::notice;
    std::string subsystem;
    std::string category;
    std::string message;
    int pid = 0;
    std::string process;

    bool operator==(const LogEntry&) const = default;
};

} // namespace tarnwick::platform
