// provide --grants FILE: serves an in-memory preset list to every grant of the archive FILE (the
//   {"version": 2, "records": [...]} form); prints "grant=<UUID> port=<n>" per ready grant, then
//   "ready", and runs until SIGTERM. Applying a listed preset is accepted and publishes
//   "tarnwick.presets.changed". On SIGUSR1 it makes a pipe, as an event loop makes its wake-up
//   pipe, and prints "pipe=ok" or "pipe=error=<errno>": what the rest of an application would
//   meet while connections hold its descriptors.
// consume --credential FILE --port N [--events K]: negotiates, reads, subscribes, applies the first
//   preset and waits for K events (1 by default); prints "presets=<n>", "apply=<outcome>" and
//   "event=changed revision=<r>" as they come and exits 0, or prints "error=<raw value>" (exit 1).
#include "wyrlo/peer/PresetsPeer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <future>
#include <iostream>
#include <mutex>

#include <asio/co_spawn.hpp>

#include "platform/foundation/WholeFile.h"
#include "wyrlo/contracts/TarnwickWyrloContract/TarnwickWyrlo.h"
#include "wyrlo/provider/WyrloProvider.h"

namespace tarnwick::wyrlo::presetspeer {

namespace {

// The files a peer is handed (presets, credentials, scripts) are small JSON documents.
constexpr std::size_t kMaxInputBytes = 16 * 1024 * 1024;

std::string readText(const std::string& path)
{
    auto text = platform::readWholeFile(path, {.maxBytes = kMaxInputBytes});
    if (!text)
        throw std::runtime_error("cannot read " + path);
    return std::move(*text);
}

void say(const std::string& line)
{
    std::cout << line << std::endl;
}

// The provider's side: a fixed library of presets, one of them active after an apply.
class PresetLibrary {
public:
    PresetLibrary()
    {
        const char* names[] = {"Work", "Home", "Focus"};
        for (int i = 0; i < 3; ++i)
            presets_.emplace_back(platform::Uuid::generate(), names[i], i, 3 + i, false);
    }
    TarnwickPresetsSnapshot snapshot() const
    {
        std::lock_guard lock(mutex_);
        return TarnwickPresetsSnapshot(session_, revision_, active_, false, presets_);
    }
    // The outcome, and whether the library changed.
    std::pair<ApplyPresetOutcome, bool> apply(const platform::Uuid& id)
    {
        std::lock_guard lock(mutex_);
        for (const auto& preset : presets_)
            if (preset.id == id) {
                active_ = id;
                ++revision_;
                return {ApplyPresetOutcome::accepted, true};
            }
        return {ApplyPresetOutcome::notFound, false};
    }

private:
    mutable std::mutex mutex_;
    platform::Uuid session_ = platform::Uuid::generate();
    std::int64_t revision_ = 1;
    std::optional<platform::Uuid> active_;
    std::vector<TarnwickPreset> presets_;
};

} // namespace

std::shared_ptr<WyrloProvider> makePresetsProvider(std::shared_ptr<IntegrationStore> store)
{
    auto library = std::make_shared<PresetLibrary>();
    auto providerSlot = std::make_shared<std::weak_ptr<WyrloProvider>>();
    auto handler = [library, providerSlot](std::string action, JSONValue payload) -> asio::awaitable<JSONValue> {
        if (action == TarnwickPresetsAPI::apply) {
            auto request = payload.decode<ApplyPresetRequest>();
            auto [outcome, changed] = library->apply(request.id);
            auto snapshot = library->snapshot();
            if (changed) {
                if (auto provider = providerSlot->lock())
                    spawnTask(keepingAlive(provider, provider->publish(TarnwickPresetsAPI::changed, JSONValue::encoding(snapshot))));
            }
            co_return JSONValue::encoding(ApplyPresetResult(outcome, std::nullopt, snapshot));
        }
        co_return JSONValue::encoding(library->snapshot());
    };
    auto provider = WyrloProvider::create(store, TarnwickPresetsAPI::schema(), TarnwickPresetsAPI::observe, handler);
    *providerSlot = provider;
    return provider;
}

int provide(const std::string& grantsPath)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before the Wyrlo threads exist

    auto records = IntegrationArchive::decode(readText(grantsPath));
    auto store = IntegrationStore::create(std::make_shared<InMemoryIntegrationPersistence>(std::move(records)));
    auto provider = makePresetsProvider(store);
    runOnWyrlo(provider->restore());
    const auto ports = runOnWyrlo(provider->endpoints());
    for (const auto& status : runOnWyrlo(provider->integrations()))
        if (status.state == IntegrationStatus::State::ready && ports.contains(status.id))
            say("grant=" + status.id.string() + " port=" + std::to_string(ports.at(status.id)));
    say("ready");
    for (;;) {
        int signal = 0;
        sigwait(&signals, &signal);
        if (signal != SIGUSR1)
            break;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            say("pipe=error=" + std::to_string(errno));
            continue;
        }
        ::close(ends[0]);
        ::close(ends[1]);
        say("pipe=ok");
    }
    runOnWyrlo(provider->stop());
    return 0;
}

int consume(const std::string& credentialPath, int port, int events)
{
    try {
        auto parsed = platform::json::parse(readText(credentialPath));
        if (!parsed)
            throw std::runtime_error("cannot read the credential file");
        if (port <= 0 || port > 65535)
            throw WyrloError(WyrloError::Case::unavailable);
        auto transport = WyrloClient::create(static_cast<std::uint16_t>(port), PairingCredential::fromJson(*parsed));
        auto session = [](TarnwickPresetsClient client, int events) -> asio::awaitable<void> {
            std::exception_ptr failure;
            try {
                auto connecting = client.connect();
                co_await std::move(connecting);
                auto reading = client.snapshot();
                auto snapshot = co_await std::move(reading);
                say("presets=" + std::to_string(snapshot.presets.size()));
                auto subscribing = client.subscribe();
                co_await std::move(subscribing);
                if (snapshot.presets.empty())
                    throw WyrloError(WyrloError::Case::unavailable);
                auto applying = client.applyPreset(ApplyPresetRequest(snapshot.presets.front().id));
                auto result = co_await std::move(applying);
                say("apply=" + std::string(result.outcome.rawValue()));
                for (int i = 0; i < events; ++i) {
                    auto next = client.transport->events()->next();
                    auto message = co_await std::move(next);
                    if (!message)
                        throw WyrloError(WyrloError::Case::disconnected);
                    auto event = TarnwickPresetsClient::decodeEvent(*message);
                    say("event=changed revision=" + std::to_string(std::get<0>(event.payload).revision));
                }
            } catch (...) {
                failure = std::current_exception();
            }
            auto closing = client.transport->close();
            co_await std::move(closing);
            if (failure)
                std::rethrow_exception(failure);
        };
        runOnWyrlo(session(TarnwickPresetsClient(transport), events));
        return 0;
    } catch (const WyrloError& e) {
        say("error=" + std::string(e.rawValue()));
    } catch (const ContractDiagnostic& e) {
        say("error=" + e.message());
    } catch (const std::exception& e) {
        say(std::string("error=") + e.what());
    }
    return 1;
}

} // namespace tarnwick::wyrlo::presetspeer
