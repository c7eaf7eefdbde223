#include "wyrlo/transport/LoopbackPeer.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/foundation/NoDestructor.h"
#include "platform/log/Logger.h"

namespace tarnwick::wyrlo::LoopbackPeer {

namespace {

const platform::Logger& logger()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<platform::Logger> log("WyrloTransport", platform::LogPrivacy::publicValues);
    return *log;
}

std::atomic<bool> refuseDiagnostics{false};

// Whether the kernel's socket diagnostics have answered in this process: once they have, a
// connection they do not know has closed; until then, it may be the diagnostics that are missing
// (the kernel answers "not found" too when tcp_diag is absent).
enum class DiagnosticsState { unknown, working, unavailable };
std::atomic<DiagnosticsState> diagnosticsState{DiagnosticsState::unknown};
std::atomic<bool> fallbackLogged{false};
std::atomic<bool> failureLogged{false};

struct DiagnosticsAnswer {
    enum class Kind { found, notFound, unavailable, shortOfResources } kind;
    std::optional<uid_t> uid; // found: nothing for a socket its process has closed
    int error = 0;
};

bool isShortOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

DiagnosticsAnswer askSocketDiagnostics(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote)
{
    using Kind = DiagnosticsAnswer::Kind;
    if (!local.address().is_v4() || !remote.address().is_v4())
        return {Kind::unavailable, std::nullopt, EAFNOSUPPORT};
    if (refuseDiagnostics.load())
        return {Kind::unavailable, std::nullopt, EPROTONOSUPPORT};
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return {isShortOfResources(errno) ? Kind::shortOfResources : Kind::unavailable, std::nullopt, errno};
    const timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    query.request.id.idiag_sport = htons(remote.port());
    query.request.id.idiag_dport = htons(local.port());
    query.request.id.idiag_src[0] = htonl(remote.address().to_v4().to_uint());
    query.request.id.idiag_dst[0] = htonl(local.address().to_v4().to_uint());
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    DiagnosticsAnswer answer{Kind::unavailable, std::nullopt, 0};
    if (::sendto(fd, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != sizeof query) {
        answer.error = errno;
    } else {
        alignas(nlmsghdr) char buffer[8192];
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        const auto* message = reinterpret_cast<const nlmsghdr*>(buffer);
        if (n < 0) {
            answer.error = errno;
        } else if (NLMSG_OK(message, static_cast<unsigned>(n)) && message->nlmsg_type == SOCK_DIAG_BY_FAMILY
                   && message->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
            answer.kind = Kind::found;
            // A socket its process has closed (orphaned, finishing, or time-wait) belongs to no
            // file, and the kernel reports it as user 0; it is nobody's.
            if (found->idiag_inode != 0)
                answer.uid = found->idiag_uid;
        } else if (NLMSG_OK(message, static_cast<unsigned>(n)) && message->nlmsg_type == NLMSG_ERROR
                   && message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            answer.error = -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
            if (answer.error == ENOENT)
                answer.kind = Kind::notFound;
        }
    }
    ::close(fd);
    return answer;
}

// The address and port of one end as /proc/net/tcp (IPv4) and /proc/net/tcp6 print them: each
// 32-bit word of the address as the hexadecimal of its bytes read in host order, then the port.
std::string procField(const asio::ip::address& address, unsigned short port, bool six)
{
    std::array<unsigned char, 16> bytes{};
    std::size_t length = 4;
    if (address.is_v4() && !six) {
        const auto v4 = address.to_v4().to_bytes();
        std::copy(v4.begin(), v4.end(), bytes.begin());
    } else {
        const auto v6 = address.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes()
                                        : address.to_v6().to_bytes();
        std::copy(v6.begin(), v6.end(), bytes.begin());
        length = 16;
    }
    std::string out;
    char word[16];
    for (std::size_t i = 0; i < length; i += 4) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + i, 4);
        std::snprintf(word, sizeof word, "%08X", value);
        out += word;
    }
    std::snprintf(word, sizeof word, ":%04X", port);
    return out + word;
}

enum class ProcOutcome { found, notFound, unreadable };

// One connection looked for in /proc/net/tcp{,6}: its two ends as each file prints them (the far
// end's is the line's own), and what was found.
struct Wanted {
    explicit Wanted(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote)
        : v4(local.address().is_v4() && remote.address().is_v4()),
          peer{v4 ? procField(remote.address(), remote.port(), false) : std::string(),
               procField(remote.address(), remote.port(), true)},
          us{v4 ? procField(local.address(), local.port(), false) : std::string(),
             procField(local.address(), local.port(), true)}
    {
    }
    bool v4;
    std::string peer[2]; // [0] for /proc/net/tcp (IPv4 ends only), [1] for /proc/net/tcp6
    std::string us[2];
    bool found = false;
    std::optional<uid_t> uid;
};

