/*
 * Turns platform JSON values into compact text and reads strict 64-bit integers out of them.
 * write() starts an empty string and append() walks the value depth first, passing string values
 * and object keys to appendString(). Text goes straight onto the caller's string, so an exception
 * from deep in a tree leaves append()'s target holding the text written so far, while write()
 * drops its own string. readInt64() is separate from the writer and fails through the platform
 * reader's errors.
 */
#include "wyrlo/transport/JsonWriter.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/foundation/Text.h"

namespace tarnwick::wyrlo::jsontext {

namespace json = platform::json;

namespace {
// Multiplying by this copies a small value into every byte: ones * 0x20 is 0x2020202020202020.
constexpr std::uint64_t ones = 0x0101010101010101ull;
constexpr std::uint64_t highs = 0x8080808080808080ull;

std::uint64_t load(const char* p)
{
    std::uint64_t word;
    // The pointer may be unaligned, so the bytes are copied. Host byte order is irrelevant because
    // the tests only ask whether some byte matches.
    std::memcpy(&word, p, 8);
    return word;
}

// Plain ASCII, 8 bytes at a time: most text on the wire, and valid UTF-8 without further look.
bool isAscii(std::string_view s)
{
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8)
        if (load(s.data() + i) & highs)
            return false;
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) & 0x80)
            return false;
    return true;
}

bool needsEscape(unsigned char c)
{
    return c == '"' || c == '\\' || c < 0x20;
}

// Whether any of 8 bytes is a quote, a backslash or a control character (bytes from 0x80 never
// are; the tests are exact when there is none, and may only over-report after a real one).
bool wordNeedsEscape(std::uint64_t word)
{
    // A zero byte borrows: 0x00 - 1 gives 0xFF, whose top bit stays set. The ~x drops bytes that
    // had that bit already.
    const auto zeroIn = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    // The XOR turns a matching byte into zero. In the first test 0x1F - 0x20 gives 0xFF and is
    // caught, 0x20 gives 0x00 and is not.
    return ((word - ones * 0x20) & ~word & highs) || zeroIn(word ^ (ones * '"')) || zeroIn(word ^ (ones * '\\'));
}
} // namespace

void appendString(std::string& out, std::string_view s)
{
    // Checked before the opening quote, so refused text leaves out unchanged.
    if (!isAscii(s) && !platform::isValidUtf8(s))
        throw JsonWriteError("JSON string is not valid UTF-8");
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    std::size_t run = 0; // start of the characters written as they are
    std::size_t i = 0;
    while (i < s.size()) {
        // An over-report costs only time: the byte is then tested alone and the word test is tried
        // again one byte further on.
        if (i + 8 <= s.size() && !wordNeedsEscape(load(s.data() + i))) {
            i += 8;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (!needsEscape(c)) {
            ++i;
            continue;
        }
        // For a"b the quote is met at i = 1: "a" is copied, run becomes 2, the escape is added,
        // and the append after the loop copies "b".
        out.append(s.data() + run, i - run);
        run = ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\b':
            out += "\\b";
            break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

void append(std::string& out, const json::Value& value)
{
    switch (value.type()) {
    case json::Value::value_t::null:
        out += "null";
        break;
    case json::Value::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case json::Value::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        break;
    // Kept apart from the signed case, since a value above the int64 maximum would come out
    // negative there.
    case json::Value::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        break;
    case json::Value::value_t::string:
        appendString(out, value.get_ref<const std::string&>());
        break;
    case json::Value::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out.push_back(',');
            first = false;
            append(out, element);
        }
        out.push_back(']');
        break;
    }
    case json::Value::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out.push_back(',');
            first = false;
            appendString(out, it.key());
            out.push_back(':');
            append(out, it.value());
        }
        out.push_back('}');
        break;
    }
    default:
        // Floats and binary never occur in our records; the wire has no place for them.
        throw JsonWriteError("JSON value of kind " + json::detail::typeName(value) + " cannot be written");
    }
}

std::string write(const json::Value& value)
{
    std::string out;
    append(out, value);
    return out;
}

std::int64_t readInt64(const json::Value& value, const std::string& path)
{
    using platform::JsonErrorKind;
    if (value.is_null())
        json::detail::fail(JsonErrorKind::valueNotFound, path, "expected a value but found null");
    if (!value.is_number())
        json::detail::fail(JsonErrorKind::typeMismatch, path,
                           "expected a number but found " + json::detail::typeName(value));
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        // Compared as unsigned, before the cast: 9223372036854775807 passes and
        // 9223372036854775808 fails instead of turning negative.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            json::detail::fail(JsonErrorKind::outOfRange, path, "number " + value.dump() + " does not fit Int64");
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    json::detail::fail(JsonErrorKind::outOfRange, path, "number " + value.dump() + " is not an Int64");
}

} // namespace tarnwick::wyrlo::jsontext
