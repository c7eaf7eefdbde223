#pragma once
// The old-style (OpenStep) text codec behind Plist::parseOpenStep and Plist::toOpenStep.
#include "platform/foundation/Expected.h"
#include "platform/plist/Plist.h"

#include <string>
#include <string_view>

namespace tarnwick::platform::openstep {

// Reads old-style text: dictionaries, arrays, quoted and bare strings, <hex> data, comments, and
// the data form `defaults read` prints, `{length = N, bytes = 0x... }`. That form shows long data
// by its first and last bytes only; the elided middle reads as zero bytes, so the value keeps its
// length and prints back the same.
Expected<PlistValue, PlistError> parse(std::string_view text);

// The text `defaults read` prints for the value.
std::string write(const PlistValue& value);

} // namespace tarnwick::platform::openstep
