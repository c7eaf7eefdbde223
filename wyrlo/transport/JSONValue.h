#pragma once
// The payload tree of every Wyrlo message. Immutable; arrays, objects and strings live in shared
// nodes, so copies are cheap and never copy the tree. Numbers are signed 64-bit integers only.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/Json.h"
#include "wyrlo/transport/JsonWriter.h"

namespace tarnwick::wyrlo {

class JSONValue {
public:
    enum class Kind { boolean, integer, string, array, object, null };
    using Array = std::vector<JSONValue>;
    // Keys are unique; the order of members means nothing.
    using Object = std::map<std::string, JSONValue>;

    // Reading from text refuses nesting beyond this many levels, so a hostile text can never
    // exhaust the stack of the (recursive) conversion, comparison or destruction. The wire
    // allows 32.
    static constexpr std::size_t maximumReadDepth = 512;

    JSONValue() = default; // null
    JSONValue(std::nullptr_t) {}
    static JSONValue boolean(bool value);
    static JSONValue integer(std::int64_t value);
    static JSONValue string(std::string value);
    static JSONValue array(Array elements);
    static JSONValue object(Object members);

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool isNull() const { return kind() == Kind::null; }
    // The held value, or nullptr when the value is of another case.
    const bool* boolValue() const { return std::get_if<bool>(&storage_); }
    const std::int64_t* integerValue() const { return std::get_if<std::int64_t>(&storage_); }
    const std::string* stringValue() const;
    const Array* arrayValue() const;
    const Object* objectValue() const;
    // A member of an object, or nullptr (also when this is not an object).
    const JSONValue* member(std::string_view key) const;

    // Reads one JSON text; throws the platform reader's JsonDecodingError.
    static JSONValue read(std::string_view text);
    // Reads a parsed value (json::as<JSONValue> uses this).
    static JSONValue fromJson(const platform::json::Value& value, const std::string& path = {});
    // Compact JSON text; throws JsonWriteError for a string that is not valid UTF-8.
    std::string text() const;
    void write(std::string& out) const;

    // Record -> JSONValue, as if its JSON text were written and read back (a string that is not
    // valid UTF-8 throws JsonWriteError). The record writes itself with toJson().
    template<class T>
    static JSONValue encoding(const T& record)
    {
        return fromRecordJson(record.toJson());
    }
    static JSONValue fromRecordJson(const platform::json::Value& value);
    // JSONValue -> record, as if text() were read by the platform's strict reader.
    template<class T>
    T decode() const
    {
        return platform::json::as<T>(toRecordJson());
    }
    // The platform value that reading text() gives; throws as text() and the reader do.
    platform::json::Value toRecordJson() const;

    // Canonically equivalent strings are equal; object member order does not matter.
    friend bool operator==(const JSONValue& a, const JSONValue& b);

private:
    using Storage = std::variant<bool, std::int64_t, std::shared_ptr<const std::string>,
                                 std::shared_ptr<const Array>, std::shared_ptr<const Object>, std::monostate>;
    Storage storage_{std::monostate{}};
};

// For test output.
void PrintTo(const JSONValue& value, std::ostream* os);

} // namespace tarnwick::wyrlo
