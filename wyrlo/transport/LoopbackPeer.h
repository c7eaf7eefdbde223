#pragma once
// What a listener learns of a loopback connection before it spends anything on it: the user
// owning the other end, and whether the process can afford to keep one more descriptor.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include <asio/ip/tcp.hpp>

namespace tarnwick::wyrlo::LoopbackPeer {

// The user owning the socket at `remote` that is connected to `local` (our end), asked of the
// kernel's socket diagnostics; where those are unavailable (a container, a seccomp filter, no
// tcp_diag), read from /proc/net/tcp and /proc/net/tcp6. Nothing when neither tells, or when the
// other end's process has already closed its socket (the kernel then shows it as user 0, which
// would pass for root's); the first time neither source can be used is logged.
std::optional<uid_t> uid(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote);

// The same, for a listener that must not wait on /proc: `done` gets the user. When the socket
// diagnostics answer, `done` runs before this returns; where they are missing, the connection
// joins the next read of /proc/net/tcp, made by a thread of its own that reads the files once for
// every connection waiting by then (a storm costs a read per batch, and the caller's thread reads
// nothing), and `done` runs on that thread. `socket` is the accepted descriptor, kept open until
// `done` has run: one whose peer has closed it meanwhile is nobody's, found without a read.
void findUid(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote, int socket,
             std::function<void(std::optional<uid_t>)> done);

// What the other end of a connected socket has done so far, seen without taking a byte: sent
// nothing yet, sent bytes that wait to be read, or closed (or reset) it, which makes it no
// client's, whoever opened it.
enum class Activity { silent, sent, closed };
Activity peerActivity(int socket);

// The two sources alone, for tests that compare them.
std::optional<uid_t> uidFromSocketDiagnostics(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote);
std::optional<uid_t> uidFromProcNet(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote);

// What /proc has cost in this process so far: the connections it was read for, the reads (each a
// pass over /proc/net/tcp, and /proc/net/tcp6 when needed), and the most connections one read was
// for.
struct ProcNetCounters {
    std::uint64_t connections = 0;
    std::uint64_t reads = 0;
    std::uint64_t largestRead = 0;
};
ProcNetCounters procNetCounters();

// Test seam: while set, every socket diagnostics query fails, as where the kernel refuses them.
void refuseSocketDiagnosticsForTesting(bool refuse);

// Descriptors the process can still open: its soft RLIMIT_NOFILE less those open now. Zero when
// that cannot be counted (which is itself a sign of running out).
std::size_t freeDescriptors();
// What the listeners leave to the rest of the process: a connection accepted when fewer than
// this many descriptors are free is closed at once. An eighth of the limit, from 16 to 1024.
std::size_t descriptorReserve();

} // namespace tarnwick::wyrlo::LoopbackPeer
