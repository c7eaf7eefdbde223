#include "platform/appinstance/AppInstance.h"

#include "platform/appinstance/LocalSocket.h"

#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"

#include <nlohmann/json.hpp>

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

std::string InstanceRequest::encode() const
{
    nlohmann::json json;
    switch (action) {
    case Action::reopen:
        json["action"] = "reopen";
        break;
    case Action::open:
        json["action"] = "open";
        json["urls"] = urls;
        break;
    case Action::dockMenu:
        json["action"] = "dockMenu";
        break;
    case Action::dockMenuChoice:
        json["action"] = "dockMenuChoice";
        json["menu"] = menu;
        json["item"] = item;
        break;
    }
    return json.dump();
}

std::optional<InstanceRequest> InstanceRequest::decode(const std::string& line)
{
    auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    auto action = json.find("action");
    if (action == json.end() || !action->is_string())
        return std::nullopt;
    InstanceRequest request;
    if (*action == "reopen")
        return request;
    if (*action == "dockMenu") {
        request.action = Action::dockMenu;
        return request;
    }
    if (*action == "dockMenuChoice") {
        auto menu = json.find("menu");
        auto item = json.find("item");
        if (menu == json.end() || !menu->is_number_unsigned() || item == json.end() || !item->is_number_unsigned())
            return std::nullopt;
        request.action = Action::dockMenuChoice;
        request.menu = menu->get<std::uint64_t>();
        request.item = item->get<std::uint64_t>();
        return request;
    }
    if (*action != "open")
        return std::nullopt;
    auto urls = json.find("urls");
    if (urls == json.end() || !urls->is_array() || urls->empty())
        return std::nullopt;
    request.action = Action::open;
    for (const auto& url : *urls) {
        if (!url.is_string())
            return std::nullopt;
        request.urls.push_back(url.get<std::string>());
    }
    return request;
}

AppInstanceServer::Options::Options() : allowedUid(::getuid()) {}

struct AppInstanceServer::State {
    std::filesystem::path path;
    RequestHandler handler;
    Options options;
    Fd listener;
    Fd wakeRead;
    Fd wakeWrite;
    std::thread thread;

    struct Connection {
        Fd fd;
        std::string buffer;
        std::chrono::steady_clock::time_point since;
        PeerCredentials credentials;
    };
    std::vector<Connection> connections;

    void accept()
    {
        for (;;) {
            Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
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
            static const std::string reply = "{\"status\":\"ok\"}\n";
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
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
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
        state->wakeRead = Fd(pipeFds[0]);
        state->wakeWrite = Fd(pipeFds[1]);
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

std::filesystem::path appInstanceSocketPath()
{
    char name[64];
    std::snprintf(name, sizeof name, "app-%016llx.sock",
                  static_cast<unsigned long long>(fnv1a(paths::home().string())));
    return paths::privateTempDir() / name;
}

std::optional<std::string> queryRunningInstance(const std::filesystem::path& socketPath, const InstanceRequest& request,
                                                std::chrono::milliseconds timeout)
{
    Fd fd = connectTo(socketPath);
    if (fd.get() < 0)
        return std::nullopt;
    const std::string line = request.encode() + "\n";
    if (line.size() > AppInstanceServer::kMaxMessageBytes)
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto remaining = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::int64_t>(0, left.count()));
    };
    std::size_t sent = 0;
    while (sent < line.size()) {
        ssize_t n = ::send(fd.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return std::nullopt;
        pollfd p{fd.get(), POLLOUT, 0};
        if (::poll(&p, 1, remaining()) <= 0)
            return std::nullopt;
    }
    std::string reply;
    for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, remaining()) <= 0)
            return std::nullopt;
        char chunk[4096];
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n <= 0)
            return std::nullopt;
        reply.append(chunk, static_cast<std::size_t>(n));
        if (auto end = reply.find('\n'); end != std::string::npos)
            return reply.substr(0, end);
        if (reply.size() > AppInstanceServer::kMaxMessageBytes)
            return std::nullopt;
    }
}

bool sendToRunningInstance(const std::filesystem::path& socketPath, const InstanceRequest& request,
                           std::chrono::milliseconds timeout)
{
    auto reply = queryRunningInstance(socketPath, request, timeout);
    if (!reply)
        return false;
    auto json = nlohmann::json::parse(*reply, nullptr, false);
    return json.is_object() && json.value("status", "") == "ok";
}

} // namespace tarnwick::platform
