#include "platform/appinstance/AuditToken.h"

#include <sstream>
#include <fstream>
#include <iterator>
#include <string>

namespace tarnwick::platform {

std::optional<std::uint64_t> processStartTime(pid_t pid)
{
    if (pid < 1)
        return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    // Through the stream, not a buffer iterator: reading a process that has just ended fails with
    // ESRCH, which the iterator would throw past us.
    std::ostringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // Fields after the name start at field 3 (state); field 22 is the 20th of them.
    std::size_t position = close + 1;
    for (int field = 3; field <= 22; ++field) {
        while (position < text.size() && text[position] == ' ')
            ++position;
        std::size_t end = text.find(' ', position);
        if (end == std::string::npos)
            end = text.size();
        if (field == 22) {
            try {
                return std::stoull(text.substr(position, end - position));
            } catch (...) {
                return std::nullopt;
            }
        }
        position = end;
    }
    return std::nullopt;
}

} // namespace tarnwick::platform
