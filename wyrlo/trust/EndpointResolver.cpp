/*
 * Lets a consumer learn a provider's current port through a pair of URLs. resolveEndpoint moves to
 * the main queue, where resolveOnMain makes a request id, has the connect URL opened from a pool
 * thread and waits in the shared pending table. handleEndpointCallback hands an arriving port to
 * the wait with the same id; otherwise a failed open, the timeout or cancellation ends it. On the
 * provider's side, endpointReplyURL checks the request and builds the answer, and
 * answerEndpointRequest sends it.
 */
#include "wyrlo/trust/EndpointResolver.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/dispatch/Executors.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/workspace/Workspace.h"
#include "wyrlo/transport/TransportDiagnostics.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/AuthenticatedAppRouting.h"
#include "wyrlo/trust/BootstrapMessages.h"
#include "wyrlo/trust/Pairing.h"

namespace tarnwick::wyrlo {

using platform::Url;
using platform::Uuid;
namespace messages = BootstrapMessages;

// Flattens the result to 0 or the error value, the form that Opener callers test.
int EndpointResolver::openWithApplication(const Url& url, const Url& applicationURL)
{
    platform::OpenConfiguration configuration;
    configuration.activates = false;
    configuration.addsToRecentItems = false;
    configuration.allowsRunningApplicationSubstitution = false;
    auto opened = platform::Workspace::shared().open(url, applicationURL, configuration);
    return opened ? 0 : opened.error();
}

// A null opener is replaced here, so opener_ can be called without a test. The clock may stay
// null.
EndpointResolver::EndpointResolver(std::shared_ptr<platform::Clock> clock, Opener opener, double timeout,
                                   platform::MainQueue& queue)
    : clock_(std::move(clock)), opener_(opener ? std::move(opener) : Opener(&EndpointResolver::openWithApplication)),
      timeout_(timeout), queue_(&queue)
{
}

asio::awaitable<std::uint16_t> EndpointResolver::resolveEndpoint(Uuid credentialID, Url providerApplicationURL,
                                                                 std::string consumerBundleID)
{
    // The state is the main thread's: the whole resolution runs there.
    return enterExecutor(platform::mainQueueExecutor(*queue_),
                          resolveOnMain(state_, opener_, clock_, timeout_, credentialID,
                                        std::move(providerApplicationURL), std::move(consumerBundleID)));
}

asio::awaitable<std::uint16_t> EndpointResolver::resolveOnMain(std::shared_ptr<State> state, Opener opener,
                                                               std::shared_ptr<platform::Clock> clock, double timeout,
                                                               Uuid credentialID, Url providerURL,
                                                               std::string consumerBundleID)
{
    // With 4 waiting, a fifth request fails at once instead of queueing.
    if (state->pending.size() >= maximumPending)
        throw WyrloError(WyrloError::Case::busy);
    const Uuid request = Uuid::generate();
    std::optional<Url> url;
    // A URL that cannot be built is reported like one that cannot be opened, so the caller has one
    // case to handle for a request that never went out.
    try {
        url = messages::connectURL(request, credentialID, consumerBundleID);
    } catch (const WyrloError&) {
        throw WyrloError(WyrloError::Case::unavailable);
    }
    // The open waits for the provider's receipt, so it never blocks the main thread; its failure
    // only ends the wait.
    auto open = [opener, url = *url, providerURL](const Replies::Abort& abort) {
        // The job owns copies of everything it uses, because it may still be running after the
        // wait has timed out or been cancelled.
        platform::ThreadPool::shared().post([opener, url, providerURL, abort] {
            // A successful open does not carry the port, so only failure is reported and the wait
            // goes on.
            if (opener(url, providerURL) != 0)
                abort(std::make_exception_ptr(WyrloError(WyrloError::Case::unavailable)));
        });
    };
    // The open is handed to exchange instead of being run first, since a reply arriving before the
    // request is pending would find no wait to complete.
    auto resolving = state->pending.exchange(request, {}, std::move(open), timeout, std::move(clock));
    co_return co_await std::move(resolving);
}

void EndpointResolver::handleEndpointCallback(std::string_view url)
{
    // Tested before any parsing: 8192 bytes are still read, 8193 are dropped.
    if (url.size() > maximumCallbackBytes)
        return;
    auto reply = messages::readEndpointReply(url);
    if (!reply)
        return;
    state_->pending.deliver(reply->request, reply->port);
}

std::size_t EndpointResolver::pendingCount() const
{
    return state_->pending.size();
}

std::optional<EndpointResolver::Reply> EndpointResolver::endpointReplyURL(
    std::string_view url, const Uuid& credentialID, std::uint16_t port,
    const std::optional<std::set<std::string>>& allowList)
{
    // Port 0 is no port a client can connect to, so no answer is built.
    if (port == 0)
        return std::nullopt;
    auto items = messages::strictQueryItems(url, messages::providerScheme, messages::Host::connect,
                                            {"pairing", "request", "callback"});
    if (!items)
        return std::nullopt;
    const auto& pairing = items->at("pairing");
    const auto& request = items->at("request");
    const auto& callback = items->at("callback");
    // The credential id is compared as text, so the same id in lower case is refused. The request
    // id only has to parse, and it goes back in the reply as received so that the consumer can
    // match it.
    if (pairing != credentialID.string() || !messages::parseIdentifier(request)
        || !isAllowedBundleID(callback, allowList))
        return std::nullopt;
    try {
        return Reply{messages::endpointURL(port, request), callback};
    } catch (const WyrloError&) {
        return std::nullopt;
    }
}

void EndpointResolver::answerEndpointRequest(std::string_view url, const Uuid& credentialID, std::uint16_t port,
                                             const std::optional<std::set<std::string>>& allowList,
                                             const Opener& opener)
{
    auto reply = endpointReplyURL(url, credentialID, port, allowList);
    if (!reply)
        return;
    auto callbackURL = runningApplicationURL(reply->callbackBundleID);
    if (!callbackURL)
        return;
    // Runs on the calling thread and may block until the receiver's receipt, unlike the consumer's
    // open, which goes to the pool.
    const int failure = opener ? opener(reply->url, *callbackURL) : openWithApplication(reply->url, *callbackURL);
    // The caller is not told of a failure. The diagnostic holds the code alone, without the URL or
    // the bundle id.
    if (failure != 0 && TransportDiagnostics::isEnabled())
        TransportDiagnostics::record("callback open-failed code=" + std::to_string(failure));
}

} // namespace tarnwick::wyrlo
