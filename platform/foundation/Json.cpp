#include "platform/foundation/Json.h"

namespace tarnwick::platform {

namespace {
const char* kindText(JsonErrorKind kind)
{
    switch (kind) {
    case JsonErrorKind::invalidJson:
        return "The data isn't valid JSON";
    case JsonErrorKind::typeMismatch:
        return "Type mismatch";
    case JsonErrorKind::keyNotFound:
        return "Key not found";
    case JsonErrorKind::valueNotFound:
        return "Value not found";
    case JsonErrorKind::outOfRange:
        return "Number out of range";
    case JsonErrorKind::dataCorrupted:
        return "Data corrupted";
    }
    return "JSON error";
}
} // namespace

std::string JsonError::message() const
{
    std::string text = kindText(kind);
    if (!codingPath.empty())
        text += " at " + codingPath;
    if (!detail.empty())
        text += ": " + detail;
    return text;
}

JsonDecodingError::JsonDecodingError(JsonError error)
    : std::runtime_error(error.message()), error_(std::move(error))
{
}

namespace json {

Expected<Value, JsonError> parse(std::string_view text)
{
    try {
        return Value::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        return makeUnexpected(JsonError{JsonErrorKind::invalidJson, {}, e.what()});
    }
}

const Value::object_t& object(const Value& v, const std::string& path)
{
    if (!v.is_object())
        detail::fail(JsonErrorKind::typeMismatch, path, "expected a Dictionary but found " + detail::typeName(v));
    return v.get_ref<const Value::object_t&>();
}

namespace detail {

void fail(JsonErrorKind kind, const std::string& path, const std::string& detail)
{
    throw JsonDecodingError(JsonError{kind, path, detail});
}

std::string typeName(const Value& v)
{
    switch (v.type()) {
    case Value::value_t::null:
        return "null";
    case Value::value_t::boolean:
        return "a Bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
        return "a number";
    case Value::value_t::string:
        return "a String";
    case Value::value_t::array:
        return "an Array";
    case Value::value_t::object:
        return "a Dictionary";
    default:
        return "another type";
    }
}

std::string joinKey(const std::string& path, std::string_view key)
{
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string joinIndex(const std::string& path, std::size_t index)
{
    return path + "[" + std::to_string(index) + "]";
}

} // namespace detail
} // namespace json
} // namespace tarnwick::platform
