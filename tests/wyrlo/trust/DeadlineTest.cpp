// DeadlineTimer and withTimeout, in virtual time: every wait must end when its deadline passes or,
// at once, when it is cancelled, and withTimeout must drain the child that lost the race.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "platform/dispatch/VirtualClock.h"
#include "tests/wyrlo/support/WyrloAwait.h"
#include "wyrlo/transport/Completion.h"
#include "wyrlo/transport/DeadlineTimer.h"
#include "wyrlo/trust/WithTimeout.h"

namespace tarnwick::wyrlo {
namespace {

using testing::Pending;
using testing::describe;
using testing::outcomeOf;
using namespace std::chrono_literals;

// Each test gets a clock of its own, so the count of armed timers starts at zero and virtual time
// moves when the test advances it.
class DeadlineTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();

    // Turns the main queue until `n` timers are armed on the virtual clock.
    void waitForTimers(std::size_t n)
    {
        // A sleep arms its timer once its coroutine runs, so tests wait here before they advance
        // the clock. Advancing earlier would start the sleep from the later time, and it would not
        // end when expected. A failure returns from this helper but does not stop the calling
        // test.
        ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return clock->pendingTimers() == n; }, 30s))
            << "armed timers: " << clock->pendingTimers();
    }
};

// The accepted range is above 0 and up to 86400 seconds, one day, inclusive. NaN needs care in the
// code under test, since comparisons such as < and > with it are false.
const double kOutOfRange[] = {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan(""), 86400.000001};

TEST_F(DeadlineTest, SleepRefusesSecondsOutOfRangeWithoutArmingATimer)
{
    for (double seconds : kOutOfRange) {
        EXPECT_EQ(outcomeOf(DeadlineTimer::sleep(seconds, clock)), "invalidMessage") << seconds;
        EXPECT_EQ(clock->pendingTimers(), 0u);
    }
}

TEST_F(DeadlineTest, SleepOfOneDayEndsWhenTheDayHasPassed)
{
    Pending<void> sleep(DeadlineTimer::sleep(86400, clock));
    waitForTimers(1);
    // One second short of the day the sleep must still be waiting.
    clock->advance(86399s);
    EXPECT_FALSE(sleep.isDone());
    clock->advance(1s);
    EXPECT_EQ(describe(sleep.error()), "success");
}

TEST_F(DeadlineTest, SmallestPositiveSleepEndsAtOnceOnTheSystemClock)
{
    // The value is positive, so it is in range, yet far smaller than a clock tick. It must count
    // as a very short sleep and not be refused like zero.
    EXPECT_EQ(outcomeOf(DeadlineTimer::sleep(std::numeric_limits<double>::denorm_min())), "success");
}

