/*
 * Establishes by code signature, bundle location and number of running copies which application a
 * message came from or may go to. A process is traced to its signed code, the signature's identity
 * becomes a requirement, and the running code is checked against it. For incoming URL events,
 * checkSender does this and its result travels with the message to fromCurrentAppleEvent. For
 * outgoing ones, a VerifiedApplication from an earlier check or a launch is checked again just
 * before delivery. Refusals are thrown as WyrloError.
 */
#include "wyrlo/trust/AuthenticatedAppRouting.h"

#include "platform/appinstance/UrlEndpoint.h"
#include "platform/dispatch/Executors.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspace/Workspace.h"
#include "wyrlo/transport/DeadlineTimer.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/BootstrapMessages.h"
#include "wyrlo/trust/WithTimeout.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace tarnwick::wyrlo {

namespace fs = std::filesystem;
using platform::Url;
namespace codesign = platform::codesign;

namespace {

// Being noreturn, it lets callers dereference an optional straight after the test that calls it.
[[noreturn]] void deny()
{
    throw WyrloError(WyrloError::Case::permissionDenied);
}

// The path of a file URL with symbolic links resolved and ".", ".." removed.
std::optional<fs::path> resolvedPath(const Url& url)
{
    if (!url.isFileURL())
        return std::nullopt;
    std::error_code ec;
    // weakly_canonical resolves the part of the path that exists and keeps the rest, so a bundle
    // that is gone still yields a path. With the error code, a failure such as a loop of links
    // gives nullopt instead of an exception.
    auto path = fs::weakly_canonical(url.standardizedFileURL().filePath(), ec);
    if (ec)
        return std::nullopt;
    return path;
}

std::string lowercased(std::string text)
{
    // tolower is undefined for negative values, which a plain char holding a non-ASCII byte may
    // be, hence the unsigned parameter.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The token is set only when the process was identified by one; deliverMessage picks its second
// check by whether it is there.
VerifiedApplication verifiedRunning(const platform::RunningApplication& application, const AppIdentity& identity,
                                    std::optional<std::array<std::uint8_t, 32>> token)
{
    return VerifiedApplication{identity, application.bundleURL(), application.processIdentifier(), token};
}

} // namespace

// Both ids are spliced into quoted strings of the requirement language, where a stray quote would
// change the expression, so they are validated first. For com.example.app and ABCDE12345 the text
// is: anchor apple generic and identifier "com.example.app" and certificate leaf[subject.OU] =
// "ABCDE12345". All three conditions must hold.
codesign::Requirement signingRequirement(std::string_view bundleID, std::string_view teamID)
{
    if (!isValidBundleID(bundleID) || !isValidTeamID(teamID))
        deny();
    auto requirement = codesign::Requirement::compile("anchor apple generic and identifier \"" + std::string(bundleID)
                                                      + "\" and certificate leaf[subject.OU] = \"" + std::string(teamID)
                                                      + "\"");
    if (!requirement)
        deny();
    return *requirement;
}

// Reads the identity a signature claims without proving it: callers must pair this with
// checkValidity. The requirement is built and dropped just to have both ids validated.
AppIdentity signingIdentity(const codesign::StaticCode& code)
{
    auto info = code.signingInformation();
    if (!info || info->identifier.empty() || info->teamIdentifier.empty())
        deny();
    (void)signingRequirement(info->identifier, info->teamIdentifier);
    return AppIdentity{info->identifier, info->teamIdentifier};
}

// With no expected identity, any application that satisfies the requirement for its own claimed
// identity passes, and the caller decides whether it is welcome. With one, a mismatch is denied
// before the validity check.
AppIdentity verifyGuestCode(const codesign::GuestCode& code, const std::optional<AppIdentity>& expected)
{
    auto staticCode = code.staticCode();
    if (!staticCode)
        deny();
    auto identity = signingIdentity(*staticCode);
    if (expected && !(identity == *expected))
        deny();
    // The identity came from the static code; checking the running code against a requirement made
    // from it ties that claim to the live process.
    auto requirement = signingRequirement(identity.bundleID, identity.teamID);
    if (auto valid = code.checkValidity(&requirement); !valid) {
        // A check that was never made says nothing about the signature: the caller may ask again.
        if (valid.error().deferred)
            throw WyrloError(WyrloError::Case::busy);
        deny();
    }
    return identity;
}

// Goes from token to process to signed identity, and keeps the token's bytes in the result so that
// the same process can be checked again later.
VerifiedApplication verifyAuditToken(std::span<const std::uint8_t> bytes)
{
    auto token = platform::AuditToken::fromBytes(bytes);
    if (!token || token->pid() < 1)
        deny();
    auto application = platform::RunningApplication::withProcessIdentifier(token->pid());
    if (!application || application->isTerminated())
        deny();
    // The code is looked up by the whole token, not by its process id, because the system may give
    // an id to another process once the first has exited.
    auto guest = codesign::GuestCode::withToken(*token);
    if (!guest)
        deny();
    auto identity = verifyGuestCode(*guest, std::nullopt);
    // The location in the result comes from the application object and the identity from the
    // signature; equal bundle ids tie the two together.
    if (application->bundleIdentifier() != identity.bundleID)
        deny();
    return verifiedRunning(*application, identity, token->bytes);
}

// Checks the bundle on disk, so it can run before anything is launched. The cheap tests on the
// path and the bundle id come before the signature.
void verifyApplicationBundle(const Url& applicationURL, std::string_view bundleID, std::string_view teamID)
{
    if (!applicationURL.isFileURL())
        deny();
    const fs::path path = applicationURL.filePath();
    if (lowercased(path.extension().string()) != ".app")
        deny();
    auto bundle = platform::Bundle::atPath(path);
    if (!bundle || bundle->bundleIdentifier() != bundleID)
        deny();
    auto requirement = signingRequirement(bundleID, teamID);
    codesign::StaticCode code(path);
    if (!code.checkValidity(&requirement))
        deny();
    auto identity = signingIdentity(code);
    if (identity.bundleID != bundleID || identity.teamID != teamID)
        deny();
}

// Identifies the process by its id alone, so the result carries no token and a later check of it
// comes back here.
VerifiedApplication verifyRunningApplication(const platform::RunningApplication& application, std::string_view bundleID,
                                             std::string_view teamID)
{
    if (application.isTerminated() || application.bundleIdentifier() != bundleID)
        deny();
    auto guest = codesign::GuestCode::withPid(application.processIdentifier());
    if (!guest)
        deny();
    const AppIdentity expected{std::string(bundleID), std::string(teamID)};
    verifyGuestCode(*guest, expected);
    return verifiedRunning(application, expected, std::nullopt);
}

namespace {

// What checkSender found for one message.
struct CheckedSender {
    // Empty when the message was not one to check or its sender was refused. That a CheckedSender
    // exists at all tells fromCurrentAppleEvent that checkSender has run.
    std::optional<VerifiedApplication> sender;
};

// The message is the URL's GURL event, and the URL is not too long to be authenticated.
bool isURLEvent(const platform::UrlMessage& message, const std::string& url)
{
    // checkSender passes the message's own URL, so there the size and the event codes decide;
    // fromCurrentAppleEvent passes its caller's URL, which must be the one the event brought.
    return url.size() <= AuthenticatedAppMessage::kMaxURLBytes && message.eventClass == "GURL"
        && message.eventID == "GURL" && message.url == url;
}

std::optional<VerifiedApplication> verifiedSender(const platform::UrlMessage& message)
{
    try {
        return verifyAuditToken(message.senderToken.bytes);
    } catch (const WyrloError&) {
        return std::nullopt;
    }
}

} // namespace

// Gives nullopt when no message is being handled, when the URL is not that message's, or when its
// sender is not verified.
std::optional<AuthenticatedAppMessage> AuthenticatedAppMessage::fromCurrentAppleEvent(const std::string& url)
{
    const auto* message = platform::currentUrlMessage();
    if (!message || !isURLEvent(*message, url))
        return std::nullopt;
    // The pointer form of any_cast gives null for an empty or different value instead of throwing.
    // A stored result is final: an empty sender in it is not checked a second time.
    const auto* checked = std::any_cast<CheckedSender>(&message->checked);
    auto sender = checked ? checked->sender : verifiedSender(*message);
    if (!sender)
        return std::nullopt;
    return AuthenticatedAppMessage{url, std::move(*sender)};
}

// Verifies a signature only for the two bootstrap schemes; other messages pass on with an empty
// sender and an empty identity.
platform::UrlCheck AuthenticatedAppMessage::checkSender(const platform::UrlMessage& message)
{
    CheckedSender result;
    auto url = Url::parse(message.url);
    // URL schemes ignore case, so the comparison is made in lower case; a URL that does not parse
    // gives an empty scheme.
    const std::string scheme = url ? lowercased(url->scheme()) : std::string();
    if ((scheme == BootstrapMessages::providerScheme || scheme == BootstrapMessages::consumerScheme)
        && isURLEvent(message, message.url)) {
        try {
            // Any error but busy leaves the sender empty and the message goes on;
            // fromCurrentAppleEvent then refuses it.
            result.sender = verifyAuditToken(message.senderToken.bytes);
        } catch (const WyrloError& e) {
            // Not checked is not "not verified": the endpoint answers busy and the sender retries.
            if (e == WyrloError::Case::busy)
                throw platform::UrlCheckDeferred("the sender's signature could not be checked now");
        }
    }
    // A verified sender's copies, wherever they lie, count as this one application.
    std::string identity = result.sender ? result.sender->identity.teamID + "." + result.sender->identity.bundleID
                                         : std::string();
    // The identity string, such as ABCDE12345.com.example.app, had to be built before this line
    // moves the result away.
    return platform::UrlCheck(std::any(std::move(result)), std::move(identity));
}

// Compares resolved paths, so a link to a bundle equals the bundle itself. An absent URL, or one
// that is not a file URL or cannot be resolved, equals nothing, not even another such URL.
bool sameApplicationLocation(const std::optional<Url>& url, const Url& expected)
{
    if (!url)
        return false;
    auto a = resolvedPath(*url);
    auto b = resolvedPath(expected);
    return a && b && *a == *b;
}

// No running copy and several copies both give nullopt, since neither points to one location.
std::optional<Url> runningApplicationURL(std::string_view bundleID)
{
    auto running = platform::Workspace::shared().runningApplications(bundleID);
    if (running.size() != 1)
        return std::nullopt;
    return running.front().bundleURL();
}

Url singleInstallation(const std::vector<Url>& candidates)
{
    std::vector<Url> distinct;
    for (const auto& candidate : candidates) {
        if (!candidate.isFileURL())
            continue;
        // Standardizing first makes different spellings of one path count as one installation.
        auto standard = Url::fileURL(candidate.standardizedFileURL().filePath(), true);
        if (std::find(distinct.begin(), distinct.end(), standard) == distinct.end())
            distinct.push_back(standard);
    }
    // Ambiguity is decided before existence: two distinct locations are refused even if one of
    // them no longer exists.
    if (distinct.size() > 1)
        throw WyrloError(WyrloError::Case::ambiguousProvider);
    std::error_code ec;
    if (distinct.empty() || !fs::exists(distinct.front().filePath(), ec))
        throw WyrloError(WyrloError::Case::unavailable);
    return distinct.front();
}

namespace {

// Has no time limit of its own; finishLaunch puts one around it.
asio::awaitable<void> waitUntilFinishedLaunching(platform::RunningApplication application,
                                                 std::shared_ptr<platform::Clock> clock)
{
    auto& workspace = platform::Workspace::shared();
    for (;;) {
        if (workspace.isFinishedLaunching(application))
            co_return;
        // Reached only while the launch is unfinished. An application that quits meanwhile ends
        // the wait here rather than at the time limit.
        co_await throwIfCancelled();
        if (application.isTerminated())
            throw WyrloError(WyrloError::Case::unavailable);
        auto pause = DeadlineTimer::sleep(0.05, clock);
        co_await std::move(pause);
    }
}

// Verifies the process only after the wait, so the result describes the application as it runs
// once launched.
asio::awaitable<VerifiedApplication> finishLaunch(platform::RunningApplication application, AppIdentity identity,
                                                  std::shared_ptr<platform::Clock> clock)
{
    auto waiting = waitUntilFinishedLaunching(application, clock);
    auto limited = withTimeout(kLaunchTimeLimitSeconds, std::move(waiting), clock);
    co_await std::move(limited);
    co_await throwIfCancelled();
    co_return verifyRunningApplication(application, identity.bundleID, identity.teamID);
}

} // namespace

// The bundle is verified before anything is opened. Then the number of running copies decides:
// none opens the application, one is reused if it runs from this very location, and two or more
// are ambiguous.
asio::awaitable<VerifiedApplication> launchVerifiedApplication(Url applicationURL, AppIdentity identity,
                                                               std::shared_ptr<platform::Clock> clock)
{
    co_await throwIfCancelled();
    verifyApplicationBundle(applicationURL, identity.bundleID, identity.teamID);
    auto& workspace = platform::Workspace::shared();
    auto running = workspace.runningApplications(identity.bundleID);
    if (running.size() >= 2)
        throw WyrloError(WyrloError::Case::ambiguousProvider);
    if (running.size() == 1) {
        if (!sameApplicationLocation(running.front().bundleURL(), applicationURL))
            throw WyrloError(WyrloError::Case::ambiguousProvider);
        auto finishing = finishLaunch(running.front(), identity, clock);
        co_return co_await std::move(finishing);
    }
    auto launched = workspace.openApplication(applicationURL);
    if (!launched)
        throw WyrloError(WyrloError::Case::unavailable);
    // Cancelling at this point ends the call but leaves the opened application running.
    co_await throwIfCancelled();
    // Others may have launched a copy meanwhile: count again.
    if (!sameApplicationLocation(launched->bundleURL(), applicationURL)
        || workspace.runningApplications(identity.bundleID).size() != 1)
        throw WyrloError(WyrloError::Case::ambiguousProvider);
    auto finishing = finishLaunch(*launched, identity, clock);
    co_return co_await std::move(finishing);
}

namespace {

// sendMessage's work, which blocks: on the thread pool only.
void deliverMessage(const std::string& messageURL, const VerifiedApplication& target)
{
    // The receiving side refuses longer URLs in isURLEvent, so such a message fails before any
    // other work.
    if (messageURL.size() > AuthenticatedAppMessage::kMaxURLBytes)
        throw WyrloError(WyrloError::Case::unavailable);
    // The target may have been verified long ago, so everything is looked up afresh. If its
    // process id now belongs to an application elsewhere, the location test below catches it.
    auto application = platform::RunningApplication::withProcessIdentifier(target.processIdentifier);
    if (!application || application->isTerminated())
        throw WyrloError(WyrloError::Case::unavailable);
    if (!sameApplicationLocation(application->bundleURL(), target.applicationURL))
        throw WyrloError(WyrloError::Case::unavailable);
    auto copies = platform::Workspace::shared().runningApplications(target.identity.bundleID);
    // The only running copy must be the target itself; a single copy under another process id is
    // refused too.
    if (copies.size() != 1 || copies.front().processIdentifier() != target.processIdentifier)
        throw WyrloError(WyrloError::Case::ambiguousProvider);
    // With a token the check is bound to the process it was issued for; without one, the process
    // id and the expected identity have to do.
    if (target.auditToken) {
        VerifiedApplication fresh;
        try {
            fresh = verifyAuditToken(*target.auditToken);
        } catch (const WyrloError&) {
            deny();
        }
        if (!(fresh.identity == target.identity) || fresh.processIdentifier != target.processIdentifier
            || !sameApplicationLocation(fresh.applicationURL, target.applicationURL))
            deny();
    } else {
        verifyRunningApplication(*application, target.identity.bundleID, target.identity.teamID);
    }
    // Delivered to that very process: a dead peer fails here at once, a silent one at the limit.
    // The receiver answers once it has checked this sender's signature and handled the URL, which
    // on a loaded machine takes seconds; the exchanges that send have limits of their own (an
    // offer's 30 s), so this one only keeps a hung receiver from holding a pool thread for ever.
    constexpr auto kDeliveryLimit = std::chrono::seconds(30);
    auto delivered = platform::sendUrlMessage(target.processIdentifier, messageURL, kDeliveryLimit);
    if (!delivered)
        throw WyrloError(WyrloError::Case::unavailable);
}

} // namespace

// Runs the blocking delivery on the thread pool, off the caller's executor. The lambda captures
// nothing and takes both values as parameters, because a coroutine's parameters live in its frame
// while captures would die with the temporary lambda.
asio::awaitable<void> sendMessage(std::string messageURL, VerifiedApplication target)
{
    return enterExecutorToEnd(platform::poolExecutor(),
                              [](std::string url, VerifiedApplication to) -> asio::awaitable<void> {
                                  deliverMessage(url, to);
                                  co_return;
                              }(std::move(messageURL), std::move(target)));
}

// Addresses an application by its location, not a process as sendMessage does. The caller learns
// of no failure: a URL that does not parse is dropped and the result of opening is ignored.
void openMessageURL(const std::string& messageURL, const Url& applicationURL)
{
    auto url = Url::parse(messageURL);
    if (!url)
        return;
    (void)platform::Workspace::shared().open(*url, applicationURL, platform::OpenConfiguration{});
}

} // namespace tarnwick::wyrlo
