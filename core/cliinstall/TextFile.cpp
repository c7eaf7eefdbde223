#include "core/cliinstall/TextFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/foundation/Text.h"
#include "platform/plist/AtomicFile.h"

namespace tarnwick::textfile {

namespace fs = std::filesystem;

Expected<std::string, std::string> readUtf8(const fs::path& file)
{
    auto failure = [&](int err) { return makeUnexpected("cannot read " + file.string() + ": " + std::strerror(err)); };
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failure(errno);
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return failure(err);
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!platform::isValidUtf8(text))
        return makeUnexpected(file.string() + " is not UTF-8 text");
    return text;
}

Expected<void, std::string> writeAtomically(const fs::path& file, std::string_view text)
{
    std::error_code ec;
    fs::path target = file;
    if (fs::is_symlink(file, ec)) {
        target = fs::weakly_canonical(file, ec);
        if (ec)
            return makeUnexpected("cannot resolve " + file.string() + ": " + ec.message());
    }
    return platform::writeFileAtomically(target, text);
}

} // namespace tarnwick::textfile
