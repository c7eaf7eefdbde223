#include "platform/foundation/WholeFile.h"

#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/UserFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace {

Unexpected<FileReadError> failure(FileReadError::Kind kind, int error = 0)
{
    return makeUnexpected(FileReadError{kind, error});
}

bool isPseudoFileSystem(int fd)
{
    struct statfs info {};
    return ::fstatfs(fd, &info) == 0
        && (info.f_type == PROC_SUPER_MAGIC || info.f_type == SYSFS_MAGIC || info.f_type == DEBUGFS_MAGIC);
}

} // namespace

std::string FileReadError::message() const
{
    if (error != 0)
        return std::strerror(error);
    switch (kind) {
    case Kind::missing:
        return std::strerror(ENOENT);
    case Kind::notRegular:
        return "not a regular file";
    case Kind::tooLarge:
        return "too large";
    case Kind::unopenable:
    case Kind::unreadable:
        break;
    }
    return "cannot be read";
}

Expected<std::string, FileReadError> readWholeFile(const std::filesystem::path& file, const FileReadOptions& options)
{
    return readWholeFileAt(AT_FDCWD, file, options);
}

namespace {

struct OpenedFile {
    UniqueFd fd;
    struct stat info {};
    bool pseudo = false;
};

// The open and the checks every read shares: never waits on what is at the path, and gives a
// descriptor only for a regular file (one of /proc or /sys only when `pseudoFile`).
Expected<OpenedFile, FileReadError> openRegularFile(int directory, const std::filesystem::path& name, bool followLinks,
                                                    bool pseudoFile)
{
    using Kind = FileReadError::Kind;
    // Non-blocking for the open alone: opening a FIFO for reading would otherwise wait for a writer.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (!followLinks)
        flags |= O_NOFOLLOW;
    OpenedFile opened;
    opened.fd.reset(::openat(directory, name.c_str(), flags));
    if (!opened.fd) {
        const int error = errno;
        const bool gone = error == ENOENT || error == ENOTDIR || error == ESRCH;
        return failure(gone ? Kind::missing : Kind::unopenable, error);
    }
    if (::fstat(opened.fd.get(), &opened.info) != 0) {
        const int error = errno;
        return failure(error == ENOENT || error == ESRCH ? Kind::missing : Kind::unreadable, error);
    }
    if (!S_ISREG(opened.info.st_mode))
        return failure(Kind::notRegular);
    opened.pseudo = isPseudoFileSystem(opened.fd.get());
    if (opened.pseudo && !pseudoFile)
        return failure(Kind::notRegular);
    ::fcntl(opened.fd.get(), F_SETFL, ::fcntl(opened.fd.get(), F_GETFL) & ~O_NONBLOCK);
    return opened;
}

} // namespace

Expected<UniqueFd, FileReadError> openFileForReadingAt(int directory, const std::filesystem::path& name, bool followLinks)
{
    auto opened = openRegularFile(directory, name, followLinks, false);
    if (!opened)
        return makeUnexpected(opened.error());
    return std::move(opened->fd);
}

Expected<UniqueFd, FileReadError> openFileForReading(const std::filesystem::path& file, bool followLinks)
{
    return openFileForReadingAt(AT_FDCWD, file, followLinks);
}

namespace {

// Reads from the file's offset to its end, `expected` bytes or so (0: unknown), never more than
// `maxBytes`.
Expected<std::string, FileReadError> readToEnd(int fd, std::size_t expected, std::size_t maxBytes)
{
    using Kind = FileReadError::Kind;
    // One byte past the cap at most: enough to tell that the file holds (or has grown to) more.
    const std::size_t limit = maxBytes + (maxBytes < SIZE_MAX ? 1 : 0);
    std::string bytes(std::min(limit, std::max<std::size_t>(expected + 1, 4096)), '\0');
    std::size_t total = 0;
    for (;;) {
        if (total == bytes.size()) {
            if (bytes.size() >= limit)
                break;
            bytes.resize(std::min(limit, bytes.size() * 2));
        }
        const ssize_t n = ::read(fd, bytes.data() + total, bytes.size() - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failure(Kind::unreadable, errno);
        }
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    if (total > maxBytes)
        return failure(Kind::tooLarge);
    bytes.resize(total);
    return bytes;
}

} // namespace

Expected<std::string, FileReadError> readProcessFile(pid_t pid, std::string_view name)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/" + std::string(name);
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
        return readWholeFile(path, {.maxBytes = kMaxProcessFileBytes, .pseudoFile = true});
    // An entry of the process's own folder that is no link (O_NOFOLLOW) is a file or a folder of
    // /proc, never a FIFO or a device: it needs none of readWholeFile's checks (a stat, the file
    // system's type, the descriptor's flags), which would cost twice the system calls of the read
    // itself (the workspace reads two such files for each application started on the machine).
    // Non-blocking all the same, should /proc be something else here.
    using Kind = FileReadError::Kind;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        const int error = errno;
        const bool gone = error == ENOENT || error == ENOTDIR || error == ESRCH;
        return failure(gone ? Kind::missing : Kind::unopenable, error);
    }
    auto read = readToEnd(fd.get(), 0, kMaxProcessFileBytes);
    if (!read && read.error().error == EISDIR)
        return failure(Kind::notRegular);
    return read;
}

Expected<std::string, FileReadError> readWholeFileAt(int directory, const std::filesystem::path& name,
                                                     const FileReadOptions& options)
{
    auto opened = openRegularFile(directory, name, options.followLinks, options.pseudoFile);
    if (!opened)
        return makeUnexpected(opened.error());
    const struct stat& info = opened->info;
    const bool pseudo = opened->pseudo;
    if (!pseudo && info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > options.maxBytes)
        return failure(FileReadError::Kind::tooLarge);
    return readToEnd(opened->fd.get(), pseudo ? 0 : static_cast<std::size_t>(info.st_size), options.maxBytes);
}

Expected<std::string, FileReadError> readOpenFile(int fd, std::size_t maxBytes)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failure(FileReadError::Kind::unreadable, errno);
    if (!S_ISREG(info.st_mode))
        return failure(FileReadError::Kind::notRegular);
    if (info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > maxBytes)
        return failure(FileReadError::Kind::tooLarge);
    return readToEnd(fd, static_cast<std::size_t>(info.st_size), maxBytes);
}

} // namespace tarnwick::platform
