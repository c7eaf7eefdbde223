#include "platform/appinstance/UrlEndpoint.h"

#include "platform/appinstance/LocalSocket.h"
#include "platform/appinstance/LocalSocketServer.h"
#include "platform/appinstance/SenderTurns.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"

#include <nlohmann/json.hpp>

#include <any>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tarnwick::platform {

using namespace localsocket;

namespace {

const Logger& endpointLogger()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<Logger> log("AppEndpoint", LogPrivacy::publicValues);
    return *log;
}

thread_local const UrlMessage* t_current = nullptr;

constexpr auto kEndpointIdleLimit = std::chrono::seconds(5);
constexpr std::size_t kMaxEndpointConnections = 64;
constexpr char kReply[] = "{\"status\":\"ok\"}\n";
constexpr char kBusyReply[] = "{\"status\":\"busy\"}\n";

// The application that sends from `pid`, as what it runs: its executable file (device and inode),
// which copies at other paths and hard links of it share. Empty when it cannot be read.
std::string executableIdentity(pid_t pid)
{
    struct stat executable {};
    if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &executable) != 0)
        return {};
    return "file:" + std::to_string(executable.st_dev) + ":" + std::to_string(executable.st_ino);
}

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
    std::unique_ptr<LocalSocketServer> server;
    std::atomic<bool> stopped{false};
    std::shared_ptr<Clock> clock;

    // What checked messages may still cost: each sender's allowance (refilled one message every
    // kSenderInterval up to kSenderBurst), and its place in the turns of the checks.
    struct Allowance {
        double messages = 0;
        Clock::TimePoint at;
    };
    std::mutex costMutex;
    std::map<std::string, Allowance> allowances;
    SenderTurns turns;
    // Executables whose code a check has verified, with that code's identity: their messages count
    // under it from then on, so every copy of one application shares one allowance and one line.
    static constexpr std::size_t kRememberedExecutables = 1024;
    std::map<std::string, std::string> verifiedCode;

    // Who a message of `executable` counts as.
    std::string senderOf(const std::string& executable)
    {
        std::lock_guard lock(costMutex);
        const auto known = verifiedCode.find(executable);
        return known == verifiedCode.end() ? executable : "code:" + known->second;
    }

    // The executable's code was verified as `identity`: its messages count under it from now on,
    // and what the executable has used of its allowance is used of the code's too.
    void learn(const std::string& executable, const std::string& identity)
    {
        const auto now = clock->now();
        std::lock_guard lock(costMutex);
        if (verifiedCode.size() >= kRememberedExecutables && !verifiedCode.contains(executable))
            verifiedCode.erase(verifiedCode.begin());
        verifiedCode[executable] = identity;
        auto& code = allowanceOf("code:" + identity, now);
        code.messages = std::min(code.messages, allowanceOf(executable, now).messages);
    }

    // With costMutex held: `sender`'s allowance, refilled up to now.
    Allowance& allowanceOf(const std::string& sender, Clock::TimePoint now)
    {
        const double burst = static_cast<double>(kSenderBurst);
        auto refilled = [&](const Allowance& a) {
            return std::min(burst, a.messages
                                       + std::chrono::duration<double>(now - a.at)
                                             / std::chrono::duration<double>(kSenderInterval));
        };
        if (allowances.size() > 4 * kMaxEndpointConnections)
            std::erase_if(allowances, [&](const auto& entry) { return refilled(entry.second) >= burst; });
        auto [entry, added] = allowances.try_emplace(sender, Allowance{burst, now});
        Allowance& allowance = entry->second;
        allowance.messages = added ? burst : refilled(allowance);
        allowance.at = now;
        return allowance;
    }

    // One message of `sender`'s allowance and a place in its line; none when either is used up.
    std::optional<SenderTurns::Place> takeCheck(const std::string& sender)
    {
        const auto now = clock->now();
        std::lock_guard lock(costMutex);
        Allowance& allowance = allowanceOf(sender, now);
        if (allowance.messages < 1)
            return std::nullopt;
        auto place = turns.take(sender);
        if (place)
            allowance.messages -= 1;
        return place;
    }

    // The sender of a connection, taken at accept.
    struct Sender {
        // Held until the reply is sent, so its pid cannot pass to another process meanwhile.
        std::shared_ptr<UniqueFd> pidfd;
        AuditToken token;
        std::string executable; // executableIdentity()
    };

    static std::optional<std::any> admit(int fd)
    {
        auto credentials = peerCredentials(fd);
        if (!credentials || credentials->uid != ::getuid() || credentials->pid < 1)
            return std::nullopt; // another user: closed unread
        // The sender's process, taken at once: its pidfd, then its start time while it lives.
        auto pidfd = std::make_shared<UniqueFd>(static_cast<int>(::syscall(SYS_pidfd_open, credentials->pid, 0)));
        auto start = processStartTime(credentials->pid);
        pollfd alive{pidfd->get(), POLLIN, 0};
        if (!*pidfd || !start || ::poll(&alive, 1, 0) != 0)
            return std::nullopt;
        return std::any(Sender{std::move(pidfd),
                               AuditToken::make(credentials->uid, credentials->gid, credentials->pid, *start),
                               executableIdentity(credentials->pid)});
    }

    // Dispatches one message; its connection goes with it until the reply is sent.
    void receive(UniqueFd& connectionFd, const std::string& line, const Sender& sender)
    {
        auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_discarded() || !json.is_object() || !json.contains("class") || !json["class"].is_string()
            || !json.contains("id") || !json["id"].is_string() || !json.contains("url") || !json["url"].is_string()) {
            endpointLogger().error("Dropped a malformed URL message");
            return;
        }
        auto place = check ? takeCheck(senderOf(sender.executable)) : std::nullopt;
        if (check && !place) {
            endpointLogger().debug("Answered busy to a URL message of pid {}", sender.token.pid());
            sendAll(connectionFd.get(), kBusyReply);
            return;
        }
        auto message = std::make_shared<UrlMessage>(UrlMessage{json["class"].get<std::string>(),
                                                                json["id"].get<std::string>(),
                                                                json["url"].get<std::string>(), sender.token, {}});
        auto connection = std::make_shared<UniqueFd>(std::move(connectionFd));
        std::weak_ptr<State> weak = weak_from_this();
        auto dispatch = [weak, message, connection, pidfd = sender.pidfd] {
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
            return;
        }
        // Checked off the main thread and off the listener's, which reads every connection.
        // The answer goes out only once the check's place is given back: a sender that sends its
        // next message as soon as it has the answer finds its place free.
        auto deferred = std::make_shared<bool>(false);
        place->post(
            [weak, message, deferred, executable = sender.executable] {
                auto self = weak.lock();
                if (!self || self->stopped)
                    return;
                try {
                    auto found = self->check(*message);
                    message->checked = std::move(found.checked);
                    if (!found.codeIdentity.empty() && !executable.empty())
                        self->learn(executable, found.codeIdentity);
                } catch (const UrlCheckDeferred&) {
                    *deferred = true;
                } catch (...) {
                    message->checked.reset();
                }
            },
            [weak, connection, deferred, dispatch = std::move(dispatch)]() mutable {
                auto self = weak.lock();
                if (!self || self->stopped)
                    return;
                if (*deferred) {
                    endpointLogger().debug("Answered busy to a URL message whose check could not be made now");
                    sendAll(connection->get(), kBusyReply);
                    return;
                }
                self->queue->post(std::move(dispatch));
            });
    }
};

