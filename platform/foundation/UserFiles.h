#pragma once
// Files in the user's folders: the one way this code base opens them, to read and to write.
//
// Any program of the same user can put anything at a path under HOME: a FIFO (whose open waits
// for a peer for ever), a folder, a link to /dev/zero (endless bytes), a socket. So every file
// there is opened without blocking, and used only when it is a regular file (or absent, where
// absence is normal); anything else is a damaged file of its kind, which the caller reports as it
// reports any other damage, and is never written over, moved or deleted. A link is followed to
// read (a user may keep a file elsewhere and link it into place) and counts as what it leads to;
// a writer never writes through one:
//   - a whole file: readWholeFile (WholeFile.h), with a cap that fits what the file holds;
//   - a file read as it comes (a log): openFileForReading, and forEachLineOfFile for its lines;
//   - a file replaced in one step (settings, records, exports): writeFileAtomically;
//   - a file appended to (a log): openFileForAppending; written from its start: openFileForWriting;
//   - a file held locked while a file beside it is replaced: openLockFile.
#include "platform/foundation/Expected.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/WholeFile.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// A regular file opened for reading, without waiting on what is there: a FIFO, a folder, a device
// or a socket is refused (notRegular), a missing file is `missing`. Links are followed unless
// `followLinks` is false (then a final link is `unopenable`, ELOOP). The descriptor blocks for
// its reads as any regular file's does.
Expected<UniqueFd, FileReadError> openFileForReading(const std::filesystem::path& file, bool followLinks = true);
Expected<UniqueFd, FileReadError> openFileForReadingAt(int directory, const std::filesystem::path& name,
                                                       bool followLinks = true);
// The rest of a regular file opened with openFileForReading, never more than `maxBytes` (more is
// tooLarge): for a caller that looks at the open file (its identity, its times) before it reads.
Expected<std::string, FileReadError> readOpenFile(int fd, std::size_t maxBytes);

// The lines of a regular file opened with openFileForReading, from where it stands to the end it
// has while it is read, each handed to `visit` without its line feed (the last one also when no
// line feed ends it). A line longer than `maxLineBytes` is skipped, never gathered: a file of any
// size with or without line feeds is read in memory of about `maxLineBytes`.
struct FileLines {
    std::size_t lines = 0;        // handed to `visit`
    std::size_t skippedLines = 0; // longer than the cap
    std::size_t bufferBytes = 0;  // the most memory the reader held for lines
};
Expected<FileLines, FileReadError> forEachLineOfFile(int fd, std::size_t maxLineBytes,
                                                     const std::function<void(std::string_view)>& visit);

// What lies at a path, links followed: nothing (also a link that leads nowhere), a regular file,
// or something else (a folder, a FIFO, a device, a socket, a link to one of them or to something
// that cannot be looked at).
enum class FileKind { absent, regular, other };
FileKind kindOfFile(const std::filesystem::path& file);

// Writes `contents` to a temporary file in the folder of `file`, flushes it to disk and renames it
// over `file`, so readers in any process see the old or the new contents, never a mix, and a
// crash leaves the old file in place. Only a regular file or nothing is replaced (a link is
// replaced, never written through, when it leads to one or nowhere): anything else at the path is
// refused and left as it is. The new file gets `mode`, or
// the mode of the file it replaces, or 0644. The error is the system's text, naming the step
// that failed.
Expected<void, std::string> writeFileAtomically(const std::filesystem::path& file, std::string_view contents,
                                                std::optional<std::filesystem::perms> mode = std::nullopt);

// A regular file opened for appending, made with `mode` when absent. The open never waits (a FIFO
// with or without a reader is refused) and never follows a final link: a log goes to the file
// named, not to wherever a link planted there leads. The error is the system's text with the
// path.
Expected<UniqueFd, std::string> openFileForAppending(const std::filesystem::path& file, mode_t mode = 0600);

// A regular file opened for writing from its start, emptied, made with `mode` when absent: for a
// file written bit by bit while it is open (the record a crash handler fills). The same checks as
// openFileForAppending.
Expected<UniqueFd, std::string> openFileForWriting(const std::filesystem::path& file, mode_t mode = 0600);

// Removes the file at the path when it is a regular file (a link is not followed: it is removed
// when it leads to one). Anything else is left where it is: false, as when nothing is there.
bool removeRegularFile(const std::filesystem::path& file);

// A lock file (for flock) opened for reading and writing, made with `mode` when absent; the same
// checks as openFileForAppending.
Expected<UniqueFd, std::string> openLockFile(const std::filesystem::path& file, mode_t mode = 0600);

} // namespace tarnwick::platform
