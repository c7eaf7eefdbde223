#include "platform/foundation/DatabaseFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tarnwick::platform {

std::optional<std::filesystem::path> irregularDatabaseCompanion(const std::filesystem::path& database)
{
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(database, error);
    if (error)
        resolved = database;
    for (std::string_view suffix : kDatabaseCompanionSuffixes) {
        std::filesystem::path companion = resolved.string() + std::string(suffix);
        struct stat status {};
        if (::lstat(companion.c_str(), &status) != 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                continue;
            return companion; // there, but not even its kind can be read
        }
        if (S_ISLNK(status.st_mode) && ::stat(companion.c_str(), &status) != 0)
            return companion;
        if (!S_ISREG(status.st_mode))
            return companion;
    }
    return std::nullopt;
}

} // namespace tarnwick::platform
