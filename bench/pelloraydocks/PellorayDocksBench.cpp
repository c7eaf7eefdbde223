// PellorayWyrloBridging::apply of 24 docks until the command's feedback is set, against one
// setVisibility of the same changes on the same session (the service's own transport). The ratio
// of the two is the cost of the command's checks, task and bookkeeping; the goal is under 1.5x.
#include "app/pelloray/PellorayWyrloService.h"
#include "bench/support/RatioReporter.h"
#include "platform/codesign/CodeSigning.h"
#include "platform/dispatch/Executors.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "tests/support/TempDir.h"
#include "wyrlo/provider/WyrloProvider.h"

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tarnwick {
namespace {

using platform::Url;
using platform::Uuid;

// The workspace answers for this identifier and the pairing record names it as the provider, so
// both have to use the same value.
const std::string kV5 = "com.ovrinstudio.Pelloray";
// Even, so that both benchmarks can split the docks into two halves of 12.
constexpr int kDocks = 24;

auto& queue()
{
    return platform::MainQueue::shared();
}

// Starts the coroutine on the main queue and pumps that queue until it ends, for at most 30
// seconds. The flag is shared so that work finishing after the time limit still has somewhere to
// write. An exception also counts as the end and is dropped, so callers have to check the outcome
// themselves.
void run(asio::awaitable<void> work)
{
    auto done = std::make_shared<bool>(false);
    asio::co_spawn(platform::mainQueueExecutor(), std::move(work), [done](std::exception_ptr) { *done = true; });
    queue().runUntil([done] { return *done; }, std::chrono::seconds(30));
}

// Fixed answers: Wyrlo on, legacy off and no preferred provider. The setters ignore what they are
// given, so nothing the service stores can change the run.
class Settings final : public PellorayWyrloSettings {
public:
    bool wyrloEnabled() const override { return true; }
    void setWyrloEnabled(bool) override {}
    bool legacyEnabled() const override { return false; }
    void setLegacyEnabled(bool) override {}
    std::optional<std::string> preferredProvider() const override { return std::nullopt; }
    void setPreferredProvider(const std::string&) override {}
};

// Presents one copy of the app as both running and installed, and no copy for any other
// identifier. The copy's URL has to be filled in before the service starts; World does that.
class Workspace final : public PellorayWorkspace {
public:
    Url copy;
    platform::NotificationCenter center;
    std::vector<std::optional<Url>> runningCopies(std::string_view id) const override
    {
        return id == kV5 ? std::vector<std::optional<Url>>{copy} : std::vector<std::optional<Url>>{};
    }
    std::vector<Url> installedCopies(std::string_view id) const override
    {
        return id == kV5 ? std::vector<Url>{copy} : std::vector<Url>{};
    }
    wyrlo::IntegrationDiscovery::Installation findInstallation(std::string_view, std::string_view) const override
    {
        return {wyrlo::IntegrationDiscovery::Availability::available, copy};
    }
    // Accepts any bundle, since the app folder that World makes holds just an empty Contents
    // folder, with nothing to verify.
    void verifyBundle(const Url&, std::string_view, std::string_view) const override {}
    platform::NotificationCenter& notificationCenter() override { return center; }
};

// Pelloray 5 with 24 docks, Tarnwick's service connected to it with a full grant.
struct World {
    // The folder comes first because the next member needs its path. Both precede everything else,
    // so HOME points there before the services are built and the folder outlives them.
    testing::TempDir home{"pelloray-docks-bench"};
    testing::ScopedEnv homeEnv{"HOME", home.path().string()};
    std::vector<wyrlo::PelloraySummary> docks;
    std::shared_ptr<wyrlo::WyrloProvider> provider;
    std::shared_ptr<wyrlo::WyrloClient> transport;
    platform::NotificationCenter integrationWorkspace, local;
    std::shared_ptr<TarnwickIntegration> integration;
    std::shared_ptr<PellorayWyrloService> service;

    // Builds the provider's side first, then the integration, then the service that connects the
    // two. The order matters: starting the service asks the provider for its port and hands out
    // the client that the direct benchmark uses.
    World()
    {
        for (int i = 0; i < kDocks; ++i)
            docks.emplace_back(Uuid::generate(), "Dock " + std::to_string(i), true, true, std::nullopt, 0,
                               std::vector<wyrlo::PellorayItemSummary>{});
        // This one object backs both the provider's store and the service's store, so the two ends
        // find the same credential without going through a pairing.
        auto grants = std::make_shared<wyrlo::InMemoryIntegrationPersistence>();
        wyrlo::PairingRecord record{wyrlo::PairingCredential::generate(), kV5, std::string("Tarnwick"), std::nullopt,
                                    {"pelloray.docks.read", "pelloray.docks.control", "pelloray.docks.observe"},
                                    wyrlo::AppIdentity{"com.ovrin.Tarnwick",
                                                       std::string(platform::codesign::buildTeamIdentifier())}};
        grants->setStored({record});
        provider = wyrlo::WyrloProvider::create(
            wyrlo::IntegrationStore::create(grants), wyrlo::PellorayDocksAPI::schema(),
            std::string(wyrlo::PellorayDocksAPI::observe),
            [this](std::string action, wyrlo::JSONValue payload) -> asio::awaitable<wyrlo::JSONValue> {
                // Every action other than setVisibility is answered with a snapshot of the 24
                // docks.
                if (action != wyrlo::PellorayDocksAPI::setVisibility)
                    co_return wyrlo::JSONValue::encoding(
                        wyrlo::PelloraysSnapshot(Uuid(), 1, wyrlo::PellorayGeneration::pelloray5, "5.0", docks));
                auto request = payload.decode<wyrlo::SetDockVisibilityRequest>();
                std::vector<wyrlo::DockVisibilityOutcome> outcomes;
                // Reports each requested change as applied and leaves the docks as they are, so
                // the provider's share of the work is small and the same in both benchmarks.
                for (const auto& change : request.changes)
                    outcomes.emplace_back(change.dockID, wyrlo::DockVisibilityStatus::applied, true, std::nullopt);
                co_return wyrlo::JSONValue::encoding(wyrlo::SetDockVisibilityResult(1, outcomes));
            });
        // Restored before the service starts, because resolveEndpoint looks the credential up
        // among the provider's ports and at() throws if it is not there.
        run(provider->restore());

        TarnwickIntegration::Environment env;
        env.standardDefaults = platform::UserDefaults("com.ovrin.Tarnwick");
        env.distributed = std::make_shared<platform::LocalDistributedNotificationCenter>(&queue());
        // The environment takes plain pointers to the two centers. They are declared before the
        // integration, so they are destroyed after World has let go of it.
        env.workspaceCenter = &integrationWorkspace;
        env.localCenter = &local;
        env.mainQueue = &queue();
        integration = TarnwickIntegration::create(std::move(env));
        integration->setTransport(PellorayTransport::wyrlo);

        auto workspace = std::make_shared<Workspace>();
        std::filesystem::create_directories(home.path() / "Applications/Pelloray 5.app/Contents");
        workspace->copy = Url::fileURL(home.path() / "Applications/Pelloray 5.app", true);
        PellorayWyrloService::Dependencies d;
        d.store = wyrlo::IntegrationStore::create(grants);
        d.integration = integration;
        d.workspace = workspace;
        d.settings = std::make_shared<Settings>();
        d.bundleID = "com.ovrin.Tarnwick";
        d.resolveEndpoint = [this](Uuid credential, Url, std::string) -> asio::awaitable<std::uint16_t> {
            auto ports = co_await provider->endpoints();
            co_return ports.at(credential);
        };
        // Keeps the client it hands to the service, so that BM_DirectSetVisibility sends over the
        // very same session.
        d.makeClient = [this](std::uint16_t port, const wyrlo::PairingCredential& credential) {
            transport = wyrlo::WyrloClient::create(port, credential);
            return transport;
        };
        service = PellorayWyrloService::create(std::move(d));
        run(service->start());
        // run drops exceptions, so a connection that failed shows up only through this check.
        if (!service->isConnected())
            std::fprintf(stderr, "Pelloray session not open: %s\n", service->statusMessage().c_str());
    }

    // Stops the service while the provider it talks to is still up. Both stops are coroutines and
    // need run to pump the queue.
    ~World()
    {
        run(service->stop());
        run(provider->stop());
    }

    std::vector<std::string> ids() const
    {
        std::vector<std::string> out;
        for (const auto& dock : docks)
            out.push_back(dock.id.string());
        return out;
    }
};

// Built on the first call and shared by both benchmarks. They call it before their loops, so
// setting up and connecting are not timed.
World& world()
{
    static World w;
    return w;
}

// Asks for the first 12 docks visible and the last 12 hidden, and pumps the queue until the
// feedback for that very command is there.
void BM_ServiceApply(benchmark::State& state)
{
    auto& w = world();
    auto ids = w.ids();
    std::vector<std::string> visible(ids.begin(), ids.begin() + kDocks / 2);
    std::vector<std::string> hidden(ids.begin() + kDocks / 2, ids.end());
    int round = 0;
    for (auto _ : state) {
        // A new name each round: with a repeated one, the feedback left by the previous round
        // would end the wait at once.
        const auto source = "preset:Bench " + std::to_string(++round);
        w.service->apply(visible, hidden, source);
        queue().runUntil([&] { return w.service->lastCommandFeedback() && w.service->lastCommandFeedback()->source == source; },
                         std::chrono::seconds(30));
    }
}

// Sends 12 hide and 12 automatic changes straight through the client, with none of the service's
// steps around the call.
void BM_DirectSetVisibility(benchmark::State& state)
{
    auto& w = world();
    std::vector<wyrlo::DockVisibilityChange> changes;
    for (int i = 0; i < kDocks; ++i)
        changes.emplace_back(w.docks[i].id,
                             i < kDocks / 2 ? wyrlo::DockVisibilityAction::hide : wyrlo::DockVisibilityAction::automatic);
    wyrlo::PellorayDocksClient client(w.transport);
    for (auto _ : state) {
        // The client and the changes are parameters, so the coroutine's frame holds its own copies
        // across the suspension. The request consumes its list, so each round needs a new copy.
        auto call = [](wyrlo::PellorayDocksClient c, std::vector<wyrlo::DockVisibilityChange> ch) -> asio::awaitable<void> {
            wyrlo::SetDockVisibilityRequest request(std::move(ch));
            auto result = co_await c.setVisibility(std::move(request), 20);
            benchmark::DoNotOptimize(result.outcomes.size());
        };
        run(call(client, changes));
    }
}

// Wall time, because much of each round is spent waiting for replies and not computing. It also
// appends "/real_time" to the benchmark names, which main relies on when it looks them up.
BENCHMARK(BM_ServiceApply)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DirectSetVisibility)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
} // namespace tarnwick

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    tarnwick::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    tarnwick::bench::printRatioLine("pelloray docks",
                                    reporter.ratio("BM_ServiceApply/real_time", "BM_DirectSetVisibility/real_time"),
                                    1.5, "one setVisibility of the same changes on the same session");
    return 0;
}
