#pragma once
// Replacing a file in one step, so that readers in any process see either the old or the new
// contents, never a mix, and a crash mid-write leaves the old file in place.
#include "platform/foundation/Expected.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// Writes `contents` to a temporary file in the folder of `file`, flushes it to disk and renames it
// over `file`. A crash can lose the rename (the old file stays) but never leaves a partial file.
// The new file gets `mode`, or the mode of the file it replaces, or 0644. The error is
// the system's text, naming the step that failed.
Expected<void, std::string> writeFileAtomically(const std::filesystem::path& file, std::string_view contents,
                                                std::optional<std::filesystem::perms> mode = std::nullopt);

} // namespace tarnwick::platform
