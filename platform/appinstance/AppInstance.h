#pragma once
// One running application per emulated Mac. The first instance listens on a Unix socket in the
// private temporary folder, named from a hash of HOME; a later instance hands its request
// ("reopen" or the links it was opened with) to the first one over that socket and exits.
//
// The exchange is one JSON line each way, at most kMaxMessageBytes:
//   request  {"action": "reopen"}  or  {"action": "open", "urls": ["tarnwick://..."]}
//   reply    {"status": "ok"}, with "refused": <n> when links beyond the first kMaxUrls were
//            dropped
// The Dock uses the same socket for the application's Dock menu:
//   request  {"action": "dockMenu"}                       reply  the menu (the owner's JSON)
//   request  {"action": "dockMenuChoice", "menu": <serial>, "item": <index>}   reply  ok
// A peer of another user (SO_PEERCRED) is closed unread; a malformed or oversized request is
// logged and dropped without a reply. The listener never blocks its owner: it runs on a thread
// of its own and hands each accepted request to a callback.
//
// The asking side (the request, the socket's path, the hand-over) needs nothing but the C++
// runtime, so a second start can hand over before it loads anything else.
#include <sys/types.h>

#include "platform/appinstance/LocalSocket.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick::platform {

// The URL schemes the application is opened with. Only an argument of one of them is a link;
// everything else on a command line (Qt's "-style Fusion", say) is not.
inline constexpr std::array<std::string_view, 3> kApplicationUrlSchemes{"tarnwick", "wyrlo-spike-provider",
                                                                        "wyrlo-spike-consumer"};
// True when `argument` starts with one of those schemes and ":" (schemes compare ignoring case).
bool isApplicationLink(std::string_view argument);

struct InstanceRequest {
    // The most links one request carries; more are refused, not handled.
    static constexpr std::size_t kMaxUrls = 100;
    // The longest request line, and so the longest link one can carry.
    static constexpr std::size_t kMaxMessageBytes = 64 * 1024;
    static constexpr std::size_t kMaxLinkBytes = kMaxMessageBytes - 64;

    enum class Action { reopen, open, dockMenu, dockMenuChoice };
    Action action = Action::reopen;
    std::vector<std::string> urls; // open only
    std::uint64_t menu = 0;        // dockMenuChoice only
    std::uint64_t item = 0;        // dockMenuChoice only
    // decode: the links after the first kMaxUrls, which were dropped.
    std::size_t refusedUrls = 0;

    // The request's JSON line without the line feed. Text that is not UTF-8 is sent with
    // replacement characters.
    std::string encode() const;
    // None when `line` is not one of the request shapes. An "open" request keeps its first
    // kMaxUrls links and counts the rest in refusedUrls.
    static std::optional<InstanceRequest> decode(const std::string& line);
};

// The links of one start: the arguments that are links, as many as one start may hand over.
struct LaunchLinks {
    std::vector<std::string> links; // the first kMaxUrls links that are not too long
    std::size_t tooLong = 0;        // links longer than kMaxLinkBytes (encoded), refused
    std::size_t beyondLimit = 0;    // links after the first kMaxUrls, refused
    bool any = false;               // whether any argument was a link (refused ones too)

    static LaunchLinks fromArguments(int argc, const char* const* argv);
    static LaunchLinks select(const std::vector<std::string>& candidates);
    // One line per kind of refusal; none when nothing was refused.
    std::vector<std::string> refusalLines() const;
    bool refusedAny() const { return tooLong > 0 || beyondLimit > 0; }
};

// Thrown by AppInstanceServer::listen when something that is not a socket holds the socket's
// path and cannot be taken away (a folder with files in it): the user has to remove path().
class SocketPathBlocked : public std::system_error {
public:
    SocketPathBlocked(std::filesystem::path path, int error);
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class AppInstanceServer {
public:
    static constexpr std::size_t kMaxMessageBytes = InstanceRequest::kMaxMessageBytes;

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
    // already answers there (then none). Whatever else holds the path is replaced: a stale socket
    // file left by an ended instance, and anything that is no socket (a file, a FIFO, an empty
    // folder), which no instance can listen on. Throws SocketPathBlocked when that cannot be
    // removed, std::system_error when the socket cannot be made for another reason.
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

// A start's request handed to the running instance: "reopen" without links, else its links in
// as many "open" requests as they need (each at most kMaxMessageBytes).
struct Handoff {
    enum class Outcome {
        noInstance, // nobody listens: this start is the first instance
        handedOver, // the running instance acknowledged everything
        noAnswer,   // an instance listens but did not acknowledge
    };
    Outcome outcome = Outcome::noInstance;
    std::size_t refusedByInstance = 0; // links the instance dropped (beyond its limit)
};
// With `links.any` but no link left to send, only looks whether an instance listens.
Handoff handOverToRunningInstance(const std::filesystem::path& socketPath, const LaunchLinks& links,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(3));

} // namespace tarnwick::platform