std::string_view nextField(std::string_view& line)
{
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const auto length = std::min(line.find(' '), line.size());
    const auto field = line.substr(0, length);
    line.remove_prefix(length);
    return field;
}

unsigned long decimal(std::string_view text)
{
    unsigned long value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// One read of the file for every connection of `wanted` not found yet, marking those it shows;
// false when the file cannot be read. With thousands of lines (a storm leaves its closed
// connections there for a minute) the kernel's printing is most of the cost, so the reading stops
// as soon as the last one is found, and a line is split only as far as its two ends unless they
// are a wanted pair.
bool scanProcNet(const char* path, bool six, std::vector<Wanted*>& wanted)
{
    const int index = six ? 1 : 0;
    std::unordered_map<std::string, std::vector<Wanted*>> byEnds;
    std::vector<std::string_view> ours; // the far ends of the wanted lines: our own sockets' ends
    std::size_t missing = 0;
    for (auto* w : wanted) {
        if (w->found || (!six && !w->v4))
            continue;
        byEnds[w->peer[index] + w->us[index]].push_back(w);
        if (std::find(ours.begin(), ours.end(), w->us[index]) == ours.end())
            ours.push_back(w->us[index]);
        ++missing;
    }
    if (missing == 0)
        return true;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<char> buffer(65536);
    std::size_t filled = 0;
    bool titles = true;
    std::string ends;
    while (missing > 0) {
        if (filled == buffer.size())
            buffer.resize(buffer.size() * 2);
        const auto n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        filled += static_cast<std::size_t>(n);
        const std::string_view text(buffer.data(), filled);
        std::size_t taken = 0;
        for (auto end = text.find('\n'); end != std::string_view::npos && missing > 0; end = text.find('\n', taken)) {
            auto line = text.substr(taken, end - taken);
            taken = end + 1;
            if (std::exchange(titles, false))
                continue;
            nextField(line); // the slot
            const auto local = nextField(line);
            const auto remote = nextField(line);
            if (std::find(ours.begin(), ours.end(), remote) == ours.end())
                continue;
            ends.assign(local).append(remote);
            const auto match = byEnds.find(ends);
            if (match == byEnds.end())
                continue;
            for (int skipped = 0; skipped < 4; ++skipped) // state, queues, timer, retransmits
                nextField(line);
            const auto owner = decimal(nextField(line));
            nextField(line); // timeout
            const auto inode = decimal(nextField(line));
            for (auto* w : match->second) {
                if (w->found)
                    continue;
                w->found = true;
                // Inode 0: a socket its process has closed, shown as user 0; it is nobody's.
                if (inode != 0)
                    w->uid = static_cast<uid_t>(owner);
                --missing;
            }
        }
        std::memmove(buffer.data(), buffer.data() + taken, filled - taken);
        filled -= taken;
    }
    ::close(fd);
    return true;
}

// /proc/net/tcp, then /proc/net/tcp6 for what it did not show (an IPv6 socket of the other end
// shows an IPv4 connection there, its address mapped). found when any was found.
std::atomic<std::uint64_t> procNetConnections{0};
std::atomic<std::uint64_t> procNetReads{0};
std::atomic<std::uint64_t> procNetLargestRead{0};

ProcOutcome readProcNet(std::vector<Wanted*>& wanted)
{
    procNetConnections += wanted.size();
    ++procNetReads;
    for (auto largest = procNetLargestRead.load(); largest < wanted.size()
         && !procNetLargestRead.compare_exchange_weak(largest, wanted.size());) {
    }
    bool readable = false;
    for (const bool six : {false, true})
        readable = scanProcNet(six ? "/proc/net/tcp6" : "/proc/net/tcp", six, wanted) || readable;
    if (std::any_of(wanted.begin(), wanted.end(), [](const Wanted* w) { return w->found; }))
        return ProcOutcome::found;
    return readable ? ProcOutcome::notFound : ProcOutcome::unreadable;
}

// The last error of the socket diagnostics, for the line that tells what /proc stands in for.
std::atomic<int> diagnosticsError{0};

// What a read of /proc tells of the sources, each logged the first time: /proc knows a connection
// the diagnostics did not (they are what is missing), or neither can be used.
void noteProcOutcome(ProcOutcome outcome)
{
    if (outcome == ProcOutcome::found) {
        if (diagnosticsState.exchange(DiagnosticsState::unavailable) != DiagnosticsState::unavailable
            && !fallbackLogged.exchange(true))
            logger().warning("Socket diagnostics are unavailable (error {}); the users of loopback connections are "
                             "read from /proc/net/tcp",
                             diagnosticsError.load());
    }
    if (outcome == ProcOutcome::unreadable && !failureLogged.exchange(true))
        logger().error("Cannot tell which user a loopback connection comes from: socket diagnostics failed (error {}) "
                       "and /proc/net/tcp cannot be read; such connections are refused",
                       diagnosticsError.load());
}

// The diagnostics' answer when they give one; `given` false when /proc must tell instead.
struct QuickAnswer {
    bool given = false;
    std::optional<uid_t> uid;
};

QuickAnswer askQuickly(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote)
{
    using Kind = DiagnosticsAnswer::Kind;
    const auto state = diagnosticsState.load();
    if (state == DiagnosticsState::unavailable)
        return {};
    const auto answer = askSocketDiagnostics(local, remote);
    if (answer.kind == Kind::found) {
        diagnosticsState = DiagnosticsState::working;
        return {true, answer.uid};
    }
    // Out of descriptors or memory for a moment: nothing to learn from /proc either.
    if (answer.kind == Kind::shortOfResources)
        return {true, std::nullopt};
    if (answer.kind == Kind::notFound && state == DiagnosticsState::working)
        return {true, std::nullopt};
    diagnosticsError = answer.error;
    return {};
}

// The thread that reads /proc for the connections the diagnostics could not place. It takes every
// connection waiting when it wakes and reads the files once for all of them, so a storm of
// connections costs a read per batch; the threads serving paired peers never wait for it.
class ProcNetReader {
public:
    struct Waiting {
        asio::ip::tcp::endpoint local;
        asio::ip::tcp::endpoint remote;
        int socket;
        std::function<void(std::optional<uid_t>)> done;
    };

    static ProcNetReader& shared()
    {
        // Never destroyed: its thread may still be reading while the process exits.
        static platform::NoDestructor<ProcNetReader> reader;
        return *reader;
    }

    void add(Waiting waiting)
    {
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back(std::move(waiting));
            if (!started_) {
                started_ = true;
                std::thread([this] { run(); }).detach();
            }
        }
        wake_.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            std::vector<Waiting> batch;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !waiting_.empty(); });
                batch.swap(waiting_);
            }
            serve(batch);
        }
    }

    static void serve(std::vector<Waiting>& batch)
    {
        std::vector<std::optional<Wanted>> wanted(batch.size());
        std::vector<Wanted*> reading;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            // Closed by its peer while it waited: nobody's, whoever opened it.
            if (peerActivity(batch[i].socket) == Activity::closed)
                continue;
            wanted[i].emplace(batch[i].local, batch[i].remote);
            reading.push_back(&*wanted[i]);
        }
        if (!reading.empty())
            noteProcOutcome(readProcNet(reading));
        for (std::size_t i = 0; i < batch.size(); ++i)
            batch[i].done(wanted[i] ? wanted[i]->uid : std::nullopt);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Waiting> waiting_;
    bool started_ = false;
};

} // namespace

