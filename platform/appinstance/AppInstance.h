#pragma once
// One running application per emulated Mac. The first instance listens on a Unix socket in the
// private temporary folder, named from a hash of HOME; a later instance hands its request
// ("reopen" or the URLs it was opened with) to the first one over that socket and exits.
//
// The exchange is one JSON line each way, at most kMaxMessageBytes:
//   request  {"action": "reopen"}  or  {"action": "open", "urls": ["tarnwick://..."]}
//   reply    {"status": "ok"}
// The Dock uses the same socket for the application's Dock menu:
//   request  {"action": "dockMenu"}                       reply  the menu (the owner's JSON)
//   request  {"action": "dockMenuChoice", "menu": <serial>, "item": <index>}   reply  ok
// A peer of another user (SO_PEERCRED) is closed unread; a malformed or oversized request is
// logged and dropped without a reply. The listener never blocks its owner: it runs on a thread
// of its own and hands each accepted request to a callback.
#include <sys/types.h>

#include "platform/appinstance/LocalSocket.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::platform {

struct InstanceRequest {
    enum class Action { reopen, open, dockMenu, dockMenuChoice };
    Action action = Action::reopen;
    std::vector<std::string> urls; // open only
    std::uint64_t menu = 0;        // dockMenuChoice only
    std::uint64_t item = 0;        // dockMenuChoice only

    // The request's JSON line without the line feed.
    std::string encode() const;
    // None when `line` is not one of the two request shapes.
    static std::optional<InstanceRequest> decode(const std::string& line);
};

class AppInstanceServer {
public:
    static constexpr std::size_t kMaxMessageBytes = 64 * 1024;

    // Called on the listener's thread once per valid request of a permitted peer.
    using RequestHandler = std::function<void(const InstanceRequest&, const PeerCredentials&)>;
    // The peer's credentials of a connected socket; none when they cannot be read. Tests inject
    // their own to stand for a peer of another user.
    using CredentialsReader = std::function<std::optional<PeerCredentials>(int fd)>;

    // The reply to a "dockMenu" request (one JSON object, without the line feed), made on the
    // listener's thread; none answers nothing and closes the connection.
    using MenuProvider = std::function<std::optional<std::string>(const PeerCredentials&)>;

    struct Options {
        CredentialsReader credentials; // empty: SO_PEERCRED
        MenuProvider menu;             // empty: "dockMenu" requests get no reply
        uid_t allowedUid;              // this process's uid unless set
        Options();
    };

    // Becomes the primary instance at `socketPath`: binds and listens unless a live instance
    // already answers there (then none). A stale socket file left by an ended instance is
    // replaced. Throws std::system_error when the socket cannot be made for another reason.
    static std::unique_ptr<AppInstanceServer> listen(const std::filesystem::path& socketPath, RequestHandler handler,
                                                     Options options = {});

    // Stops the listener thread and removes the socket file.
    ~AppInstanceServer();
    AppInstanceServer(const AppInstanceServer&) = delete;
    AppInstanceServer& operator=(const AppInstanceServer&) = delete;

    const std::filesystem::path& socketPath() const;

private:
    struct State;
    explicit AppInstanceServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The socket of the application of this HOME: paths::privateTempDir() / "app-<hash of HOME>.sock".
std::filesystem::path appInstanceSocketPath();

// Sends `request` to the instance at `socketPath` and waits (at most `timeout`) for its reply.
// True when the instance acknowledged it; false when none listens or it did not answer.
bool sendToRunningInstance(const std::filesystem::path& socketPath, const InstanceRequest& request,
                           std::chrono::milliseconds timeout = std::chrono::seconds(3));
// Sends `request` and gives the reply line (without the line feed); none when nobody listens,
// the reply is oversized or it did not come within `timeout`.
std::optional<std::string> queryRunningInstance(const std::filesystem::path& socketPath, const InstanceRequest& request,
                                                std::chrono::milliseconds timeout);

} // namespace tarnwick::platform
