#pragma once
// The values an object-store attribute holds. A std::monostate is "absent" (nil): every
// optional attribute may hold it, and it is what a NULL column reads back as.
#include <compare>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Uuid.h"

namespace tarnwick::platform {

enum class AttributeType {
    string,
    int16,
    int32,
    int64,
    boolean,
    real,   // double
    date,   // seconds since 2001-01-01 in the file
    uuid,   // a 16-byte blob in the file
    binary,
};

using Data = std::vector<std::uint8_t>;

// Integers of every width are held as int64; the attribute's type bounds them.
using AttributeValue = std::variant<std::monostate, std::string, std::int64_t, double, bool, Date, Uuid, Data>;

inline bool isAbsent(const AttributeValue& v) { return std::holds_alternative<std::monostate>(v); }

// Whether `value` may be stored in an attribute of `type`: the matching alternative (integers
// within the type's range) or absent.
bool fitsAttributeType(const AttributeValue& value, AttributeType type);

// The store's ordering, which fetch sorting and in-memory sorting share so that a list sorted
// partly by SQLite and partly in memory comes out the same: absent first, then numbers
// (booleans, integers, reals and dates as numbers), then text by UTF-8 bytes (which is
// Unicode scalar order), then blobs (UUIDs and data) by bytes.
std::weak_ordering compareAttributeValues(const AttributeValue& a, const AttributeValue& b);

// A short text for messages ("nil", "\"Work\"", "42", a UUID's text).
std::string describeAttributeValue(const AttributeValue& value);

const char* attributeTypeName(AttributeType type);

} // namespace tarnwick::platform
