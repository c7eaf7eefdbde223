// The hang diagnostics follow the network path of a private network namespace: each path update
// opens a settling window of 3 seconds (virtual time here) and is logged; operations report
// themselves while a window is open.
#include "tests/app/presets/PresetTestSupport.h"

#include "core/model/TarnwickDataModel.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "tests/platform/network/NetworkNamespace.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

const std::string kChanged =
    "error: 🔍 [HANG-DIAG] Network path changed: <private> → <private> — system UI updates may contend for main thread";
const std::string kSettled = "debug: 🔍 [HANG-DIAG] Network settling window elapsed — transitioning flag cleared";

std::size_t count(const std::string& line)
{
    auto lines = presetLogLines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(NetworkDiagnostics, RouteChangesOpenSettlingWindows)
{
    if (!enterPrivateNetwork())
        GTEST_SKIP() << "no network namespace available";
    TestHome home;
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::Clock::setShared(clock);
    auto coordinator = std::make_shared<platform::PersistentStoreCoordinator>(tarnwickDataModel());
    platform::StoreDescription memory;
    memory.url = std::filesystem::path("/dev/null");
    ASSERT_TRUE(coordinator->addPersistentStore(memory));
    platform::ManagedObjectContext context(coordinator);
    auto manager = std::make_unique<DockPresetManager>(context, false);
    // The update is logged before its settling timer is scheduled: running the monitor's queue
    // dry finishes it, so the clock never passes a window whose timer does not exist yet.
    auto drainQueue = [&] { manager->networkMonitorQueue().runSync([] {}); };
    EXPECT_FALSE(manager->isNetworkTransitioning());
    EXPECT_TRUE(manager->isNetworkSatisfied());

    // No default route: the first report changes the assumed "satisfied".
    manager->startNetworkMonitoring();
    EXPECT_TRUE(contains(presetLogLines(), "info: 🔍 [HANG-DIAG] NWPathMonitor started for WiFi fluctuation detection"));
    ASSERT_TRUE(eventually([&] { return count(kChanged) == 1; }));
    drainQueue();
    EXPECT_FALSE(manager->isNetworkSatisfied());
    EXPECT_TRUE(manager->isNetworkTransitioning());
    const double firstUpdate = manager->lastNetworkTransitionTime();

    clock->advance(std::chrono::milliseconds(2900));
    drainQueue();
    EXPECT_TRUE(manager->isNetworkTransitioning());
    clock->advance(std::chrono::milliseconds(100));
    drainQueue();
    EXPECT_FALSE(manager->isNetworkTransitioning());
    EXPECT_EQ(count(kSettled), 1u);
    manager->logIfNetworkTransitioning("executeOpenAppAction");
    EXPECT_EQ(presetLogLines().back(), kSettled) << "settled: nothing to report";

    // A default route through v0 satisfies the path.
    ASSERT_TRUE(ip({"route", "add", "default", "via", "10.77.0.1", "dev", "v0"}).succeeded());
    ASSERT_TRUE(eventually([&] { return count(kChanged) == 2; }));
    drainQueue();
    EXPECT_TRUE(manager->isNetworkSatisfied());
    EXPECT_NEAR(manager->lastNetworkTransitionTime() - firstUpdate, 3.0, 1e-3);

    // Removed a second later: the first window's timer finds the later update and leaves the
    // flag to the second one.
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(ip({"route", "del", "default"}).succeeded());
    ASSERT_TRUE(eventually([&] { return count(kChanged) == 3; }));
    drainQueue();
    EXPECT_FALSE(manager->isNetworkSatisfied());

    clock->advance(std::chrono::milliseconds(1260));
    manager->logIfNetworkTransitioning("executeOpenAppAction");
    EXPECT_EQ(presetLogLines().back(), "error: 🔍 [HANG-DIAG] <private> running during network transition (last change "
                                       "1.3s ago) — elevated constraint removal risk");

    clock->advance(std::chrono::milliseconds(740));
    drainQueue();
    EXPECT_TRUE(manager->isNetworkTransitioning());
    EXPECT_EQ(count(kSettled), 1u);
    clock->advance(std::chrono::seconds(1));
    drainQueue();
    EXPECT_FALSE(manager->isNetworkTransitioning());
    EXPECT_EQ(count(kSettled), 2u);

    // An update whose window ends after the manager is gone leaves no trace.
    platform::NetworkPath unchanged;
    manager->handleNetworkPathUpdate(unchanged);
    EXPECT_EQ(presetLogLines().back(), "info: 🔍 [HANG-DIAG] Network path updated (status unchanged: <private>) — possible "
                                       "WiFi AP switch or interface change");
    manager.reset();
    clock->advance(std::chrono::seconds(5));
    platform::ThreadPool::shared().waitIdle();
    EXPECT_EQ(count(kSettled), 2u);
    platform::Clock::setShared(nullptr);
}

} // namespace
} // namespace tarnwick::testing
