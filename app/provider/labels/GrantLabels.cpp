/*
 * Names a connecting application for the list of incoming access and tells whether it borrows a
 * known application's name. A label takes two steps: labelBase picks the starting text from the
 * identity, then uniqueLabel cleans, shortens and numbers it against the labels in use.
 * uniqueLabel works through characters and nextCodePoint on byte ranges of whole characters, so
 * trimming and cutting keep well-formed UTF-8 intact. Nothing is kept between calls except a
 * constant table of known identifiers.
 */
#include "app/provider/labels/GrantLabels.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tarnwick::grantlabels {

namespace {

// Decodes one UTF-8 code point at `i` (advancing it); invalid bytes count as one character each.
char32_t nextCodePoint(const std::string& s, std::size_t& i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    // A stray continuation byte fits none of the lead patterns, so it is taken alone with its own
    // value as the code point; 0x80 to 0x9F then count as control characters.
    int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence that the end of the string cuts short falls back to one byte, which keeps the
    // loop below inside `s`.
    if (i + length > s.size())
        length = 1;
    // The mask drops the length bits of the lead byte. For E2 80 A8 it is 0x0F, and the value
    // grows from 2 to 0x80 to 0x2028, the line separator.
    char32_t cp = length == 1 ? b : b & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += length;
    return cp;
}

bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool isWhitespaceOrNewline(char32_t cp)
{
    return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// The characters of a text as (start, length) byte ranges.
std::vector<std::pair<std::size_t, std::size_t>> characters(const std::string& s)
{
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto start = i;
        nextCodePoint(s, i);
        out.emplace_back(start, i - start);
    }
    return out;
}

} // namespace

std::optional<std::string> impersonatedApplication(const wyrlo::AppIdentity& identity, std::string_view makerTeamID)
{
    // The maker's applications Tarnwick knows by identifier, both generations of Pelloray included.
    static const std::pair<std::string_view, std::string_view> known[] = {
        {mivorelBundleID, "Mivorel"},
        {"com.ovrinstudio.Pelloray", "Pelloray"},
        {"tamblor.pelloray", "Pelloray"},
    };
    if (identity.teamID == makerTeamID)
        return std::nullopt;
    // The sizes must be compared first, because std::equal reads as many characters from `b` as
    // `a` has.
    auto sameLetters = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    for (const auto& [bundleID, name] : known)
        if (sameLetters(identity.bundleID, bundleID))
            return std::string(name);
    return std::nullopt;
}

// Compares letter case exactly, unlike impersonatedApplication: "com.ovrin.mivorel" from the
// maker's team is neither Mivorel nor an impersonation, and labelBase then returns the identifier
// itself.
bool isMivorel(const wyrlo::AppIdentity& identity, std::string_view makerTeamID)
{
    return identity.bundleID == mivorelBundleID && identity.teamID == makerTeamID;
}

std::string labelBase(const wyrlo::AppIdentity& consumer, std::string_view makerTeamID)
{
    return isMivorel(consumer, makerTeamID) ? std::string("Mivorel") : consumer.bundleID;
}

std::string uniqueLabel(const std::string& base, const std::vector<std::optional<std::string>>& taken)
{
    std::string text;
    for (const auto& [start, length] : characters(base)) {
        std::size_t i = start;
        if (!isControl(nextCodePoint(base, i)))
            text.append(base, start, length);
    }
    // Split again after the control characters are gone, so that a space which stood behind a tab
    // or newline is now at the edge and gets trimmed.
    auto chars = characters(text);
    std::size_t first = 0, last = chars.size();
    auto whitespaceAt = [&](std::size_t k) {
        std::size_t i = chars[k].first;
        return isWhitespaceOrNewline(nextCodePoint(text, i));
    };
    while (first < last && whitespaceAt(first))
        ++first;
    while (last > first && whitespaceAt(last - 1))
        --last;
    std::string label = first < last ? text.substr(chars[first].first, chars[last - 1].first + chars[last - 1].second - chars[first].first)
                                     : std::string();
    // Drops whole characters from the end: 121 bytes ending in a three-byte character become 118.
    while (label.size() > maxLabelBytes) {
        auto cs = characters(label);
        label.erase(cs.back().first);
    }
    if (label.empty())
        label = "App connection";
    auto inUse = [&](const std::string& candidate) {
        return std::any_of(taken.begin(), taken.end(), [&](const auto& t) { return t && *t == candidate; });
    };
    if (!inUse(label))
        return label;
    // With "Mivorel" and "Mivorel 2" taken, the result is "Mivorel 3". The byte limit was applied
    // before the number, which comes on top of it. The search ends because `taken` is finite.
    for (int n = 2;; ++n) {
        auto candidate = label + " " + std::to_string(n);
        if (!inUse(candidate))
            return candidate;
    }
}

} // namespace tarnwick::grantlabels
