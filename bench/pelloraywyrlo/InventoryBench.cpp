// One "pelloray.docks.changed" snapshot of 24 docks × 50 items: the consumer's applySnapshot
// (conversion to the framework's records, the revision check, the framework's publish) against
// decoding the event's frame body and its payload alone (the body is read as the frame codec reads
// it, without the 64 KiB limit that a snapshot this large exceeds). The counter "ratio" is the apply over the
// decode (goal: under 2).
#include <benchmark/benchmark.h>

#include "app/pelloray/PellorayWyrloService.h"
#include "bench/support/RatioReporter.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "wyrlo/transport/WyrloMessage.h"
#include "wyrlo/trust/IntegrationStore.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace tarnwick;
using platform::Uuid;

// Fixed answers, with Wyrlo on, legacy off and no preferred provider; the setters do nothing.
class Settings final : public PellorayWyrloSettings {
public:
    bool wyrloEnabled() const override { return true; }
    void setWyrloEnabled(bool) override {}
    bool legacyEnabled() const override { return false; }
    void setLegacyEnabled(bool) override {}
    std::optional<std::string> preferredProvider() const override { return std::nullopt; }
    void setPreferredProvider(const std::string&) override {}
};

// Builds 24 docks of 50 items, 1,200 in all, under the caller's session and revision. Every id is
// generated anew on each call, so no dock or item of one snapshot matches the one before and the
// consumer cannot reuse its records by id.
wyrlo::PelloraysSnapshot inventory(std::int64_t revision, const Uuid& session)
{
    std::vector<wyrlo::PelloraySummary> docks;
    for (int d = 0; d < 24; ++d) {
        std::vector<wyrlo::PellorayItemSummary> items;
        for (int i = 0; i < 50; ++i)
            items.emplace_back(Uuid::generate(), "Item " + std::to_string(i), wyrlo::PellorayItemKind::application,
                               std::string("com.example.app" + std::to_string(i)),
                               std::string("/Applications/App " + std::to_string(i) + ".app"), std::nullopt);
        docks.emplace_back(Uuid::generate(), "Dock " + std::to_string(d), d % 2 == 0, true,
                           wyrlo::PellorayPosition(wyrlo::PellorayPosition::left), 50, std::move(items));
    }
    return wyrlo::PelloraysSnapshot(session, revision, wyrlo::PellorayGeneration::pelloray5, "5.0", std::move(docks));
}

// Times two steps with its own clock in each iteration: reading the body and decoding its payload,
// then applying the result. The sums of both give the ratio, while the time the library reports
// covers the two together.
void BM_ApplySnapshotAgainstDecode(benchmark::State& state)
{
    char home[] = "/tmp/tarnwick-bench-XXXXXX";
    if (!mkdtemp(home)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    // Set before the defaults, the integration and the service are created, so that files they
    // place under HOME go to the temporary folder.
    setenv("HOME", home, 1);
    {
        auto& queue = platform::MainQueue::shared();
        // Declared ahead of the integration and the service, which reach them through plain
        // pointers in the environment, and so destroyed after them.
        platform::NotificationCenter workspace, local;
        TarnwickIntegration::Environment env;
        env.standardDefaults = platform::UserDefaults("com.ovrin.Tarnwick");
        env.distributed = std::make_shared<platform::LocalDistributedNotificationCenter>(&queue);
        env.workspaceCenter = &workspace;
        env.localCenter = &local;
        env.mainQueue = &queue;
        auto integration = TarnwickIntegration::create(std::move(env));
        integration->setTransport(PellorayTransport::wyrlo);

        PellorayWyrloService::Dependencies deps;
        // An empty store is enough, since the service is never started: the loop hands it
        // snapshots directly, with no provider or connection.
        deps.store = wyrlo::IntegrationStore::create(std::make_shared<wyrlo::InMemoryIntegrationPersistence>());
        deps.integration = integration;
        deps.settings = std::make_shared<Settings>();
        deps.bundleID = "com.ovrin.Tarnwick";
        auto service = PellorayWyrloService::create(std::move(deps));

        // One session for the whole run with a revision that rises by one each time, so that the
        // revision check finds each snapshot newer than the last and lets it through.
        const Uuid session = Uuid::generate();
        std::int64_t revision = 0;
        using Clock = std::chrono::steady_clock;
        Clock::duration apply{}, decode{};
        for (auto _ : state) {
            // Generating and encoding the inventory is kept out of the reported time. The ratio
            // does not depend on the pause, as its own clock starts later.
            state.PauseTiming();
            const wyrlo::WyrloMessage event(wyrlo::WyrloMessage::Kind::event, Uuid::generate(), "pelloray.docks.changed",
                                            wyrlo::JSONValue::encoding(inventory(++revision, session)));
            const std::string body = event.text();
            state.ResumeTiming();
            auto start = Clock::now();
            // 1200 items never fit one 64 KiB frame: the body is read as the codec reads it, without
            // its size limit.
            auto message = wyrlo::JSONValue::read(body);
            auto snapshot = message.member("payload")->decode<wyrlo::PelloraysSnapshot>();
            auto middle = Clock::now();
            // Passes the service's current generation, so that the snapshot counts as belonging to
            // the present state and not to an earlier one.
            service->applySnapshot(snapshot, service->generation());
            auto end = Clock::now();
            // Reads the result after the end mark, so this lookup is not charged to the apply.
            benchmark::DoNotOptimize(integration->availableDocks());
            decode += middle - start;
            apply += end - middle;
        }
        // A ratio of sums, so a single slow round weighs little. 30 ms of decoding and 45 ms of
        // applying give 1.5.
        state.counters["ratio"] = std::chrono::duration<double>(apply).count() / std::chrono::duration<double>(decode).count();
    }
    // Runs after the inner block has closed, when the service and the integration that may use the
    // folder have been released.
    std::filesystem::remove_all(home);
}
// A fixed count, so the untimed building of each large snapshot is repeated just 30 times, for
// revisions 1 to 30.
BENCHMARK(BM_ApplySnapshotAgainstDecode)->Unit(benchmark::kMicrosecond)->Iterations(30);

} // namespace

int main(int argc, char** argv)
{
    // Set before any benchmark runs, with the same domain name that the environment's defaults
    // use.
    platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
    return tarnwick::bench::runWithRatioLine(argc, argv, "pelloray wyrlo", "ratio", 2,
                                             "decoding the event's frame body and payload alone");
}
