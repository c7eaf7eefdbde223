// provider-app --store memory|keychain:SERVICE --approve allow|allow:S1,S2|deny[:ERROR]|ask|hang
//     [--lifetime S] [--offer CONSUMER.app --offer-id ID --offer-team T --offer-scopes S1,S2]
//   Serves the presets contract to every saved grant and routes its URLs as the application does:
//   verified "wyrlo-spike-provider" messages to the IntegrationConnectionHost, every URL to the
//   endpoint answer of each served grant. Approvals are saved with WyrloProvider::approve. Lines:
//   "listening pid=<n>", "approved grant=<id> consumer=<bundle>/<team> scopes=<a,b>",
//   "denied consumer=<bundle>", "withdrawn grant=<id>", "abandoned consumer=<bundle>" (the request
//   ended before an answer), "offered id=<UUID>" or "error=<raw value>".
//   "ask" prints the request and "Allow? [y/N]" and reads one line: only "y" or "yes" allows.
// consumer-app --provider BUNDLE.app --provider-id ID --team T [--scopes S1,S2] [--replacing UUID]
//     [--store memory|keychain:SERVICE] [--apply | --apply-name NAME] [--observe] [--reread-after S]
//     [--answer-offers] [--wait-for-offer]
//   Obtains a grant (unless its store holds one of that provider), resolves its port, reads the
//   presets and with --apply applies the first (--apply-name: the one of that name); --observe
//   subscribes and follows events, reading the snapshot again after S seconds (240) without
//   traffic. Lines: "grant=<id> scopes=<a,b>", "port=<n>", "presets=<n>", "preset=<name>" each,
//   "apply=<outcome>" ("message=<text>"), "observing revision=<r>", "event revision=<r>",
//   "reread revision=<r>", or "error=<raw value>" (exit 1); "offer id=<UUID> provider=<bundle>
//   scopes=<a,b>" for each offer, which --answer-offers answers (origin = its id, the offer's
//   scopes and replacement). With --answer-offers it connects at start only with a saved grant;
//   --wait-for-offer (implies --answer-offers) never connects before an offer. In a bundle it keeps
//   ~/Library/Caches/<bundle id>/stand-in-state.json: {"pid", "bundleIdentifier", "grant",
//   "scopes", "presets" (names), "activePresetID", "revision", "lastApply": {"outcome", "message"}}.
#include "wyrlo/peer/ConnectionPeer.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <nlohmann/json.hpp>

#include "platform/appinstance/UrlEndpoint.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/paths/Paths.h"
#include "platform/plist/AtomicFile.h"
#include "platform/workspace/Bundle.h"
#include "wyrlo/contracts/TarnwickWyrloContract/TarnwickWyrlo.h"
#include "wyrlo/peer/DiscoverablePeer.h"
#include "wyrlo/peer/PresetsPeer.h"
#include "wyrlo/provider/appurls/ProviderAppURLs.h"
#include "wyrlo/transport/Completion.h"
#include "wyrlo/transport/DeadlineTimer.h"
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
namespace fs = std::filesystem;

std::mutex g_sayMutex;
platform::NoDestructor<std::string> g_log;

