/*
 * Finds a process's start time by cutting its stat text after the last ")" and stepping over the
 * space-separated fields, giving none wherever the text falls short.
 */
#include "platform/appinstance/AuditToken.h"

#include "platform/foundation/WholeFile.h"

#include <string>

namespace tarnwick::platform {

std::optional<std::uint64_t> processStartTime(pid_t pid)
{
    if (pid < 1)
        return std::nullopt;
    const std::string text = readProcessFile(pid, "stat").value_or("");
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
            // stoull throws on an empty field, which a text cut short yields, and on a number
            // beyond 64 bits; both become none.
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
