// provider-app --store memory|keychain:SERVICE --approve allow|allow:S1,S2|deny[:ERROR]|ask|hang
//     [--lifetime S] [--offer CONSUMER.app --offer-id ID --offer-team T --offer-scopes S1,S2]
//   Serves the presets contract to every saved grant and routes its URLs as the application does:
//   verified "wyrlo-spike-provider" messages to the IntegrationConnectionHost, every URL to the
//   endpoint answer of each served grant. Approvals are saved with WyrloProvider::approve. Lines:
//   "listening pid=<n>", "approved grant=<id> consumer=<bundle>/<team> scopes=<a,b>",
//   "denied consumer=<bundle>", "withdrawn grant=<id>", "offered id=<UUID>" or "error=<raw value>".
//   "ask" prints the request and "Allow? [y/N]" and reads one line: only "y" or "yes" allows.
// consumer-app --provider BUNDLE.app --provider-id ID --team T --scopes S1,S2 [--replacing UUID]
//     [--store memory|keychain:SERVICE] [--apply] [--answer-offers]
//   Obtains a grant (unless its store holds one of that provider), resolves its port, reads the
//   presets and with --apply applies the first. Lines: "grant=<id> scopes=<a,b>", "port=<n>",
//   "presets=<n>", "apply=<outcome>", or "error=<raw value>" (exit 1); "offer id=<UUID>
//   provider=<bundle> scopes=<a,b>" for each offer, which --answer-offers answers (origin = its id).
#include "wyrlo/peer/ConnectionPeer.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <asio/co_spawn.hpp>

#include "platform/appinstance/UrlEndpoint.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/workspace/Bundle.h"
#include "wyrlo/contracts/TarnwickWyrloContract/TarnwickWyrlo.h"
#include "wyrlo/peer/DiscoverablePeer.h"
#include "wyrlo/peer/PresetsPeer.h"
#include "wyrlo/provider/appurls/ProviderAppURLs.h"
#include "wyrlo/transport/Completion.h"
#include "wyrlo/transport/WyrloClient.h"
#include "wyrlo/trust/BootstrapMessages.h"
#include "wyrlo/trust/CredentialStore.h"
#include "wyrlo/trust/DiscoverablePairingHost.h"
#include "wyrlo/trust/EndpointResolver.h"
#include "wyrlo/trust/IntegrationConnection.h"
#include "wyrlo/trust/IntegrationConnectionHost.h"

