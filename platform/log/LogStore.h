#pragma once
// The log store: appends entries as JSON lines to one file per day under paths::logsDir() and
// reads them back for the diagnostics export. Appends are whole lines written with one call to
// a file opened for appending, so entries of many threads and processes never interleave.
#include "platform/log/LogEntry.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

class LogStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class LogScope {
    system,         // every process's entries
    currentProcess, // the entries of this process only
};

class LogStore {
public:
    using WallTime = std::chrono::system_clock::time_point;

    // An empty `directory` means paths::logsDir(), looked up on every read.
    explicit LogStore(LogScope scope = LogScope::system, std::filesystem::path directory = {});

    // Entries stamped from `from` to `to` (both included), from every file, oldest first;
    // entries with the same time keep the order they were written in. Lines that are not
    // entries are skipped. A missing folder holds no entries; a folder or file that exists but
    // cannot be read throws LogStoreError.
    std::vector<LogEntry> entries(WallTime from, WallTime to = WallTime::max()) const;
    // The same, keeping only the entries of the listed subsystems.
    std::vector<LogEntry> entries(WallTime from, WallTime to, const std::vector<std::string>& subsystems) const;

    // Appends one entry to the file of its day in the current logs folder. Failures are
    // swallowed: logging never fails its caller.
    static void append(const LogEntry& entry);

    // The JSON line (without line feed) that stores `entry`, and its reverse.
    static std::string encode(const LogEntry& entry);
    static std::optional<LogEntry> decode(std::string_view line);

private:
    LogScope scope_;
    std::filesystem::path directory_;
};

} // namespace tarnwick::platform
