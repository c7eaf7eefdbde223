#pragma once
// Reading and replacing the user's shell configuration files. Errors are the system's text,
// naming the file.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/foundation/Expected.h"

namespace tarnwick::textfile {

// The whole file as UTF-8 text.
Expected<std::string, std::string> readUtf8(const std::filesystem::path& file);

// Replaces the file's content in one step, so a failure leaves the old content. The file keeps
// its permissions; when it is a symbolic link (a dotfile kept under version control, say) the file
// it points to is replaced and the link stays.
Expected<void, std::string> writeAtomically(const std::filesystem::path& file, std::string_view text);

} // namespace tarnwick::textfile
