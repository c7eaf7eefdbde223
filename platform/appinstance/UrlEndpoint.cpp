#include "platform/appinstance/UrlEndpoint.h"

#include "platform/appinstance/LocalSocket.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnwick::platform {

using namespace localsocket;

namespace {

const Logger& endpointLogger()
{
    static const Logger log("AppEndpoint", LogPrivacy::publicValues);
    return log;
}

thread_local const UrlMessage* t_current = nullptr;

constexpr auto kEndpointIdleLimit = std::chrono::seconds(5);
constexpr std::size_t kMaxEndpointConnections = 16;
const std::string kReply = "{\"status\":\"ok\"}\n";

} // namespace

const UrlMessage* currentUrlMessage()
{
    return t_current;
}

CurrentUrlMessageScope::CurrentUrlMessageScope(const UrlMessage& message) : previous_(t_current)
{
    t_current = &message;
}

CurrentUrlMessageScope::~CurrentUrlMessageScope()
{
    t_current = previous_;
}

std::filesystem::path appEndpointsDir()
{
    char name[32];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(fnv1a(paths::home().string())));
    return paths::privateTempDir() / "app-endpoints" / name;
}

std::filesystem::path appEndpointPath(pid_t pid)
{
    return appEndpointsDir() / (std::to_string(pid) + ".sock");
}

struct UrlEndpoint::State : std::enable_shared_from_this<UrlEndpoint::State> {
    std::filesystem::path path;
    Handler handler;
    Check check;
    MainQueue* queue = nullptr;
    UniqueFd listener;
    UniqueFd wakeRead;
    UniqueFd wakeWrite;
    std::thread thread;
    std::atomic<bool> stopped{false};

    struct Connection {
        UniqueFd fd;
        UniqueFd pidfd;
        std::string buffer;
        std::chrono::steady_clock::time_point since;
        AuditToken token;
    };
    std::vector<Connection> connections;

    void accept()
    {
        for (;;) {
            UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (fd.get() < 0)
                return;
            auto credentials = peerCredentials(fd.get());
            if (!credentials || credentials->uid != ::getuid() || credentials->pid < 1)
                continue; // another user: closed unread
            // The sender's process, taken at once: its pidfd, then its start time while it lives.
            UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, credentials->pid, 0)));
            auto start = processStartTime(credentials->pid);
            pollfd alive{pidfd.get(), POLLIN, 0};
            if (pidfd.get() < 0 || !start || ::poll(&alive, 1, 0) != 0)
                continue;
            if (connections.size() >= kMaxEndpointConnections)
                connections.erase(connections.begin());
            connections.push_back({std::move(fd), std::move(pidfd), {}, std::chrono::steady_clock::now(),
                                   AuditToken::make(credentials->uid, credentials->gid, credentials->pid, *start)});
        }
    }

    // True when the connection is finished here (dropped or handed to the main queue).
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
            if (end == std::string::npos && c.buffer.size() <= kMaxMessageBytes)
                continue;
            if (end == std::string::npos || end > kMaxMessageBytes) {
                endpointLogger().error("Dropped an oversized URL message");
                return true;
            }
            auto json = nlohmann::json::parse(c.buffer.substr(0, end), nullptr, false);
            if (json.is_discarded() || !json.is_object() || !json.contains("class") || !json["class"].is_string()
                || !json.contains("id") || !json["id"].is_string() || !json.contains("url")
                || !json["url"].is_string()) {
                endpointLogger().error("Dropped a malformed URL message");
                return true;
            }
            auto message = std::make_shared<UrlMessage>(UrlMessage{json["class"].get<std::string>(),
                                                                    json["id"].get<std::string>(),
                                                                    json["url"].get<std::string>(), c.token, {}});
            auto connection = std::make_shared<UniqueFd>(std::move(c.fd));
            auto pidfd = std::make_shared<UniqueFd>(std::move(c.pidfd));
            std::weak_ptr<State> weak = weak_from_this();
            auto dispatch = [weak, message, connection, pidfd] {
                auto self = weak.lock();
                if (!self || self->stopped)
                    return;
                {
                    CurrentUrlMessageScope scope(*message);
                    if (self->handler)
                        self->handler(*message);
                }
                sendAll(connection->get(), kReply);
            };
            if (!check) {
                queue->post(std::move(dispatch));
                return true;
            }
            // Checked off the main thread and off this one, which reads every connection.
            ThreadPool::shared().post([check = check, queue = queue, message, dispatch = std::move(dispatch)]() mutable {
                try {
                    message->checked = check(*message);
                } catch (...) {
                    message->checked.reset();
                }
                queue->post(std::move(dispatch));
            });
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
                    finished[i] = read(connections[i]);
                else if (now - connections[i].since > kEndpointIdleLimit)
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

