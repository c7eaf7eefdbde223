#pragma once
// Strict typed reading of JSON over nlohmann::json, with the rules of Swift's JSONDecoder:
// a Bool is not a number and a number is not a Bool, a number must fit the target type exactly
// (1.5 is not an Int, 300 is not a UInt8), a required key must be present and not null, and
// strings are not numbers. Failures carry a kind and the coding path ("items[2].name").
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Date.h"
#include "platform/foundation/Expected.h"
#include "platform/foundation/Uuid.h"

namespace tarnwick::platform {

enum class JsonErrorKind {
    invalidJson,   // the text is not JSON
    typeMismatch,  // a value of another type (a Bool where a number was wanted, ...)
    keyNotFound,   // a required key is absent
    valueNotFound, // a required value is null
    outOfRange,    // a number that does not fit the target type
    dataCorrupted, // a value of the right type that the reader rejects (a bad UUID text, ...)
};

struct JsonError {
    JsonErrorKind kind = JsonErrorKind::dataCorrupted;
    std::string codingPath; // "" for the top level
    std::string detail;
    // A one-line text for logs and console messages.
    std::string message() const;
};

// Thrown by the reading helpers; decodeJson turns it into an Expected.
class JsonDecodingError : public std::runtime_error {
public:
    explicit JsonDecodingError(JsonError error);
    const JsonError& error() const { return error_; }

private:
    JsonError error_;
};

namespace json {

using Value = nlohmann::json;

// Parses text; invalidJson on failure, text nested deeper than kMaxDepth included (never throws).
Expected<Value, JsonError> parse(std::string_view text);

// Compact text with "/" written "\/", as the platform's JSON encoder writes by default (objects keep
// their keys sorted). The error text when a value cannot be encoded (text that is not valid UTF-8).
Expected<std::string, std::string> encodeEscapingSlashes(const Value& value);

// parse refuses text nested deeper than this (arrays and objects), as JSONSerialization does;
// deeper values would overflow the stack of code that walks them recursively.
inline constexpr int kMaxDepth = 512;

// How messages name the type of a JSON value. One table, two wordings, because two sets of fixed
// messages use them: ours name Swift's types ("found a Bool", "found a Dictionary"); the services
// client's decoding errors use the plain lower-case words of its server's ("found a bool").
enum class TypeWording { swiftTypes, plainWords };

namespace detail {
// Whether containers nest more than `limit` levels below v; walks without recursion.
bool depthExceeds(const Value& v, int limit);
[[noreturn]] void fail(JsonErrorKind kind, const std::string& path, const std::string& detail);
// "null", "a number", "an Array", ... in the given wording.
std::string typeName(const Value& v, TypeWording wording = TypeWording::swiftTypes);
std::string joinKey(const std::string& path, std::string_view key);
std::string joinIndex(const std::string& path, std::size_t index);

template<class T>
struct IsOptional : std::false_type {};
template<class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template<class T>
struct IsVector : std::false_type {};
template<class T>
struct IsVector<std::vector<T>> : std::true_type {};
template<class T>
struct IsStringMap : std::false_type {};
template<class T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};

// Types that read themselves: `static T fromJson(const json::Value&, const std::string& path)`.
template<class T>
concept SelfDecoding = requires(const Value& v, const std::string& p) {
    { T::fromJson(v, p) } -> std::same_as<T>;
};
} // namespace detail

// Reads a value as T. Supported: bool, every integer type, float/double, std::string,
// nlohmann::json (anything), std::optional<U> (null -> nullopt), std::vector<U>,
// std::map<std::string, U>, Uuid (its text), Date (seconds since 2001-01-01, JSONDecoder's
// default), and types with a static fromJson(value, path).
template<class T>
T as(const Value& v, const std::string& path = {})
{
    using detail::fail;
    if constexpr (std::is_same_v<T, Value>) {
        // Copying recurses once per level; values nested deeper than parse allows are refused.
        if (detail::depthExceeds(v, kMaxDepth))
            fail(JsonErrorKind::dataCorrupted, path, "containers nested too deeply");
        return v;
    } else if constexpr (detail::IsOptional<T>::value) {
        if (v.is_null())
            return std::nullopt;
        return as<typename T::value_type>(v, path);
    } else {
        if (v.is_null())
            fail(JsonErrorKind::valueNotFound, path, "expected a value but found null");
        if constexpr (std::is_same_v<T, bool>) {
            if (!v.is_boolean())
                fail(JsonErrorKind::typeMismatch, path, "expected a Bool but found " + detail::typeName(v));
            return v.get<bool>();
        } else if constexpr (std::is_integral_v<T>) {
            if (!v.is_number())
                fail(JsonErrorKind::typeMismatch, path, "expected a number but found " + detail::typeName(v));
            if (v.is_number_unsigned()) {
                auto n = v.get<std::uint64_t>();
                if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    fail(JsonErrorKind::outOfRange, path, "number " + v.dump() + " does not fit");
                return static_cast<T>(n);
            }
            if (v.is_number_integer()) {
                auto n = v.get<std::int64_t>();
                if constexpr (std::is_unsigned_v<T>) {
                    if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())
                        fail(JsonErrorKind::outOfRange, path, "number " + v.dump() + " does not fit");
                } else {
                    if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min())
                        || n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                        fail(JsonErrorKind::outOfRange, path, "number " + v.dump() + " does not fit");
                }
                return static_cast<T>(n);
            }
            // A floating-point literal is accepted only when it is a whole number in range.
            double d = v.get<double>();
            if (std::trunc(d) != d)
                fail(JsonErrorKind::outOfRange, path, "number " + v.dump() + " is not a whole number");
            // Exclusive upper bound: max()+1 is exactly representable as a double for every width.
            double upper = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
            if (d < static_cast<double>(std::numeric_limits<T>::min()) || d >= upper)
                fail(JsonErrorKind::outOfRange, path, "number " + v.dump() + " does not fit");
            return static_cast<T>(d);
        } else if constexpr (std::is_floating_point_v<T>) {
            if (!v.is_number())
                fail(JsonErrorKind::typeMismatch, path, "expected a number but found " + detail::typeName(v));
            double d = v.get<double>();
            if constexpr (std::is_same_v<T, float>) {
                if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
                    fail(JsonErrorKind::outOfRange, path, "number " + v.dump() + " does not fit");
            }
            return static_cast<T>(d);
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!v.is_string())
                fail(JsonErrorKind::typeMismatch, path, "expected a String but found " + detail::typeName(v));
            return v.get<std::string>();
        } else if constexpr (std::is_same_v<T, Uuid>) {
            auto uuid = Uuid::parse(as<std::string>(v, path));
            if (!uuid)
                fail(JsonErrorKind::dataCorrupted, path, "attempted to decode UUID from invalid UUID string");
            return *uuid;
        } else if constexpr (std::is_same_v<T, Date>) {
            const double seconds = as<double>(v, path);
            if (!isRepresentableDate(seconds))
                fail(JsonErrorKind::outOfRange, path, "date " + v.dump() + " is out of range");
            return dateFromReferenceSeconds(seconds);
        } else if constexpr (detail::IsVector<T>::value) {
            if (!v.is_array())
                fail(JsonErrorKind::typeMismatch, path, "expected an Array but found " + detail::typeName(v));
            T out;
            out.reserve(v.size());
            for (std::size_t i = 0; i < v.size(); ++i)
                out.push_back(as<typename T::value_type>(v[i], detail::joinIndex(path, i)));
            return out;
        } else if constexpr (detail::IsStringMap<T>::value) {
            if (!v.is_object())
                fail(JsonErrorKind::typeMismatch, path, "expected a Dictionary but found " + detail::typeName(v));
            T out;
            for (auto it = v.begin(); it != v.end(); ++it)
                out.emplace(it.key(), as<typename T::mapped_type>(it.value(), detail::joinKey(path, it.key())));
            return out;
        } else if constexpr (detail::SelfDecoding<T>) {
            return T::fromJson(v, path);
        } else {
            static_assert(sizeof(T) == 0, "json::as: unsupported type");
        }
    }
}

