#include "wyrlo/transport/JSONValue.h"

#include <ostream>

#include "platform/foundation/Text.h"

namespace tarnwick::wyrlo {

namespace json = platform::json;
using platform::JsonErrorKind;

JSONValue JSONValue::boolean(bool value)
{
    JSONValue v;
    v.storage_ = value;
    return v;
}

JSONValue JSONValue::integer(std::int64_t value)
{
    JSONValue v;
    v.storage_ = value;
    return v;
}

JSONValue JSONValue::string(std::string value)
{
    JSONValue v;
    v.storage_ = std::make_shared<const std::string>(std::move(value));
    return v;
}

JSONValue JSONValue::array(Array elements)
{
    JSONValue v;
    v.storage_ = std::make_shared<const Array>(std::move(elements));
    return v;
}

JSONValue JSONValue::object(Object members)
{
    JSONValue v;
    v.storage_ = std::make_shared<const Object>(std::move(members));
    return v;
}

const std::string* JSONValue::stringValue() const
{
    auto p = std::get_if<std::shared_ptr<const std::string>>(&storage_);
    return p ? p->get() : nullptr;
}

const JSONValue::Array* JSONValue::arrayValue() const
{
    auto p = std::get_if<std::shared_ptr<const Array>>(&storage_);
    return p ? p->get() : nullptr;
}

const JSONValue::Object* JSONValue::objectValue() const
{
    auto p = std::get_if<std::shared_ptr<const Object>>(&storage_);
    return p ? p->get() : nullptr;
}

const JSONValue* JSONValue::member(std::string_view key) const
{
    auto o = objectValue();
    if (!o)
        return nullptr;
    auto it = o->find(std::string(key));
    return it == o->end() ? nullptr : &it->second;
}

namespace {
JSONValue convert(const json::Value& value, const std::string& path, std::size_t depth)
{
    switch (value.type()) {
    case json::Value::value_t::null:
        return {};
    case json::Value::value_t::boolean:
        return JSONValue::boolean(value.get<bool>());
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned:
        return JSONValue::integer(jsontext::readInt64(value, path));
    case json::Value::value_t::string:
        return JSONValue::string(value.get<std::string>());
    case json::Value::value_t::array:
    case json::Value::value_t::object:
        break;
    default:
        // A float, or anything else: the last attempt (object) decides the error.
        json::detail::fail(JsonErrorKind::typeMismatch, path,
                           "expected a Dictionary but found " + json::detail::typeName(value));
    }
    if (depth >= JSONValue::maximumReadDepth)
        json::detail::fail(JsonErrorKind::dataCorrupted, path, "nesting exceeds 512 levels");
    if (value.is_array()) {
        JSONValue::Array elements;
        elements.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i)
            elements.push_back(convert(value[i], json::detail::joinIndex(path, i), depth + 1));
        return JSONValue::array(std::move(elements));
    }
    JSONValue::Object members;
    for (auto it = value.begin(); it != value.end(); ++it)
        members.insert_or_assign(it.key(), convert(it.value(), json::detail::joinKey(path, it.key()), depth + 1));
    return JSONValue::object(std::move(members));
}
} // namespace

JSONValue JSONValue::fromJson(const json::Value& value, const std::string& path)
{
    return convert(value, path, 0);
}

JSONValue JSONValue::read(std::string_view text)
{
    auto parsed = json::parse(text);
    if (!parsed)
        throw platform::JsonDecodingError(parsed.error());
    return fromJson(*parsed);
}

void JSONValue::write(std::string& out) const
{
    switch (kind()) {
    case Kind::boolean:
        out += *boolValue() ? "true" : "false";
        break;
    case Kind::integer:
        out += std::to_string(*integerValue());
        break;
    case Kind::string:
        jsontext::appendString(out, *stringValue());
        break;
    case Kind::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : *arrayValue()) {
            if (!first)
                out.push_back(',');
            first = false;
            element.write(out);
        }
        out.push_back(']');
        break;
    }
    case Kind::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, element] : *objectValue()) {
            if (!first)
                out.push_back(',');
            first = false;
            jsontext::appendString(out, key);
            out.push_back(':');
            element.write(out);
        }
        out.push_back('}');
        break;
    }
    case Kind::null:
        out += "null";
        break;
    }
}

std::string JSONValue::text() const
{
    std::string out;
    write(out);
    return out;
}

namespace {
bool equalObjects(const JSONValue::Object& a, const JSONValue::Object& b)
{
    if (a.size() != b.size())
        return false;
    bool exact = true;
    for (const auto& [key, value] : a) {
        auto it = b.find(key);
        if (it == b.end()) {
            exact = false;
            break;
        }
        if (!(value == it->second))
            return false;
    }
    if (exact)
        return true;
    // Keys that differ only in normalisation are the same key, as they are for String.
    std::map<std::string, const JSONValue*> na, nb;
    for (const auto& [key, value] : a)
        na.emplace(platform::nfc(key), &value);
    for (const auto& [key, value] : b)
        nb.emplace(platform::nfc(key), &value);
    if (na.size() != nb.size() || na.size() != a.size())
        return false;
    for (const auto& [key, value] : na) {
        auto it = nb.find(key);
        if (it == nb.end() || !(*value == *it->second))
            return false;
    }
    return true;
}
} // namespace

bool operator==(const JSONValue& a, const JSONValue& b)
{
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case JSONValue::Kind::boolean:
        return *a.boolValue() == *b.boolValue();
    case JSONValue::Kind::integer:
        return *a.integerValue() == *b.integerValue();
    case JSONValue::Kind::string:
        return *a.stringValue() == *b.stringValue() || platform::equalCanonical(*a.stringValue(), *b.stringValue());
    case JSONValue::Kind::array: {
        const auto& x = *a.arrayValue();
        const auto& y = *b.arrayValue();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!(x[i] == y[i]))
                return false;
        return true;
    }
    case JSONValue::Kind::object:
        return a.objectValue() == b.objectValue() || equalObjects(*a.objectValue(), *b.objectValue());
    case JSONValue::Kind::null:
        return true;
    }
    return false;
}

void PrintTo(const JSONValue& value, std::ostream* os)
{
    try {
        *os << value.text();
    } catch (const JsonWriteError&) {
        *os << "<JSONValue with invalid UTF-8>";
    }
}

} // namespace tarnwick::wyrlo
