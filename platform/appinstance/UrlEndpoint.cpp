#include "platform/appinstance/UrlEndpoint.h"

#include "platform/appinstance/LocalSocket.h"
#include "platform/appinstance/LocalSocketServer.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"

#include <nlohmann/json.hpp>

#include <any>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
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
    static const Logger log("AppEndpoint", LogPrivacy::publicValues);
    return log;
}

thread_local const UrlMessage* t_current = nullptr;

constexpr auto kEndpointIdleLimit = std::chrono::seconds(5);
constexpr std::size_t kMaxEndpointConnections = 64;
const std::string kReply = "{\"status\":\"ok\"}\n";
const std::string kBusyReply = "{\"status\":\"busy\"}\n";

// The application that sends from `pid`: the bundle its executable lies in, else the executable.
// Its copies and helpers share one rate, however many processes they start.
std::string senderApplication(pid_t pid)
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec)
        return {};
    const auto macos = exe.parent_path();
    const auto contents = macos.parent_path();
    if (macos.filename() == "MacOS" && contents.filename() == "Contents")
        return contents.parent_path().string();
    return exe.string();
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

    // What checked messages may still cost: each sending application's allowance (refilled one
    // message every kSenderInterval up to kSenderBurst) and its line of messages waiting for
    // their check.
    struct Allowance {
        double messages = 0;
        Clock::TimePoint at;
    };
    struct Line {
        std::deque<Task> waiting;
        std::size_t running = 0; // handed to the pool, check not ended
        bool inTurn = false;
        // Set when the first check of the turn has ended: later messages wait for the next turn.
        bool leadEnded = false;
        std::chrono::steady_clock::time_point turnStarted;
        std::chrono::steady_clock::time_point waitingSince;
        double checkSeconds = 0; // the check time its turns have taken
    };
    // Lines in their turn at once: one more than the signature checks that run at a time, so the
    // next turn's check is already in line when one of them ends.
    static constexpr std::size_t kCheckTurns = 3;
    std::mutex costMutex;
    std::map<std::string, Allowance> allowances;
    std::map<std::string, Line> lines; // only applications with messages waiting or checked
    std::size_t pendingChecks = 0;
    std::size_t turns = 0;

    // Takes one message of `application`'s allowance and a place in its line; false when either
    // is used up.
    bool takeCheck(const std::string& application)
    {
        const auto now = clock->now();
        const double burst = static_cast<double>(kSenderBurst);
        std::lock_guard lock(costMutex);
        auto refilled = [&](const Allowance& a) {
            return std::min(burst, a.messages
                                       + std::chrono::duration<double>(now - a.at)
                                             / std::chrono::duration<double>(kSenderInterval));
        };
        if (allowances.size() > 4 * kMaxEndpointConnections)
            std::erase_if(allowances, [&](const auto& entry) { return refilled(entry.second) >= burst; });
        auto [entry, added] = allowances.try_emplace(application, Allowance{burst, now});
        Allowance& allowance = entry->second;
        allowance.messages = added ? burst : refilled(allowance);
        allowance.at = now;
        const auto line = lines.find(application);
        const std::size_t own = line == lines.end() ? 0 : line->second.waiting.size() + line->second.running;
        const bool room = own == 0 ? pendingChecks < kMaxPendingMessages
                                   : own < kSenderBurst && pendingChecks < kMaxPendingChecks;
        if (allowance.messages < 1 || !room)
            return false;
        allowance.messages -= 1;
        ++pendingChecks;
        lines.try_emplace(application);
        return true;
    }

    // Queues a message's check, taken with takeCheck, in its application's line.
    void queueCheck(const std::string& application, Task check)
    {
        std::lock_guard lock(costMutex);
        auto& line = lines[application];
        if (line.inTurn && !line.leadEnded) {
            // Most likely the same bundle as the check under way, whose result it then shares.
            startCheck(application, line, std::move(check));
            return;
        }
        if (line.waiting.empty() && !line.inTurn) {
            // A line that starts waiting takes no credit from the time it was idle.
            line.checkSeconds = std::max(line.checkSeconds, leastCheckSeconds(application));
            line.waitingSince = std::chrono::steady_clock::now();
        }
        line.waiting.push_back(std::move(check));
        startTurns();
    }

    // With costMutex held: the least check time of the other lines that wait or are in turn.
    double leastCheckSeconds(const std::string& except) const
    {
        std::optional<double> least;
        for (const auto& [application, line] : lines)
            if (application != except && (line.inTurn || !line.waiting.empty()))
                least = std::min(least.value_or(line.checkSeconds), line.checkSeconds);
        return least.value_or(0);
    }

    // With costMutex held: turns for the waiting lines that have used the least.
    void startTurns()
    {
        while (turns < kCheckTurns) {
            auto next = lines.end();
            for (auto it = lines.begin(); it != lines.end(); ++it) {
                const auto& line = it->second;
                if (line.inTurn || line.waiting.empty())
                    continue;
                if (next == lines.end() || line.checkSeconds < next->second.checkSeconds
                    || (line.checkSeconds == next->second.checkSeconds && line.waitingSince < next->second.waitingSince))
                    next = it;
            }
            if (next == lines.end())
                return;
            auto& line = next->second;
            line.inTurn = true;
            line.leadEnded = false;
            line.turnStarted = std::chrono::steady_clock::now();
            ++turns;
            while (!line.waiting.empty()) {
                startCheck(next->first, line, std::move(line.waiting.front()));
                line.waiting.pop_front();
            }
        }
    }

    // With costMutex held.
    void startCheck(const std::string& application, Line& line, Task check)
    {
        ++line.running;
        ThreadPool::shared().post([self = shared_from_this(), application, check = std::move(check)]() mutable {
            check();
            self->checkEnded(application);
        });
    }

    void checkEnded(const std::string& application)
    {
        std::lock_guard lock(costMutex);
        --pendingChecks;
        auto found = lines.find(application);
        if (found == lines.end())
            return;
        auto& line = found->second;
        --line.running;
        line.leadEnded = true;
        if (line.running == 0 && line.inTurn) {
            line.inTurn = false;
            --turns;
            line.checkSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - line.turnStarted).count();
        }
        if (!line.inTurn && line.waiting.empty())
            lines.erase(found);
        startTurns();
    }

    // The sender of a connection, taken at accept.
    struct Sender {
        // Held until the reply is sent, so its pid cannot pass to another process meanwhile.
        std::shared_ptr<UniqueFd> pidfd;
        AuditToken token;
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
                               AuditToken::make(credentials->uid, credentials->gid, credentials->pid, *start)});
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
        const auto application = check ? senderApplication(sender.token.pid()) : std::string();
        if (check && !takeCheck(application)) {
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
        queueCheck(application, [weak, message, connection, dispatch = std::move(dispatch)]() mutable {
            auto self = weak.lock();
            if (!self || self->stopped)
                return;
            try {
                message->checked = self->check(*message);
            } catch (const UrlCheckDeferred&) {
                endpointLogger().debug("Answered busy to a URL message whose check could not be made now");
                sendAll(connection->get(), kBusyReply);
                return;
            } catch (...) {
                message->checked.reset();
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