std::optional<uid_t> uidFromSocketDiagnostics(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote)
{
    return askSocketDiagnostics(local, remote).uid;
}

std::optional<uid_t> uidFromProcNet(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote)
{
    Wanted wanted(local, remote);
    std::vector<Wanted*> reading{&wanted};
    readProcNet(reading);
    return wanted.uid;
}

std::optional<uid_t> uid(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote)
{
    if (const auto quick = askQuickly(local, remote); quick.given)
        return quick.uid;
    Wanted wanted(local, remote);
    std::vector<Wanted*> reading{&wanted};
    noteProcOutcome(readProcNet(reading));
    return wanted.uid;
}

void findUid(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote, int socket,
             std::function<void(std::optional<uid_t>)> done)
{
    if (const auto quick = askQuickly(local, remote); quick.given) {
        done(quick.uid);
        return;
    }
    ProcNetReader::shared().add({local, remote, socket, std::move(done)});
}

Activity peerActivity(int socket)
{
    char byte = 0;
    const auto n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return Activity::sent;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return Activity::silent;
    return Activity::closed;
}

ProcNetCounters procNetCounters()
{
    return {procNetConnections.load(), procNetReads.load(), procNetLargestRead.load()};
}

void refuseSocketDiagnosticsForTesting(bool refuse)
{
    refuseDiagnostics = refuse;
    diagnosticsState = DiagnosticsState::unknown;
    fallbackLogged = false;
    failureLogged = false;
}

namespace {
std::size_t softLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1u << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
}
} // namespace

std::size_t freeDescriptors()
{
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return 0;
    // Counted with the directory's own descriptor, which is one more to come back right away.
    std::size_t open = 0;
    alignas(dirent64) char buffer[16384];
    for (;;) {
        const auto n = ::getdents64(dir, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            if (entry->d_name[0] != '.')
                ++open;
            offset += entry->d_reclen;
        }
    }
    ::close(dir);
    const auto limit = softLimit();
    return limit > open ? limit - open : 0;
}

std::size_t descriptorReserve()
{
    return std::clamp<std::size_t>(softLimit() / 8, 16, 1024);
}

} // namespace tarnwick::wyrlo::LoopbackPeer
