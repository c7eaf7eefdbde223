#include "core/cliinstall/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/foundation/Text.h"

namespace tarnwick::textfile {

namespace fs = std::filesystem;

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

Expected<std::string, std::error_code> readUtf8(const fs::path& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return makeUnexpected(lastError());
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            auto error = lastError();
            ::close(fd);
            return makeUnexpected(error);
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!platform::isValidUtf8(text))
        return makeUnexpected(std::make_error_code(std::errc::illegal_byte_sequence));
    return text;
}

Expected<void, std::error_code> writeAtomically(const fs::path& file, std::string_view text)
{
    std::error_code ec;
    fs::path target = file;
    if (fs::is_symlink(file, ec)) {
        target = fs::weakly_canonical(file, ec);
        if (ec)
            return makeUnexpected(ec);
    }

    static std::atomic<unsigned> counter{0};
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = target.parent_path()
            / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "."
               + std::to_string(counter++) + ".tmp");
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return makeUnexpected(lastError());
    }
    if (fd < 0)
        return makeUnexpected(std::make_error_code(std::errc::file_exists));

    auto fail = [&](std::error_code error) -> Expected<void, std::error_code> {
        ::close(fd);
        ::unlink(temporary.c_str());
        return makeUnexpected(error);
    };

    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0)
        return fail(lastError());
    if (!writeAll(fd, text) || ::fsync(fd) != 0)
        return fail(lastError());
    if (::close(fd) != 0) {
        auto error = lastError();
        ::unlink(temporary.c_str());
        return makeUnexpected(error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        auto error = lastError();
        ::unlink(temporary.c_str());
        return makeUnexpected(error);
    }
    return {};
}

} // namespace tarnwick::textfile