void say(const std::string& line)
{
    std::lock_guard lock(g_sayMutex);
    std::cout << line << std::endl;
    if (!g_log->empty()) {
        std::ofstream out(*g_log, std::ios::app);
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


// Runs the main queue until `work` (which may need it) has ended.
void finishOnMain(asio::awaitable<void> work)
{
    bool done = false;
    spawnToMain(std::move(work), std::nullopt, [&done](std::exception_ptr) { done = true; });
    platform::MainQueue::shared().runUntil([&] { return done; }, std::chrono::seconds(10));
}

// The user's consent, as the options script it. Runs off the main thread.
asio::awaitable<ProvidedRecord> decide(std::shared_ptr<WyrloProvider> provider, std::string self, std::string mode,
                                       IntegrationConnectionHost::Request request);

// The decision, and "abandoned consumer=<bundle>" when the host stops waiting for it (its
// requester left): the line tests wait on to know the request was handled.
IntegrationConnectionHost::Approve approval(std::shared_ptr<WyrloProvider> provider, std::string self,
                                            std::string mode)
{
    return [provider, self, mode](IntegrationConnectionHost::Request request) -> asio::awaitable<ProvidedRecord> {
        const std::string bundle = request.consumer.identity.bundleID;
        std::exception_ptr failure;
        try {
            co_return co_await decide(provider, self, mode, std::move(request));
        } catch (...) {
            failure = std::current_exception();
        }
        if (isCancellation(failure))
            say("abandoned consumer=" + bundle);
        std::rethrow_exception(failure);
    };
}

asio::awaitable<ProvidedRecord> decide(std::shared_ptr<WyrloProvider> provider, std::string self, std::string mode,
                                       IntegrationConnectionHost::Request request)
{
    {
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
    }
}

} // namespace

int providerApp(const ProviderOptions& options, const std::string& logPath)
{
    *g_log = logPath;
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

// What the stand-in shows of its connection, replaced in one step after every change.
struct StandInState {
    std::mutex mutex;
    std::optional<Uuid> grant;
    std::set<std::string> scopes;
    std::vector<std::string> presets;
    std::optional<Uuid> activePresetID;
    std::int64_t revision = 0;
    std::optional<std::string> applyOutcome;
    std::optional<std::string> applyMessage;
};

struct ConsumerRun {
    ConsumerOptions options;
    std::string self;
    IntegrationConnection connection;
    EndpointResolver resolver;
    StandInState state;
    std::atomic<int> exitCode = 1;
    std::atomic<bool> connecting = false;
    std::atomic<bool> offerSeen = false;
};

fs::path stateFile(const std::string& bundleID)
{
    return platform::paths::cachesDir() / bundleID / "stand-in-state.json";
}

void writeState(ConsumerRun* run)
{
    if (run->self.empty())
        return;
    nlohmann::ordered_json out;
    {
        std::lock_guard lock(run->state.mutex);
        const auto& s = run->state;
        auto optionalText = [](const auto& value) -> nlohmann::ordered_json {
            if (!value)
                return nullptr;
            if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, Uuid>)
                return value->string();
            else
                return *value;
        };
        out["pid"] = ::getpid();
        out["bundleIdentifier"] = run->self;
        out["grant"] = optionalText(s.grant);
        out["scopes"] = std::vector<std::string>(s.scopes.begin(), s.scopes.end());
        out["presets"] = s.presets;
        out["activePresetID"] = optionalText(s.activePresetID);
        out["revision"] = s.revision;
        out["lastApply"] = s.applyOutcome ? nlohmann::ordered_json{{"outcome", *s.applyOutcome},
                                                                   {"message", optionalText(s.applyMessage)}}
                                          : nlohmann::ordered_json(nullptr);
    }
    const auto file = stateFile(run->self);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    auto written = platform::writeFileAtomically(file, out.dump(2) + "\n");
    if (!written)
        say("state-error=" + written.error());
}

void recordSnapshot(ConsumerRun* run, const TarnwickPresetsSnapshot& snapshot)
{
    {
        std::lock_guard lock(run->state.mutex);
        run->state.presets.clear();
        for (const auto& preset : snapshot.presets)
            run->state.presets.push_back(preset.name);
        run->state.activePresetID = snapshot.activePresetID;
        run->state.revision = snapshot.revision;
    }
    writeState(run);
}

// The presets session of one grant: read, apply, and with --observe follow events, reading the
// snapshot again after a quiet spell so that the provider never drops the session as idle.
struct Session {
    std::shared_ptr<WyrloClient> transport;
    std::atomic<bool> ended = false;
    std::mutex mutex;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();

    void touch()
    {
        std::lock_guard lock(mutex);
        lastActivity = std::chrono::steady_clock::now();
    }
    double quietSeconds()
    {
        std::lock_guard lock(mutex);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - lastActivity).count();
    }
};

