#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tarnwick::platform::SerialQueue;
using tarnwick::platform::ThreadPool;
using tarnwick::platform::VirtualClock;

namespace {

TEST(ThreadPool, GrowsSoThatWorkWaitingOnOtherWorkDoesNotStarve)
{
    // Every task waits until all of them have started: this only finishes when the pool runs
    // them all at once.
    constexpr int kTasks = 12;
    ThreadPool pool(kTasks);
    std::latch allStarted(kTasks);
    std::atomic<int> finished{0};
    for (int i = 0; i < kTasks; ++i) {
        pool.post([&] {
            allStarted.arrive_and_wait();
            ++finished;
        });
    }
    pool.waitIdle();
    EXPECT_EQ(finished, kTasks);
}

TEST(ThreadPool, DestructionRunsWorkAlreadyQueued)
{
    std::atomic<int> ran{0};
    {
        ThreadPool pool(2);
        for (int i = 0; i < 50; ++i)
            pool.post([&] { ++ran; });
    }
    EXPECT_EQ(ran, 50);
}

TEST(ThreadPool, DelayedWorkRunsOnThePoolOnceItsClockReachesTheDelay)
{
    auto clock = std::make_shared<VirtualClock>();
    ThreadPool pool(4, clock);
    std::atomic<int> ran{0};
    pool.postAfter(2s, [&] { ++ran; });
    auto cancelled = pool.postAfter(1s, [&] { ran += 100; });
    cancelled.cancel();
    clock->advance(1s);
    pool.waitIdle();
    EXPECT_EQ(ran, 0);
    clock->advance(1s);
    pool.waitIdle();
    EXPECT_EQ(ran, 1);
}

TEST(SerialQueue, RunsWorkOneAtATimeInPostingOrder)
{
    ThreadPool pool(8);
    SerialQueue queue("test.serial", pool);
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
    for (int i = 0; i < 500; ++i) {
        queue.post([&, i] {
            if (++running > 1)
                ++overlaps;
            order.push_back(i);
            std::this_thread::yield();
            --running;
        });
    }
    pool.waitIdle();
    EXPECT_EQ(overlaps, 0);
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(SerialQueue, WorkFromManyThreadsNeverOverlaps)
{
    ThreadPool pool(8);
    SerialQueue queue("test.strand", pool);
    int unguarded = 0; // touched only on the queue
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                queue.post([&] { ++unguarded; });
        });
    }
    for (auto& poster : posters)
        poster.join();
    EXPECT_EQ(queue.runSync([&] { return unguarded; }), 4000);
}

TEST(SerialQueue, RunSyncWaitsForEarlierWorkAndRunsInlineFromItsOwnWork)
{
    ThreadPool pool(4);
    SerialQueue queue("test.sync", pool);
    std::promise<void> gate;
    std::vector<std::string> order;
    queue.post([&, gateFuture = gate.get_future()]() mutable {
        gateFuture.wait();
        order.push_back("earlier");
    });
    std::thread opener([&] { gate.set_value(); });
    auto nested = queue.runSync([&] {
        order.push_back("sync");
        // Calling runSync from the queue's own work must not wait for itself.
        return queue.runSync([&] { return queue.isCurrent(); });
    });
    opener.join();
    EXPECT_TRUE(nested);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(order, (std::vector<std::string>{"earlier", "sync"}));
    EXPECT_THROW(queue.runSync([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
}

TEST(SerialQueue, PostedWorkOutlivesTheQueueHandle)
{
    ThreadPool pool(2);
    std::atomic<int> ran{0};
    {
        SerialQueue queue("test.shortlived", pool);
        for (int i = 0; i < 20; ++i)
            queue.post([&] { ++ran; });
    }
    pool.waitIdle();
    EXPECT_EQ(ran, 20);
}

} // namespace
