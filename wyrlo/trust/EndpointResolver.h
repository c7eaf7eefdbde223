#pragma once
// Finding the loopback port of a saved grant's server. A provider's servers get a new port every
// time they start, so a consumer asks: it opens a "connect" URL at the provider naming the grant's
// credential id and its own bundle id, and the provider answers with an "endpoint" URL carrying
// that grant's port. The answer is not authenticated: a wrong port only leads to a TLS handshake
// that fails, since the connection pins the grant's credential.
//
// The consumer end's state belongs to the main thread: resolveEndpoint runs there (whoever awaits
// it), and the application's URL handling calls handleEndpointCallback there. The provider end
// keeps no state.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"
#include "wyrlo/trust/PendingReplies.h"

namespace tarnwick::wyrlo {

class EndpointResolver {
public:
    static constexpr std::size_t maximumPending = 4;
    static constexpr double defaultTimeout = 15;
    // The longest "endpoint" URL read; longer ones are dropped like the other readers' over-long
    // input.
    static constexpr std::size_t maximumCallbackBytes = 8192;

    // Opens a URL with the application at a location, without activating it and without letting
    // a running copy elsewhere take it; 0 on success, else an errno. It may block (it waits for
    // the receiver's receipt), so the consumer end runs it on the thread pool.
    using Opener = std::function<int(const platform::Url& url, const platform::Url& applicationURL)>;
    // The workspace's open with those options.
    static int openWithApplication(const platform::Url& url, const platform::Url& applicationURL);

    // `clock` times the wait (the shared clock when null), `opener` opens the "connect" URL.
    explicit EndpointResolver(std::shared_ptr<platform::Clock> clock = nullptr, Opener opener = nullptr,
                              double timeout = defaultTimeout,
                              platform::MainQueue& queue = platform::MainQueue::shared());

    // The port of the grant's server. busy with 4 resolutions waiting; unavailable when the URL
    // cannot be opened with the provider; timedOut without a valid answer in time;
    // cancellationError() when the caller cancels.
    asio::awaitable<std::uint16_t> resolveEndpoint(platform::Uuid credentialID, platform::Url providerApplicationURL,
                                                   std::string consumerBundleID);

    // Every URL of the consumer scheme, verified or not (main thread). A valid "endpoint" answer
    // reaches the resolution whose request id it carries; anything else is dropped silently.
    void handleEndpointCallback(std::string_view url);

    // Resolutions now waiting (main thread).
    std::size_t pendingCount() const;

    // --- Provider end ---

    struct Reply {
        platform::Url url;
        std::string callbackBundleID;
    };
    // The "endpoint" answer to a "connect" URL that names this grant's credential id (in
    // canonical upper case) with a callback the allow-list permits; nothing otherwise.
    static std::optional<Reply> endpointReplyURL(std::string_view url, const platform::Uuid& credentialID,
                                                 std::uint16_t port,
                                                 const std::optional<std::set<std::string>>& allowList);
    // Sends that answer to the one running copy of the callback application; silent when there is
    // no answer or not exactly one copy. A failed open is recorded as a transport diagnostic.
    static void answerEndpointRequest(std::string_view url, const platform::Uuid& credentialID, std::uint16_t port,
                                      const std::optional<std::set<std::string>>& allowList,
                                      const Opener& opener = nullptr);

private:
    using Replies = PendingReplies<std::uint16_t>;
    struct State {
        Replies pending;
    };

    static asio::awaitable<std::uint16_t> resolveOnMain(std::shared_ptr<State> state, Opener opener,
                                                        std::shared_ptr<platform::Clock> clock, double timeout,
                                                        platform::Uuid credentialID, platform::Url providerURL,
                                                        std::string consumerBundleID);

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::shared_ptr<platform::Clock> clock_;
    Opener opener_;
    double timeout_;
    platform::MainQueue* queue_;
};

} // namespace tarnwick::wyrlo
