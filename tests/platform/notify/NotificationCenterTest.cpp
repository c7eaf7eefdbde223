#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/notify/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using tarnwick::platform::Notification;
using tarnwick::platform::NotificationCenter;
using tarnwick::platform::ObserverToken;
using tarnwick::platform::UserInfo;

namespace {

struct NotificationCenterTest : ::testing::Test {
    NotificationCenter center;
    std::vector<std::string> calls;
    auto record(std::string who)
    {
        return [this, who](const Notification& n) { calls.push_back(who + ":" + n.name); };
    }
};

TEST_F(NotificationCenterTest, DeliversByNameOrToAllInOrderOfAdding)
{
    auto applied = center.addObserver("DockManager.presetDidApplyNotification", record("applied"));
    auto all = center.addObserver(std::nullopt, record("all"));
    auto other = center.addObserver("DatabaseRecreated", record("other"));

    center.post("DockManager.presetDidApplyNotification", UserInfo{{"presetName", "Work"}});
    center.post("DockPresetManager.PresetsDidChangeNotification");

    EXPECT_EQ(calls, (std::vector<std::string>{
                         "applied:DockManager.presetDidApplyNotification",
                         "all:DockManager.presetDidApplyNotification",
                         "all:DockPresetManager.PresetsDidChangeNotification",
                     }));
}

TEST_F(NotificationCenterTest, CarriesObjectAndUserInfo)
{
    std::optional<Notification> received;
    auto token = center.addObserver("CoreDataInitializationFailed", [&](const Notification& n) { received = n; });
    center.post("CoreDataInitializationFailed", std::string("store"), UserInfo{{"error", "disk full"}});
    ASSERT_TRUE(received);
    EXPECT_EQ(std::any_cast<std::string>(received->object), "store");
    EXPECT_EQ(received->userInfo.string("error"), "disk full");
}

TEST_F(NotificationCenterTest, DestroyingOrResettingTheTokenRemovesTheObserver)
{
    {
        auto scoped = center.addObserver("n", record("scoped"));
        center.post("n");
    }
    auto reset = center.addObserver("n", record("reset"));
    ObserverToken moved = std::move(reset);
    center.post("n");
    moved.reset();
    moved.reset();
    center.post("n");
    EXPECT_EQ(calls, (std::vector<std::string>{"scoped:n", "reset:n"}));
}

// A source that works only while it is listened to asks, at each change, whether its names are
// observed; a catch-all observer listens to every name.
TEST_F(NotificationCenterTest, TellsWhenObserversComeAndGo)
{
    std::vector<std::pair<bool, bool>> seen; // (launch observed, wake observed) at each change
    center.setObserversChangedHandler(
        [&] { seen.emplace_back(center.hasObservers("launch"), center.hasObservers("wake")); });
    EXPECT_FALSE(center.hasObservers("launch"));

    auto launch = center.addObserver("launch", record("launch"));
    auto second = center.addObserver("launch", record("second"));
    launch.reset();
    second.reset();
    auto all = center.addObserver(std::nullopt, record("all"));
    // Removal from inside its own callback is a change too.
    ObserverToken once;
    once = center.addObserver("wake", [&](const Notification&) { once.reset(); });
    center.post("wake");
    all.reset();
    center.setObserversChangedHandler(nullptr);
    auto unseen = center.addObserver("launch", record("unseen"));

    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{
                        {true, false}, {true, false}, {true, false}, {false, false},
                        {true, true}, {true, true}, {true, true}, {false, false}}));
}

TEST_F(NotificationCenterTest, ObserversChangingTheCentreDuringAPost)
{
    // During a post: an observer removes itself, one removes a later observer, one adds a new
    // observer. The removed ones are not called; the new one is called from the next post on.
    ObserverToken self, victim, added;
    self = center.addObserver("n", [&](const Notification&) {
        calls.push_back("self");
        self.reset();
    });
    auto remover = center.addObserver("n", [&](const Notification&) {
        calls.push_back("remover");
        victim.reset();
    });
    victim = center.addObserver("n", record("victim"));
    auto adder = center.addObserver("n", [&](const Notification&) {
        calls.push_back("adder");
        if (!added)
            added = center.addObserver("n", record("added"));
    });

    center.post("n");
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "remover", "adder"}));
    calls.clear();
    center.post("n");
    EXPECT_EQ(calls, (std::vector<std::string>{"remover", "adder", "added:n"}));
}

TEST_F(NotificationCenterTest, PostFromInsideACallbackIsDeliveredAtOnce)
{
    auto outer = center.addObserver("outer", [&](const Notification&) {
        calls.push_back("outer begins");
        center.post("inner");
        calls.push_back("outer ends");
    });
    auto inner = center.addObserver("inner", record("inner"));
    center.post("outer");
    EXPECT_EQ(calls, (std::vector<std::string>{"outer begins", "inner:inner", "outer ends"}));
}

TEST(NotificationCenter, RemovalOnAnotherThreadWaitsForARunningCallback)
{
    NotificationCenter center;
    std::mutex mutex;
    std::vector<std::string> events;
    auto note = [&](std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    };
    std::promise<void> entered, release;
    auto releaseFuture = release.get_future().share();
    auto token = center.addObserver("slow", [&](const Notification&) {
        entered.set_value();
        releaseFuture.wait();
        note("callback returned");
    });

    std::thread poster([&] { center.post("slow"); });
    entered.get_future().wait();
    std::thread remover([&] {
        token.reset();
        note("removal returned");
    });
    release.set_value();
    remover.join();
    poster.join();
    EXPECT_EQ(events, (std::vector<std::string>{"callback returned", "removal returned"}));
}

TEST(NotificationCenter, ConcurrentPostsAndObserverChangesDeliverEveryPostToStableObservers)
{
    NotificationCenter center;
    std::atomic<int> stableCalls{0};
    auto stable = center.addObserver("tick", [&](const Notification&) { ++stableCalls; });
    constexpr int kThreads = 4, kPosts = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i)
                center.post("tick");
        });
        threads.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i) {
                auto churn = center.addObserver("tick", [](const Notification&) {});
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(stableCalls, kThreads * kPosts);
}

TEST(NotificationCenter, DefaultCenterIsOneSharedInstance)
{
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}

TEST(DistributedNotificationCenter, PostsOfUnidentifiedSendersReachOnlyObserversThatAcceptThem)
{
    using namespace tarnwick::platform;
    MainQueue queue;
    LocalDistributedNotificationCenter center(&queue);
    std::vector<std::string> calls;
    auto strict = center.addObserver("ping", [&](const DistributedNotification& n) { calls.push_back("strict:" + n.object); });
    auto lenient = center.addObserver(
        "ping", [&](const DistributedNotification& n) { calls.push_back("lenient:" + n.object); },
        UnidentifiedSenders::accepted);
    center.receive({"ping", "known", ""});
    DistributedNotification unknown{"ping", "unknown", ""};
    unknown.senderIdentified = false;
    center.receive(unknown);
    queue.drain();
    EXPECT_EQ(calls, (std::vector<std::string>{"strict:known", "lenient:known", "lenient:unknown"}));
}

} // namespace
