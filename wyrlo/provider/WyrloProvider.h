#pragma once
// Serves one contract to every application holding a saved grant: one WyrloServer per grant of
// the provider-role IntegrationStore, each on a loopback port of its own, and a status per grant
// for the settings list. An actor on its own strand.
//
// restore(), approve() and revoke() exclude each other (a second one fails at once with busy);
// stop() may run between their steps, and each of them notices through `generation` and ends
// with disconnected. A server whose listener ends by itself is dropped and its grant marked
// unavailable, so no consumer is handed a dead port.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Uuid.h"
#include "wyrlo/contracts/ContractSchema.h"
#include "wyrlo/provider/IntegrationStatus.h"
#include "wyrlo/transport/WyrloServer.h"
#include "wyrlo/trust/IntegrationStore.h"

namespace tarnwick::wyrlo {

class WyrloProvider : public std::enable_shared_from_this<WyrloProvider> {
public:
    using Handler = WyrloServer::Handler;
    // A handler that is told which grant's server the call came through.
    using GrantHandler =
        std::function<asio::awaitable<JSONValue>(platform::Uuid grantID, std::string action, JSONValue payload)>;
    static constexpr double defaultIdleTimeout = 300;
    static constexpr double defaultHandlerTimeout = 30;

    // Starts nothing and cannot fail. The time-outs and the clock go to every server.
    static std::shared_ptr<WyrloProvider> create(std::shared_ptr<IntegrationStore> store, ContractSchema contract,
                                                 std::optional<std::string> subscriptionAction, Handler handler,
                                                 double idleTimeout = defaultIdleTimeout,
                                                 double handlerTimeout = defaultHandlerTimeout,
                                                 std::shared_ptr<platform::Clock> clock = nullptr);
    static std::shared_ptr<WyrloProvider> create(std::shared_ptr<IntegrationStore> store, ContractSchema contract,
                                                 std::optional<std::string> subscriptionAction, GrantHandler handler,
                                                 double idleTimeout = defaultIdleTimeout,
                                                 double handlerTimeout = defaultHandlerTimeout,
                                                 std::shared_ptr<platform::Clock> clock = nullptr);
    ~WyrloProvider();

    // Every status, sorted by the upper-case text of its id.
    asio::awaitable<std::vector<IntegrationStatus>> integrations();
    // The port of each running server.
    asio::awaitable<std::map<platform::Uuid, std::uint16_t>> endpoints();
    // Stops every server, reloads the grants and starts a server for each. busy; the store's
    // error (servers stopped, grants that had one marked unavailable); disconnected when stop()
    // ran meanwhile. A grant whose server cannot start is marked unavailable, without error.
    asio::awaitable<void> restore();
    // Stores a new grant and starts its server, after stopping the grant it replaces.
    asio::awaitable<void> approve(PairingRecord record);
    // Stops a grant's server and removes it from the store.
    asio::awaitable<void> revoke(platform::Uuid grantID);
    // Hands an event to every running server; never fails.
    asio::awaitable<void> publish(std::string action, JSONValue payload);
    // Ends the running state and stops every server; statuses stay as they were.
    asio::awaitable<void> stop();

    // Test seam: called with every server after it is created and before it starts.
    void setServerCreatedHookForTesting(std::function<void(const PairingRecord&, const std::shared_ptr<WyrloServer>&)> hook)
    {
        serverCreated_ = std::move(hook);
    }

private:
    WyrloProvider(std::shared_ptr<IntegrationStore> store, ContractSchema contract,
                  std::optional<std::string> subscriptionAction, Handler handler, double idleTimeout,
                  double handlerTimeout, std::shared_ptr<platform::Clock> clock);

    asio::awaitable<void> restoreOnStrand();
    asio::awaitable<void> approveOnStrand(PairingRecord record);
    asio::awaitable<void> revokeOnStrand(platform::Uuid grantID);
    asio::awaitable<void> publishOnStrand(std::string action, JSONValue payload);
    asio::awaitable<void> stopOnStrand();
    asio::awaitable<void> startServer(const PairingRecord& record);
    asio::awaitable<void> stopAllServers();
    // Removes a grant's server and port together and waits until that server has stopped.
    asio::awaitable<void> dropServer(const platform::Uuid& grantID);
    asio::awaitable<void> listenerEnded(platform::Uuid grantID, std::weak_ptr<WyrloServer> server);
    void setStatus(IntegrationStatus status) { statuses_.insert_or_assign(status.id, std::move(status)); }

    WyrloStrand strand_;
    std::shared_ptr<IntegrationStore> store_;
    ContractSchema contract_;
    std::optional<std::string> subscriptionAction_;
    Handler handler_;
    GrantHandler grantHandler_;
    double idleTimeout_;
    double handlerTimeout_;
    std::shared_ptr<platform::Clock> clock_;
    std::function<void(const PairingRecord&, const std::shared_ptr<WyrloServer>&)> serverCreated_;

    std::map<platform::Uuid, std::shared_ptr<WyrloServer>> servers_;
    std::map<platform::Uuid, std::uint16_t> ports_;
    std::map<platform::Uuid, IntegrationStatus> statuses_;
    bool busy_ = false;
    std::uint64_t generation_ = 0;
    bool running_ = false;
};

} // namespace tarnwick::wyrlo
