#include "platform/foundation/UserFiles.h"
#include "platform/foundation/FolderSync.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarnwick::platform {

namespace {

// `err` 0: there is something at the path, but not a regular file.
std::string failure(const char* step, const std::filesystem::path& path, int err)
{
    return std::string(step) + " " + path.string() + ": " + (err ? std::strerror(err) : "not a regular file");
}

bool writeAll(int fd, std::string_view contents)
{
    while (!contents.empty()) {
        const ssize_t n = ::write(fd, contents.data(), contents.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        contents.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

Expected<FileLines, FileReadError> forEachLineOfFile(int fd, std::size_t maxLineBytes,
                                                     const std::function<void(std::string_view)>& visit)
{
    // Room for one whole line and its line feed, and for reads of a useful size.
    std::vector<char> buffer(std::max<std::size_t>(maxLineBytes + 1, std::size_t(1) << 16));
    FileLines result{.bufferBytes = buffer.size()};
    std::size_t filled = 0;
    bool skipping = false; // inside a line that is already longer than the cap
    for (;;) {
        const auto got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return makeUnexpected(FileReadError{FileReadError::Kind::unreadable, errno});
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
        const char* begin = buffer.data();
        const char* const end = begin + filled;
        while (const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', std::size_t(end - begin)))) {
            if (skipping) {
                skipping = false;
            } else {
                const std::string_view line(begin, std::size_t(feed - begin));
                if (line.size() > maxLineBytes) {
                    ++result.skippedLines;
                } else {
                    ++result.lines;
                    visit(line);
                }
            }
            begin = feed + 1;
        }
        filled = std::size_t(end - begin);
        if (skipping || filled > maxLineBytes) {
            // The line has outgrown the cap: what it has so far is dropped, and so is the rest of
            // it up to its line feed.
            if (!skipping)
                ++result.skippedLines;
            skipping = true;
            filled = 0;
        } else {
            std::memmove(buffer.data(), begin, filled);
        }
    }
    if (filled > 0 && !skipping) {
        ++result.lines;
        visit(std::string_view(buffer.data(), filled));
    }
    return result;
}

FileKind kindOfFile(const std::filesystem::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0)
        return S_ISREG(st.st_mode) ? FileKind::regular : FileKind::other;
    return errno == ENOENT || errno == ENOTDIR ? FileKind::absent : FileKind::other;
}

Expected<void, std::string> writeFileAtomically(const std::filesystem::path& file, std::string_view contents,
                                                std::optional<std::filesystem::perms> mode)
{
    const auto dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    if (kindOfFile(file) == FileKind::other)
        return makeUnexpected("cannot replace " + file.string() + ": not a regular file");
    mode_t newMode = 0644;
    if (mode) {
        newMode = static_cast<mode_t>(*mode);
    } else if (struct stat st {}; ::stat(file.c_str(), &st) == 0) {
        newMode = st.st_mode & 07777;
    }

    const std::string templ = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return makeUnexpected(failure("cannot create a temporary file in", dir, errno));
    const std::filesystem::path temp(name.data());

    auto abandon = [&](const char* step, const std::filesystem::path& path) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return makeUnexpected(failure(step, path, err));
    };
    if (!writeAll(fd, contents))
        return abandon("cannot write", temp);
    if (::fchmod(fd, newMode) != 0)
        return abandon("cannot set the mode of", temp);
    if (::fsync(fd) != 0)
        return abandon("cannot flush", temp);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return makeUnexpected(failure("cannot close", temp, err));
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return makeUnexpected(failure("cannot replace", file, err));
    }
    return {};
}

Expected<void, std::string> syncFolderOf(const std::filesystem::path& file)
{
    const auto dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return makeUnexpected(failure("cannot flush the folder", dir, errno));
    const bool synced = ::fsync(folder) == 0;
    const int err = errno;
    ::close(folder);
    if (!synced)
        return makeUnexpected(failure("cannot flush the folder", dir, err));
    return {};
}

namespace {

Expected<UniqueFd, std::string> openRegularForWriting(const std::filesystem::path& file, int access, mode_t mode,
                                                      const char* step)
{
    // O_NONBLOCK: opening a FIFO for writing waits for a reader otherwise.
    UniqueFd fd(::open(file.c_str(), access | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
    if (!fd) {
        const int err = errno;
        // ENXIO: a FIFO without a reader; ELOOP: a link; EISDIR: a folder.
        if (err == ENXIO || err == ELOOP || err == EISDIR)
            return makeUnexpected(failure(step, file, 0));
        return makeUnexpected(failure(step, file, err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return makeUnexpected(failure(step, file, errno));
    if (!S_ISREG(st.st_mode))
        return makeUnexpected(failure(step, file, 0));
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

Expected<UniqueFd, std::string> openFileForAppending(const std::filesystem::path& file, mode_t mode)
{
    return openRegularForWriting(file, O_WRONLY | O_APPEND, mode, "cannot append to");
}

Expected<UniqueFd, std::string> openFileForWriting(const std::filesystem::path& file, mode_t mode)
{
    auto opened = openRegularForWriting(file, O_WRONLY, mode, "cannot write");
    // Emptied only once it is known to be a regular file.
    if (opened && ::ftruncate(opened->get(), 0) != 0)
        return makeUnexpected(failure("cannot write", file, errno));
    return opened;
}

bool removeRegularFile(const std::filesystem::path& file)
{
    if (kindOfFile(file) != FileKind::regular)
        return false;
    return ::unlink(file.c_str()) == 0;
}

Expected<UniqueFd, std::string> openLockFile(const std::filesystem::path& file, mode_t mode)
{
    return openRegularForWriting(file, O_RDWR, mode, "cannot open the lock file");
}

} // namespace tarnwick::platform