// The object at v, or typeMismatch.
const Value::object_t& object(const Value& v, const std::string& path = {});

// A required member: keyNotFound when absent, valueNotFound when null (unless T is optional).
template<class T>
T required(const Value& obj, std::string_view key, const std::string& path = {})
{
    const auto& o = object(obj, path);
    auto it = o.find(std::string(key));
    if (it == o.end())
        detail::fail(JsonErrorKind::keyNotFound, path, "no value for key \"" + std::string(key) + "\"");
    return as<T>(it->second, detail::joinKey(path, key));
}

// An optional member (decodeIfPresent): absent or null gives nullopt; a present value of the
// wrong type still fails.
template<class T>
std::optional<T> optional(const Value& obj, std::string_view key, const std::string& path = {})
{
    const auto& o = object(obj, path);
    auto it = o.find(std::string(key));
    if (it == o.end() || it->second.is_null())
        return std::nullopt;
    return as<T>(it->second, detail::joinKey(path, key));
}

// Parses text and reads it with `read` (a callable taking const Value&), turning every
// JsonDecodingError into the error of the result.
template<class Read>
auto decode(std::string_view text, Read&& read)
    -> Expected<std::decay_t<decltype(read(std::declval<const Value&>()))>, JsonError>
{
    auto parsed = parse(text);
    if (!parsed)
        return makeUnexpected(parsed.error());
    try {
        return read(*parsed);
    } catch (const JsonDecodingError& e) {
        return makeUnexpected(e.error());
    }
}

// decode with as<T>.
template<class T>
Expected<T, JsonError> decodeAs(std::string_view text)
{
    return decode(text, [](const Value& v) { return as<T>(v); });
}

} // namespace json
} // namespace tarnwick::platform
