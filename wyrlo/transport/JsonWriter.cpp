#include "wyrlo/transport/JsonWriter.h"

#include <cstdint>
#include <limits>

#include "platform/foundation/Text.h"

namespace tarnwick::wyrlo::jsontext {

namespace json = platform::json;

void appendString(std::string& out, std::string_view s)
{
    if (!platform::isValidUtf8(s))
        throw JsonWriteError("JSON string is not valid UTF-8");
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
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
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
            } else {
                out.push_back(ch);
            }
        }
    }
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
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            json::detail::fail(JsonErrorKind::outOfRange, path, "number " + value.dump() + " does not fit Int64");
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    json::detail::fail(JsonErrorKind::outOfRange, path, "number " + value.dump() + " is not an Int64");
}

} // namespace tarnwick::wyrlo::jsontext
