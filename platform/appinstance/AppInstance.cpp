#include "platform/appinstance/AppInstance.h"

#include "platform/appinstance/LocalSocket.h"
#include "platform/appinstance/LocalSocketServer.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"

#include <any>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace tarnwick::platform {

using namespace localsocket;

namespace {

const Logger& instanceLogger()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<Logger> log("AppInstance", LogPrivacy::publicValues);
    return *log;
}

// A connection that sends nothing for this long is closed, so idle peers cannot pile up.
constexpr auto kInstanceIdleLimit = std::chrono::seconds(5);
constexpr std::size_t kMaxInstanceConnections = 16;

// Takes away what holds `path` when nobody listens there. A socket or any other file is unlinked;
// a folder is removed only when empty, as its files are not ours to delete.
void clearSocketPath(const std::filesystem::path& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return; // gone already
    const bool folder = S_ISDIR(status.st_mode);
    if ((folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0 || errno == ENOENT)
        return;
    const int error = errno;
    instanceLogger().error("Could not remove {} from the single-instance socket's place: {}", path.string(),
                           std::strerror(error));
    throw SocketPathBlocked(path, error);
}

} // namespace

SocketPathBlocked::SocketPathBlocked(std::filesystem::path path, int error)
    : std::system_error(error, std::generic_category(), "cannot replace " + path.string()), path_(std::move(path))
{
}

AppInstanceServer::Options::Options() : allowedUid(::getuid()) {}

struct AppInstanceServer::State {
    std::filesystem::path path;
    RequestHandler handler;
    Options options;
    std::unique_ptr<LocalSocketServer> server;

    std::optional<std::any> admit(int fd) const
    {
        auto credentials = options.credentials ? options.credentials(fd) : peerCredentials(fd);
        if (!credentials || credentials->uid != options.allowedUid) {
            instanceLogger().error("Refused a connection from another user (uid {})",
                                   credentials ? static_cast<long>(credentials->uid) : -1L);
            return std::nullopt;
        }
        return std::any(*credentials);
    }

    void answer(UniqueFd& connection, const std::string& line, const PeerCredentials& credentials) const
    {
        auto request = InstanceRequest::decode(line);
        if (!request) {
            instanceLogger().error("Dropped a malformed request");
            return;
        }
        if (request->action == InstanceRequest::Action::dockMenu) {
            // The menu is the reply; the asker waits for it with a limit of its own.
            auto menu = options.menu ? options.menu(credentials) : std::nullopt;
            if (menu && menu->size() < kMaxMessageBytes)
                sendAll(connection.get(), *menu + "\n");
            return;
        }
        std::string reply = "{\"status\":\"ok\"}\n";
        if (request->refusedUrls > 0) {
            instanceLogger().error("Refused {} links of one request beyond the first {}", request->refusedUrls,
                                   InstanceRequest::kMaxUrls);
            reply = "{\"status\":\"ok\",\"refused\":" + std::to_string(request->refusedUrls) + "}\n";
        }
        // A reader that does not take its reply in one go loses it; the request stands.
        [[maybe_unused]] auto written = ::send(connection.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
        if (handler)
            handler(*request, credentials);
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
        auto listener = listenAt(socketPath, address);
        if (!listener) {
            // Nobody answered a moment ago: a stale file of an ended instance, unless another
            // instance is starting right now (the next connect finds it).
            if (connectTo(socketPath).get() >= 0)
                return nullptr;
            clearSocketPath(socketPath);
            continue;
        }
        auto state = std::make_unique<State>();
        state->path = socketPath;
        state->handler = std::move(handler);
        state->options = std::move(options);
        const State* raw = state.get();
        LocalSocketServer::Handlers handlers{
            [raw](int fd) { return raw->admit(fd); },
            [raw](UniqueFd& connection, std::string line, std::any& peer) {
                raw->answer(connection, line, std::any_cast<const PeerCredentials&>(peer));
            },
            [] { instanceLogger().error("Dropped an oversized request"); },
        };
        state->server = std::make_unique<LocalSocketServer>(
            std::move(*listener),
            LocalSocketServer::Limits{.maxLineBytes = kMaxMessageBytes,
                                      .idleLimit = kInstanceIdleLimit,
                                      .maxConnections = kMaxInstanceConnections},
            std::move(handlers), "tw-app-instance");
        return std::unique_ptr<AppInstanceServer>(new AppInstanceServer(std::move(state)));
    }
    return nullptr;
}

AppInstanceServer::AppInstanceServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

AppInstanceServer::~AppInstanceServer()
{
    state_->server.reset();
    ::unlink(state_->path.c_str());
}

const std::filesystem::path& AppInstanceServer::socketPath() const
{
    return state_->path;
}

} // namespace tarnwick::platform
