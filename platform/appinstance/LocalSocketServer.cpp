#include "platform/appinstance/LocalSocketServer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnwick::platform {

namespace {
using SteadyClock = std::chrono::steady_clock;
} // namespace

struct LocalSocketServer::Loop {
    UniqueFd listener;
    UniqueFd wake;
    Limits limits;
    Handlers handlers;
    std::thread thread;

    struct Connection {
        UniqueFd fd;
        std::string buffer;
        SteadyClock::time_point since;
        std::any peer;
    };
    std::vector<Connection> connections;

    void accept()
    {
        for (;;) {
            UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd)
                return;
            auto peer = handlers.admit ? handlers.admit(fd.get()) : std::optional<std::any>(std::any());
            if (!peer)
                continue; // closed unread
            if (connections.size() >= limits.maxConnections)
                connections.erase(connections.begin());
            connections.push_back({std::move(fd), {}, SteadyClock::now(), std::move(*peer)});
        }
    }

    // Reads what is there; true when the connection is finished (and may be dropped).
    bool read(Connection& c)
    {
        char chunk[4096];
        for (;;) {
            ssize_t n = ::read(c.fd.get(), chunk, sizeof chunk);
            if (n == 0)
                return true;
            if (n < 0)
                return !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
            c.buffer.append(chunk, static_cast<std::size_t>(n));
            auto end = c.buffer.find('\n');
            if (end == std::string::npos && c.buffer.size() <= limits.maxLineBytes)
                continue;
            if (end == std::string::npos || end > limits.maxLineBytes) {
                if (handlers.oversized)
                    handlers.oversized();
                return true;
            }
            if (handlers.line)
                handlers.line(c.fd, c.buffer.substr(0, end), c.peer);
            return true;
        }
    }

    // How long poll may sleep: for ever without connections, else until the oldest runs out.
    int timeoutMs(SteadyClock::time_point now) const
    {
        if (connections.empty())
            return -1;
        auto oldest = std::min_element(connections.begin(), connections.end(),
                                       [](const Connection& a, const Connection& b) { return a.since < b.since; });
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(oldest->since + limits.idleLimit - now);
        return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 24 * 60 * 60 * 1000));
    }

    void run()
    {
        for (;;) {
            std::vector<pollfd> fds{{wake.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
            for (auto& c : connections)
                fds.push_back({c.fd.get(), POLLIN, 0});
            const int ready = ::poll(fds.data(), fds.size(), timeoutMs(SteadyClock::now()));
            if (ready < 0 && errno != EINTR)
                return;
            if (fds[0].revents)
                return;
            const auto now = SteadyClock::now();
            std::vector<bool> finished(connections.size(), false);
            for (std::size_t i = 0; i < connections.size(); ++i) {
                if (fds[i + 2].revents)
                    finished[i] = read(connections[i]);
                else if (now - connections[i].since >= limits.idleLimit)
                    finished[i] = true;
            }
            for (std::size_t i = connections.size(); i-- > 0;)
                if (finished[i])
                    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
            if (fds[1].revents)
                accept();
        }
    }
};

LocalSocketServer::LocalSocketServer(UniqueFd listener, Limits limits, Handlers handlers, const std::string& threadName)
    : loop_(std::make_unique<Loop>())
{
    loop_->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!loop_->wake)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    loop_->listener = std::move(listener);
    loop_->limits = limits;
    loop_->handlers = std::move(handlers);
    Loop* loop = loop_.get();
    loop_->thread = std::thread([loop] { loop->run(); });
    ::pthread_setname_np(loop_->thread.native_handle(), threadName.substr(0, 15).c_str());
}

LocalSocketServer::~LocalSocketServer()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(loop_->wake.get(), &one, sizeof one);
    if (loop_->thread.joinable())
        loop_->thread.join();
}

namespace localsocket {

std::optional<UniqueFd> listenAt(const std::filesystem::path& path, const sockaddr_un& address)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        throw std::system_error(errno, std::generic_category(), "socket");
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EADDRINUSE)
            return std::nullopt;
        throw std::system_error(errno, std::generic_category(), "bind " + path.string());
    }
    ::chmod(path.c_str(), 0600);
    if (::listen(fd.get(), 16) != 0)
        throw std::system_error(errno, std::generic_category(), "listen");
    return fd;
}

} // namespace localsocket
} // namespace tarnwick::platform
