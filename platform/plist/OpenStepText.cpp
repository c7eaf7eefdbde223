#include "platform/plist/OpenStepText.h"

#include "platform/foundation/Hex.h"
#include "platform/foundation/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace tarnwick::platform::openstep {

namespace {

// Deeper nesting than any real plist; the limit keeps hostile input from exhausting the stack.
constexpr int kMaxDepth = 512;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Characters a string may hold without quotes when read.
bool isBareCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'
        || c == '/' || c == ':' || c == '.' || c == '-';
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Expected<PlistValue, PlistError> parseDocument()
    {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF")
            pos_ = 3;
        if (!skipSpace())
            return fail();
        if (atEnd())
            return makeUnexpected(PlistError{PlistErrorCode::Empty, "no property list in the text", 0, {}});
        auto value = parseValue(0);
        if (!value)
            return fail();
        if (!skipSpace())
            return fail();
        if (!atEnd()) {
            error("unexpected text after the property list");
            return fail();
        }
        return std::move(*value);
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }

    int lineAt(std::size_t pos) const
    {
        int line = 1;
        for (std::size_t i = 0; i < pos && i < text_.size(); ++i) {
            if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 >= text_.size() || text_[i + 1] != '\n')))
                ++line;
        }
        return line;
    }

    void error(std::string detail) { error(std::move(detail), pos_); }
    void error(std::string detail, std::size_t at)
    {
        if (!error_)
            error_ = PlistError{PlistErrorCode::Malformed, std::move(detail), lineAt(at), {}};
    }
    Unexpected<PlistError> fail() const { return makeUnexpected(*error_); }

    // White space and comments; false on an unterminated comment.
    bool skipSpace()
    {
        while (!atEnd()) {
            const char c = text_[pos_];
            if (isSpace(c)) {
                ++pos_;
            } else if (text_.substr(pos_, 2) == "//") {
                while (!atEnd() && text_[pos_] != '\n' && text_[pos_] != '\r')
                    ++pos_;
            } else if (text_.substr(pos_, 2) == "/*") {
                const auto end = text_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) {
                    error("unterminated comment");
                    return false;
                }
                pos_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    bool expect(char c, const char* what)
    {
        if (!skipSpace())
            return false;
        if (peek() != c) {
            error(atEnd() ? std::string("unexpected end of text: ") + what : what);
            return false;
        }
        ++pos_;
        return true;
    }

    std::optional<PlistValue> parseValue(int depth)
    {
        if (depth > kMaxDepth) {
            error("containers nested too deeply");
            return std::nullopt;
        }
        const char c = peek();
        switch (c) {
        case '{':
            ++pos_;
            if (auto data = parseDataDescription())
                return PlistValue(std::move(*data));
            if (error_)
                return std::nullopt;
            return parseDictionary(depth);
        case '(':
            ++pos_;
            return parseArray(depth);
        case '<':
            ++pos_;
            return parseHexData();
        case '"':
        case '\'':
            if (auto s = parseQuoted())
                return PlistValue(std::move(*s));
            return std::nullopt;
        default:
            if (isBareCharacter(c))
                return PlistValue(parseBare());
            if (atEnd())
                error("unexpected end of text: a value is missing");
            else
                error(std::string("unexpected character '") + c + "'");
            return std::nullopt;
        }
    }

    std::optional<PlistValue> parseDictionary(int depth)
    {
        PlistDictionary dict;
        for (;;) {
            if (!skipSpace())
                return std::nullopt;
            if (peek() == '}') {
                ++pos_;
                return PlistValue(std::move(dict));
            }
            std::optional<std::string> key;
            if (peek() == '"' || peek() == '\'')
                key = parseQuoted();
            else if (isBareCharacter(peek()))
                key = parseBare();
            else
                error(atEnd() ? "unexpected end of text: missing '}'" : "expected a key in the dictionary");
            if (!key)
                return std::nullopt;
            if (!expect('=', "missing '=' after a dictionary key") || !skipSpace())
                return std::nullopt;
            auto value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            if (!expect(';', "missing ';' after a dictionary value"))
                return std::nullopt;
            dict.insert_or_assign(std::move(*key), std::move(*value));
        }
    }

    std::optional<PlistValue> parseArray(int depth)
    {
        PlistArray array;
        for (;;) {
            if (!skipSpace())
                return std::nullopt;
            if (peek() == ')') {
                ++pos_;
                return PlistValue(std::move(array));
            }
            auto value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            array.push_back(std::move(*value));
            if (!skipSpace())
                return std::nullopt;
            if (peek() == ',') {
                ++pos_;
            } else if (peek() != ')') {
                error(atEnd() ? "unexpected end of text: missing ')'" : "missing ',' between array elements");
                return std::nullopt;
            }
        }
    }

    std::optional<PlistValue> parseHexData()
    {
        const std::size_t start = pos_ - 1;
        PlistData bytes;
        int high = -1;
        for (;;) {
            if (atEnd()) {
                error("unterminated data: missing '>'", start);
                return std::nullopt;
            }
            const char c = text_[pos_++];
            if (c == '>')
                break;
            if (isSpace(c))
                continue;
            const int d = hexDigitValue(c);
            if (d < 0) {
                error(std::string("unexpected character '") + c + "' in data");
                return std::nullopt;
            }
            if (high < 0) {
                high = d;
            } else {
                bytes.push_back(static_cast<std::uint8_t>(high << 4 | d));
                high = -1;
            }
        }
        if (high >= 0) {
            error("data with an odd number of hexadecimal digits", start);
            return std::nullopt;
        }
        return PlistValue(std::move(bytes));
    }

    // `{length = N, bytes = 0x... }` after the '{'. None, without an error, when the text is a
    // dictionary instead (the position is then restored).
    std::optional<PlistData> parseDataDescription()
    {
        const std::size_t start = pos_;
        auto word = [&](std::string_view w) {
            while (!atEnd() && isSpace(text_[pos_]))
                ++pos_;
            if (text_.substr(pos_, w.size()) != w)
                return false;
            pos_ += w.size();
            return true;
        };
        std::uint64_t length = 0;
        bool matched = word("length") && word("=");
        if (matched) {
            while (!atEnd() && isSpace(text_[pos_]))
                ++pos_;
            const auto [end, ec] = std::from_chars(text_.data() + pos_, text_.data() + text_.size(), length);
            matched = ec == std::errc() && end != text_.data() + pos_;
            if (matched)
                pos_ = static_cast<std::size_t>(end - text_.data());
            matched = matched && word(",") && word("bytes") && word("=") && word("0x");
        }
        if (!matched) {
            pos_ = start;
            return std::nullopt;
        }
        PlistData head, tail;
        PlistData* target = &head;
        bool elided = false;
        int high = -1;
        for (;;) {
            if (atEnd()) {
                error("unterminated data: missing '}'", start - 1);
                return std::nullopt;
            }
            const char c = text_[pos_];
            if (c == '}') {
                ++pos_;
                break;
            }
            if (isSpace(c)) {
                ++pos_;
                continue;
            }
            if (text_.substr(pos_, 3) == "..." && !elided && high < 0) {
                pos_ += 3;
                elided = true;
                target = &tail;
                continue;
            }
            const int d = hexDigitValue(c);
            if (d < 0) {
                error(std::string("unexpected character '") + c + "' in data");
                return std::nullopt;
            }
            ++pos_;
            if (high < 0) {
                high = d;
            } else {
                target->push_back(static_cast<std::uint8_t>(high << 4 | d));
                high = -1;
            }
        }
        if (high >= 0) {
            error("data with an odd number of hexadecimal digits", start);
            return std::nullopt;
        }
        const std::uint64_t shown = head.size() + tail.size();
        if (elided ? shown > length : shown != length) {
            error("data of length " + std::to_string(length) + " shows " + std::to_string(shown) + " bytes", start);
            return std::nullopt;
        }
        if (length > text_.size() * 64 + 4096) {
            // A stated length far beyond anything the text could describe is not worth allocating.
            error("data length " + std::to_string(length) + " is implausible", start);
            return std::nullopt;
        }
        head.resize(static_cast<std::size_t>(length - tail.size()), 0);
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    }

    std::string parseBare()
    {
        const std::size_t start = pos_;
        while (!atEnd() && isBareCharacter(text_[pos_]))
            ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }

    std::optional<std::string> parseQuoted()
    {
        const std::size_t start = pos_;
        const char quote = text_[pos_++];
        std::string out;
        char32_t pendingHigh = 0; // a high surrogate waiting for its low half
        auto flushHigh = [&] {
            if (pendingHigh) {
                appendUtf8(out, 0xFFFD);
                pendingHigh = 0;
            }
        };
        for (;;) {
            if (atEnd()) {
                error("unterminated quoted string", start);
                return std::nullopt;
            }
            const char c = text_[pos_++];
            if (c == quote) {
                flushHigh();
                return out;
            }
            if (c != '\\') {
                flushHigh();
                out += c;
                continue;
            }
            if (atEnd()) {
                error("unterminated quoted string", start);
                return std::nullopt;
            }
            const char e = text_[pos_++];
            if (e == 'U' || e == 'u') {
                char32_t unit = 0;
                int digits = 0;
                while (digits < 4 && !atEnd() && hexDigitValue(text_[pos_]) >= 0) {
                    unit = unit * 16 + static_cast<char32_t>(hexDigitValue(text_[pos_++]));
                    ++digits;
                }
                if (digits == 0) {
                    error("\\U escape without hexadecimal digits");
                    return std::nullopt;
                }
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    flushHigh();
                    pendingHigh = unit;
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    if (pendingHigh) {
                        appendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
                        pendingHigh = 0;
                    } else {
                        appendUtf8(out, 0xFFFD);
                    }
                } else {
                    flushHigh();
                    appendUtf8(out, unit);
                }
                continue;
            }
            flushHigh();
            if (e >= '0' && e <= '7') {
                unsigned value = static_cast<unsigned>(e - '0');
                for (int i = 0; i < 2 && !atEnd() && text_[pos_] >= '0' && text_[pos_] <= '7'; ++i)
                    value = value * 8 + static_cast<unsigned>(text_[pos_++] - '0');
                appendUtf8(out, static_cast<char32_t>(value & 0xFF));
                continue;
            }
            switch (e) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            default: out += e; break; // \" \' \\ and any other character stand for themselves
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::optional<PlistError> error_;
};

// ---- writing ----

// Decodes one UTF-8 sequence at `i`; invalid bytes decode as U+FFFD one at a time.
char32_t nextCodePoint(std::string_view s, std::size_t& i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

void appendEscapedUnit(std::string& out, char32_t unit)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\U%04x", static_cast<unsigned>(unit));
    out += buf;
}

// Strings print bare only when they are plain ASCII letters and digits.
void appendString(std::string& out, std::string_view s)
{
    bool bare = !s.empty();
    for (char c : s) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            bare = false;
            break;
        }
    }
    if (bare) {
        out += s;
        return;
    }
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const char32_t cp = nextCodePoint(s, i);
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (cp >= 0x20 && cp < 0x7F) {
                out += static_cast<char>(cp);
            } else if (cp >= 0x10000) {
                appendEscapedUnit(out, 0xD800 + ((cp - 0x10000) >> 10));
                appendEscapedUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                appendEscapedUnit(out, cp);
            }
        }
    }
    out += '"';
}

