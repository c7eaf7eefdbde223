#pragma once
// Internet date-times (RFC 3339) as the services API writes them.
#include <optional>
#include <string>
#include <string_view>

#include "services/coding/Decoding.h"

namespace tarnwick::services {

// "2024-05-01T12:30:45.123Z" (fractions of any length) or "2024-05-01T12:30:45+02:00";
// nothing else (no blank for "T", no date without a time, a zone always given).
std::optional<Date> parseInternetDateTime(std::string_view text);

// UTC without fractional seconds: 2024-05-01T12:30:45Z.
std::string formatInternetDateTime(Date date);

// Reads a date field: a string that parses, else data-corrupted "Invalid ISO-8601 date: <text>";
// a value that is no string fails with the decoder's type mismatch.
Date decodeISO8601Date(const Decoder& decoder);

} // namespace tarnwick::services
