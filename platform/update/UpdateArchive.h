#pragma once
// Unpacking a downloaded update: zip archives only, listed first and refused when a member is
// absolute, climbs out with "..", or is a link that points outside the archive; then unpacked
// with unzip (by argv) into an empty folder, where exactly one "Tarnwick.app" with the expected
// identifier must be found.
#include "platform/foundation/Expected.h"

#include <filesystem>
#include <string>

namespace tarnwick::update {

// The unpacked bundle inside `destination` (an empty folder), or a text saying why not.
Expected<std::filesystem::path, std::string> unpackUpdateArchive(const std::filesystem::path& archive,
                                                                 const std::filesystem::path& destination,
                                                                 const std::string& bundleName,
                                                                 const std::string& bundleIdentifier);

} // namespace tarnwick::update
