#pragma once
// What a listener learns of a loopback connection before it spends anything on it: the user
// owning the other end, and whether the process can afford to keep one more descriptor.
#include <sys/types.h>

#include <cstddef>
#include <optional>

#include <asio/ip/tcp.hpp>

namespace tarnwick::wyrlo::LoopbackPeer {

// The user owning the socket at `remote` that is connected to `local` (our end), asked of the
// kernel's socket diagnostics; where those are unavailable (a container, a seccomp filter, no
// tcp_diag), read from /proc/net/tcp and /proc/net/tcp6. Nothing when neither tells, or when the
// other end's process has already closed its socket (the kernel then shows it as user 0, which
// would pass for root's); the first time neither source can be used is logged.
std::optional<uid_t> uid(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote);

// The two sources alone, for tests that compare them.
std::optional<uid_t> uidFromSocketDiagnostics(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote);
std::optional<uid_t> uidFromProcNet(const asio::ip::tcp::endpoint& local, const asio::ip::tcp::endpoint& remote);

// Test seam: while set, every socket diagnostics query fails, as where the kernel refuses them.
void refuseSocketDiagnosticsForTesting(bool refuse);

// Descriptors the process can still open: its soft RLIMIT_NOFILE less those open now. Zero when
// that cannot be counted (which is itself a sign of running out).
std::size_t freeDescriptors();
// What the listeners leave to the rest of the process: a connection accepted when fewer than
// this many descriptors are free is closed at once. An eighth of the limit, from 16 to 1024.
std::size_t descriptorReserve();

} // namespace tarnwick::wyrlo::LoopbackPeer
