#include "platform/dispatch/Executors.h"

#include <asio/awaitable.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

using namespace std::chrono_literals;
using namespace tarnwick::platform;

namespace {

asio::awaitable<std::string> hopBetweenQueues(SerialQueue& strand)
{
    std::string trail = strand.isCurrent() ? "strand" : "elsewhere";
    co_await asio::post(asio::bind_executor(mainQueueExecutor(), asio::use_awaitable));
    trail += MainQueue::isMainThread() && !strand.isCurrent() ? ",main" : ",elsewhere";
    co_await asio::post(asio::bind_executor(serialExecutor(strand), asio::use_awaitable));
    trail += strand.isCurrent() ? ",strand" : ",elsewhere";
    co_return trail;
}

asio::awaitable<int> failing()
{
    throw std::runtime_error("failed inside");
    co_return 0;
}

TEST(Executors, CoroutinesRunOnAndMoveBetweenQueues)
{
    SerialQueue strand("test.coroutine");
    std::optional<std::string> trail;
    asio::co_spawn(serialExecutor(strand), hopBetweenQueues(strand),
                   [&](std::exception_ptr error, std::string value) {
                       MainQueue::shared().post([&, error, value] { trail = error ? "error" : value; });
                   });
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return trail.has_value(); }, 60s));
    EXPECT_EQ(*trail, "strand,main,strand");
}

TEST(Executors, ErrorsOfACoroutineReachItsCompletion)
{
    std::optional<std::string> message;
    asio::co_spawn(mainQueueExecutor(), failing(), [&](std::exception_ptr error, int) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            message = e.what();
        }
    });
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return message.has_value(); }, 60s));
    EXPECT_EQ(*message, "failed inside");
}

} // namespace