void appendHexGroup(std::string& out, const PlistData& bytes, std::size_t from, std::size_t to)
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = from; i < to; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xF];
    }
}

// `{length = N, bytes = 0x... }`: data up to 24 bytes in full, longer data by its first 16 and
// last 8 bytes in groups of four.
void appendData(std::string& out, const PlistData& bytes)
{
    out += "{length = " + std::to_string(bytes.size()) + ", bytes = 0x";
    if (bytes.size() <= 24) {
        appendHexGroup(out, bytes, 0, bytes.size());
        out += '}';
        return;
    }
    for (std::size_t i = 0; i < 16; i += 4) {
        appendHexGroup(out, bytes, i, i + 4);
        out += ' ';
    }
    out += "... ";
    for (std::size_t i = bytes.size() - 8; i < bytes.size(); i += 4) {
        appendHexGroup(out, bytes, i, i + 4);
        out += ' ';
    }
    out += '}';
}

std::string realText(double v)
{
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}

std::string dateText(const PlistDate& date)
{
    // Readers refuse dates outside this range; one made in code is clamped rather than overflow
    // the conversion to time_t.
    const double seconds = std::isnan(date.secondsSinceReferenceDate)
        ? 0.0
        : std::clamp(date.secondsSinceReferenceDate, PlistDate::kMinSeconds, PlistDate::kMaxSeconds);
    const double unix = std::floor(seconds + 978307200.0);
    const std::time_t t = static_cast<std::time_t>(unix);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buf;
}

