/*
 * Serves a listening Unix socket on a single thread that polls a wake descriptor, the listener and
 * the open connections. A connection is admitted, read up to its first line feed, handed to the
 * line handler and dropped; running out of time, an oversized line or the need for room ends it
 * sooner. Handlers run on that thread, so a slow one holds up the other connections. The table of
 * connections needs no lock, because just the thread touches it; the destructor signals through
 * the wake descriptor and joins. listenAt makes a non-blocking listener, as the accepting loop
 * needs.
 */
#include "platform/appinstance/LocalSocketServer.h"

#include "platform/appinstance/LocalSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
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
        // The time of acceptance, not renewed by later bytes; both the deadline and the choice of
        // the oldest go by it.
        SteadyClock::time_point since;
        pid_t process = 0; // the peer's, 0 when unknown
        std::any peer;
    };
    std::vector<Connection> connections;

    // Connections taken per wake at most, so a flood of them cannot keep the thread from reading
    // those it holds.
    static constexpr int kAcceptsPerWake = 64;

    void accept()
    {
        // Connections left over after the last round stay queued, and poll reports the listener
        // again at once.
        for (int taken = 0; taken < kAcceptsPerWake; ++taken) {
            UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd)
                return;
            // Without an admit handler, every connection is let in with an empty peer value.
            auto peer = handlers.admit ? handlers.admit(fd.get()) : std::optional<std::any>(std::any());
            if (!peer)
                continue; // closed unread
            const auto credentials = localsocket::peerCredentials(fd.get());
            Connection c{std::move(fd), {}, SteadyClock::now(), credentials ? credentials->pid : 0, std::move(*peer)};
            // Read before room is made, so a connection that is already finished costs no other
            // its place.
            if (read(c))
                continue; // its line came with it
            makeRoomFor(c.process);
            connections.push_back(std::move(c));
        }
    }

    void closeOldestOf(pid_t process)
    {
        auto oldest = connections.end();
        for (auto it = connections.begin(); it != connections.end(); ++it)
            if (it->process == process && (oldest == connections.end() || it->since < oldest->since))
                oldest = it;
        if (oldest != connections.end())
            connections.erase(oldest);
    }

    // Before a connection of `process` is added: the process's own oldest goes when it holds its
    // share, else the oldest of the biggest holder when the table is full.
    void makeRoomFor(pid_t process)
    {
        std::map<pid_t, std::size_t> held;
        for (const auto& c : connections)
            ++held[c.process];
        // The maximum with 1 makes a limit of 0 act as 1. Peers whose pid is unknown share the
        // entry 0, and with it one share.
        if (held[process] >= std::max<std::size_t>(1, limits.maxConnectionsPerPeer)) {
            closeOldestOf(process);
            return;
        }
        if (connections.size() < std::max<std::size_t>(1, limits.maxConnections))
            return;
        // With room for 4, of which pid 10 holds three and pid 20 one, a newcomer from pid 30
        // closes the oldest of pid 10, so a peer with few connections is not pushed out by one
        // with many.
        auto biggest = std::max_element(held.begin(), held.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
        closeOldestOf(biggest->first);
    }

    // Reads what is there; true when the connection is finished (and may be dropped).
    bool read(Connection& c)
    {
        char chunk[4096];
        for (;;) {
            ssize_t n = ::read(c.fd.get(), chunk, sizeof chunk);
            // A peer that closes before its line feed loses what it sent; no handler hears of it.
            if (n == 0)
                return true;
            if (n < 0)
                return !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
            c.buffer.append(chunk, static_cast<std::size_t>(n));
            auto end = c.buffer.find('\n');
            if (end == std::string::npos && c.buffer.size() <= limits.maxLineBytes)
                continue;
            // The limit leaves out the line feed: with maxLineBytes 10, ten bytes and a line feed
            // pass, while eleven bytes without one are oversized.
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

    // When a connection runs out of time: soon while it has sent nothing, later while its line
    // is under way.
    SteadyClock::time_point deadline(const Connection& c) const
    {
        // Counted from acceptance, so sending a byte now and then does not extend it. The minimum
        // keeps a long silenceLimit from outlasting idleLimit.
        return c.since + (c.buffer.empty() ? std::min(limits.silenceLimit, limits.idleLimit) : limits.idleLimit);
    }

    // How long poll may sleep: for ever without connections, else until the first runs out.
    int timeoutMs(SteadyClock::time_point now) const
    {
        if (connections.empty())
            return -1;
        auto first = deadline(connections.front());
        for (const auto& c : connections)
            first = std::min(first, deadline(c));
        // Rounds up, since 0.4 ms cut down to 0 would have poll return at once, again and again,
        // until the deadline. The clamp to a day keeps the value within an int.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - now);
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
            // Looked at before the connections, so a stop does not wait for lines that are still
            // to be read.
            if (fds[0].revents)
                return;
            const auto now = SteadyClock::now();
            // Only marks here: fds[i + 2] belongs to connections[i], and erasing within the loop
            // would shift that pairing.
            std::vector<bool> finished(connections.size(), false);
            for (std::size_t i = 0; i < connections.size(); ++i) {
                if (fds[i + 2].revents)
                    finished[i] = read(connections[i]);
                if (!finished[i] && now >= deadline(connections[i]))
                    finished[i] = true;
            }
            // Runs backwards so that an erasure leaves the indexes still to come unchanged.
            for (std::size_t i = connections.size(); i-- > 0;)
                if (finished[i])
                    connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
            // Comes last because accepting adds and closes connections, after which the indexes of
            // fds no longer match.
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
    // The thread starts after all the fields that run reads are set. Its name is cut to 15
    // characters, as pthread_setname_np refuses longer ones.
    Loop* loop = loop_.get();
    loop_->thread = std::thread([loop] { loop->run(); });
    ::pthread_setname_np(loop_->thread.native_handle(), threadName.substr(0, 15).c_str());
}

LocalSocketServer::~LocalSocketServer()
{
    // An eventfd takes eight bytes, and a value above 0 makes it readable, which wakes poll even
    // when it sleeps without a limit. The join has to come before loop_ is freed, since run still
    // uses it.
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
        // bind reports this for any file at the path, a stale socket too, so none says that the
        // path is taken, not that somebody listens.
        if (errno == EADDRINUSE)
            return std::nullopt;
        throw std::system_error(errno, std::generic_category(), "bind " + path.string());
    }
    ::chmod(path.c_str(), 0600);
    // Room for a burst of connections while the thread is busy with others.
    if (::listen(fd.get(), 128) != 0)
        throw std::system_error(errno, std::generic_category(), "listen");
    return fd;
}

} // namespace localsocket
} // namespace tarnwick::platform
