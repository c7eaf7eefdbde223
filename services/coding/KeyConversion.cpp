#include "services/coding/KeyConversion.h"

#include <vector>

namespace tarnwick::services {

namespace {
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
char toUpper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// The part between leading and trailing "_" runs; npos begin when the key is only "_".
struct Core {
    std::size_t begin;
    std::size_t end;
};
Core coreOf(std::string_view key)
{
    std::size_t begin = key.find_first_not_of('_');
    if (begin == std::string_view::npos)
        return {std::string_view::npos, std::string_view::npos};
    std::size_t end = key.find_last_not_of('_') + 1;
    return {begin, end};
}
} // namespace

std::string convertToSnakeCase(std::string_view key)
{
    Core core = coreOf(key);
    if (core.begin == std::string_view::npos)
        return std::string(key);
    std::string out(key.substr(0, core.begin));
    for (std::size_t i = core.begin; i < core.end; ++i) {
        char c = key[i];
        if (i > core.begin && isUpper(c)) {
            // A capital opens a word, unless it continues a run of capitals that is not about to
            // hand its last letter to a lower-case word (JSONValue -> json_value).
            bool afterCapital = isUpper(key[i - 1]);
            bool lowerFollows = i + 1 < core.end && isLower(key[i + 1]);
            if (!afterCapital || lowerFollows)
                out += '_';
        }
        out += toLower(c);
    }
    out.append(key.substr(core.end));
    return out;
}

std::string convertFromSnakeCase(std::string_view key)
{
    Core core = coreOf(key);
    if (core.begin == std::string_view::npos)
        return std::string(key);
    std::string_view middle = key.substr(core.begin, core.end - core.begin);
    if (middle.find('_') == std::string_view::npos)
        return std::string(key);
    std::string out(key.substr(0, core.begin));
    bool first = true;
    std::size_t pos = 0;
    while (pos <= middle.size()) {
        std::size_t next = middle.find('_', pos);
        if (next == std::string_view::npos)
            next = middle.size();
        std::string_view word = middle.substr(pos, next - pos);
        pos = next + 1;
        if (word.empty())
            continue; // "a__b" splits like "a_b"
        for (std::size_t i = 0; i < word.size(); ++i)
            out += (i == 0 && !first) ? toUpper(word[i]) : toLower(word[i]);
        first = false;
    }
    out.append(key.substr(core.end));
    return out;
}

} // namespace tarnwick::services