void appendIndent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 4, ' '); }

// Containers open with their own level's indentation even after "key = ", as Foundation's
// descriptionWithLocale:indent: does; that gives `defaults read` its wide gaps.
void appendValue(std::string& out, const PlistValue& value, int level)
{
    switch (value.type()) {
    case PlistValue::Type::Dictionary:
        appendIndent(out, level);
        out += "{\n";
        for (const auto& [key, item] : *value.dictionary()) {
            appendIndent(out, level + 1);
            appendString(out, key);
            out += " = ";
            appendValue(out, item, level + 1);
            out += ";\n";
        }
        appendIndent(out, level);
        out += '}';
        break;
    case PlistValue::Type::Array: {
        appendIndent(out, level);
        out += "(\n";
        const auto& items = *value.array();
        for (std::size_t i = 0; i < items.size(); ++i) {
            appendIndent(out, level + 1);
            appendValue(out, items[i], level + 1);
            out += i + 1 < items.size() ? ",\n" : "\n";
        }
        appendIndent(out, level);
        out += ')';
        break;
    }
    case PlistValue::Type::String: appendString(out, *value.string()); break;
    case PlistValue::Type::Integer:
        if (value.isUnsignedInteger())
            appendString(out, std::to_string(*value.unsignedInteger()));
        else
            appendString(out, std::to_string(*value.integer()));
        break;
    case PlistValue::Type::Real: appendString(out, realText(*value.real())); break;
    case PlistValue::Type::Boolean: out += *value.boolean() ? '1' : '0'; break;
    case PlistValue::Type::Date: appendString(out, dateText(*value.date())); break;
    case PlistValue::Type::Data: appendData(out, *value.data()); break;
    }
}

} // namespace

Expected<PlistValue, PlistError> parse(std::string_view text)
{
    return Parser(text).parseDocument();
}

std::string write(const PlistValue& value)
{
    std::string out;
    appendValue(out, value, 0);
    return out;
}

} // namespace tarnwick::platform::openstep
