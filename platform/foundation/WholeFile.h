#pragma once
// A whole file read into memory in one call, the one way this code base does it:
//   - the open never blocks (a FIFO or a device at the path is refused, never waited on);
//   - only a regular file is read, links followed unless told otherwise; a file the kernel makes
//     as it is read (/proc, /sys) only when the caller says it expects one;
//   - never more than the caller's cap, also when the file grows while it is read;
//   - every failure is a value: a /proc file whose process ends while it is read (ESRCH) is an
//     error like a missing file, never an exception out of a stream buffer.
#include "platform/foundation/Expected.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::platform {

struct FileReadError {
    enum class Kind {
        missing,    // nothing at the path (ENOENT, ENOTDIR); also the /proc files of a process that ended
        unopenable, // it is there but cannot be opened (EACCES; ELOOP for a final link not to be followed)
        notRegular, // a folder, FIFO, socket or device; or a /proc-style file that was not expected
        tooLarge,   // larger than the cap, before the read or by growing while read
        unreadable, // the read failed (EIO; ESRCH when a process ends while its /proc file is read)
    };
    Kind kind = Kind::unreadable;
    int error = 0; // the errno behind it; 0 when none
    // A short text for messages: the system's text for an errno, else "not a regular file" or
    // "too large".
    std::string message() const;
};

struct FileReadOptions {
    // The most bytes the file may hold; one more is an error.
    std::size_t maxBytes = 0;
    // False: a final component that is a symbolic link is refused (unopenable, ELOOP).
    bool followLinks = true;
    // A /proc or /sys file: its size is known only once read (stat says 0 or a page), so the cap
    // is checked on what the read gives. Without this such a file is refused as notRegular.
    bool pseudoFile = false;
};

Expected<std::string, FileReadError> readWholeFile(const std::filesystem::path& file, const FileReadOptions& options);
// `name` relative to the open folder `directory` (AT_FDCWD: the working folder), so a folder
// checked once cannot be swapped for another between the check and the read.
Expected<std::string, FileReadError> readWholeFileAt(int directory, const std::filesystem::path& name,
                                                     const FileReadOptions& options);

// The most a file of a process under /proc may hold here: more than the kernel lets the arguments
// and the environment of one process take.
inline constexpr std::size_t kMaxProcessFileBytes = 4 * 1024 * 1024;
// /proc/<pid>/<name> ("stat", "environ", "cmdline", "comm", ...); a process that has ended, or
// ends while it is read, is an error. A name of the process's own folder is read with fewer system
// calls than readWholeFile's, and never through a link ("exe", "cwd": unopenable); a longer path
// ("fd/3") gets readWholeFile's checks.
Expected<std::string, FileReadError> readProcessFile(pid_t pid, std::string_view name);

} // namespace tarnwick::platform
