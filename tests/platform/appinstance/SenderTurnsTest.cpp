// Turns at the signature checks between senders: the line that has used the least check time
// goes first whatever the order in which the lines began to wait, a turn takes every message its
// line holds, and a sender that already waits is refused beyond its share of places.
#include "platform/appinstance/SenderTurns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <algorithm>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;

// Checks held until the test lets them end, recording the order in which they start.
class HeldChecks {
public:
    Task check(const std::string& name, std::chrono::milliseconds lasting = 0ms)
    {
        return [this, name, lasting] {
            std::unique_lock lock(mutex_);
            started_.push_back(name);
            changed_.notify_all();
            if (lasting > 0ms) {
                lock.unlock();
                std::this_thread::sleep_for(lasting);
                lock.lock();
            } else {
                changed_.wait(lock, [&] { return all_ || released_[name]; });
            }
            ended_.push_back(name);
            changed_.notify_all();
        };
    }
    void release(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        released_[name] = true;
        changed_.notify_all();
    }
    void releaseAll()
    {
        std::lock_guard lock(mutex_);
        for (auto& [name, released] : released_)
            released = true;
        all_ = true;
        changed_.notify_all();
    }
    // Waits (ten seconds at most) until `count` checks have started; the names in order.
    std::vector<std::string> startedOnce(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return started_.size() >= count; });
        return started_;
    }
    bool endedOnce(const std::string& name)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return std::count(ended_.begin(), ended_.end(), name) > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> started_;
    std::vector<std::string> ended_;
    std::map<std::string, bool> released_;
    bool all_ = false;
};

TEST(SenderTurns, TheLineThatHasUsedTheLeastCheckTimeGoesFirst)
{
    ThreadPool pool(8);
    HeldChecks checks;
    SenderTurns turns(pool);
    auto post = [&](const std::string& sender, Task check) {
        auto place = turns.take(sender);
        ASSERT_TRUE(place) << sender;
        place->post(std::move(check));
    };
    // Two held turns, and a costly sender whose check of 300 ms ends beside them.
    post("x", checks.check("x"));
    post("y", checks.check("y"));
    post("costly", checks.check("costly", 300ms));
    ASSERT_TRUE(checks.endedOnce("costly"));
    // All turns taken again; then the costly sender waits, and a new sender after it.
    post("z", checks.check("z"));
    ASSERT_EQ(checks.startedOnce(4).size(), 4u);
    post("costly", checks.check("costly again"));
    post("new", checks.check("new"));
    checks.release("x");
    const auto order = checks.startedOnce(5);
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order.back(), "new") << "the sender that has used less goes before one that waited longer";
    checks.release("y");
    EXPECT_EQ(checks.startedOnce(6).back(), "costly again");
    checks.releaseAll();
    pool.waitIdle();
    EXPECT_EQ(turns.waiting(), 0u);
}

TEST(SenderTurns, ATurnTakesItsWholeLineAndASenderThatWaitsHasItsShare)
{
    ThreadPool pool(16);
    HeldChecks checks;
    SenderTurns turns(pool);
    std::vector<std::optional<SenderTurns::Place>> places;
    // Three held turns, then eight messages of one sender waiting behind them.
    for (const char* sender : {"x", "y", "z"}) {
        places.push_back(turns.take(sender));
        places.back()->post(checks.check(sender));
    }
    for (std::size_t i = 0; i < SenderTurns::kMaxWaitingPerSender; ++i) {
        places.push_back(turns.take("many"));
        ASSERT_TRUE(places.back()) << i;
        places.back()->post(checks.check("many " + std::to_string(i)));
    }
    EXPECT_FALSE(turns.take("many")) << "a sender beyond its share of places";
    EXPECT_TRUE(turns.take("another")) << "a sender with nothing waiting finds a place";
    checks.release("x");
    // Its turn starts all eight at once.
    EXPECT_EQ(checks.startedOnce(3 + SenderTurns::kMaxWaitingPerSender).size(), 3 + SenderTurns::kMaxWaitingPerSender);
    checks.releaseAll();
    pool.waitIdle();
}

// What follows a check (the answer to its sender) runs only once the check's place is given
// back, so a sender that sends again as soon as it is answered finds its place free.
TEST(SenderTurns, WhatFollowsACheckRunsOnceItsPlaceIsGivenBack)
{
    ThreadPool pool(2);
    SenderTurns turns(pool);
    std::promise<std::size_t> waitingThen;
    auto place = turns.take("sender");
    ASSERT_TRUE(place);
    EXPECT_EQ(turns.waiting(), 1u);
    place->post([] {}, [&] { waitingThen.set_value(turns.waiting()); });
    auto future = waitingThen.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), 0u);
    pool.waitIdle();
}

} // namespace
} // namespace tarnwick::platform
