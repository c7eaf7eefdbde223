#pragma once
// What the URL routing hands to the two Wyrlo services (the preset provider and the Pelloray
// consumer) and to the sender check. The services derive from these when they exist; until then
// the defaults stand for services that are not running: every URL is ignored.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

namespace wyrlo {
struct AuthenticatedAppMessage;
}

// An incoming URL with its verified sender.
struct AuthenticatedAppMessage {
    std::string url;
    pid_t senderPid = 0;
    std::string senderBundleIdentifier;
    // The whole verified message (signed identity, location), for the consented-connection host.
    std::shared_ptr<const wyrlo::AuthenticatedAppMessage> verified;
};

// Builds the message for a URL from the request that is being handled, after checking the
// sender's code signature; none when the sender cannot be verified. A URL forwarded by a second
// Tarnwick or the desktop's URL handler has no verifiable sender (the forwarding process is ours,
// not the URL's author), so the application's default gives none.
using AppMessageAuthenticator = std::function<std::optional<AuthenticatedAppMessage>(const std::string& url)>;

class IntegrationConnectionHost {
public:
    virtual ~IntegrationConnectionHost() = default;
    virtual void handleIntegrationURL(const AuthenticatedAppMessage& message) = 0;
};

class EndpointResolver {
public:
    virtual ~EndpointResolver() = default;
    virtual void handleEndpointCallback(const std::string& url) = 0;
};

// The preset provider (main thread).
class WyrloIntegrationRouting {
public:
    static constexpr std::size_t kMaxQueuedMessages = 4;

    virtual ~WyrloIntegrationRouting() = default;
    virtual bool stopping() const { return true; }
    virtual bool ready() const { return false; }
    virtual IntegrationConnectionHost* connectionHost() { return nullptr; }
    // Replayed by the service when it becomes ready.
    std::vector<AuthenticatedAppMessage>& queuedAuthenticatedMessages() { return queued_; }
    virtual void handleURL(const std::string& url) { (void)url; }

private:
    std::vector<AuthenticatedAppMessage> queued_;
};

// The Pelloray consumer (main thread).
class PellorayWyrloRouting {
public:
    virtual ~PellorayWyrloRouting() = default;
    virtual bool stopping() const { return true; }
    virtual void handleAuthenticatedMessage(const AuthenticatedAppMessage& message) { (void)message; }
    virtual EndpointResolver* resolver() { return nullptr; }
};

// A continued user activity (Shortcuts, Siri, Spotlight).
struct UserActivity {
    std::string activityType;
    std::vector<std::pair<std::string, std::string>> userInfo;
    // False when the activity carried no user information at all (not even an empty one).
    bool hasUserInfo = true;
};

} // namespace tarnwick
