#pragma once
// The listening side that the single-instance socket and the URL endpoints share: a thread of its
// own accepts on a listening Unix socket, admits each peer or closes it unread, gathers one line
// per connection and hands it over.
//
// Connections are read as they are accepted, so a line that came with the connection is handled
// before anything else can push it out. Peers that connect and stay silent cost little and crowd
// out only themselves: a connection that sends nothing for silenceLimit is closed, each peer
// process holds at most maxConnectionsPerPeer connections (one more closes its own oldest), and
// when maxConnections are open one more closes the oldest of the process that holds the most.
//
// The thread sleeps in the kernel until something happens. With no connection open it has no
// timeout at all, so an idle application never wakes for it; with some, it wakes when the first
// of them runs out of time. Stopping signals an eventfd.
#include "platform/foundation/UniqueFd.h"

#include <any>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/un.h>

namespace tarnwick::platform {

class LocalSocketServer {
public:
    struct Limits {
        // The longest line; a longer one closes its connection unanswered.
        std::size_t maxLineBytes = 64 * 1024;
        // A connection without a whole line this long after it was accepted is closed, so idle
        // peers cannot pile up.
        std::chrono::milliseconds idleLimit = std::chrono::seconds(5);
        // A connection that has sent nothing this long after it was accepted is closed: senders
        // write their line as soon as they are connected.
        std::chrono::milliseconds silenceLimit = std::chrono::seconds(1);
        // Open at most; one more closes the oldest connection of the process that holds the most.
        std::size_t maxConnections = 16;
        // Open at most per peer process (SO_PEERCRED); one more closes that process's oldest.
        std::size_t maxConnectionsPerPeer = 4;
    };

    // Called at accept with the connected socket: what the owner keeps about the peer (its
    // credentials, say), or none to close the connection unread.
    using Admit = std::function<std::optional<std::any>(int fd)>;
    // One whole line of an admitted peer, without its line feed. The connection is closed when
    // this returns unless it took the descriptor.
    using LineHandler = std::function<void(UniqueFd& connection, std::string line, std::any& peer)>;
    // A line longer than the limit arrived; its connection is closed.
    using Oversized = std::function<void()>;

    struct Handlers {
        Admit admit;
        LineHandler line;
        Oversized oversized;
    };

    // Serves `listener` (listening, non-blocking) on a new thread named `threadName` (at most 15
    // characters). Throws std::system_error when the thread's wake-up cannot be made.
    LocalSocketServer(UniqueFd listener, Limits limits, Handlers handlers, const std::string& threadName);
    // Wakes the thread, waits for it to end and closes every connection.
    ~LocalSocketServer();
    LocalSocketServer(const LocalSocketServer&) = delete;
    LocalSocketServer& operator=(const LocalSocketServer&) = delete;

private:
    struct Loop;
    std::unique_ptr<Loop> loop_;
};

namespace localsocket {

// A non-blocking Unix stream socket bound at `path` (mode 0600) and listening. None when another
// socket file already lies there (EADDRINUSE); throws std::system_error for any other failure.
std::optional<UniqueFd> listenAt(const std::filesystem::path& path, const sockaddr_un& address);

} // namespace localsocket
} // namespace tarnwick::platform
