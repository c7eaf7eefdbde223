/*
 * Keeps one running server, one port and one status per saved grant in maps that are touched on a
 * single strand. Public calls build a coroutine and enter the strand with it; restore and approve
 * both reach startServer, and every removal of a server goes through dropServer. Since other work
 * can run on the strand at each co_await, the steps copy what they need beforehand and look it up
 * again afterwards. A changed generation_ tells a suspended start that stop() has run, and
 * running_ must be true before any server can start.
 */
#include "wyrlo/provider/WyrloProvider.h"

#include <algorithm>

#include "wyrlo/transport/WyrloError.h"

namespace tarnwick::wyrlo {

namespace {

// Clears a flag on every way out of the step that set it.
struct BusyGuard {
    // Construct it right after testing the flag, with no co_await between, so that no second
    // operation can pass the same test. The coroutines declare `self` before the guard, so the
    // provider outlives the reference held here.
    explicit BusyGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyGuard() { flag_ = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    bool& flag_;
};

// Two absent identities match, while one absent and one present do not. When both are present,
// bundle and team must both agree.
bool sameIdentity(const std::optional<AppIdentity>& a, const std::optional<AppIdentity>& b)
{
    if (!a || !b)
        return !a && !b;
    return a->bundleID == b->bundleID && a->teamID == b->teamID;
}

} // namespace

std::shared_ptr<WyrloProvider> WyrloProvider::create(std::shared_ptr<IntegrationStore> store, ContractSchema contract,
                                                     std::optional<std::string> subscriptionAction, Handler handler,
                                                     double idleTimeout, double handlerTimeout,
                                                     std::shared_ptr<platform::Clock> clock)
{
    // The constructor is private, so make_shared cannot reach it. Shared ownership is required
    // because the methods call shared_from_this().
    return std::shared_ptr<WyrloProvider>(new WyrloProvider(std::move(store), std::move(contract),
                                                            std::move(subscriptionAction), std::move(handler),
                                                            idleTimeout, handlerTimeout, std::move(clock)));
}

std::shared_ptr<WyrloProvider> WyrloProvider::create(std::shared_ptr<IntegrationStore> store, ContractSchema contract,
                                                     std::optional<std::string> subscriptionAction, GrantHandler handler,
                                                     double idleTimeout, double handlerTimeout,
                                                     std::shared_ptr<platform::Clock> clock)
{
    // The empty Handler selects the other overload. grantHandler_ is set before the caller gets
    // the provider, so no server can start without it.
    auto provider = create(std::move(store), std::move(contract), std::move(subscriptionAction), Handler(),
                           idleTimeout, handlerTimeout, std::move(clock));
    provider->grantHandler_ = std::move(handler);
    return provider;
}

WyrloProvider::WyrloProvider(std::shared_ptr<IntegrationStore> store, ContractSchema contract,
                             std::optional<std::string> subscriptionAction, Handler handler, double idleTimeout,
                             double handlerTimeout, std::shared_ptr<platform::Clock> clock)
    : strand_(WyrloRuntime::shared().makeStrand()),
      store_(std::move(store)),
      contract_(std::move(contract)),
      subscriptionAction_(std::move(subscriptionAction)),
      handler_(std::move(handler)),
      idleTimeout_(idleTimeout),
      handlerTimeout_(handlerTimeout),
      clock_(std::move(clock))
{
}

// Servers end their own tasks when released; a provider released without stop() awaits nothing.
WyrloProvider::~WyrloProvider() = default;

asio::awaitable<std::vector<IntegrationStatus>> WyrloProvider::integrations()
{
    auto self = shared_from_this();
    // The provider is passed as a parameter, not captured: the coroutine frame keeps its
    // parameters, whereas captures would die with this temporary lambda before the body runs.
    auto work = [](std::shared_ptr<WyrloProvider> p) -> asio::awaitable<std::vector<IntegrationStatus>> {
        std::vector<std::pair<std::string, IntegrationStatus>> keyed;
        for (const auto& [id, status] : p->statuses_)
            keyed.emplace_back(id.string(), status);
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<IntegrationStatus> out;
        for (auto& [key, status] : keyed)
            out.push_back(std::move(status));
        co_return out;
    }(self);
    co_return co_await enterStrand(strand_, std::move(work));
}

asio::awaitable<std::map<platform::Uuid, std::uint16_t>> WyrloProvider::endpoints()
{
    auto self = shared_from_this();
    auto work = [](std::shared_ptr<WyrloProvider> p) -> asio::awaitable<std::map<platform::Uuid, std::uint16_t>> {
        co_return p->ports_;
    }(self);
    co_return co_await enterStrand(strand_, std::move(work));
}

asio::awaitable<void> WyrloProvider::restore()
{
    // Holds the provider until the strand work is done, even if the caller drops its last
    // reference meanwhile.
    auto self = shared_from_this();
    auto work = self->restoreOnStrand();
    co_await enterStrand(strand_, std::move(work));
}

asio::awaitable<void> WyrloProvider::approve(PairingRecord record)
{
    auto self = shared_from_this();
    auto work = self->approveOnStrand(std::move(record));
    // A grant, once its save has begun, is reported: the caller withdraws what it no longer wants.
    co_await enterExecutorToEnd(strand_, std::move(work));
}

asio::awaitable<void> WyrloProvider::revoke(platform::Uuid grantID)
{
    auto self = shared_from_this();
    auto work = self->revokeOnStrand(grantID);
    co_await enterStrand(strand_, std::move(work));
}

asio::awaitable<void> WyrloProvider::publish(std::string action, JSONValue payload)
{
    auto self = shared_from_this();
    auto work = self->publishOnStrand(std::move(action), std::move(payload));
    co_await enterStrand(strand_, std::move(work));
}

asio::awaitable<void> WyrloProvider::stop()
{
    auto self = shared_from_this();
    auto work = self->stopOnStrand();
    co_await enterStrand(strand_, std::move(work));
}

asio::awaitable<void> WyrloProvider::restoreOnStrand()
{
    auto self = shared_from_this();
    if (busy_)
        fail(WyrloError::Case::busy);
    BusyGuard guard(busy_);
    // Read before the first suspension, so a stop() at any later await shows up as a difference.
    const auto generation = generation_;

    // Noted now because stopping empties servers_, and the catch below must know which statuses
    // have lost their server.
    std::vector<platform::Uuid> hadServers;
    for (const auto& [id, server] : servers_)
        hadServers.push_back(id);
    auto stopping = stopAllServers();
    co_await std::move(stopping);

    std::vector<PairingRecord> records;
    try {
        auto loading = store_->load();
        co_await std::move(loading);
        auto reading = store_->records();
        records = co_await std::move(reading);
    } catch (...) {
        // The stopped servers are gone: their grants must not read as ready with no port.
        for (const auto& id : hadServers) {
            auto it = statuses_.find(id);
            if (it != statuses_.end() && !servers_.contains(id))
                it->second.state = IntegrationStatus::State::unavailable;
        }
        throw;
    }
    if (generation_ != generation)
        fail(WyrloError::Case::disconnected);

    // Set only after the generation check, so a stop() during loading is not undone. startServer
    // refuses to run without it.
    running_ = true;
    // From here the list is rebuilt record by record, so integrations() may see a partial list
    // while servers are starting.
    statuses_.clear();
    for (const auto& record : records) {
        if (generation_ != generation)
            fail(WyrloError::Case::disconnected);
        std::exception_ptr failure;
        try {
            auto starting = startServer(record);
            co_await std::move(starting);
        } catch (...) {
            // One failed start does not end the loop: if the second of three records fails, the
            // result is ready, unavailable, ready.
            failure = std::current_exception();
        }
        if (!failure)
            continue;
        // A start that stop() ended is no fault of the grant.
        if (generation_ != generation)
            fail(WyrloError::Case::disconnected);
        setStatus(IntegrationStatus::from(record, IntegrationStatus::State::unavailable));
    }
}

asio::awaitable<void> WyrloProvider::approveOnStrand(PairingRecord record)
{
    auto self = shared_from_this();
    if (!running_)
        fail(WyrloError::Case::unavailable);
    const auto generation = generation_;
    if (busy_)
        fail(WyrloError::Case::busy);
    BusyGuard guard(busy_);

    record.validate();
    // Each requested scope must belong to some contract action. With contract scopes {a, b}, a
    // record asking for {a, c} is refused because of c. This runs before any server is dropped or
    // anything is stored, so a refusal changes nothing.
    std::set<std::string> contractScopes;
    for (const auto& action : contract_.actions)
        contractScopes.insert(action.scope);
    for (const auto& scope : record.scopes)
        if (!contractScopes.contains(scope))
            fail(WyrloError::Case::permissionDenied);

    auto interrupted = [&] { return !running_ || generation_ != generation; };
    const auto replaced = record.replacesID;
    if (!replaced) {
        if (interrupted())
            fail(WyrloError::Case::disconnected);
    } else {
        auto status = statuses_.find(*replaced);
        // A replacement must name a grant that is listed here and has the same provider bundle.
        if (status == statuses_.end() || status->second.providerBundleID != record.providerBundleID)
            fail(WyrloError::Case::pairingRequired);
        auto previous = status->second;
        auto reading = store_->records();
        auto stored = co_await std::move(reading);
        auto old = std::find_if(stored.begin(), stored.end(),
                                [&](const PairingRecord& r) { return r.credential.id() == *replaced; });
        // The stored record, not the status, holds the consumer identity. Comparing it keeps one
        // application from replacing another's grant.
        if (old == stored.end() || !sameIdentity(old->consumerIdentity, record.consumerIdentity))
            fail(WyrloError::Case::permissionDenied);
        if (interrupted())
            fail(WyrloError::Case::disconnected);
        auto dropping = dropServer(*replaced);
        co_await std::move(dropping);
        // The old server is down but its record may still be stored. If add() throws, the old
        // grant stays listed in this state.
        previous.state = IntegrationStatus::State::revocationPending;
        setStatus(std::move(previous));
        if (interrupted())
            fail(WyrloError::Case::disconnected);
    }

    auto inserting = store_->add(record);
    co_await std::move(inserting);
    // The record is already saved at this point; ending with disconnected does not take it out of
    // the store again.
    if (generation_ != generation)
        fail(WyrloError::Case::disconnected);
    // The old entry goes only after the new record has been saved.
    if (replaced)
        statuses_.erase(*replaced);

    try {
        auto starting = startServer(record);
        co_await std::move(starting);
    } catch (...) {
        if (generation_ != generation)
            fail(WyrloError::Case::disconnected);
        // Unlike in restore(), the error also reaches the caller. The grant stays stored and is
        // listed as unavailable.
        setStatus(IntegrationStatus::from(record, IntegrationStatus::State::unavailable));
        throw;
    }
}

asio::awaitable<void> WyrloProvider::revokeOnStrand(platform::Uuid grantID)
{
    auto self = shared_from_this();
    if (busy_)
        fail(WyrloError::Case::busy);
    BusyGuard guard(busy_);
    // An id without a status ends quietly and leaves the store untouched.
    if (!statuses_.contains(grantID))
        co_return;
    auto dropping = dropServer(grantID);
    co_await std::move(dropping);
    // Marked before the store is asked, so if remove() throws the grant stays listed as pending
    // and a further revoke() can try again.
    if (auto it = statuses_.find(grantID); it != statuses_.end())
        it->second.state = IntegrationStatus::State::revocationPending;
    auto removing = store_->remove(grantID);
    co_await std::move(removing);
    statuses_.erase(grantID);
}

asio::awaitable<void> WyrloProvider::publishOnStrand(std::string action, JSONValue payload)
{
    auto self = shared_from_this();
    // Shared pointers are copied because servers_ may change during each await; a server dropped
    // meanwhile stays alive until the loop ends.
    std::vector<std::shared_ptr<WyrloServer>> servers;
    for (const auto& [id, server] : servers_)
        servers.push_back(server);
    for (const auto& server : servers) {
        try {
            auto publishing = server->publish(action, payload);
            co_await std::move(publishing);
        } catch (...) {
            // An event that one server cannot send concerns only that server's peers.
        }
    }
}

asio::awaitable<void> WyrloProvider::stopOnStrand()
{
    auto self = shared_from_this();
    // Raised before the first suspension and without testing busy_, so it can interrupt a restore
    // or approve in progress. A server still starting is not in servers_ yet, so stopAllServers
    // misses it; startServer sees the new generation and stops it itself.
    ++generation_;
    running_ = false;
    auto stopping = stopAllServers();
    co_await std::move(stopping);
}

asio::awaitable<void> WyrloProvider::startServer(const PairingRecord& record)
{
    auto self = shared_from_this();
    if (!running_)
        fail(WyrloError::Case::unavailable);
    std::map<std::string, std::string> actions;
    for (const auto& action : contract_.actions)
        actions[action.id] = action.scope;
    const auto grantID = record.credential.id();
    Handler handler = handler_;
    // Binds this grant's id, so the shared handler can tell which grant a call came through.
    if (grantHandler_)
        handler = [grantHandler = grantHandler_, grantID](std::string action, JSONValue payload) {
            return grantHandler(grantID, std::move(action), std::move(payload));
        };
    auto server = WyrloServer::create(record, std::move(actions), contract_, subscriptionAction_, idleTimeout_,
                                      handlerTimeout_, std::move(handler), clock_);
    // Weak references avoid a cycle, since the provider owns the server and the server holds this
    // callback. The work is spawned on the strand because it changes the maps.
    std::weak_ptr<WyrloProvider> weakSelf = self;
    std::weak_ptr<WyrloServer> weakServer = server;
    server->setListenerEndedHandler([weakSelf, weakServer, grantID, strand = strand_] {
        if (auto provider = weakSelf.lock())
            spawnTask(keepingAlive(provider, provider->listenerEnded(grantID, weakServer)), strand);
    });
    if (serverCreated_)
        serverCreated_(record, server);

    const auto generation = generation_;
    auto starting = server->start();
    const auto port = co_await std::move(starting);
    // stop() ran during the start, so this server must be ended here before failing; no map refers
    // to it.
    if (generation_ != generation) {
        auto stopping = server->stop();
        co_await std::move(stopping);
        fail(WyrloError::Case::disconnected);
    }
    // No await separates these three updates, so other work on the strand sees server, port and
    // status change together.
    servers_.insert_or_assign(grantID, server);
    ports_.insert_or_assign(grantID, port);
    setStatus(IntegrationStatus::from(record, IntegrationStatus::State::ready));
}

asio::awaitable<void> WyrloProvider::stopAllServers()
{
    // Ids are copied first because dropServer erases from the map being walked.
    std::vector<platform::Uuid> ids;
    for (const auto& [id, server] : servers_)
        ids.push_back(id);
    for (const auto& id : ids) {
        auto dropping = dropServer(id);
        co_await std::move(dropping);
    }
}

asio::awaitable<void> WyrloProvider::dropServer(const platform::Uuid& grantID)
{
    ports_.erase(grantID);
    auto it = servers_.find(grantID);
    if (it == servers_.end())
        co_return;
    // Taken out of the map before waiting, so other work no longer finds a server that is
    // stopping. A second drop of the same grant returns at once without waiting for it.
    auto server = std::move(it->second);
    servers_.erase(it);
    auto stopping = server->stop();
    co_await std::move(stopping);
}

asio::awaitable<void> WyrloProvider::listenerEnded(platform::Uuid grantID, std::weak_ptr<WyrloServer> server)
{
    auto self = shared_from_this();
    auto ended = server.lock();
    auto it = servers_.find(grantID);
    // Only the server that reported: the grant may have a new one by now.
    if (!ended || it == servers_.end() || it->second != ended)
        co_return;
    auto dropping = dropServer(grantID);
    co_await std::move(dropping);
    // A new server may have been registered while the old one was stopping; its status must not be
    // overwritten.
    if (servers_.contains(grantID))
        co_return;
    if (auto status = statuses_.find(grantID); status != statuses_.end())
        status->second.state = IntegrationStatus::State::unavailable;
}

} // namespace tarnwick::wyrlo
