#pragma once
// Our JSON text writer. Compact, UTF-8 written raw, "/" left as it is, and text that is not
// valid UTF-8 refused rather than silently replaced: a payload or a contract never changes on
// its way to the wire. The canonical contract export shares the string rules.
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/foundation/Json.h"

namespace tarnwick::wyrlo {

// The writer's own error: a string that is not valid UTF-8, or a value JSON cannot hold.
class JsonWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace jsontext {

// Appends s as a JSON string: quote, backslash and control characters escaped (\n \r \t \f \b,
// others as \u00XX), everything else raw. Throws JsonWriteError on invalid UTF-8.
void appendString(std::string& out, std::string_view s);

// Compact text of a platform JSON value (records write themselves through this).
std::string write(const platform::json::Value& value);
void append(std::string& out, const platform::json::Value& value);

// Reads an int64 strictly: a JSON integer in range. Floats (even 1.0) and integers beyond
// int64 fail with the reader's error, as every other wrong kind does.
std::int64_t readInt64(const platform::json::Value& value, const std::string& path);

} // namespace jsontext
} // namespace tarnwick::wyrlo
