/*
 * Holds the steps both ends of a Unix stream socket share, from fitting a path into an address to
 * exchanging lines. connectTo leaves its socket non-blocking, which sendAll and readLine are built
 * for: they poll and take EAGAIN as a reason to wait again. A descriptor passed in as a plain int
 * stays the caller's to close.
 */
#include "platform/appinstance/LocalSocket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::platform::localsocket {

bool makeAddress(const std::filesystem::path& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The final zero byte needs a place too: Linux has 108 bytes here, so a path may have 107.
    if (text.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

UniqueFd connectTo(const std::filesystem::path& path, int* error)
{
    sockaddr_un address{};
    if (!makeAddress(path, address)) {
        if (error)
            *error = ENAMETOOLONG;
        return {};
    }
    // Connects while the socket still blocks, so that a full queue at the listener means waiting
    // rather than EAGAIN; non-blocking mode is set afterwards.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (error)
            *error = errno;
        return {};
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    return fd;
}

bool sendAll(int fd, std::string_view text)
{
    std::size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        // The second counts for each wait, not for the whole text, so a slow peer that keeps
        // reading is served to the end.
        if (::poll(&p, 1, 1000) <= 0)
            return false;
    }
    return true;
}

std::optional<PeerCredentials> peerCredentials(int fd)
{
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

std::optional<std::string> readLine(int fd, std::size_t maxBytes, std::chrono::steady_clock::time_point deadline)
{
    std::string line;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char chunk[4096];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return std::nullopt;
        line.append(chunk, static_cast<std::size_t>(n));
        if (auto end = line.find('\n'); end != std::string::npos) {
            // A line of exactly maxBytes passes. Whatever came after the line feed in the same
            // chunk is dropped, so this suits one line per connection.
            if (end > maxBytes)
                return std::nullopt;
            line.resize(end);
            return line;
        }
        if (line.size() > maxBytes)
            return std::nullopt;
    }
}

std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ull;
    // Goes by unsigned char so that bytes above 127 are not sign-extended; the multiplication
    // wraps at 64 bits, as FNV-1a expects.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace tarnwick::platform::localsocket
