#include "core/focus/FocusModeSharedStore.h"

#include "platform/paths/Paths.h"
#include "platform/plist/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace fs = std::filesystem;
using Kind = FocusModeSharedStoreError::Kind;

std::string FocusModeSharedStoreError::localizedDescription() const
{
    if (kind == Kind::appGroupUnavailable)
        return "The shared app group " + detail + " is unavailable.";
    return detail;
}

Expected<FocusModeSharedStore, FocusModeSharedStoreError> FocusModeSharedStore::make()
{
    auto container = platform::paths::containerForApplicationGroup(appGroupIdentifier);
    if (!container)
        return makeUnexpected(FocusModeSharedStoreError::appGroupUnavailable(std::string(appGroupIdentifier)));
    return FocusModeSharedStore(*container / "Library" / "Application Support" / "Tarnwick" / "FocusMode");
}

Expected<void, FocusModeSharedStoreError> FocusModeSharedStore::writeText(std::string_view text, const fs::path& file) const
{
    std::error_code ec;
    fs::create_directories(directoryURL_, ec);
    if (ec)
        return makeUnexpected(FocusModeSharedStoreError{
            Kind::fileSystem, "The folder “" + directoryURL_.string() + "” couldn’t be created: " + ec.message()});
    auto written = platform::writeFileAtomically(file, text, fs::perms::owner_read | fs::perms::owner_write);
    if (!written)
        return makeUnexpected(FocusModeSharedStoreError{Kind::fileSystem, written.error()});
    return {};
}

Expected<std::optional<std::string>, FocusModeSharedStoreError> FocusModeSharedStore::readText(const fs::path& file) const
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return std::optional<std::string>{};
        if (error == ELOOP)
            return makeUnexpected(FocusModeSharedStoreError{Kind::untrustedFile, "“" + file.string() + "” is a symbolic link."});
        return makeUnexpected(FocusModeSharedStoreError{
            Kind::fileSystem, "The file “" + file.string() + "” couldn’t be opened: " + std::strerror(error)});
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return makeUnexpected(FocusModeSharedStoreError{Kind::fileSystem, "The file “" + file.string() + "” couldn’t be read: "
                                                                              + std::strerror(errno)});
    if (!S_ISREG(st.st_mode))
        return makeUnexpected(FocusModeSharedStoreError{Kind::untrustedFile, "“" + file.string() + "” is not a regular file."});
    if (st.st_uid != ::geteuid())
        return makeUnexpected(FocusModeSharedStoreError{Kind::untrustedFile, "“" + file.string() + "” belongs to another user."});
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return makeUnexpected(
            FocusModeSharedStoreError{Kind::untrustedFile, "“" + file.string() + "” is writable by other users."});
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return makeUnexpected(FocusModeSharedStoreError{
                Kind::fileSystem, "The file “" + file.string() + "” couldn’t be read: " + std::strerror(errno)});
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(text));
}

} // namespace tarnwick
