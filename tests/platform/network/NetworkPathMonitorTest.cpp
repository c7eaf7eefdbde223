// The path monitor in a private network namespace: the path is satisfied exactly while a
// non-loopback interface is up with an address and a default route leaves through it.
#include "platform/network/NetworkPathMonitor.h"
#include "tests/platform/network/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <mutex>

namespace tarnwick::testing {
namespace {

using platform::NetworkPath;
using platform::NetworkPathMonitor;

const platform::NetworkInterface* named(const NetworkPath& path, const std::string& name)
{
    for (const auto& i : path.interfaces)
        if (i.name == name)
            return &i;
    return nullptr;
}

bool satisfiedNow()
{
    auto path = NetworkPathMonitor::readCurrentPath();
    EXPECT_TRUE(path) << (path ? "" : path.error());
    return path && path->isSatisfied();
}

TEST(NetworkPathMonitor, SatisfiedFollowsTheDefaultRouteOfAnUpInterface)
{
    if (::unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "no network namespace available";
    ASSERT_TRUE(ip({"link", "set", "lo", "up"}).succeeded());
    EXPECT_FALSE(satisfiedNow()) << "loopback alone";
    ASSERT_TRUE(ip({"route", "add", "default", "dev", "lo"}).succeeded());
    EXPECT_FALSE(satisfiedNow()) << "a default route over loopback";
    ASSERT_TRUE(ip({"route", "del", "default"}).succeeded());

    ASSERT_TRUE(ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"}).succeeded());
    ASSERT_TRUE(ip({"link", "set", "v0", "up"}).succeeded());
    ASSERT_TRUE(ip({"link", "set", "v1", "up"}).succeeded());
    ASSERT_TRUE(eventually([] { return ip({"-o", "link", "show", "v0"}).out.find("LOWER_UP") != std::string::npos; }));

    struct Step {
        std::vector<std::string> command;
        bool satisfied;
    };
    const std::vector<Step> steps{
        {{"route", "add", "default", "dev", "v0"}, false},  // up, but without an address
        {{"addr", "add", "10.77.0.2/24", "dev", "v0"}, true}, // the route now leaves from an address
        {{"link", "set", "v1", "down"}, false},              // carrier lost: the kernel marks the route down
        {{"link", "set", "v1", "up"}, true},
        {{"route", "del", "default"}, false},
        {{"route", "add", "default", "via", "10.77.0.1"}, true},
        {{"addr", "flush", "dev", "v0"}, false},             // the address and its routes leave
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command[0] + " " + step.command[1] + " " + step.command[2]);
        ASSERT_TRUE(ip(step.command).succeeded());
        EXPECT_TRUE(eventually([&] { return satisfiedNow() == step.satisfied; }));
    }

    auto path = NetworkPathMonitor::readCurrentPath();
    ASSERT_TRUE(path);
    ASSERT_EQ(path->interfaces.size(), 2u) << "lo is never listed";
    ASSERT_TRUE(named(*path, "v0"));
    EXPECT_TRUE(named(*path, "v0")->addresses.empty()) << "link-local addresses do not count";
}

TEST(NetworkPathMonitor, ReportsTheCurrentPathThenEachChangeUntilCancelled)
{
    if (!enterPrivateNetwork())
        GTEST_SKIP() << "no network namespace available";
    std::mutex mutex;
    std::vector<NetworkPath> updates;
    auto queue = std::make_shared<platform::SerialQueue>("network-test");
    auto monitor = std::make_unique<NetworkPathMonitor>();
    monitor->setPathUpdateHandler([&](const NetworkPath& path) {
        EXPECT_TRUE(queue->isCurrent());
        std::lock_guard lock(mutex);
        updates.push_back(path);
    });
    ASSERT_TRUE(monitor->start(queue));
    auto received = [&] {
        std::lock_guard lock(mutex);
        return updates.size();
    };
    auto last = [&] {
        std::lock_guard lock(mutex);
        return updates.back();
    };

    ASSERT_TRUE(eventually([&] { return received() == 1; }));
    const NetworkPath first = last();
    EXPECT_FALSE(first.isSatisfied());
    ASSERT_EQ(first.interfaces.size(), 2u);
    ASSERT_TRUE(named(first, "v0") && named(first, "v1"));
    EXPECT_EQ(named(first, "v0")->addresses, std::vector<std::string>{"10.77.0.2"});
    EXPECT_TRUE(named(first, "v1")->addresses.empty());

    ASSERT_TRUE(ip({"route", "add", "default", "via", "10.77.0.1", "dev", "v0"}).succeeded());
    ASSERT_TRUE(eventually([&] { return received() == 2; }));
    EXPECT_TRUE(last().isSatisfied());
    EXPECT_EQ(last().defaultRoutes.size(), 1u);
    EXPECT_EQ(last().defaultRoutes[0].gateway, "10.77.0.1");

    // A second address changes the path without changing its status.
    ASSERT_TRUE(ip({"addr", "add", "10.77.0.3/24", "dev", "v0"}).succeeded());
    ASSERT_TRUE(eventually([&] { return received() == 3; }));
    EXPECT_TRUE(last().isSatisfied());

    monitor->cancel();
    ASSERT_TRUE(ip({"route", "del", "default"}).succeeded());
    queue->runSync([] {});
    // The kernel's event has no reader left; nothing more arrives.
    monitor.reset();
    EXPECT_EQ(received(), 3u);
}

} // namespace
} // namespace tarnwick::testing
