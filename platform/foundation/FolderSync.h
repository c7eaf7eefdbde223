#pragma once
// The folder of a file flushed to disk, after writeFileAtomically (UserFiles.h) renamed the file
// into it: the rename is in the folder's data, so without this a machine that goes down right
// after may come back with the old file, or none. For a file whose presence tells what to do at
// the next start (a journal); a settings file rewritten often does without.
#include "platform/foundation/Expected.h"

#include <filesystem>
#include <string>

namespace tarnwick::platform {

// The error is the system's text with the folder's path.
Expected<void, std::string> syncFolderOf(const std::filesystem::path& file);

} // namespace tarnwick::platform
