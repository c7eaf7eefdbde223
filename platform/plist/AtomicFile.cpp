#include "platform/plist/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarnwick::platform {

namespace {

std::string failure(const char* step, const std::filesystem::path& path, int err)
{
    return std::string(step) + " " + path.string() + ": " + std::strerror(err);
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

Expected<void, std::string> writeFileAtomically(const std::filesystem::path& file, std::string_view contents,
                                                std::optional<std::filesystem::perms> mode)
{
    const auto dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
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

} // namespace tarnwick::platform