std::unique_ptr<UrlEndpoint> UrlEndpoint::listen(Handler handler, MainQueue* queue, Check check)
{
    return listen(appEndpointPath(::getpid()), std::move(handler), queue, std::move(check));
}

std::unique_ptr<UrlEndpoint> UrlEndpoint::listen(const std::filesystem::path& path, Handler handler, MainQueue* queue,
                                                 Check check)
{
    sockaddr_un address{};
    if (!makeAddress(path, address))
        throw std::system_error(ENAMETOOLONG, std::generic_category(), "socket path too long: " + path.string());
    std::error_code ec;
    for (auto dir = path.parent_path(); !dir.empty() && dir != paths::privateTempDir(); dir = dir.parent_path()) {
        std::filesystem::create_directories(dir, ec);
        ::chmod(dir.c_str(), 0700);
        if (dir == dir.parent_path())
            break;
    }
    // The pid is ours: whatever lies at the path is a file of an ended process.
    ::unlink(path.c_str());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::system_error(errno, std::generic_category(), "bind " + path.string());
    ::chmod(path.c_str(), 0600);
    if (::listen(fd.get(), 16) != 0)
        throw std::system_error(errno, std::generic_category(), "listen");
    auto state = std::make_shared<State>();
    state->path = path;
    state->handler = std::move(handler);
    state->check = std::move(check);
    state->queue = queue ? queue : &MainQueue::shared();
    state->listener = std::move(fd);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    state->wakeRead = UniqueFd(pipeFds[0]);
    state->wakeWrite = UniqueFd(pipeFds[1]);
    State* raw = state.get();
    state->thread = std::thread([raw] { raw->loop(); });
    return std::unique_ptr<UrlEndpoint>(new UrlEndpoint(std::move(state)));
}

UrlEndpoint::UrlEndpoint(std::shared_ptr<State> state) : state_(std::move(state)) {}

UrlEndpoint::~UrlEndpoint()
{
    state_->stopped = true;
    char byte = 1;
    [[maybe_unused]] auto n = ::write(state_->wakeWrite.get(), &byte, 1);
    if (state_->thread.joinable())
        state_->thread.join();
    ::unlink(state_->path.c_str());
}

const std::filesystem::path& UrlEndpoint::path() const
{
    return state_->path;
}

namespace {

// Connects to the endpoint and checks that the listener is `pid`, of this user.
Expected<UniqueFd, int> connectChecked(const std::filesystem::path& endpoint, pid_t pid)
{
    int error = 0;
    UniqueFd fd = connectTo(endpoint, &error);
    if (fd.get() < 0)
        return makeUnexpected(error ? error : ECONNREFUSED);
    auto listener = peerCredentials(fd.get());
    if (!listener || listener->uid != ::getuid() || listener->pid != pid)
        return makeUnexpected(EPERM);
    return fd;
}

} // namespace

Expected<void, int> sendUrlMessage(const std::filesystem::path& endpoint, pid_t pid, const std::string& url,
                                   std::chrono::milliseconds timeout)
{
    const std::string line = nlohmann::json{{"class", "GURL"}, {"id", "GURL"}, {"url", url}}.dump(
                                 -1, ' ', false, nlohmann::json::error_handler_t::replace)
                           + "\n";
    if (line.size() > UrlEndpoint::kMaxMessageBytes)
        return makeUnexpected(EMSGSIZE);
    auto fd = connectChecked(endpoint, pid);
    if (!fd)
        return makeUnexpected(fd.error());
    if (!sendAll(fd->get(), line))
        return makeUnexpected(EPIPE);
    auto reply = readLine(fd->get(), 1024, std::chrono::steady_clock::now() + timeout);
    if (!reply)
        return makeUnexpected(ETIMEDOUT);
    auto json = nlohmann::json::parse(*reply, nullptr, false);
    if (!json.is_object() || json.value("status", "") != "ok")
        return makeUnexpected(EPROTO);
    return {};
}

Expected<void, int> sendUrlMessage(pid_t pid, const std::string& url, std::chrono::milliseconds timeout)
{
    return sendUrlMessage(appEndpointPath(pid), pid, url, timeout);
}

bool endpointAnswers(pid_t pid)
{
    return pid > 0 && connectChecked(appEndpointPath(pid), pid).has_value();
}

} // namespace tarnwick::platform