TEST_F(DeadlineTest, CancellingASleepWakesItAtOnceAndDisarmsTheTimer)
{
    Pending<void> sleep(DeadlineTimer::sleep(3600, clock));
    waitForTimers(1);
    sleep.cancel();
    EXPECT_EQ(describe(sleep.error()), "cancelled");
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(DeadlineTest, ASleepOfAnAlreadyCancelledTaskFailsAtOnce)
{
    auto clockCopy = clock;
    // The clock comes in as a parameter because the coroutine frame keeps its own copy of
    // parameters, while captures would live in the lambda object.
    auto work = [](std::shared_ptr<platform::VirtualClock> c) -> asio::awaitable<std::string> {
        try {
            {
                auto op = DeadlineTimer::sleep(3600, c);
                co_await std::move(op);
            }
        } catch (const std::system_error&) {
        }
        try {
            {
                // The first sleep has taken the cancellation and its error was swallowed, so this
                // one starts in a task that is already cancelled. It must fail without waiting:
                // the clock is not advanced, so an armed timer would leave the task hanging.
                auto op = DeadlineTimer::sleep(1, c);
                co_await std::move(op);
            }
            co_return "slept";
        } catch (...) {
            co_return describe(std::current_exception());
        }
    };
    Pending<std::string> task(work(clockCopy));
    waitForTimers(1);
    task.cancel();
    EXPECT_EQ(task.get(), "cancelled");
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(DeadlineTest, ParallelSleepsEndIndependently)
{
    Pending<void> one(DeadlineTimer::sleep(1, clock));
    Pending<void> two(DeadlineTimer::sleep(2, clock));
    waitForTimers(2);
    // One second ends the first sleep and must leave the second with one of its two seconds to go.
    clock->advance(1s);
    EXPECT_EQ(describe(one.error()), "success");
    EXPECT_FALSE(two.isDone());
    clock->advance(1s);
    EXPECT_EQ(describe(two.error()), "success");
}

// --- withTimeout ---

asio::awaitable<int> valueAfter(double seconds, std::shared_ptr<platform::Clock> clock, int value)
{
    {
        auto op = DeadlineTimer::sleep(seconds, clock);
        co_await std::move(op);
    }
    co_return value;
}

asio::awaitable<int> failAfter(double seconds, std::shared_ptr<platform::Clock> clock)
{
    {
        auto op = DeadlineTimer::sleep(seconds, clock);
        co_await std::move(op);
    }
    throw WyrloError(WyrloError::Case::permissionDenied);
}

TEST_F(DeadlineTest, WithTimeoutRefusesDeadlinesOutOfRangeWithoutRunningTheOperation)
{
    for (double seconds : kOutOfRange) {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        // The coroutine is created here but does not start until it is awaited, so the flag shows
        // whether withTimeout ever ran it.
        auto op = [](std::shared_ptr<std::atomic<bool>> flag) -> asio::awaitable<int> {
            *flag = true;
            co_return 1;
        }(ran);
        EXPECT_EQ(outcomeOf(withTimeout(seconds, std::move(op), clock)), "invalidMessage") << seconds;
        EXPECT_FALSE(*ran);
    }
    auto immediate = []() -> asio::awaitable<int> { co_return 5; }();
    // 86400 is the upper end of the range and still accepted.
    EXPECT_EQ(testing::await(withTimeout(86400, std::move(immediate), clock)), 5);
}

TEST_F(DeadlineTest, WithTimeoutReturnsTheValueAndLeavesNoTimerBehind)
{
    Pending<int> call(withTimeout(5, valueAfter(1, clock, 42), clock));
    // Two timers: the operation's one second and the deadline of five. The deadline's timer must
    // be gone once the value is back.
    waitForTimers(2);
    clock->advance(1s);
    EXPECT_EQ(call.get(), 42);
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(DeadlineTest, WithTimeoutPassesTheOperationsOwnError)
{
    Pending<int> call(withTimeout(5, failAfter(1, clock), clock));
    waitForTimers(2);
    // The operation fails at one second, well before the deadline of five, so its own error must
    // come through and not timedOut.
    clock->advance(1s);
    EXPECT_EQ(describe(call.error()), "permissionDenied");
}

TEST_F(DeadlineTest, WithTimeoutTimesOutAndCancelsTheOperation)
{
    Pending<int> call(withTimeout(5, valueAfter(8, clock, 1), clock));
    waitForTimers(2);
    // At five seconds the operation still has three of its eight to go. Its sleep must be
    // cancelled, or its timer would still be counted below.
    clock->advance(5s);
    EXPECT_EQ(describe(call.error()), "timedOut");
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(DeadlineTest, WithTimeoutOfTheSmallestDeadlineTimesOutAtOnce)
{
    // The operation sleeps on a clock that is not advanced, so it cannot finish by itself. Only
    // the deadline on the system clock can end the call.
    auto forever = std::make_shared<platform::VirtualClock>();
    EXPECT_EQ(outcomeOf(withTimeout(std::numeric_limits<double>::denorm_min(), valueAfter(60, forever, 1),
                                    platform::Clock::system())),
              "timedOut");
}

TEST_F(DeadlineTest, WithTimeoutDrainsALoserThatIgnoresCancellation)
{
    auto release = Completion<>::make();
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    auto stubborn = [](std::shared_ptr<Completion<>> r, std::shared_ptr<std::atomic<bool>> saw) -> asio::awaitable<int> {
        // Each turn waits for the release again after a cancellation. The reset at the end is
        // needed because a cancelled coroutine would otherwise throw at its next co_await.
        for (;;) {
            try {
                co_await r->wait();
                co_return 7;
            } catch (const std::system_error&) {
                *saw = true;
            }
            // Ignores the cancellation and keeps waiting for the release.
            co_await asio::this_coro::reset_cancellation_state();
        }
    }(release, sawCancel);
    Pending<int> call(withTimeout(5, std::move(stubborn), clock));
    // One timer only, the deadline's, since the operation waits on the completion and not on the
    // clock.
    waitForTimers(1);
    clock->advance(5s);
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return sawCancel->load(); }, 30s));
    // The deadline has passed and the operation has seen its cancellation but not ended, so the
    // call must still be waiting for it.
    EXPECT_FALSE(call.isDone()) << "withTimeout returned before its loser ended";
    release->succeed();
    // The operation returns 7 after the release, but the deadline had already won, so the late
    // value is dropped.
    EXPECT_EQ(describe(call.error()), "timedOut");
}

TEST_F(DeadlineTest, CancellingTheCallerEndsWithTimeoutAtOnce)
{
    Pending<int> call(withTimeout(5, valueAfter(60, clock, 1), clock));
    waitForTimers(2);
    // Neither timer is due, as the clock has not moved. The cancellation alone must end both the
    // operation and the deadline, and disarm their timers.
    call.cancel();
    EXPECT_EQ(describe(call.error()), "cancelled");
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

} // namespace
} // namespace tarnwick::wyrlo
