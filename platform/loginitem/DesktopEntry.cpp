#include "platform/loginitem/DesktopEntry.h"

#include <sstream>

namespace tarnwick::platform::desktopentry {

std::optional<std::string> value(std::string_view text, std::string_view key)
{
    std::istringstream in{std::string(text)};
    bool inGroup = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with('[')) {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup)
            continue;
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string name = line.substr(0, eq);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        if (name != key)
            continue;
        std::string v = line.substr(eq + 1);
        while (!v.empty() && v.front() == ' ')
            v.erase(v.begin());
        return v;
    }
    return std::nullopt;
}

std::string quotedExecArgument(std::string_view argument)
{
    // First the Exec line's quoting, then the string escape of every entry value ("\" -> "\\").
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
        if (c == '%')
            quoted += '%';
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        out += c;
        if (c == '\\')
            out += '\\';
    }
    return out;
}

std::string execProgram(std::string_view exec)
{
    std::string line;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size()) {
            char next = exec[++i];
            line += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        } else {
            line += exec[i];
        }
    }
    std::string out;
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ')
        ++i;
    if (i < line.size() && line[i] == '"') {
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size())
                ++i;
            out += line[i];
        }
    } else {
        for (; i < line.size() && line[i] != ' '; ++i)
            out += line[i];
    }
    std::string unescaped;
    for (std::size_t k = 0; k < out.size(); ++k) {
        unescaped += out[k];
        if (out[k] == '%' && k + 1 < out.size() && out[k + 1] == '%')
            ++k;
    }
    return unescaped;
}

} // namespace tarnwick::platform::desktopentry