namespace tarnwick::wyrlo::connectionpeer {

namespace {

using platform::Url;
using platform::Uuid;

std::mutex g_sayMutex;
std::string g_log;

void say(const std::string& line)
{
    std::lock_guard lock(g_sayMutex);
    std::cout << line << std::endl;
    if (!g_log.empty()) {
        std::ofstream out(g_log, std::ios::app);
        out << line << "\n";
    }
}

std::string raw(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WyrloError& e) {
        return std::string(e.rawValue());
    } catch (const ContractDiagnostic& e) {
        return e.message();
    } catch (const std::system_error& e) {
        return isCancellation(e) ? "cancelled" : e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::set<std::string> splitList(const std::string& text)
{
    std::set<std::string> items;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            items.insert(item);
    return items;
}

std::string joinList(const std::set<std::string>& items)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

std::shared_ptr<IntegrationPersistence> persistence(const std::string& store)
{
    if (store.rfind("keychain:", 0) == 0)
        return std::make_shared<CredentialStore>(store.substr(9));
    return std::make_shared<InMemoryIntegrationPersistence>();
}

Url bundleURL(const std::string& path)
{
    return Url::fileURL(path, true);
}

void blockStopSignals(sigset_t& signals)
{
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before the Wyrlo threads exist
}

template<class T>
T runOnWyrlo(asio::awaitable<T> work)
{
    std::promise<T> promise;
    auto future = promise.get_future();
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(WyrloRuntime::shared().makeStrand(), std::move(work),
                       [&](std::exception_ptr e) { e ? promise.set_exception(e) : promise.set_value(); });
    } else {
        asio::co_spawn(WyrloRuntime::shared().makeStrand(), std::move(work), [&](std::exception_ptr e, T v) {
            e ? promise.set_exception(e) : promise.set_value(std::move(v));
        });
    }
    return future.get();
}

// Runs the main queue until `work` (which may need it) has ended.
void finishOnMain(asio::awaitable<void> work)
{
    bool done = false;
    spawnToMain(std::move(work), std::nullopt, [&done](std::exception_ptr) { done = true; });
    platform::MainQueue::shared().runUntil([&] { return done; }, std::chrono::seconds(10));
}

// The user's consent, as the options script it. Runs off the main thread.
IntegrationConnectionHost::Approve approval(std::shared_ptr<WyrloProvider> provider, std::string self,
                                            std::string mode)
{
    return [provider, self, mode](IntegrationConnectionHost::Request request) -> asio::awaitable<ProvidedRecord> {
        const auto& consumer = request.consumer.identity;
        std::set<std::string> scopes = request.scopes;
        if (mode == "hang") {
            auto never = Completion<>::make();
            co_await never->wait();
        } else if (mode.rfind("deny", 0) == 0) {
            say("denied consumer=" + consumer.bundleID);
            throw WyrloError(mode.size() > 5 ? BootstrapMessages::parseErrorName(mode.substr(5))
                                             : WyrloError::Case::permissionDenied);
        } else if (mode == "ask") {
            say("consumer=" + consumer.bundleID + " team=" + consumer.teamID + " scopes=" + joinList(scopes));
            say("Allow? [y/N]");
            auto answer = Completion<std::string>::make();
            std::thread([answer] {
                std::string line;
                if (!std::getline(std::cin, line))
                    line.clear();
                answer->succeed(line);
            }).detach();
            const std::string line = co_await answer->wait();
            if (line != "y" && line != "yes") {
                say("denied consumer=" + consumer.bundleID);
                throw WyrloError(WyrloError::Case::permissionDenied);
            }
        } else if (mode.rfind("allow:", 0) == 0) {
            scopes = splitList(mode.substr(6));
        } else if (mode != "allow") {
            throw WyrloError(WyrloError::Case::permissionDenied);
        }
        PairingRecord record{PairingCredential::generate(), self, consumer.bundleID, request.replacesID, scopes,
                             consumer};
        const Uuid id = record.credential.id();
        auto saving = provider->approve(record);
        co_await std::move(saving);
        say("approved grant=" + id.string() + " consumer=" + consumer.bundleID + "/" + consumer.teamID
            + " scopes=" + joinList(scopes));
        co_return ProvidedRecord{std::move(record), [provider, id]() -> asio::awaitable<void> {
                                     auto revoking = provider->revoke(id);
                                     co_await std::move(revoking);
                                     say("withdrawn grant=" + id.string());
                                 }};
    };
}

} // namespace

int providerApp(const ProviderOptions& options, const std::string& logPath)
{
    g_log = logPath;
    sigset_t signals;
    blockStopSignals(signals);
    auto& queue = platform::MainQueue::shared();
    const std::string self = platform::Bundle::main().bundleIdentifier().value_or("");

    auto store = IntegrationStore::create(persistence(options.store));
    auto provider = presetspeer::makePresetsProvider(store);
    try {
        runOnWyrlo(provider->restore());
    } catch (...) {
        say("error=" + raw(std::current_exception()));
    }
    auto host = IntegrationConnectionHost::create(self, approval(provider, self, options.approve));
    host->lifetime = options.lifetime;
    auto discoverable =
        discoverablepeer::openSession(options.discoverable, options.allow, options.approve, provider, self, say);

    ProviderAppURLs::Handlers handlers;
    handlers.verified = [host](const AuthenticatedAppMessage& message) { host->handleIntegrationURL(message); };
    if (discoverable)
        handlers.everyURL = [discoverable](const std::string& url, const std::optional<VerifiedApplication>& sender) {
            discoverable->handlePairingURL(url, sender);
        };
    const ProviderAppURLs urls(provider, std::move(handlers));
    auto route = [urls](const std::string& url) { urls.route(url); };
    auto endpoint = urls.listen();
    say("listening pid=" + std::to_string(::getpid()));
    for (const auto& url : options.urls)
        queue.post([route, url] { route(url); });

    if (!options.offerBundle.empty()) {
        auto offering = sendIntegrationOffer(bundleURL(options.offerBundle), AppIdentity{options.offerID, options.offerTeam},
                                             self, splitList(options.offerScopes), std::nullopt, Uuid::generate());
        spawnToMain(std::move(offering), std::nullopt, [](std::exception_ptr error, Uuid id) {
            say(error ? "error=" + raw(error) : "offered id=" + id.string());
        });
    }

    std::thread waiter([&queue, signals] {
        int signal = 0;
        sigwait(&signals, &signal);
        queue.stop();
    });
    queue.run();
    waiter.join();
    finishOnMain(host->stop());
    if (discoverable)
        finishOnMain(discoverable->stop());
    runOnWyrlo(provider->stop());
    endpoint.reset();
    std::cout.flush();
    ::_exit(0);
}

namespace {

struct ConsumerRun {
    ConsumerOptions options;
    std::string self;
    IntegrationConnection connection;
    EndpointResolver resolver;
    int exitCode = 1;
    bool started = false;
};

asio::awaitable<void> consumerFlow(ConsumerRun* run, std::optional<Uuid> origin)
{
    const auto& o = run->options;
    const Url providerURL = bundleURL(o.provider);
    auto store = IntegrationStore::create(persistence(o.store));
    co_await store->load();
    std::optional<PairingRecord> record;
    for (auto& saved : co_await store->records())
        if (saved.providerBundleID == o.providerID)
            record = saved;
    if (!record) {
        std::optional<Uuid> replacing;
        if (!o.replacing.empty())
            replacing = Uuid::parse(o.replacing);
        auto connecting = run->connection.connect(providerURL, AppIdentity{o.providerID, o.team}, run->self,
                                                  splitList(o.scopes), replacing, origin);
        record = co_await std::move(connecting);
        auto adding = store->add(*record);
        co_await std::move(adding);
    }
    say("grant=" + record->credential.id().string() + " scopes=" + joinList(record->scopes));
    auto resolving = run->resolver.resolveEndpoint(record->credential.id(), providerURL, run->self);
    const std::uint16_t port = co_await std::move(resolving);
    say("port=" + std::to_string(port));

    TarnwickPresetsClient client(WyrloClient::create(port, record->credential));
    std::exception_ptr failure;
    try {
        auto connecting = client.connect();
        co_await std::move(connecting);
        auto reading = client.snapshot();
        auto snapshot = co_await std::move(reading);
        say("presets=" + std::to_string(snapshot.presets.size()));
        if (o.apply) {
            if (snapshot.presets.empty())
                throw WyrloError(WyrloError::Case::unavailable);
            auto applying = client.applyPreset(ApplyPresetRequest(snapshot.presets.front().id));
            auto result = co_await std::move(applying);
            say("apply=" + std::string(result.outcome.rawValue()));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    auto closing = client.transport->close();
    co_await std::move(closing);
    if (failure)
        std::rethrow_exception(failure);
}

void startFlow(ConsumerRun* run, std::optional<Uuid> origin)
{
    if (run->started)
        return;
    run->started = true;
    spawnToMain(consumerFlow(run, origin), std::nullopt, [run](std::exception_ptr error) {
        if (error)
            say("error=" + raw(error));
        run->exitCode = error ? 1 : 0;
        platform::MainQueue::shared().stop();
    });
}

} // namespace

int consumerApp(const ConsumerOptions& options, const std::string& logPath)
{
    g_log = logPath;
    sigset_t signals;
    blockStopSignals(signals);
    auto& queue = platform::MainQueue::shared();
    ConsumerRun run{options, platform::Bundle::main().bundleIdentifier().value_or(""), IntegrationConnection(), EndpointResolver()};

    auto route = [&run](const std::string& url) {
        auto parsed = Url::parse(url);
        if (!parsed || parsed->scheme() != BootstrapMessages::consumerScheme)
            return;
        if (auto message = AuthenticatedAppMessage::fromCurrentAppleEvent(url)) {
            run.connection.routeConnectionReply(*message);
            if (auto offer = IntegrationConnection::parseIntegrationOffer(*message)) {
                say("offer id=" + offer->id.string() + " provider=" + offer->provider.identity.bundleID
                    + " scopes=" + joinList(offer->scopes));
                if (run.options.answerOffers)
                    startFlow(&run, offer->id);
            }
        }
        run.resolver.handleEndpointCallback(url);
    };
    auto endpoint = platform::UrlEndpoint::listen([route](const platform::UrlMessage& message) { route(message.url); });
    say("listening pid=" + std::to_string(::getpid()));
    for (const auto& url : options.urls)
        queue.post([route, url] { route(url); });
    if (!options.answerOffers)
        queue.post([&run] { startFlow(&run, std::nullopt); });

    std::thread waiter([&queue, signals] {
        int signal = 0;
        sigwait(&signals, &signal);
        queue.stop();
    });
    queue.run();
    endpoint.reset();
    // Pairing and client connections may still be closing on the Wyrlo threads; leave without
    // running static destructors under them (which also ends the signal waiter).
    waiter.detach();
    std::cout.flush();
    ::_exit(run.exitCode);
}

} // namespace tarnwick::wyrlo::connectionpeer
