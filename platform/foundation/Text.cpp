#include "platform/foundation/Text.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

namespace tarnwick::platform {

namespace {

icu::UnicodeString toIcu(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// ICU's C conversions throughout: its C++ sinks and inline string constructors refer to ICU's
// vtables, which would make the framework load ICU at start-up rather than on first use.
std::string toUtf8(const char16_t* text, int32_t length)
{
    std::string out;
    if (length == 0)
        return out;
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strToUTF8WithSub(nullptr, 0, &needed, text, length, 0xFFFD, nullptr, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return out;
    out.resize(static_cast<std::size_t>(needed));
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), needed, &needed, text, length, 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        out.clear();
    return out;
}

std::string toUtf8(const icu::UnicodeString& text)
{
    return toUtf8(text.getBuffer(), text.length());
}

std::string normalize(std::string_view text, const UNormalizer2* (*instance)(UErrorCode*))
{
    if (!isValidUtf8(text))
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = instance(&status);
    if (U_FAILURE(status))
        return std::string(text);
    icu::UnicodeString source = toIcu(text);
    std::u16string result(static_cast<std::size_t>(source.length()), u'\0');
    int32_t length = unorm2_normalize(normalizer, source.getBuffer(), source.length(), result.data(),
                                      static_cast<int32_t>(result.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.resize(static_cast<std::size_t>(length));
        status = U_ZERO_ERROR;
        length = unorm2_normalize(normalizer, source.getBuffer(), source.length(), result.data(),
                                  static_cast<int32_t>(result.size()), &status);
    }
    return U_SUCCESS(status) ? toUtf8(result.data(), length) : std::string(text);
}

} // namespace

namespace {

// The length of the valid UTF-8 sequence at s[i] and its code point; 0 when the bytes there are
// not one (a stray continuation, an overlong form, a surrogate, a code point past U+10FFFF, or a
// sequence cut short).
std::size_t utf8Sequence(const unsigned char* s, std::size_t n, std::size_t i, char32_t& cp)
{
    const unsigned char c = s[i];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t len;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > n)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

bool isValidUtf8(std::string_view text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    char32_t cp = 0;
    for (std::size_t i = 0; i < n;) {
        const std::size_t len = utf8Sequence(s, n, i, cp);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

bool isBidiControl(char32_t cp)
{
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E)
        || (cp >= 0x2066 && cp <= 0x2069);
}

namespace {

// `text` rewritten one character at a time: `character(out, codePoint, bytes)` appends what
// stands for each valid UTF-8 character, `invalid(out, byte)` what stands for a byte that begins
// no valid sequence.
template<typename Character, typename Invalid>
std::string rewritten(std::string_view text, Character character, Invalid invalid)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::string out;
    out.reserve(n);
    char32_t cp = 0;
    for (std::size_t i = 0; i < n;) {
        const std::size_t len = utf8Sequence(s, n, i, cp);
        if (len == 0) {
            invalid(out, s[i++]);
            continue;
        }
        character(out, cp, text.substr(i, len));
        i += len;
    }
    return out;
}

// "\x1B" (two hex digits) or "\u202E" (four), upper case.
void appendEscape(std::string& out, std::string_view prefix, char32_t value, int digits)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += kHex[(value >> shift) & 0xF];
}

} // namespace

namespace {

bool isUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Whether `text` begins with `letter` and `digits` capital hexadecimal digits ("u202E").
bool spellsEscape(std::string_view text, char letter, std::size_t digits)
{
    if (text.size() < digits + 1 || text[0] != letter)
        return false;
    for (std::size_t k = 1; k <= digits; ++k)
        if (!isUpperHex(text[k]))
            return false;
    return true;
}

// The first character of `text` (U+FFFD's stand-in 0xFFFFFFFF for a byte that begins none).
char32_t firstCharacter(std::string_view text)
{
    char32_t cp = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    return utf8Sequence(s, text.size(), 0, cp) == 0 ? 0xFFFFFFFF : cp;
}

// `text` with its stretches between backslashes rewritten by `rewrite`, and each run of
// backslashes doubled where `readsAsEscape(what follows the run)` says it would otherwise read as
// the start of a written-out character: text that spells "\u202E" then never looks like the mark.
template<typename Rewrite, typename ReadsAsEscape>
std::string keepingBackslashes(std::string_view text, Rewrite rewrite, ReadsAsEscape readsAsEscape)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            const std::size_t next = std::min(text.find('\\', i), text.size());
            out += rewrite(text.substr(i, next - i));
            i = next;
            continue;
        }
        const std::size_t end = std::min(text.find_first_not_of('\\', i), text.size());
        const std::size_t run = end - i;
        out.append(end < text.size() && readsAsEscape(text.substr(end)) ? 2 * run : run, '\\');
        i = end;
    }
    return out;
}

} // namespace

