#pragma once
// The services decoder: strict typed reading of JSON bytes into the client's records, with the
// rules of the system's JSON decoder. A Bool is no number and a number no Bool; integers must be
// whole and fit their type; a required key must be present and not null; an optional one is
// absent when missing or null; unknown keys are ignored; enumerations decode only their raw
// texts. Object keys are converted from snake_case before they are matched (map keys never).
// Every failure is one of four kinds and carries the coding path of the failing value.
//
//   struct User { static User decode(const KeyedDecoder& k); ... };
//   auto user = decodeJSON<User>(bytes);          // Expected<User, DecodingError>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Date.h"
#include "platform/foundation/Expected.h"
#include "platform/foundation/Url.h"

namespace tarnwick::services {

using JSON = nlohmann::json;
using platform::Date;
using platform::Url;

struct DecodingError {
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };
    Kind kind = Kind::dataCorrupted;
    std::string typeName; // the expected type's short name (type mismatch, value not found)
    std::string key;      // the missing key (key not found)
    std::vector<std::string> codingPath;
    std::string debugDescription;

    // The path joined with "." ("data.0.size"), "<root>" at the top level.
    std::string pathText() const;
    // "Type mismatch for Int64 at data.0.size: ..." and the three other forms.
    std::string text() const;
    bool operator==(const DecodingError&) const = default;
};

// The exception form, thrown while decoding and by the token stores' readers.
class DecodingFailure : public std::exception {
public:
    explicit DecodingFailure(DecodingError error);
    const DecodingError& error() const { return error_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    DecodingError error_;
    std::string text_;
};

// One step of a coding path; nodes live on the stack of the decoding calls.
struct CodingPathNode {
    const CodingPathNode* parent = nullptr;
    std::string_view key;
    std::size_t index = 0;
    bool isIndex = false;
};

class Decoder;
class KeyedDecoder;

// Coding<T> knows how to read and write a T:
//   static T decode(const Decoder&);             // the value is known not to be null
//   static void encode(const T&, OrderedJSON&, const EncodingOptions&);
//   static std::string typeName();
template<class T>
struct Coding;

// Records declare `static T decode(const KeyedDecoder&)`, `void encode(KeyedEncoder&) const`
// and `static constexpr std::string_view kTypeName`.
template<class T>
concept KeyedRecord = requires(const KeyedDecoder& k) {
    { T::decode(k) } -> std::same_as<T>;
    { T::kTypeName } -> std::convertible_to<std::string_view>;
};

template<class T>
struct IsOptional : std::false_type {};
template<class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template<class T>
std::string typeNameOf()
{
    return Coding<T>::typeName();
}

// A position in the JSON being read.
class Decoder {
public:
    Decoder(const JSON& value, bool convertKeys, const CodingPathNode* path = nullptr)
        : value_(&value), convertKeys_(convertKeys), path_(path)
    {
    }

    const JSON& value() const { return *value_; }
    bool convertsKeys() const { return convertKeys_; }
    const CodingPathNode* pathNode() const { return path_; }
    std::vector<std::string> codingPath() const;

    [[noreturn]] void fail(DecodingError::Kind kind, std::string typeName, std::string description) const;
    // "Expected to decode <type> but found a string instead."
    [[noreturn]] void typeMismatch(std::string_view typeName) const;
    [[noreturn]] void dataCorrupted(std::string description) const;

    // Reads this value as T; null fails with value-not-found unless T is optional.
    template<class T>
    T decode() const
    {
        if constexpr (IsOptional<T>::value) {
            if (value_->is_null())
                return std::nullopt;
            return decode<typename T::value_type>();
        } else {
            if (value_->is_null() && !Coding<T>::acceptsNull)
                fail(DecodingError::Kind::valueNotFound, typeNameOf<T>(),
                     "Expected " + typeNameOf<T>() + " value but found null instead.");
            return Coding<T>::decode(*this);
        }
    }

    std::string decodeString() const;
    bool decodeBool() const;
    // A whole number that fits 64 signed bits; `typeName` is the name the record gives it
    // ("Int" or "Int64").
    std::int64_t decodeInteger(std::string_view typeName = "Int64") const;
    double decodeDouble() const;

private:
    const JSON* value_;
    bool convertKeys_;
    const CodingPathNode* path_;
};

// A JSON object read as a record.
class KeyedDecoder {
public:
    // Fails with a type mismatch when the value is not an object.
    explicit KeyedDecoder(const Decoder& decoder);

