/*
 * Orders two version strings by cutting each into runs of digits and runs of other characters and
 * comparing the runs pairwise. The first differing pair decides; if there is none, the first extra
 * run of the longer version does. Nothing here is converted to an integer, so no length of number
 * can overflow.
 */
#include "platform/update/Version.h"

#include <cctype>
#include <string>
#include <vector>

namespace tarnwick::update {

namespace {

struct Part {
    bool number;
    std::string text; // digits without leading zeros, or the text run
};

std::vector<Part> parts(std::string_view v)
{
    // The "v" goes only when a digit follows, so a version such as "vista" keeps its first letter.
    if (v.size() > 1 && (v[0] == 'v' || v[0] == 'V') && std::isdigit(static_cast<unsigned char>(v[1])))
        v.remove_prefix(1);
    std::vector<Part> out;
    std::size_t i = 0;
    auto separator = [](char c) { return c == '.' || c == '-' || c == '_' || std::isspace(static_cast<unsigned char>(c)); };
    while (i < v.size()) {
        const char c = v[i];
        if (separator(c)) {
            ++i;
            continue;
        }
        std::size_t j = i;
        const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
        // A run also ends where digits meet other characters: "1.0b12" gives 1, 0, "b", 12.
        while (j < v.size() && !separator(v[j]) && (std::isdigit(static_cast<unsigned char>(v[j])) != 0) == digit)
            ++j;
        std::string run(v.substr(i, j - i));
        if (digit) {
            // "007" becomes "7" and "000" becomes "0"; compareNumbers relies on this, because it
            // takes the longer text as the larger number.
            const auto nonZero = run.find_first_not_of('0');
            run = nonZero == std::string::npos ? "0" : run.substr(nonZero);
        }
        out.push_back({digit, std::move(run)});
        i = j;
    }
    return out;
}

int compareNumbers(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // Digit texts of equal length sort as their numbers do.
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

int compareVersions(std::string_view a, std::string_view b)
{
    const auto left = parts(a);
    const auto right = parts(b);
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        const Part& l = left[i];
        const Part& r = right[i];
        if (l.number && r.number) {
            if (int c = compareNumbers(l.text, r.text))
                return c;
        } else if (l.number != r.number) {
            // A number is newer than text at the same place ("1.0.1" > "1.0.b").
            return l.number ? 1 : -1;
        } else if (int c = l.text.compare(r.text)) {
            return c < 0 ? -1 : 1;
        }
    }
    if (left.size() == right.size())
        return 0;
    // "1.0.0" is newer than "1.0", because its extra run is a number, even though that number is
    // zero.
    const bool leftLonger = left.size() > right.size();
    const Part& next = leftLonger ? left[common] : right[common];
    const int longerIsNewer = next.number ? 1 : -1;
    return leftLonger ? longerIsNewer : -longerIsNewer;
}

} // namespace tarnwick::update