std::string escapedControlCharacters(std::string_view text, bool keepLineBreaks)
{
    auto escapes = [keepLineBreaks](char32_t cp) {
        return (cp < 0x20 && !(cp == '\n' && keepLineBreaks)) || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) ||
               isBidiControl(cp) || cp == 0xFFFFFFFF;
    };
    auto rewrite = [keepLineBreaks](std::string_view part) {
        return rewritten(
            part,
            [keepLineBreaks](std::string& out, char32_t cp, std::string_view bytes) {
                if (cp == '\n' && keepLineBreaks)
                    out += '\n';
                else if (cp == '\n')
                    out += "\\n";
                else if (cp == '\r')
                    out += "\\r";
                else if (cp == '\t')
                    out += "\\t";
                else if (cp < 0x20 || cp == 0x7F)
                    appendEscape(out, "\\x", cp, 2);
                else if ((cp >= 0x80 && cp <= 0x9F) || isBidiControl(cp))
                    appendEscape(out, "\\u", cp, 4);
                else
                    out.append(bytes);
            },
            [](std::string& out, unsigned char byte) { appendEscape(out, "\\x", byte, 2); });
    };
    return keepingBackslashes(text, rewrite, [&escapes](std::string_view rest) {
        return escapes(firstCharacter(rest)) || rest[0] == 'n' || rest[0] == 'r' || rest[0] == 't' ||
               spellsEscape(rest, 'x', 2) || spellsEscape(rest, 'u', 4);
    });
}

std::string withBidiControlsVisible(std::string_view text)
{
    auto rewrite = [](std::string_view part) {
        return rewritten(
            part,
            [](std::string& out, char32_t cp, std::string_view bytes) {
                if (isBidiControl(cp))
                    appendEscape(out, "\\u", cp, 4);
                else
                    out.append(bytes);
            },
            [](std::string& out, unsigned char byte) { out += static_cast<char>(byte); });
    };
    return keepingBackslashes(text, rewrite, [](std::string_view rest) {
        if (isBidiControl(firstCharacter(rest)))
            return true;
        if (!spellsEscape(rest, 'u', 4))
            return false;
        char32_t spelled = 0;
        for (std::size_t k = 1; k <= 4; ++k)
            spelled = spelled * 16 + static_cast<char32_t>(rest[k] <= '9' ? rest[k] - '0' : rest[k] - 'A' + 10);
        return isBidiControl(spelled);
    });
}

bool isWrittenOutInNames(char32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || isBidiControl(cp);
}

namespace {

// The character `text` spells at its start ("u" and four capital hex digits) when a name's
// spelling writes that character out.
std::optional<char32_t> spelledCharacter(std::string_view text)
{
    if (!spellsEscape(text, 'u', 4))
        return std::nullopt;
    char32_t spelled = 0;
    for (std::size_t k = 1; k <= 4; ++k)
        spelled = spelled * 16 + static_cast<char32_t>(text[k] <= '9' ? text[k] - '0' : text[k] - 'A' + 10);
    return isWrittenOutInNames(spelled) ? std::optional<char32_t>(spelled) : std::nullopt;
}

} // namespace

std::string spelledName(std::string_view name, bool keepLineBreaks)
{
    auto writes = [keepLineBreaks](char32_t cp) { return isWrittenOutInNames(cp) && !(cp == '\n' && keepLineBreaks); };
    auto rewrite = [&writes](std::string_view part) {
        return rewritten(
            part,
            [&writes](std::string& out, char32_t cp, std::string_view bytes) {
                if (writes(cp))
                    appendEscape(out, "\\u", cp, 4);
                else
                    out.append(bytes);
            },
            [](std::string& out, unsigned char) { appendUtf8(out, 0xFFFD); });
    };
    return keepingBackslashes(name, rewrite, [&writes](std::string_view rest) {
        return writes(firstCharacter(rest)) || spelledCharacter(rest).has_value();
    });
}