    const Decoder& decoder() const { return decoder_; }
    std::vector<std::string> codingPath() const { return decoder_.codingPath(); }

    // The value under a field name (after key conversion), or nullptr.
    const JSON* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    [[noreturn]] void keyNotFound(std::string_view key, std::string description = {}) const;

    // Calls fn(childDecoder) for the value under `key` (required: key-not-found when absent).
    template<class F>
    decltype(auto) with(std::string_view key, F&& fn) const
    {
        const JSON* v = find(key);
        if (!v)
            keyNotFound(key);
        CodingPathNode node{decoder_.pathNode(), key, 0, false};
        Decoder child(*v, decoder_.convertsKeys(), &node);
        return fn(child);
    }

    template<class T>
    T decode(std::string_view key) const
    {
        return with(key, [](const Decoder& d) { return d.decode<T>(); });
    }

    // Absent or null gives no value; a present value of another type still fails.
    template<class T>
    std::optional<T> decodeIfPresent(std::string_view key) const
    {
        const JSON* v = find(key);
        if (!v || v->is_null())
            return std::nullopt;
        return decode<T>(key);
    }

    // Integers named "Int" by the records (team ids, prices).
    std::int64_t decodeInt(std::string_view key) const;
    std::optional<std::int64_t> decodeIntIfPresent(std::string_view key) const;

