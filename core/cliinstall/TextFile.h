#pragma once
// Reading and replacing the user's shell configuration files.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/foundation/Expected.h"

namespace tarnwick::textfile {

// The whole file as UTF-8 text; std::errc::illegal_byte_sequence when it is not UTF-8.
Expected<std::string, std::error_code> readUtf8(const std::filesystem::path& file);

// Replaces the file's content at once (a temporary file renamed over it), so a failure leaves the
// old content. The file keeps its permissions; when it is a symbolic link (a dotfile kept under
// version control, say) the file it points to is replaced and the link stays.
Expected<void, std::error_code> writeAtomically(const std::filesystem::path& file, std::string_view text);

} // namespace tarnwick::textfile
