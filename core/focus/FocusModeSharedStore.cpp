#include "core/focus/FocusModeSharedStore.h"

#include "platform/foundation/UserFiles.h"
#include "platform/paths/Paths.h"

#include <cerrno>
#include <cstring>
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
    // The request and the preset list are a few kilobytes; another program writes the request.
    constexpr std::size_t kMaxFileBytes = 1024 * 1024;
    using ReadKind = platform::FileReadError::Kind;
    auto opened = platform::openFileForReading(file, false);
    if (!opened) {
        const auto& error = opened.error();
        if (error.kind == ReadKind::missing)
            return std::optional<std::string>{};
        if (error.error == ELOOP)
            return makeUnexpected(FocusModeSharedStoreError{Kind::untrustedFile, "“" + file.string() + "” is a symbolic link."});
        if (error.kind == ReadKind::notRegular)
            return makeUnexpected(FocusModeSharedStoreError{Kind::untrustedFile, "“" + file.string() + "” is not a regular file."});
        return makeUnexpected(FocusModeSharedStoreError{
            Kind::fileSystem, "The file “" + file.string() + "” couldn’t be opened: " + error.message()});
    }
    struct stat st {};
    if (::fstat(opened->get(), &st) != 0)
        return makeUnexpected(FocusModeSharedStoreError{Kind::fileSystem, "The file “" + file.string() + "” couldn’t be read: "
                                                                              + std::strerror(errno)});
    if (st.st_uid != ::geteuid())
        return makeUnexpected(FocusModeSharedStoreError{Kind::untrustedFile, "“" + file.string() + "” belongs to another user."});
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return makeUnexpected(
            FocusModeSharedStoreError{Kind::untrustedFile, "“" + file.string() + "” is writable by other users."});
    auto text = platform::readOpenFile(opened->get(), kMaxFileBytes);
    if (!text)
        return makeUnexpected(FocusModeSharedStoreError{
            Kind::fileSystem, "The file “" + file.string() + "” couldn’t be read: " + text.error().message()});
    return std::optional<std::string>(std::move(*text));
}

} // namespace tarnwick
