// Distributed notifications over the session bus: between two centres (as between two
// processes), with object and user info, delivered on the main queue; and a process without a
// session bus.
#include "platform/dispatch/MainQueue.h"
#include "platform/notify/dbus/DBusDistributedNotificationCenter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;

TEST(DBusDistributedNotificationCenter, DeliversPostsOfOtherCentresOnTheQueue)
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus (run through scripts/with-services)";
    MainQueue queue;
    DBusDistributedNotificationCenter receiver(&queue);
    DBusDistributedNotificationCenter sender(&queue);
    ASSERT_TRUE(receiver.isConnected());

    std::vector<DistributedNotification> received;
    std::vector<bool> onMainThread;
    auto token = receiver.addObserver("com.example.test.ping", [&](const DistributedNotification& n) {
        received.push_back(n);
        onMainThread.push_back(MainQueue::isMainThread());
    });
    auto other = receiver.addObserver("com.example.test.other", [&](const DistributedNotification& n) { received.push_back(n); });
    sender.post("com.example.test.ping", "{\"dockId\":\"A\"}");
    sender.post("com.example.test.unobserved");
    sender.post("com.example.test.ping", "", "{\"k\":1}");
    ASSERT_TRUE(queue.runUntil([&] { return received.size() >= 2; }, 20s));
    EXPECT_EQ(received[0], (DistributedNotification{"com.example.test.ping", "{\"dockId\":\"A\"}", ""}));
    EXPECT_EQ(received[1], (DistributedNotification{"com.example.test.ping", "", "{\"k\":1}"}));
    EXPECT_EQ(onMainThread, (std::vector<bool>{true, true}));

    // Removing the observer stops delivery; a centre's own posts reach its observers too.
    token.reset();
    receiver.post("com.example.test.other");
    ASSERT_TRUE(queue.runUntil([&] { return received.size() >= 3; }, 20s));
    // The bus delivers one sender's signals in order: once the "other" posted after it has
    // arrived, the ping has been handled too.
    sender.post("com.example.test.ping");
    sender.post("com.example.test.other");
    ASSERT_TRUE(queue.runUntil([&] { return received.size() >= 4; }, 20s));
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[2].name, "com.example.test.other");
    EXPECT_EQ(received[3].name, "com.example.test.other");
}

TEST(DBusDistributedNotificationCenter, WithoutASessionBusPostsAndObserversDoNothing)
{
    testing::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarnwick-no-bus");
    MainQueue queue;
    DBusDistributedNotificationCenter center(&queue);
    EXPECT_FALSE(center.isConnected());
    int calls = 0;
    auto token = center.addObserver("x", [&](const DistributedNotification&) { ++calls; });
    center.post("x");
    EXPECT_EQ(queue.drain(), 0u);
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace tarnwick::platform
