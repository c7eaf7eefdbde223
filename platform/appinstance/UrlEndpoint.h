#pragma once
// URL messages between applications of this user, with a sender the receiver can check (the
// open-URL Apple event and its sender audit token).
//
// Every application of ours that takes URLs listens at
//   <private temp dir>/app-endpoints/<hash of HOME>/<pid>.sock
// A message is one JSON line {"class":"GURL","id":"GURL","url":"…"}; the reply {"status":"ok"}
// comes only after the message was dispatched, so a sender that waits for it stays alive (and
// checkable) while the receiver verifies it.
//
// An endpoint with a check spends real work on each message, so it takes no more than it can
// afford, and shares it fairly between the sending applications. An application is what it runs:
// its executable file (device and inode, whatever path or link it was started from), and once a
// check has verified that file's code, that code's identity, so copies and links of one bundle
// count as one. An application may send kSenderBurst messages at once and one more every
// kSenderInterval, and its messages take turns with other applications' at the checks
// (SenderTurns: a line of its own, the line that has used the least check time first, and places
// that an application with nothing waiting always finds). A message beyond these limits, or whose
// check could not be made for now (UrlCheckDeferred), is answered {"status":"busy"} at once and
// not dispatched.
//
// The receiver reads SO_PEERCRED at accept, opens the sender's pidfd and reads its start time at
// once, and makes the sender's AuditToken from them. The sender checks the listener's
// SO_PEERCRED (this user, the pid the path names) before writing: a squatted path receives
// nothing.
#include "platform/appinstance/AuditToken.h"
#include "platform/appinstance/SenderTurns.h"
#include "platform/foundation/Expected.h"

#include <any>
#include <chrono>
#include <stdexcept>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace tarnwick::platform {

class Clock;
class MainQueue;

struct UrlMessage {
    std::string eventClass; // "GURL"
    std::string eventID;    // "GURL"
    std::string url;        // the direct object, exactly as sent
    AuditToken senderToken;
    // What the endpoint's check found out about the message (its sender's signature, say); empty
    // when the endpoint has no check.
    std::any checked;
};

// The message being dispatched on this thread; null outside a dispatch (and on other threads).
const UrlMessage* currentUrlMessage();

// Makes `message` the current one for the life of the scope (tests and the dispatcher).
class CurrentUrlMessageScope {
public:
    explicit CurrentUrlMessageScope(const UrlMessage& message);
    ~CurrentUrlMessageScope();
    CurrentUrlMessageScope(const CurrentUrlMessageScope&) = delete;
    CurrentUrlMessageScope& operator=(const CurrentUrlMessageScope&) = delete;

private:
    const UrlMessage* previous_;
};

std::filesystem::path appEndpointsDir();
std::filesystem::path appEndpointPath(pid_t pid);

// Thrown by an endpoint's check that could not be made for now (too many checks waiting, say):
// the sender is answered busy and may send again.
class UrlCheckDeferred : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What an endpoint's check found: what becomes the message's `checked`, and, when the check
// verified the sender's code, that code's identity (its team and identifier, say).
struct UrlCheck {
    UrlCheck() = default;
    UrlCheck(std::any found) : checked(std::move(found)) {}
    UrlCheck(std::any found, std::string identity) : checked(std::move(found)), codeIdentity(std::move(identity)) {}
    std::any checked;
    std::string codeIdentity;
};

class UrlEndpoint {
public:
    static constexpr std::size_t kMaxMessageBytes = 64 * 1024;
    static constexpr std::size_t kSenderBurst = SenderTurns::kMaxWaitingPerSender;
    static constexpr std::chrono::milliseconds kSenderInterval{500};
    static constexpr std::size_t kMaxPendingChecks = SenderTurns::kMaxWaitingShared;
    static constexpr std::size_t kMaxPendingMessages = SenderTurns::kMaxWaiting;
    // Runs on the main queue with the message current; the reply is sent when it returns.
    using Handler = std::function<void(const UrlMessage&)>;
    // Runs for each message on the thread pool before it is dispatched, while its sender still
    // waits for the reply; what it finds becomes the message's `checked`. For work that may read
    // much (checking the sender's code signature), which must never hold up the main thread. It
    // throws UrlCheckDeferred when it could not be made for now; any other failure dispatches the
    // message with nothing checked.
    using Check = std::function<UrlCheck(const UrlMessage&)>;

    // Listens at this process's endpoint (replacing a stale file); throws std::system_error when
    // the socket cannot be made. Senders' rates follow `clock` (Clock::shared() when none).
    static std::unique_ptr<UrlEndpoint> listen(Handler handler, MainQueue* queue = nullptr, Check check = {});
    static std::unique_ptr<UrlEndpoint> listen(const std::filesystem::path& path, Handler handler,
                                               MainQueue* queue = nullptr, Check check = {},
                                               std::shared_ptr<Clock> clock = nullptr);
    ~UrlEndpoint();
    UrlEndpoint(const UrlEndpoint&) = delete;
    UrlEndpoint& operator=(const UrlEndpoint&) = delete;

    const std::filesystem::path& path() const;

    struct State;

private:
    explicit UrlEndpoint(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// Sends one URL to the endpoint of `pid` and waits (at most `timeout`) for the reply. The
// failure is an errno: ENOENT/ECONNREFUSED nobody listens, EPERM the listener is not that
// process of this user, EMSGSIZE too long, ETIMEDOUT no reply, EBUSY the receiver took no more
// from this sender for now (nothing was dispatched).
Expected<void, int> sendUrlMessage(pid_t pid, const std::string& url,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
Expected<void, int> sendUrlMessage(const std::filesystem::path& endpoint, pid_t pid, const std::string& url,
                                   std::chrono::milliseconds timeout);
// Whether the endpoint of `pid` answers (a listener of this user, that very process).
bool endpointAnswers(pid_t pid);

} // namespace tarnwick::platform