    // The first of several alternative keys that decodes: an absent key is skipped, the first
    // other failure is remembered and thrown when no key gives a value; with none present,
    // key-not-found for the first key with "No value found for any of: a, b."
    template<class T>
    T decodeFirstOf(std::initializer_list<std::string_view> keys) const
    {
        std::optional<DecodingFailure> remembered;
        for (std::string_view key : keys) {
            if (!find(key))
                continue;
            try {
                return decode<T>(key);
            } catch (const DecodingFailure& failure) {
                if (!remembered)
                    remembered = failure;
            }
        }
        if (remembered)
            throw *remembered;
        std::string names;
        for (std::string_view key : keys)
            names += (names.empty() ? "" : ", ") + std::string(key);
        keyNotFound(*keys.begin(), "No value found for any of: " + names + ".");
    }

private:
    Decoder decoder_;
    const JSON::object_t* object_;
    // Converted key -> value, in the object's key order; only when keys are converted.
    std::vector<std::pair<std::string, const JSON*>> converted_;
};

// Parses services JSON bytes. Nesting deeper than 512 levels is refused. Fails with a
// data-corrupted error at the root.
Expected<JSON, DecodingError> parseJSON(std::string_view bytes);

// Decodes bytes as T with the shared services decoder (keys converted from snake_case), or,
// with convertKeys false, as a plain decoder does.
template<class T>
Expected<T, DecodingError> decodeJSON(std::string_view bytes, bool convertKeys = true)
{
    auto parsed = parseJSON(bytes);
    if (!parsed)
        return makeUnexpected(parsed.error());
    try {
        return Decoder(*parsed, convertKeys).decode<T>();
    } catch (const DecodingFailure& failure) {
        return makeUnexpected(failure.error());
    }
}

// decodeJSON for an already parsed value.
template<class T>
Expected<T, DecodingError> decodeJSONValue(const JSON& value, bool convertKeys = true)
{
    try {
        return Decoder(value, convertKeys).decode<T>();
    } catch (const DecodingFailure& failure) {
        return makeUnexpected(failure.error());
    }
}

// ---- Coding of the basic types --------------------------------------------------------------

struct EncodingOptions {
    bool convertKeys = true;
};
using OrderedJSON = nlohmann::ordered_json;

struct EncodingFailure : std::exception {
    explicit EncodingFailure(std::string description) : description(std::move(description)) {}
    const char* what() const noexcept override { return description.c_str(); }
    std::string description;
};

template<>
struct Coding<std::string> {
    static constexpr bool acceptsNull = false;
    static std::string typeName() { return "String"; }
    static std::string decode(const Decoder& d) { return d.decodeString(); }
    static void encode(const std::string& v, OrderedJSON& out, const EncodingOptions&) { out = v; }
};

template<>
struct Coding<bool> {
    static constexpr bool acceptsNull = false;
    static std::string typeName() { return "Bool"; }
    static bool decode(const Decoder& d) { return d.decodeBool(); }
    static void encode(bool v, OrderedJSON& out, const EncodingOptions&) { out = v; }
};

template<>
struct Coding<std::int64_t> {
    static constexpr bool acceptsNull = false;
    static std::string typeName() { return "Int64"; }
    static std::int64_t decode(const Decoder& d) { return d.decodeInteger("Int64"); }
    static void encode(std::int64_t v, OrderedJSON& out, const EncodingOptions&) { out = v; }
};

template<>
struct Coding<double> {
    static constexpr bool acceptsNull = false;
    static std::string typeName() { return "Double"; }
    static double decode(const Decoder& d) { return d.decodeDouble(); }
    static void encode(double v, OrderedJSON& out, const EncodingOptions&);
};

// Dates read with decodeISO8601Date and written in UTC without fractions.
template<>
struct Coding<Date> {
    static constexpr bool acceptsNull = false;
    static std::string typeName() { return "Date"; }
    static Date decode(const Decoder& d);
    static void encode(const Date& v, OrderedJSON& out, const EncodingOptions&);
};

// URLs as their absolute text.
template<>
struct Coding<Url> {
    static constexpr bool acceptsNull = false;
    static std::string typeName() { return "URL"; }
    static Url decode(const Decoder& d);
    static void encode(const Url& v, OrderedJSON& out, const EncodingOptions&) { out = v.string(); }
};

template<class T>
struct Coding<std::optional<T>> {
    static constexpr bool acceptsNull = true;
    static std::string typeName() { return "Optional<" + typeNameOf<T>() + ">"; }
    static std::optional<T> decode(const Decoder& d) { return d.decode<std::optional<T>>(); }
    static void encode(const std::optional<T>& v, OrderedJSON& out, const EncodingOptions& o)
    {
        if (v)
            Coding<T>::encode(*v, out, o);
        else
            out = nullptr;
    }
};

template<class T>
struct Coding<std::vector<T>> {
    static constexpr bool acceptsNull = false;
    static std::string typeName() { return "Array<" + typeNameOf<T>() + ">"; }
    static std::vector<T> decode(const Decoder& d)
    {
        if (!d.value().is_array())
            d.typeMismatch("Array<Any>");
        const auto& array = d.value().get_ref<const JSON::array_t&>();
        std::vector<T> out;
        out.reserve(array.size());
        for (std::size_t i = 0; i < array.size(); ++i) {
            CodingPathNode node{d.pathNode(), {}, i, true};
            out.push_back(Decoder(array[i], d.convertsKeys(), &node).decode<T>());
        }
        return out;
    }
    static void encode(const std::vector<T>& v, OrderedJSON& out, const EncodingOptions& o)
    {
        out = OrderedJSON::array();
        for (const auto& element : v) {
            OrderedJSON item;
            Coding<T>::encode(element, item, o);
            out.push_back(std::move(item));
        }
    }
};

// Maps keep their keys exactly as they arrive and as they are held.
template<class V>
struct Coding<std::map<std::string, V>> {
    static constexpr bool acceptsNull = false;
    static std::string typeName() { return "Dictionary<String, " + typeNameOf<V>() + ">"; }
    static std::map<std::string, V> decode(const Decoder& d)
    {
        if (!d.value().is_object())
            d.typeMismatch("Dictionary<String, Any>");
        std::map<std::string, V> out;
        for (const auto& [key, value] : d.value().get_ref<const JSON::object_t&>()) {
            CodingPathNode node{d.pathNode(), key, 0, false};
            out.emplace(key, Decoder(value, d.convertsKeys(), &node).decode<V>());
        }
        return out;
    }
    static void encode(const std::map<std::string, V>& v, OrderedJSON& out, const EncodingOptions& o)
    {
        out = OrderedJSON::object();
        for (const auto& [key, value] : v) {
            OrderedJSON item;
            Coding<V>::encode(value, item, o);
            out[key] = std::move(item);
        }
    }
};

} // namespace tarnwick::services
