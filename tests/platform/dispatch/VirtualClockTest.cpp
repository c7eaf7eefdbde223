#include "platform/dispatch/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tarnwick::platform::Clock;
using tarnwick::platform::VirtualClock;

namespace {

struct Fired {
    std::string name;
    Clock::Duration at;
};

TEST(VirtualClock, RunsDueTimersInDeadlineOrderWithTimeSetToEachDeadline)
{
    VirtualClock clock;
    const auto start = clock.now();
    std::vector<Fired> fired;
    auto record = [&](std::string name) { return [&, name] { fired.push_back({name, clock.now() - start}); }; };
    clock.scheduleAfter(3s, record("c"));
    clock.scheduleAfter(1s, record("a1"));
    clock.scheduleAfter(1s, record("a2")); // same deadline: order of scheduling
    clock.scheduleAfter(2s, record("b"));
    clock.scheduleAfter(10s, record("late"));

    clock.advance(3s);

    ASSERT_EQ(fired.size(), 4u);
    const std::vector<std::pair<std::string, Clock::Duration>> expected{{"a1", 1s}, {"a2", 1s}, {"b", 2s}, {"c", 3s}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(fired[i].name, expected[i].first);
        EXPECT_EQ(fired[i].at, expected[i].second);
    }
    EXPECT_EQ(clock.now() - start, 3s);
    EXPECT_EQ(clock.pendingTimers(), 1u);

    clock.advance(7s);
    ASSERT_EQ(fired.size(), 5u);
    EXPECT_EQ(fired.back().name, "late");
}

TEST(VirtualClock, TimersScheduledByTimersRunWhenTheyFallInsideTheStep)
{
    VirtualClock clock;
    std::vector<std::string> fired;
    clock.scheduleAfter(1s, [&] {
        fired.push_back("first");
        clock.scheduleAfter(1s, [&] { fired.push_back("inside"); });
        clock.scheduleAfter(5s, [&] { fired.push_back("outside"); });
    });
    clock.advance(3s);
    EXPECT_EQ(fired, (std::vector<std::string>{"first", "inside"}));
    clock.advance(3s);
    EXPECT_EQ(fired, (std::vector<std::string>{"first", "inside", "outside"}));
}

TEST(VirtualClock, CancelledTimerNeverRunsAndReleasesItsCapture)
{
    VirtualClock clock;
    auto capture = std::make_shared<int>(1);
    bool ran = false;
    auto work = clock.scheduleAfter(1s, [&ran, capture] { ran = true; });
    EXPECT_EQ(capture.use_count(), 2);
    work.cancel();
    EXPECT_EQ(capture.use_count(), 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(5s);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(work.isCancelled());
    EXPECT_FALSE(work.isFinished());
}

TEST(VirtualClock, WallTimeMovesWithSteadyTime)
{
    const Clock::WallTime start{std::chrono::seconds(1714552200)};
    VirtualClock clock(start);
    EXPECT_EQ(clock.wallNow(), start);
    clock.advance(90min);
    EXPECT_EQ(clock.wallNow(), start + 90min);
}

TEST(VirtualClock, SleepingThreadWakesOnlyOnceVirtualTimeReachesItsDeadline)
{
    VirtualClock clock;
    const auto deadline = clock.now() + 5s;
    std::atomic<bool> woke{false};
    Clock::TimePoint wokeAt;
    std::thread sleeper([&] {
        clock.sleepUntil(deadline);
        wokeAt = clock.now();
        woke = true;
    });
    clock.advance(4s);
    EXPECT_FALSE(woke);
    clock.advance(1s);
    sleeper.join();
    EXPECT_TRUE(woke);
    EXPECT_GE(wokeAt, deadline);
}

TEST(VirtualClock, ConditionWaitTimesOutInVirtualTime)
{
    VirtualClock clock;
    std::mutex mutex;
    std::condition_variable cv;
    bool flag = false;
    std::atomic<int> result{-1};
    const auto deadline = clock.now() + 5s;
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        result = clock.waitUntil(lock, cv, deadline, [&] { return flag; }) ? 1 : 0;
    });
    clock.advance(5s);
    waiter.join();
    EXPECT_EQ(result, 0);

    std::thread satisfied([&] {
        std::unique_lock lock(mutex);
        result = clock.waitUntil(lock, cv, clock.now() + 5s, [&] { return flag; }) ? 1 : 0;
    });
    {
        std::lock_guard lock(mutex);
        flag = true;
    }
    cv.notify_all();
    satisfied.join();
    EXPECT_EQ(result, 1);
}

TEST(Clock, SharedClockCanBeReplacedAndRestored)
{
    auto system = Clock::shared();
    auto virtualClock = std::make_shared<VirtualClock>();
    Clock::setShared(virtualClock);
    EXPECT_EQ(Clock::shared(), virtualClock);
    Clock::setShared(nullptr);
    EXPECT_EQ(Clock::shared(), Clock::system());
    EXPECT_EQ(system, Clock::system());
}

} // namespace

namespace {

TEST(SystemClock, TimersFireInDeadlineOrderAndCancelledOnesNever)
{
    tarnwick::platform::SystemClock clock;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> fired;
    auto record = [&](std::string name) {
        return [&, name] {
            std::lock_guard lock(mutex);
            fired.push_back(name);
            cv.notify_all();
        };
    };
    const auto base = clock.now();
    clock.schedule(base + 20ms, record("second"));
    clock.schedule(base + 10ms, record("first"));
    clock.schedule(base + 15ms, record("cancelled")).cancel();
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return fired.size() == 2; });
    EXPECT_EQ(fired, (std::vector<std::string>{"first", "second"}));
    EXPECT_GE(clock.now(), base + 20ms);
}

} // namespace
