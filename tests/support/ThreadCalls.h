#pragma once
// What a thread of this process is blocked in, read from /proc: for tests that wait until a
// thread waits (for a reply, for a connection) before they check what it has not done yet.
#include <sys/types.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tarnwick::testing {

// The system call a thread sleeps in and its arguments; none while it runs.
struct Sleeping {
    long call = -1;
    std::vector<unsigned long long> args;
};

inline std::optional<Sleeping> sleepingIn(pid_t thread)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string text;
    if (!std::getline(file, text) || text.starts_with("running"))
        return std::nullopt;
    std::istringstream in(text);
    Sleeping s;
    std::string word;
    if (!(in >> s.call))
        return std::nullopt;
    while (in >> word)
        s.args.push_back(std::stoull(word, nullptr, 16));
    return s;
}

} // namespace tarnwick::testing
