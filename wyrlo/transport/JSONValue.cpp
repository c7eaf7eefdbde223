/*
 * Holds a JSON value without floats as an immutable tree and converts it from and to the
 * platform's parsed JSON and compact text. Conversions between the two trees first try a direct
 * walk, which returns false on anything unusual, and then start again on a slower way that handles
 * the value or throws. For fromJson() that way is convert(), which tracks paths for its errors;
 * for fromRecordJson() and toRecordJson() it is a detour through text. Equality ignores
 * differences in Unicode normalisation, while member() looks a key up as spelled.
 */
#include "wyrlo/transport/JSONValue.h"

#include <limits>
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
    // The content sits behind a shared pointer to const, as it does for arrays and objects, so
    // copying that pointer shares the content and nobody can change it under another holder.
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
    // Yields null for any other kind. The pointer refers into the shared storage and is good only
    // as long as some value still holds that storage.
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

// Null means either that this is no object or that the key is absent; a member that is present
// with a JSON null gives a non-null pointer.
const JSONValue* JSONValue::member(std::string_view key) const
{
    auto o = objectValue();
    if (!o)
        return nullptr;
    auto it = o->find(std::string(key));
    return it == o->end() ? nullptr : &it->second;
}

namespace {
// The path grows with each level so that an error can name the exact place, which is the cost
// directFrom() avoids.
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
    // Only containers are counted, and the outermost is at depth 0: exactly maximumReadDepth
    // nested arrays pass and one more is refused, while a scalar inside the innermost is still
    // accepted.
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

// Conversions without the detour through text, for values holding nothing unusual. Anything
// else (a float, an integer beyond Int64, text that is not UTF-8 where it must be checked, deep
// nesting) makes them give up, and the caller takes the way through text or through paths,
// which reports it exactly. Paths are never built on this way.
constexpr std::size_t kDirectDepth = 64;

// Assigns `out` only just before returning true, so a failed attempt leaves it as it was. With
// `checkText` false, strings and keys are taken unchecked, just as convert() takes them.
bool directFrom(const json::Value& value, JSONValue& out, std::size_t depth, bool checkText)
{
    switch (value.type()) {
    case json::Value::value_t::null:
        out = JSONValue();
        return true;
    case json::Value::value_t::boolean:
        out = JSONValue::boolean(value.get<bool>());
        return true;
    case json::Value::value_t::number_integer:
        out = JSONValue::integer(value.get<std::int64_t>());
        return true;
    case json::Value::value_t::number_unsigned: {
        const auto n = value.get<std::uint64_t>();
        // Tested before the cast: 9223372036854775807 still fits, while 9223372036854775808 would
        // turn negative, so it is left to the slower way.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        out = JSONValue::integer(static_cast<std::int64_t>(n));
        return true;
    }
    case json::Value::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        if (checkText && !platform::isValidUtf8(text))
            return false;
        out = JSONValue::string(text);
        return true;
    }
    case json::Value::value_t::array: {
        // Containers at depths 0 to 63 are handled here. The 65th nested one makes the whole
        // attempt fail, not just that branch.
        if (depth >= kDirectDepth)
            return false;
        JSONValue::Array elements;
        elements.reserve(value.size());
        for (const auto& element : value) {
            JSONValue converted;
            if (!directFrom(element, converted, depth + 1, checkText))
                return false;
            elements.push_back(std::move(converted));
        }
        out = JSONValue::array(std::move(elements));
        return true;
    }
    case json::Value::value_t::object: {
        if (depth >= kDirectDepth)
            return false;
        JSONValue::Object members;
        for (const auto& [key, member] : value.get_ref<const json::Value::object_t&>()) {
            if (checkText && !platform::isValidUtf8(key))
                return false;
            JSONValue converted;
            if (!directFrom(member, converted, depth + 1, checkText))
                return false;
            // Hinting at the end makes each insertion cheap when both maps order their keys alike;
            // a wrong hint would cost time, not correctness.
            members.emplace_hint(members.end(), key, std::move(converted));
        }
        out = JSONValue::object(std::move(members));
        return true;
    }
    default:
        return false;
    }
}