asio::awaitable<void> rereadWhenQuiet(ConsumerRun* run, std::shared_ptr<Session> session)
{
    const double quiet = run->options.rereadAfter;
    try {
        while (!session->ended) {
            const double remaining = quiet - session->quietSeconds();
            if (remaining > 0) {
                co_await DeadlineTimer::sleep(std::min(remaining, quiet));
                continue;
            }
            TarnwickPresetsClient client(session->transport);
            auto reading = client.snapshot();
            auto snapshot = co_await std::move(reading);
            session->touch();
            say("reread revision=" + std::to_string(snapshot.revision));
            recordSnapshot(run, snapshot);
        }
    } catch (...) {
        if (!session->ended)
            say("reread-error=" + raw(std::current_exception()));
    }
}

asio::awaitable<void> presetsSession(ConsumerRun* run, PairingRecord record, std::uint16_t port)
{
    const auto& o = run->options;
    auto session = std::make_shared<Session>();
    session->transport = WyrloClient::create(port, record.credential);
    TarnwickPresetsClient client(session->transport);
    std::exception_ptr failure;
    try {
        auto connecting = client.connect();
        co_await std::move(connecting);
        auto reading = client.snapshot();
        auto snapshot = co_await std::move(reading);
        say("presets=" + std::to_string(snapshot.presets.size()));
        for (const auto& preset : snapshot.presets)
            say("preset=" + preset.name);
        recordSnapshot(run, snapshot);
        if (o.apply || !o.applyName.empty()) {
            std::optional<Uuid> target;
            for (const auto& preset : snapshot.presets)
                if (!target && (o.applyName.empty() || preset.name == o.applyName))
                    target = preset.id;
            if (!target)
                throw std::runtime_error(o.applyName.empty() ? "no presets" : "no preset named " + o.applyName);
            auto applying = client.applyPreset(ApplyPresetRequest(*target));
            auto result = co_await std::move(applying);
            session->touch();
            say("apply=" + std::string(result.outcome.rawValue()));
            if (result.message)
                say("message=" + *result.message);
            {
                std::lock_guard lock(run->state.mutex);
                run->state.applyOutcome = std::string(result.outcome.rawValue());
                run->state.applyMessage = result.message;
            }
            recordSnapshot(run, result.snapshot);
        }
        if (o.observe) {
            auto subscribing = client.subscribe();
            auto current = co_await std::move(subscribing);
            session->touch();
            recordSnapshot(run, current);
            say("observing revision=" + std::to_string(current.revision));
            spawnTask(rereadWhenQuiet(run, session));
            for (;;) {
                auto next = client.transport->events()->next();
                auto message = co_await std::move(next);
                if (!message)
                    throw WyrloError(WyrloError::Case::disconnected);
                session->touch();
                auto event = TarnwickPresetsClient::decodeEvent(*message);
                const auto& changed = std::get<0>(event.payload);
                say("event revision=" + std::to_string(changed.revision));
                recordSnapshot(run, changed);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    session->ended = true;
    auto closing = client.transport->close();
    co_await std::move(closing);
    if (failure)
        std::rethrow_exception(failure);
}

// One connection: the saved grant of the provider (unless an offer asks for a new one), else a
// new grant by consent; then its port and its presets session.
// Ends the flow's hold on "connecting" once (a later offer may start a flow of its own as soon as
// this one holds its grant, even while this one goes on observing).
void releaseConnecting(ConsumerRun* run, const std::shared_ptr<std::atomic<bool>>& released)
{
    if (!released->exchange(true))
        run->connecting = false;
}

asio::awaitable<void> consumerFlow(ConsumerRun* run, std::optional<IntegrationConnectionRequest> offer,
                                   std::shared_ptr<std::atomic<bool>> released)
{
    const auto& o = run->options;
    const Url providerURL = bundleURL(o.provider);
    auto store = IntegrationStore::create(persistence(o.store));
    co_await store->load();
    std::optional<PairingRecord> record;
    if (!offer)
        for (auto& saved : co_await store->records())
            if (saved.providerBundleID == o.providerID)
                record = saved;
    if (!record) {
        std::optional<Uuid> replacing;
        if (offer)
            replacing = offer->replacesID;
        else if (!o.replacing.empty())
            replacing = Uuid::parse(o.replacing);
        auto scopes = offer ? offer->scopes : splitList(o.scopes);
        auto connecting = run->connection.connect(providerURL, AppIdentity{o.providerID, o.team}, run->self, scopes,
                                                  replacing, offer ? std::optional(offer->id) : std::nullopt);
        record = co_await std::move(connecting);
        auto adding = store->add(*record);
        co_await std::move(adding);
    }
    releaseConnecting(run, released);
    say("grant=" + record->credential.id().string() + " scopes=" + joinList(record->scopes));
    {
        std::lock_guard lock(run->state.mutex);
        run->state.grant = record->credential.id();
        run->state.scopes = record->scopes;
    }
    writeState(run);
    auto resolving = run->resolver.resolveEndpoint(record->credential.id(), providerURL, run->self);
    const std::uint16_t port = co_await std::move(resolving);
    say("port=" + std::to_string(port));
    auto session = presetsSession(run, *record, port);
    co_await std::move(session);
}

void startFlow(ConsumerRun* run, std::optional<IntegrationConnectionRequest> offer)
{
    if (run->connecting.exchange(true)) {
        if (offer)
            say("offer-ignored id=" + offer->id.string());
        return;
    }
    auto released = std::make_shared<std::atomic<bool>>(false);
    spawnToMain(consumerFlow(run, offer, released), std::nullopt, [run, released](std::exception_ptr error) {
        releaseConnecting(run, released);
        if (error)
            say("error=" + raw(error));
        run->exitCode = error ? 1 : 0;
        // An observing stand-in that answers offers stays for the next one.
        if (!(run->options.observe && run->options.answerOffers))
            platform::MainQueue::shared().stop();
    });
}

} // namespace

int consumerApp(const ConsumerOptions& givenOptions, const std::string& logPath)
{
    *g_log = logPath;
    sigset_t signals;
    blockStopSignals(signals);
    auto& queue = platform::MainQueue::shared();
    ConsumerOptions options = givenOptions;
    if (options.waitForOffer)
        options.answerOffers = true;
    ConsumerRun run{options, platform::Bundle::main().bundleIdentifier().value_or(""), IntegrationConnection(),
                    EndpointResolver(), {}};

    auto route = [&run](const std::string& url) {
        auto parsed = Url::parse(url);
        if (!parsed || parsed->scheme() != BootstrapMessages::consumerScheme)
            return;
        if (auto message = AuthenticatedAppMessage::fromCurrentAppleEvent(url)) {
            run.connection.routeConnectionReply(*message);
            if (auto offer = IntegrationConnection::parseIntegrationOffer(*message)) {
                say("offer id=" + offer->id.string() + " provider=" + offer->provider.identity.bundleID
                    + " scopes=" + joinList(offer->scopes));
                run.offerSeen = true;
                if (run.options.answerOffers)
                    startFlow(&run, *offer);
            }
        }
        run.resolver.handleEndpointCallback(url);
    };
    auto endpoint = platform::UrlEndpoint::listen([route](const platform::UrlMessage& message) { route(message.url); });
    say("listening pid=" + std::to_string(::getpid()));
    writeState(&run);
    for (const auto& url : options.urls)
        queue.post([route, url] { route(url); });
    if (!options.waitForOffer) {
        // A stand-in that answers offers reconnects by itself only with a saved grant, so that an
        // offer that launched it is the one it answers.
        queue.post([&run] {
            if (run.offerSeen)
                return;
            if (!run.options.answerOffers) {
                startFlow(&run, std::nullopt);
                return;
            }
            auto store = IntegrationStore::create(persistence(run.options.store));
            auto saved = [](std::shared_ptr<IntegrationStore> store, std::string provider) -> asio::awaitable<bool> {
                co_await store->load();
                for (const auto& record : co_await store->records())
                    if (record.providerBundleID == provider)
                        co_return true;
                co_return false;
            };
            spawnToMain(saved(store, run.options.providerID), std::nullopt, [&run](std::exception_ptr error, bool found) {
                if (error)
                    say("saved-grant-error=" + raw(error));
                else if (found && !run.offerSeen)
                    startFlow(&run, std::nullopt);
                else
                    say("waiting-for-offer");
            });
        });
    }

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
