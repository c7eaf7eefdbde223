// An actor's deadlines on a virtual clock: they expire in order on the actor's strand, a removed
// one never does, and however many are added behind the earliest, the clock holds one timer.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include <asio/post.hpp>

#include "platform/dispatch/VirtualClock.h"
#include "wyrlo/transport/Deadlines.h"

using namespace tarnwick;
using namespace tarnwick::wyrlo;
using namespace std::chrono_literals;

namespace {

class DeadlinesTest : public ::testing::Test {
protected:
    // Runs `work` on the strand and waits for it; also lets every expiry the clock has posted run first.
    template<class F>
    auto onStrand(F work)
    {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        asio::post(strand, [&task] { task(); });
        return result.get();
    }
    void advance(platform::Clock::Duration by)
    {
        clock->advance(by);
        onStrand([] {});
    }

    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    WyrloStrand strand = WyrloRuntime::shared().makeStrand();
    std::shared_ptr<Deadlines> deadlines = Deadlines::create(strand, clock);
    std::vector<std::string> expired; // touched on the strand only

    Deadlines::Key add(double seconds, std::string name)
    {
        return onStrand([&] {
            return deadlines->add(deadlines->after(seconds),
                                  [this, name] {
                                      EXPECT_TRUE(strand.running_in_this_thread());
                                      expired.push_back(name);
                                  });
        });
    }
    std::vector<std::string> seen()
    {
        return onStrand([&] { return expired; });
    }
};

TEST_F(DeadlinesTest, ExpireInOrderOnTheStrandBehindOneTimerAndARemovedOneNever)
{
    add(1, "first");
    const auto removed = add(2, "removed");
    for (int i = 0; i < 50; ++i)
        add(3, "late");
    // Later deadlines do not touch the armed timer.
    EXPECT_EQ(clock->pendingTimers(), 1u);
    onStrand([&] { deadlines->remove(removed); });

    advance(1s);
    EXPECT_EQ(seen(), std::vector<std::string>{"first"});
    advance(1s);
    EXPECT_EQ(seen(), std::vector<std::string>{"first"});
    advance(1s);
    EXPECT_EQ(seen().size(), 51u);
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(DeadlinesTest, AnEarlierDeadlineMovesTheTimerAndClearDropsEverything)
{
    add(10, "late");
    add(2, "early");
    EXPECT_EQ(clock->pendingTimers(), 1u);
    advance(2s);
    EXPECT_EQ(seen(), std::vector<std::string>{"early"});

    // An expiry may add the next deadline; it is kept.
    onStrand([&] {
        deadlines->add(deadlines->after(1), [this] {
            expired.push_back("again");
            deadlines->add(deadlines->after(1), [this] { expired.push_back("chained"); });
        });
    });
    advance(1s);
    advance(1s);
    EXPECT_EQ(seen(), (std::vector<std::string>{"early", "again", "chained"}));

    onStrand([&] { deadlines->clear(); });
    EXPECT_EQ(clock->pendingTimers(), 0u);
    advance(20s);
    EXPECT_EQ(seen(), (std::vector<std::string>{"early", "again", "chained"}));
}

} // namespace
