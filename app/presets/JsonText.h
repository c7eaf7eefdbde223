#pragma once
// JSON text as the platform's JSON encoder writes it with its default settings: compact, and
// "/" escaped as "\/". The preset store writes application lists and notes this way.
#include "platform/foundation/Expected.h"
#include "platform/foundation/Json.h"

#include <string>

namespace tarnwick {

// The error text when a value cannot be encoded (text that is not valid UTF-8).
Expected<std::string, std::string> encodeJsonText(const platform::json::Value& value);

} // namespace tarnwick
