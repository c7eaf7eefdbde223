#pragma once
// Our reader of the "bplist00" binary form. libplist's own reader recurses without bound, aborts on
// a dictionary key holding a NUL and keeps dates as 32-bit seconds, so binary files, which come from
// anywhere, are read here: every offset and length is checked against the file, nesting is bounded,
// shared objects cannot expand without limit, and any fault is a Malformed error.
#include "platform/foundation/Expected.h"
#include "platform/plist/Plist.h"

#include <string_view>

namespace tarnwick::platform::binaryplist {

Expected<PlistValue, PlistError> parse(std::string_view bytes);

} // namespace tarnwick::platform::binaryplist
