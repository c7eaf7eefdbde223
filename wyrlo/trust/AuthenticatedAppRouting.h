#pragma once
// The gate for URL messages between Wyrlo peers: an incoming URL counts as authenticated only with
// its sender's token and a valid code signature of that sender, and a message of the consented
// connection goes only to a process whose signature satisfies the expected identity. Every
// failure is a WyrloError, never a partial result.
//
// The signing requirement of an identity:
//   anchor apple generic and identifier "<bundle id>" and certificate leaf[subject.OU] = "<team>"
//
// Checking a signature reads the whole bundle, and a peer may take its time to take a message:
// neither happens on the main thread. sendMessage does its checks and waits on a background
// thread, and an application's URL endpoint checks senders there (checkSender) before the
// message is dispatched.
#include <any>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/appinstance/UrlEndpoint.h"
#include "platform/codesign/CodeSigning.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Url.h"
#include "platform/workspace/RunningApplication.h"
#include "wyrlo/trust/Pairing.h"

namespace tarnwick::wyrlo {

struct VerifiedApplication {
    AppIdentity identity;
    platform::Url applicationURL;
    std::int32_t processIdentifier = 0;
    std::optional<std::array<std::uint8_t, 32>> auditToken;
};

struct AuthenticatedAppMessage {
    static constexpr std::size_t kMaxURLBytes = 8192;

    std::string url; // exactly as received
    VerifiedApplication sender;

    // The URL with the sender of the URL message now being dispatched; none when there is no
    // such message, it is not 'GURL'/'GURL', its direct object differs from `url` in any byte,
    // `url` is longer than 8192 bytes, or the sender does not verify.
    // For a message whose endpoint ran checkSender, its answer: nothing is read here.
    static std::optional<AuthenticatedAppMessage> fromCurrentAppleEvent(const std::string& url);

    // The check of a URL endpoint (platform::UrlEndpoint::Check), run off the main thread:
    // verifies the sender of a message of the two Wyrlo schemes (and names its code, team and
    // identifier, so the endpoint counts its copies as one); other messages have no sender.
    // Throws platform::UrlCheckDeferred when the signature check could not be made for now.
    static platform::UrlCheck checkSender(const platform::UrlMessage& message);
};

// The URL of a peer message: the text, parsed only to be a URL.
platform::codesign::Requirement signingRequirement(std::string_view bundleID, std::string_view teamID);
AppIdentity signingIdentity(const platform::codesign::StaticCode& code);
VerifiedApplication verifyAuditToken(std::span<const std::uint8_t> token);
void verifyApplicationBundle(const platform::Url& applicationURL, std::string_view bundleID, std::string_view teamID);
AppIdentity verifyGuestCode(const platform::codesign::GuestCode& code, const std::optional<AppIdentity>& expected);
VerifiedApplication verifyRunningApplication(const platform::RunningApplication& application, std::string_view bundleID,
                                             std::string_view teamID);

// Finds the one running copy of the verified bundle, or launches it, and returns it once it has
// finished launching (its URL endpoint answers). Each wait ends at 15 s (timedOut) on `clock`.
asio::awaitable<VerifiedApplication> launchVerifiedApplication(platform::Url applicationURL, AppIdentity identity,
                                                               std::shared_ptr<platform::Clock> clock = nullptr);

// Proves again that the target is the same process at the same place with the same signature,
// then delivers the URL to it and waits (up to 5 s) for its receipt: unavailable when it cannot be
// delivered. All of it runs on the thread pool; the caller resumes on its own executor, and only
// its result crosses back. A send once started runs to its end (its effect lands either way).
asio::awaitable<void> sendMessage(std::string messageURL, VerifiedApplication target);
// Delivers a discovery URL to the application without any check; failures are ignored.
void openMessageURL(const std::string& messageURL, const platform::Url& applicationURL);

std::optional<platform::Url> runningApplicationURL(std::string_view bundleID);
platform::Url singleInstallation(const std::vector<platform::Url>& candidates);
bool sameApplicationLocation(const std::optional<platform::Url>& url, const platform::Url& expected);

// The limit of every wait of launchVerifiedApplication.
inline constexpr double kLaunchTimeLimitSeconds = 15;

} // namespace tarnwick::wyrlo
