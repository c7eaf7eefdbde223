#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tarnwick::platform::Clock;
using tarnwick::platform::MainQueue;
using tarnwick::platform::SystemClock;
using tarnwick::platform::VirtualClock;

namespace {

struct MainQueueTest : ::testing::Test {
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    MainQueue queue{clock};
    std::vector<std::string> ran;
    auto record(std::string name)
    {
        return [this, name] { ran.push_back(name); };
    }
};

TEST_F(MainQueueTest, DrainRunsWorkInOrderIncludingWorkItPosts)
{
    queue.post(record("a"));
    queue.post([this] {
        ran.push_back("b");
        queue.post(record("posted by b"));
    });
    queue.post(record("c"));
    EXPECT_EQ(queue.drain(), 4u);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "posted by b"}));
    EXPECT_EQ(queue.drain(), 0u);
}

TEST_F(MainQueueTest, RunPendingLeavesWorkPostedMeanwhileForTheNextWake)
{
    // Work that keeps re-posting itself must not starve an outside event loop.
    std::function<void()> again = [&] {
        ran.push_back("tick");
        queue.post(again);
    };
    queue.post(again);
    EXPECT_EQ(queue.runPending(), 1u);
    EXPECT_EQ(queue.runPending(), 1u);
    EXPECT_EQ(ran.size(), 2u);
}

TEST_F(MainQueueTest, DelayedWorkRunsOnlyAfterItsDelayAndInDeadlineOrder)
{
    queue.postAfter(4s, record("4s"));
    queue.postAfter(1s, record("1s"));
    auto cancelled = queue.postAfter(2s, record("cancelled"));
    cancelled.cancel();

    clock->advance(3900ms);
    queue.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"1s"}));

    clock->advance(100ms);
    queue.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"1s", "4s"}));
}

TEST_F(MainQueueTest, CancellingAfterTheDelayButBeforeTheLoopRunsItStillPreventsIt)
{
    auto work = queue.postAfter(1s, record("late"));
    clock->advance(1s); // now queued on the main queue
    work.cancel();
    queue.drain();
    EXPECT_TRUE(ran.empty());
}

TEST_F(MainQueueTest, RunSyncRunsInlineOnTheMainThreadAndPassesResultsAndErrors)
{
    ASSERT_TRUE(MainQueue::isMainThread());
    EXPECT_EQ(queue.runSync([] { return 42; }), 42);
    EXPECT_THROW(queue.runSync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_EQ(queue.drain(), 0u);
}

TEST_F(MainQueueTest, RunSyncFromAnotherThreadWaitsForTheMainLoop)
{
    std::atomic<bool> done{false};
    bool ranOnMain = false;
    std::string result;
    std::thread worker([&] {
        EXPECT_FALSE(MainQueue::isMainThread());
        result = queue.runSync([&] {
            ranOnMain = MainQueue::isMainThread();
            return std::string("from main");
        });
        EXPECT_THROW(queue.runSync([] { throw std::logic_error("bad"); }), std::logic_error);
        done = true;
    });
    queue.setClock(Clock::system());
    EXPECT_TRUE(queue.runUntil([&] { return done.load(); }, 60s));
    worker.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_EQ(result, "from main");
}

TEST_F(MainQueueTest, RunUntilSeesAPredicateChangedByAnotherThreadWithoutPosting)
{
    queue.setClock(Clock::system());
    std::atomic<bool> flag{false};
    std::thread setter([&] { flag = true; });
    EXPECT_TRUE(queue.runUntil([&] { return flag.load(); }, 60s));
    setter.join();
}

TEST_F(MainQueueTest, RunUntilGivesUpWhenTheTimeoutPassesOnItsClock)
{
    // Virtual time passes only while the advancer moves it.
    std::atomic<bool> finished{false};
    std::thread advancer([&] {
        while (!finished) {
            clock->advance(1s);
            std::this_thread::yield();
        }
    });
    EXPECT_FALSE(queue.runUntil([] { return false; }, 5s));
    finished = true;
    advancer.join();
}

TEST_F(MainQueueTest, RunReturnsAfterStop)
{
    std::thread poster([&] {
        queue.post(record("from thread"));
        queue.post([this] { queue.stop(); });
    });
    queue.run();
    poster.join();
    EXPECT_EQ(ran, (std::vector<std::string>{"from thread"}));
}

TEST_F(MainQueueTest, WakeHandlerLetsAnOutsideLoopPumpTheQueue)
{
    std::atomic<int> wakes{0};
    queue.setWakeHandler([&] { ++wakes; });
    std::thread poster([&] { queue.post(record("posted")); });
    poster.join();
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(queue.runPending(), 1u);
    EXPECT_EQ(ran, (std::vector<std::string>{"posted"}));
}

} // namespace

namespace {

TEST(SharedMainQueue, DelayedWorkFollowsTheSharedClock)
{
    auto clock = std::make_shared<VirtualClock>();
    Clock::setShared(clock);
    bool ran = false;
    MainQueue::shared().postAfter(4s, [&] { ran = true; });
    clock->advance(4s);
    MainQueue::shared().drain();
    Clock::setShared(nullptr);
    EXPECT_TRUE(ran);
}

} // namespace
