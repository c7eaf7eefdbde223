#include "platform/appinstance/AppInstance.h"

#include "platform/appinstance/LocalSocket.h"

#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"


#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tarnwick::platform {

using namespace localsocket;

namespace {

const Logger& instanceLogger()
{
    static const Logger log("AppInstance", LogPrivacy::publicValues);
    return log;
}

// A connection that sends nothing for this long is closed, so idle peers cannot pile up.
constexpr auto kInstanceIdleLimit = std::chrono::seconds(5);
constexpr std::size_t kMaxInstanceConnections = 16;

} // namespace

AppInstanceServer::Options::Options() : allowedUid(::getuid()) {}

struct AppInstanceServer::State {
    std::filesystem::path path;
    RequestHandler handler;
    Options options;
    UniqueFd listener;
    UniqueFd wakeRead;
    UniqueFd wakeWrite;
    std::thread thread;

    struct Connection {
        UniqueFd fd;
        std::string buffer;
        std::chrono::steady_clock::time_point since;
        PeerCredentials credentials;
    };
    std::vector<Connection> connections;

    void accept()
    {
        for (;;) {
            UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (fd.get() < 0)
                return;
            auto credentials = options.credentials ? options.credentials(fd.get()) : peerCredentials(fd.get());
            if (!credentials || credentials->uid != options.allowedUid) {
                instanceLogger().error("Refused a connection from another user (uid {})",
                               credentials ? static_cast<long>(credentials->uid) : -1L);
                continue; // closed unread
            }
            if (connections.size() >= kMaxInstanceConnections)
                connections.erase(connections.begin());
            connections.push_back({std::move(fd), {}, std::chrono::steady_clock::now(), *credentials});
        }
    }

    // Reads what is there; true when the connection is finished (and may be dropped).
    bool read(std::size_t index)
    {
        auto& c = connections[index];
        char chunk[4096];
        for (;;) {
            ssize_t n = ::read(c.fd.get(), chunk, sizeof chunk);
            if (n == 0)
                return true;
            if (n < 0)
                return !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
            c.buffer.append(chunk, static_cast<std::size_t>(n));
            auto end = c.buffer.find('\n');
            if (end == std::string::npos && c.buffer.size() <= kMaxMessageBytes)
                continue;
            if (end == std::string::npos || end > kMaxMessageBytes) {
                instanceLogger().error("Dropped an oversized request");
                return true;
            }
            auto request = InstanceRequest::decode(c.buffer.substr(0, end));
            if (!request) {
                instanceLogger().error("Dropped a malformed request");
                return true;
            }
            if (request->action == InstanceRequest::Action::dockMenu) {
                // The menu is the reply; the asker waits for it with a limit of its own.
                auto menu = options.menu ? options.menu(c.credentials) : std::nullopt;
                if (menu && menu->size() < kMaxMessageBytes)
                    sendAll(c.fd.get(), *menu + "\n");
                return true;
            }
            std::string reply = "{\"status\":\"ok\"}\n";
            if (request->refusedUrls > 0) {
                instanceLogger().error("Refused {} links of one request beyond the first {}", request->refusedUrls,
                                       InstanceRequest::kMaxUrls);
                reply = "{\"status\":\"ok\",\"refused\":" + std::to_string(request->refusedUrls) + "}\n";
            }
            // A reader that does not take its reply in one go loses it; the request stands.
            [[maybe_unused]] auto written = ::send(c.fd.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
            if (handler)
                handler(*request, c.credentials);
            return true;
        }
    }

    void loop()
    {
        for (;;) {
            std::vector<pollfd> fds{{wakeRead.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
            for (auto& c : connections)
                fds.push_back({c.fd.get(), POLLIN, 0});
            int ready = ::poll(fds.data(), fds.size(), 1000);
            if (ready < 0 && errno != EINTR)
                return;
            if (fds[0].revents)
                return;
            auto now = std::chrono::steady_clock::now();
            std::vector<bool> finished(connections.size(), false);
            for (std::size_t i = 0; i < connections.size(); ++i) {
                if (fds[i + 2].revents)
                    finished[i] = read(i);
                else if (now - connections[i].since > kInstanceIdleLimit)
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

std::unique_ptr<AppInstanceServer> AppInstanceServer::listen(const std::filesystem::path& socketPath,
                                                             RequestHandler handler, Options options)
{
    sockaddr_un address{};
    if (!makeAddress(socketPath, address))
        throw std::system_error(ENAMETOOLONG, std::generic_category(), "socket path too long: " + socketPath.string());
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (connectTo(socketPath).get() >= 0)
            return nullptr; // a live instance answers
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (fd.get() < 0)
            throw std::system_error(errno, std::generic_category(), "socket");
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (errno != EADDRINUSE)
                throw std::system_error(errno, std::generic_category(), "bind " + socketPath.string());
            // Nobody answered a moment ago: a stale file of an ended instance, unless another
            // instance is starting right now (the next connect finds it).
            if (connectTo(socketPath).get() >= 0)
                return nullptr;
            ::unlink(socketPath.c_str());
            continue;
        }
        ::chmod(socketPath.c_str(), 0600);
        if (::listen(fd.get(), 16) != 0)
            throw std::system_error(errno, std::generic_category(), "listen");
        auto state = std::make_unique<State>();
        state->path = socketPath;
        state->handler = std::move(handler);
        state->options = std::move(options);
        state->listener = std::move(fd);
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
        state->wakeRead = UniqueFd(pipeFds[0]);
        state->wakeWrite = UniqueFd(pipeFds[1]);
        State* raw = state.get();
        state->thread = std::thread([raw] { raw->loop(); });
        return std::unique_ptr<AppInstanceServer>(new AppInstanceServer(std::move(state)));
    }
    return nullptr;
}

AppInstanceServer::AppInstanceServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

AppInstanceServer::~AppInstanceServer()
{
    char byte = 1;
    [[maybe_unused]] auto n = ::write(state_->wakeWrite.get(), &byte, 1);
    if (state_->thread.joinable())
        state_->thread.join();
    ::unlink(state_->path.c_str());
}

const std::filesystem::path& AppInstanceServer::socketPath() const
{
    return state_->path;
}

} // namespace tarnwick::platform
