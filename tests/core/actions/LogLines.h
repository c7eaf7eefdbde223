/*
 * Fetches the current process's log entries of one category and answers simple questions about
 * their text. Entries are filtered by exact category and reduced to messages, and the line helpers
 * then search such a list. The list is a snapshot, so a test must fetch it again to see lines
 * logged later.
 */
#pragma once
// The log lines a test's code wrote, read back from the log store of the test's HOME.
#include "platform/log/LogStore.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

inline std::vector<platform::LogEntry> logEntries(std::string_view category)
{
    std::vector<platform::LogEntry> out;
    for (auto& e : platform::LogStore(platform::LogScope::currentProcess).entries({}))
        if (e.category == category)
            out.push_back(std::move(e));
    return out;
}

inline std::vector<std::string> logMessages(std::string_view category)
{
    std::vector<std::string> out;
    for (auto& e : logEntries(category))
        out.push_back(e.message);
    return out;
}

inline bool hasLine(const std::vector<std::string>& lines, std::string_view line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline bool hasLineStartingWith(const std::vector<std::string>& lines, std::string_view prefix)
{
    // A line shorter than the prefix is no error: compare stops at the line's end and reports a
    // difference.
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; });
}

inline std::size_t countLinesStartingWith(const std::vector<std::string>& lines, std::string_view prefix)
{
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; }));
}

} // namespace tarnwick::testing
