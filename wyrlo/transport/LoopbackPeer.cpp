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
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log/Logger.h"

namespace tarnwick::wyrlo::LoopbackPeer {

namespace {

const platform::Logger& logger()
{
    static const platform::Logger log("WyrloTransport", platform::LogPrivacy::publicValues);
    return log;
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

// The owner of the socket whose own end is `peer` and whose far end is `us`.
ProcOutcome scanProcNet(const char* path, const std::string& peer, const std::string& us, std::optional<uid_t>& uid)
{
    std::ifstream in(path);
    if (!in)
        return ProcOutcome::unreadable;
    std::string line;
    std::getline(in, line); // the column titles
    std::string slot, localField, remoteField, state, queues, timer, retransmits;
    unsigned long owner = 0, timeout = 0, inode = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if (!(fields >> slot >> localField >> remoteField >> state >> queues >> timer >> retransmits >> owner >> timeout
              >> inode))
            continue;
        if (localField != peer || remoteField != us)
            continue;
        // Inode 0: a socket its process has closed, shown as user 0; it is nobody's.
        if (inode != 0)
            uid = static_cast<uid_t>(owner);
        return ProcOutcome::found;
    }
    return ProcOutcome::notFound;
}

ProcOutcome readProcNet(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote,
                        std::optional<uid_t>& uid)
{
    bool readable = false;
    for (const bool six : {false, true}) {
        if (!six && (!local.address().is_v4() || !remote.address().is_v4()))
            continue;
        const auto peer = procField(remote.address(), remote.port(), six);
        const auto us = procField(local.address(), local.port(), six);
        switch (scanProcNet(six ? "/proc/net/tcp6" : "/proc/net/tcp", peer, us, uid)) {
        case ProcOutcome::found:
            return ProcOutcome::found;
        case ProcOutcome::notFound:
            readable = true;
            break;
        case ProcOutcome::unreadable:
            break;
        }
    }
    return readable ? ProcOutcome::notFound : ProcOutcome::unreadable;
}

} // namespace

std::optional<uid_t> uidFromSocketDiagnostics(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote)
{
    return askSocketDiagnostics(local, remote).uid;
}

std::optional<uid_t> uidFromProcNet(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote)
{
    std::optional<uid_t> uid;
    readProcNet(local, remote, uid);
    return uid;
}

std::optional<uid_t> uid(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote)
{
    using Kind = DiagnosticsAnswer::Kind;
    const auto state = diagnosticsState.load();
    DiagnosticsAnswer answer{Kind::unavailable, std::nullopt, 0};
    if (state != DiagnosticsState::unavailable) {
        answer = askSocketDiagnostics(local, remote);
        if (answer.kind == Kind::found) {
            diagnosticsState = DiagnosticsState::working;
            return answer.uid;
        }
        // Out of descriptors or memory for a moment: nothing to learn from /proc either.
        if (answer.kind == Kind::shortOfResources)
            return std::nullopt;
        if (answer.kind == Kind::notFound && state == DiagnosticsState::working)
            return std::nullopt;
    }
    std::optional<uid_t> uid;
    const auto outcome = readProcNet(local, remote, uid);
    if (outcome == ProcOutcome::found && answer.kind != Kind::found) {
        // /proc knows a connection the diagnostics did not: they are what is missing.
        if (diagnosticsState.exchange(DiagnosticsState::unavailable) != DiagnosticsState::unavailable
            && !fallbackLogged.exchange(true))
            logger().warning("Socket diagnostics are unavailable (error {}); the users of loopback connections are "
                             "read from /proc/net/tcp",
                             answer.error);
    }
    if (outcome == ProcOutcome::unreadable && !failureLogged.exchange(true))
        logger().error("Cannot tell which user a loopback connection comes from: socket diagnostics failed (error {}) "
                       "and /proc/net/tcp cannot be read; such connections are refused",
                       answer.error);
    return uid;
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