// As the platform reader parses text: a number without a sign is unsigned.
bool directTo(const JSONValue& value, json::Value& out, std::size_t depth)
{
    switch (value.kind()) {
    case JSONValue::Kind::null:
        out = nullptr;
        return true;
    case JSONValue::Kind::boolean:
        out = *value.boolValue();
        return true;
    case JSONValue::Kind::integer: {
        const auto n = *value.integerValue();
        // 5 is stored as unsigned and -5 as signed, so a value has the same number type whether it
        // came this way or through the text.
        if (n >= 0)
            out = static_cast<std::uint64_t>(n);
        else
            out = n;
        return true;
    }
    case JSONValue::Kind::string:
        if (!platform::isValidUtf8(*value.stringValue()))
            return false;
        out = *value.stringValue();
        return true;
    case JSONValue::Kind::array: {
        if (depth >= kDirectDepth)
            return false;
        // The type must be set first, since get_ref() throws when the value holds another type.
        // Elements go straight into `out`, so after a false return it may be partly filled and has
        // to be discarded.
        out = json::Value::array();
        auto& elements = out.get_ref<json::Value::array_t&>();
        elements.reserve(value.arrayValue()->size());
        for (const auto& element : *value.arrayValue()) {
            json::Value converted;
            if (!directTo(element, converted, depth + 1))
                return false;
            elements.push_back(std::move(converted));
        }
        return true;
    }
    case JSONValue::Kind::object: {
        if (depth >= kDirectDepth)
            return false;
        out = json::Value::object();
        auto& members = out.get_ref<json::Value::object_t&>();
        for (const auto& [key, member] : *value.objectValue()) {
            if (!platform::isValidUtf8(key))
                return false;
            json::Value converted;
            if (!directTo(member, converted, depth + 1))
                return false;
            members.emplace_hint(members.end(), key, std::move(converted));
        }
        return true;
    }
    }
    return false;
}
} // namespace

JSONValue JSONValue::fromJson(const json::Value& value, const std::string& path)
{
    JSONValue out;
    if (directFrom(value, out, 0, false))
        return out;
    // Begins again at the root, because the direct attempt reports no position. This isn't always
    // an error: 100 nested arrays are too deep for the direct walk but convert() accepts them.
    return convert(value, path, 0);
}

JSONValue JSONValue::read(std::string_view text)
{
    auto parsed = json::parse(text);
    if (!parsed)
        throw platform::JsonDecodingError(parsed.error());
    // Text can be well-formed and still be refused here: 1.5 gets through the parser, but no kind
    // holds a float.
    return fromJson(*parsed);
}

JSONValue JSONValue::fromRecordJson(const json::Value& value)
{
    JSONValue out;
    if (directFrom(value, out, 0, true))
        return out;
    // Writing and reading back gives the value the same treatment as received text, including the
    // parser's own checks.
    return read(jsontext::write(value));
}

json::Value JSONValue::toRecordJson() const
{
    json::Value out;
    if (directTo(*this, out, 0))
        return out;
    auto parsed = json::parse(text());
    if (!parsed)
        throw platform::JsonDecodingError(parsed.error());
    // The explicit move is needed because the tree lives inside `parsed`; returning *parsed alone
    // would copy all of it.
    return std::move(*parsed);
}

// Appends without clearing, so nested values build one buffer, with no spaces and members in map
// order, as in {"a":[1,null]}. If appendString() throws, `out` keeps the part already written.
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
// First compares under identical keys, and normalises only when a key of `a` is missing from `b`,
// since normalising builds two more maps.
bool equalObjects(const JSONValue::Object& a, const JSONValue::Object& b)
{
    if (a.size() != b.size())
        return false;
    bool exact = true;
    for (const auto& [key, value] : a) {
        auto it = b.find(key);
        if (it == b.end()) {
            // A missing key doesn't settle the matter, as `b` may hold it in another
            // normalisation. If none is missing, the equal sizes prove that the key sets match, so
            // `b` needs no pass of its own.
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
    // An object may hold "é" both as one code point and as "e" plus a combining accent.
    // Normalised, the two become one key and emplace() keeps only the first value, so a shrunken
    // map can't be compared fairly and counts as unequal.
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
    // Equal kinds are also what makes the dereferences below valid, since each accessor returns
    // null for a foreign kind.
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case JSONValue::Kind::boolean:
        return *a.boolValue() == *b.boolValue();
    case JSONValue::Kind::integer:
        return *a.integerValue() == *b.integerValue();
    case JSONValue::Kind::string:
        // Identical bytes settle it first, so the canonical comparison runs only for strings that
        // differ.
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
        // Two values sharing one storage are equal without a walk through their members.
        return a.objectValue() == b.objectValue() || equalObjects(*a.objectValue(), *b.objectValue());
    case JSONValue::Kind::null:
        return true;
    }
    return false;
}

void PrintTo(const JSONValue& value, std::ostream* os)
{
    // text() finishes or throws before anything reaches the stream, so the placeholder never
    // follows half a value.
    try {
        *os << value.text();
    } catch (const JsonWriteError&) {
        *os << "<JSONValue with invalid UTF-8>";
    }
}

} // namespace tarnwick::wyrlo
