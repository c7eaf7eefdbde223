#include "core/cliinstall/AliasText.h"

#include <vector>

namespace tarnwick::aliastext {

namespace {

constexpr std::string_view kComment = "# Tarnwick CLI alias";

bool isPlainPathCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.'
        || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@';
}

bool isPlainPath(std::string_view path)
{
    if (path.empty())
        return false;
    for (char c : path) {
        if (!isPlainPathCharacter(c))
            return false;
    }
    return true;
}

std::string_view trimSpacesAndTabs(std::string_view line)
{
    auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    auto last = line.find_last_not_of(" \t");
    return line.substr(first, last - first + 1);
}

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

std::string posixWord(std::string_view path)
{
    if (isPlainPath(path))
        return std::string(path);
    std::string out = "'";
    for (char c : path) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string fishWord(std::string_view path)
{
    if (isPlainPath(path))
        return std::string(path);
    std::string out = "'";
    for (char c : path) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

std::string posixDoubleQuoted(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"' || c == '$' || c == '`')
            out += '\\';
        out += c;
    }
    return out;
}

std::string fishDoubleQuoted(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"' || c == '$')
            out += '\\';
        out += c;
    }
    return out;
}

bool isAliasComment(std::string_view line) { return trimSpacesAndTabs(line) == kComment; }

bool isOurAliasLine(std::string_view line)
{
    constexpr std::string_view marker = "alias tarnwick";
    auto trimmed = trimSpacesAndTabs(line);
    if (!trimmed.starts_with(marker) || trimmed.size() == marker.size())
        return false;
    char next = trimmed[marker.size()];
    return next == '=' || next == ' ' || next == '\t';
}

bool containsAliasBlock(std::string_view text)
{
    auto lines = splitLines(text);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (isAliasComment(lines[i]) && isOurAliasLine(lines[i + 1]))
            return true;
    }
    return false;
}

std::string removeAliasBlocks(std::string_view text)
{
    auto lines = splitLines(text);
    std::vector<bool> removed(lines.size(), false);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (!isAliasComment(lines[i]) || !isOurAliasLine(lines[i + 1]))
            continue;
        removed[i] = removed[i + 1] = true;
        if (i > 0 && lines[i - 1].empty() && !removed[i - 1])
            removed[i - 1] = true;
        ++i;
    }
    std::string out;
    bool first = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (removed[i])
            continue;
        if (!first)
            out += '\n';
        out += lines[i];
        first = false;
    }
    return out;
}

} // namespace tarnwick::aliastext