std::unique_ptr<UrlEndpoint> UrlEndpoint::listen(Handler handler, MainQueue* queue, Check check)
{
    return listen(appEndpointPath(::getpid()), std::move(handler), queue, std::move(check));
}

namespace {

// The folders that lead to a socket: inside the private folder they are ours and made or closed
// to 0700; a socket elsewhere gets its missing folders made 0700 and leaves existing ones (the
// caller's folder, /tmp, /) as they are.
void makeSocketFolders(const std::filesystem::path& folder)
{
    const std::filesystem::path base = paths::privateTempDir();
    const auto inside = folder.lexically_relative(base);
    const bool ours = !inside.empty() && *inside.begin() != "..";
    std::vector<std::filesystem::path> chain;
    for (auto dir = folder; !dir.empty() && dir != base; dir = dir.parent_path()) {
        std::error_code ec;
        if (!ours && std::filesystem::exists(dir, ec))
            break;
        chain.push_back(dir);
        if (dir == dir.parent_path())
            break;
    }
    for (auto dir = chain.rbegin(); dir != chain.rend(); ++dir) {
        if (::mkdir(dir->c_str(), 0700) != 0 && errno == EEXIST && ours)
            ::chmod(dir->c_str(), 0700);
    }
}

} // namespace

std::unique_ptr<UrlEndpoint> UrlEndpoint::listen(const std::filesystem::path& path, Handler handler, MainQueue* queue,
                                                 Check check, std::shared_ptr<Clock> clock)
{
    sockaddr_un address{};
    if (!makeAddress(path, address))
        throw std::system_error(ENAMETOOLONG, std::generic_category(), "socket path too long: " + path.string());
    makeSocketFolders(path.parent_path());
    // The pid is ours: whatever lies at the path is a file of an ended process.
    ::unlink(path.c_str());
    auto listener = listenAt(path, address);
    if (!listener)
        throw std::system_error(EADDRINUSE, std::generic_category(), "bind " + path.string());
    auto state = std::make_shared<State>();
    state->path = path;
    state->handler = std::move(handler);
    state->check = std::move(check);
    state->queue = queue ? queue : &MainQueue::shared();
    state->clock = clock ? std::move(clock) : Clock::shared();
    State* raw = state.get();
    LocalSocketServer::Handlers handlers{
        &State::admit,
        [raw](UniqueFd& connection, std::string line, std::any& peer) {
            raw->receive(connection, line, std::any_cast<const State::Sender&>(peer));
        },
        [] { endpointLogger().error("Dropped an oversized URL message"); },
    };
    state->server = std::make_unique<LocalSocketServer>(
        std::move(*listener), LocalSocketServer::Limits{.maxLineBytes = kMaxMessageBytes,
                                                       .idleLimit = kEndpointIdleLimit,
                                                       .maxConnections = kMaxEndpointConnections},
        std::move(handlers), "tw-url-endpoint");
    return std::unique_ptr<UrlEndpoint>(new UrlEndpoint(std::move(state)));
}

UrlEndpoint::UrlEndpoint(std::shared_ptr<State> state) : state_(std::move(state)) {}

UrlEndpoint::~UrlEndpoint()
{
    state_->stopped = true;
    state_->server.reset();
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
    const std::string status = json.is_object() && json.contains("status") && json["status"].is_string()
                                 ? json["status"].get<std::string>()
                                 : std::string();
    if (status == "busy")
        return makeUnexpected(EBUSY);
    if (status != "ok")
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
