#include "platform/foundation/WholeFile.h"

#include "platform/foundation/UniqueFd.h"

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

Expected<std::string, FileReadError> readProcessFile(pid_t pid, std::string_view name)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/" + std::string(name);
    return readWholeFile(path, {.maxBytes = kMaxProcessFileBytes, .pseudoFile = true});
}

Expected<std::string, FileReadError> readWholeFileAt(int directory, const std::filesystem::path& name,
                                                     const FileReadOptions& options)
{
    using Kind = FileReadError::Kind;
    // Non-blocking for the open alone: opening a FIFO for reading would otherwise wait for a writer.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (!options.followLinks)
        flags |= O_NOFOLLOW;
    UniqueFd fd(::openat(directory, name.c_str(), flags));
    if (!fd) {
        const int error = errno;
        const bool gone = error == ENOENT || error == ENOTDIR || error == ESRCH;
        return failure(gone ? Kind::missing : Kind::unopenable, error);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        const int error = errno;
        return failure(error == ENOENT || error == ESRCH ? Kind::missing : Kind::unreadable, error);
    }
    if (!S_ISREG(info.st_mode))
        return failure(Kind::notRegular);
    const bool pseudo = isPseudoFileSystem(fd.get());
    if (pseudo && !options.pseudoFile)
        return failure(Kind::notRegular);
    if (!pseudo && info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) > options.maxBytes)
        return failure(Kind::tooLarge);
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);

    // One byte past the cap at most: enough to tell that the file holds (or has grown to) more.
    const std::size_t limit = options.maxBytes + (options.maxBytes < SIZE_MAX ? 1 : 0);
    const std::size_t expected = pseudo ? 0 : static_cast<std::size_t>(info.st_size);
    std::string bytes(std::min(limit, std::max<std::size_t>(expected + 1, 4096)), '\0');
    std::size_t total = 0;
    for (;;) {
        if (total == bytes.size()) {
            if (bytes.size() >= limit)
                break;
            bytes.resize(std::min(limit, bytes.size() * 2));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + total, bytes.size() - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failure(Kind::unreadable, errno);
        }
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    if (total > options.maxBytes)
        return failure(Kind::tooLarge);
    bytes.resize(total);
    return bytes;
}

} // namespace tarnwick::platform
