// Requests answered by a message of their own, in virtual time: every way an exchange ends gives
// its one outcome and leaves nothing waiting, so a late answer finds nobody.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/dispatch/Executors.h"
#include "platform/dispatch/VirtualClock.h"
#include "tests/wyrlo/support/WyrloAwait.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/PendingReplies.h"

namespace tarnwick::wyrlo {
namespace {

using namespace std::chrono_literals;
using platform::Uuid;
using Replies = PendingReplies<std::string, int>;
using testing::Pending;
using testing::describe;

// Equals the 15 seconds by which the "no answer in time" row advances the clock, so the two must
// change together.
constexpr double kSeconds = 15;

// One way for an exchange to end. A null then means that the send itself ends it, so there is no
// waiting state to act on.
struct Case {
    const char* name;
    // How the exchange sends.
    std::function<void(const Replies::Abort&)> send;
    // What happens once it waits.
    std::function<void(Replies&, const Uuid&, platform::VirtualClock&)> then;
    std::string outcome; // the answer, or describe() of the failure
};

TEST(PendingReplies, EveryWayAnExchangeEndsLeavesNothingWaiting)
{
    // A send that neither fails nor answers, leaving the ending to the row's then.
    const auto quiet = [](const Replies::Abort&) {};
    const Case cases[] = {
        {"answered", quiet, [](Replies& r, const Uuid& id, auto&) { EXPECT_TRUE(r.deliver(id, "the answer")); },
         "the answer"},
        {"answered with an error", quiet,
         [](Replies& r, const Uuid& id, auto&) {
             EXPECT_TRUE(r.fail(id, std::make_exception_ptr(WyrloError(WyrloError::Case::permissionDenied))));
         },
         "permissionDenied"},
        {"no answer in time", quiet, [](Replies&, const Uuid&, platform::VirtualClock& clock) { clock.advance(15s); },
         "timedOut"},
        {"cancelled by its owner", quiet, [](Replies& r, const Uuid& id, auto&) { r.cancel(id); }, "cancelled"},
        {"the send fails at once", [](const Replies::Abort&) { throw WyrloError(WyrloError::Case::unavailable); },
         nullptr, "unavailable"},
        {"the send fails later, on another thread",
         [](const Replies::Abort& abort) {
             // The abort callback is copied into the thread because the detached thread can
             // outlive the call to send.
             std::thread([abort] { abort(std::make_exception_ptr(WyrloError(WyrloError::Case::unavailable))); })
                 .detach();
         },
         nullptr, "unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<platform::VirtualClock>();
        Replies replies;
        const Uuid id = Uuid::generate();
        auto& queue = platform::MainQueue::shared();
        // Starts the exchange on the main queue. The 7 is kept beside the waiting request and is
        // what find() returns below.
        Pending<std::string> exchange(
            enterExecutor(platform::mainQueueExecutor(queue), replies.exchange(id, 7, c.send, kSeconds, clock)));
        // Skipped for failing sends, since the exchange may be over before it could be seen
        // waiting.
        if (c.then) {
            // The deadline has to be armed before then runs: a timer set after the clock was
            // advanced would count its 15 seconds from the later time and not fire.
            ASSERT_TRUE(queue.runUntil([&] { return clock->pendingTimers() == 1; }, 10s)) << "the deadline is armed";
            ASSERT_NE(replies.find(id), nullptr);
            EXPECT_EQ(*replies.find(id), 7);
            c.then(replies, id, *clock);
        }
        ASSERT_TRUE(exchange.wait(10s));
        // Either the failure's name or the answer itself, so one string column covers both kinds
        // of ending.
        EXPECT_EQ(exchange.error() ? describe(exchange.error()) : exchange.get(), c.outcome);
        EXPECT_EQ(replies.size(), 0u);
        EXPECT_EQ(replies.find(id), nullptr);
        // With the id forgotten, a late answer is turned away with false and does not reach the
        // finished exchange.
        EXPECT_FALSE(replies.deliver(id, "too late"));
    }
}

} // namespace
} // namespace tarnwick::wyrlo