std::string nameFromSpelling(std::string_view spelled)
{
    std::string out;
    out.reserve(spelled.size());
    for (std::size_t i = 0; i < spelled.size();) {
        if (spelled[i] != '\\') {
            const std::size_t next = std::min(spelled.find('\\', i), spelled.size());
            out.append(spelled.substr(i, next - i));
            i = next;
            continue;
        }
        const std::size_t end = std::min(spelled.find_first_not_of('\\', i), spelled.size());
        const std::size_t run = end - i;
        const auto character = spelledCharacter(spelled.substr(end));
        if (!character) {
            out.append(run, '\\');
        } else {
            out.append(run / 2, '\\');
            // An odd run's last backslash begins the written-out character; an even run's "u…"
            // stays text.
            if (run % 2 == 1) {
                appendUtf8(out, *character);
                i = end + 5;
                continue;
            }
        }
        i = end;
    }
    return out;
}

bool namedBy(std::string_view name, std::string_view given)
{
    return equalCanonical(name, given) || equalCanonical(spelledName(name), given);
}

std::string fileNameFromName(std::string_view name, std::string_view extension, std::string_view fallback)
{
    constexpr std::size_t kMaxFileNameBytes = 255;
    const std::size_t room = kMaxFileNameBytes > extension.size() ? kMaxFileNameBytes - extension.size() : 0;
    std::string kept;
    kept.reserve(name.size());
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    char32_t cp = 0;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t len = utf8Sequence(s, name.size(), i, cp);
        if (len == 0) {
            ++i;
            continue;
        }
        if (isWrittenOutInNames(cp)) {
            i += len;
            continue;
        }
        const bool separator = cp == '/' || cp == ':' || cp == '\\';
        if (kept.size() + (separator ? 1 : len) > room)
            break;
        if (separator)
            kept += '-';
        else
            kept.append(name.substr(i, len));
        i += len;
    }
    // White space and dots at the ends: a leading dot hides the file, and some file systems drop
    // trailing ones. Line breaks and tabs are gone already.
    auto trimmable = [](char c) { return c == ' ' || c == '.'; };
    std::size_t first = 0, last = kept.size();
    while (first < last && trimmable(kept[first]))
        ++first;
    while (last > first && trimmable(kept[last - 1]))
        --last;
    std::string stem = trimmed(kept.substr(first, last - first));
    if (stem.empty() || stem.find_first_not_of(". ") == std::string::npos)
        stem = std::string(fallback);
    return stem + std::string(extension);
}

std::string nfc(std::string_view text)
{
    return normalize(text, &unorm2_getNFCInstance);
}

std::string nfd(std::string_view text)
{
    return normalize(text, &unorm2_getNFDInstance);
}

bool equalCanonical(std::string_view a, std::string_view b)
{
    return a == b || nfc(a) == nfc(b);
}

std::string lowercased(std::string_view text)
{
    if (!isValidUtf8(text))
        return std::string(text);
    return toUtf8(toIcu(text).toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view text)
{
    if (!isValidUtf8(text))
        return std::string(text);
    return toUtf8(toIcu(text).toUpper(icu::Locale::getRoot()));
}

bool caseInsensitiveEquals(std::string_view a, std::string_view b)
{
    icu::UnicodeString fa = toIcu(nfc(a)).foldCase();
    icu::UnicodeString fb = toIcu(nfc(b)).foldCase();
    // Folding can itself produce decomposed text ("ǰ" folds to j + caron), so compare normalized.
    return toUtf8(fa) == toUtf8(fb) || nfc(toUtf8(fa)) == nfc(toUtf8(fb));
}

std::string trimmed(std::string_view text)
{
    if (!isValidUtf8(text))
        return std::string(text);
    // White space in ASCII is tab to carriage return and space. When the ends reached past it are
    // ASCII too, the answer is plain and needs no trip through ICU.
    auto asciiSpace = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t first = 0, last = text.size();
    while (first < last && asciiSpace(static_cast<unsigned char>(text[first])))
        ++first;
    while (last > first && asciiSpace(static_cast<unsigned char>(text[last - 1])))
        --last;
    if (first == last
        || (static_cast<unsigned char>(text[first]) < 0x80 && static_cast<unsigned char>(text[last - 1]) < 0x80))
        return std::string(text.substr(first, last - first));
    icu::UnicodeString s = toIcu(text);
    int32_t begin = 0;
    int32_t end = s.length();
    while (begin < end) {
        UChar32 c = s.char32At(begin);
        if (!u_isUWhiteSpace(c))
            break;
        begin += U16_LENGTH(c);
    }
    while (end > begin) {
        int32_t prev = s.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(s.char32At(prev)))
            break;
        end = prev;
    }
    return toUtf8(s.tempSubStringBetween(begin, end));
}

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string removingAll(std::string text, std::string_view what)
{
    if (what.empty())
        return text;
    for (std::size_t at; (at = text.find(what)) != std::string::npos;)
        text.erase(at, what.size());
    return text;
}

} // namespace tarnwick::platform
