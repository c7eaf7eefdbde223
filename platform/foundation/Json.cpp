#include "platform/foundation/Json.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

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

namespace {

// How deeply arrays and objects nest in the text, outside strings; stops counting past `limit`.
// nlohmann's parser itself keeps an explicit stack, but the values it builds are copied and
// printed recursively.
int textNesting(std::string_view text, int limit)
{
    int depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                break;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

} // namespace

Expected<Value, JsonError> parse(std::string_view text)
{
    if (textNesting(text, kMaxDepth) > kMaxDepth)
        return makeUnexpected(JsonError{JsonErrorKind::invalidJson, {}, "containers nested too deeply"});
    try {
        return Value::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        return makeUnexpected(JsonError{JsonErrorKind::invalidJson, {}, e.what()});
    }
}

Expected<std::string, std::string> encodeEscapingSlashes(const Value& value)
{
    std::string compact;
    try {
        compact = value.dump();
    } catch (const std::exception& e) {
        return makeUnexpected(std::string(e.what()));
    }
    // A "/" appears only inside strings in compact output, so each one is escaped alike.
    std::string out;
    out.reserve(compact.size() + 8);
    for (char c : compact) {
        if (c == '/')
            out += "\\/";
        else
            out += c;
    }
    return out;
}

const Value::object_t& object(const Value& v, const std::string& path)
{
    if (!v.is_object())
        detail::fail(JsonErrorKind::typeMismatch, path, "expected a Dictionary but found " + detail::typeName(v));
    return v.get_ref<const Value::object_t&>();
}

namespace detail {

bool depthExceeds(const Value& v, int limit)
{
    std::vector<std::pair<const Value*, int>> pending{{&v, 0}};
    while (!pending.empty()) {
        const auto [item, depth] = pending.back();
        pending.pop_back();
        if (!item->is_structured())
            continue;
        if (depth >= limit && !item->empty())
            return true;
        for (const auto& child : *item)
            pending.emplace_back(&child, depth + 1);
    }
    return false;
}

void fail(JsonErrorKind kind, const std::string& path, const std::string& detail)
{
    throw JsonDecodingError(JsonError{kind, path, detail});
}

std::string typeName(const Value& v, TypeWording wording)
{
    std::string name;
    switch (v.type()) {
    case Value::value_t::null:
        return "null";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
        return "a number";
    case Value::value_t::boolean:
        name = "a Bool";
        break;
    case Value::value_t::string:
        name = "a String";
        break;
    case Value::value_t::array:
        name = "an Array";
        break;
    case Value::value_t::object:
        name = "a Dictionary";
        break;
    default:
        return "another value";
    }
    if (wording == TypeWording::plainWords)
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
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
