// One paired application's flood of calls beside another application's single call, over real
// loopback TLS: the flood does not queue ahead of the other call on the main thread, and it does
// not take every handler place of the process.
#include "tests/app/provider/ProviderTestSupport.h"

#include "app/provider/GrantTurns.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/transport/WyrloServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;
using wyrlo::JSONValue;
using wyrlo::WyrloClient;
using wyrlo::WyrloError;
namespace TarnwickPresetsAPI = wyrlo::TarnwickPresetsAPI;

struct Answers {
    std::atomic<int> ok{0};
    std::atomic<int> busy{0};
    std::atomic<int> failed{0};
    int total() const { return ok + busy + failed; }
};

asio::awaitable<void> call(std::shared_ptr<WyrloClient> client, std::string action, JSONValue payload,
                           std::shared_ptr<Answers> answers)
{
    try {
        co_await client->request(std::move(action), std::move(payload), 60);
        ++answers->ok;
    } catch (const WyrloError& e) {
        ++(e == WyrloError::Case::busy ? answers->busy : answers->failed);
    } catch (...) {
        ++answers->failed;
    }
}

// Waits, without turning the main queue, until `condition` holds (ten seconds at most).
bool waitWithoutTurning(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Lets the Wyrlo thread finish what it has queued: it runs its work in order, so once a few
// rounds of empty work have run, a call it has admitted has also reached the main thread's side.
void letWyrloSettle()
{
    for (int round = 0; round < 8; ++round) {
        std::promise<void> ran;
        asio::post(wyrlo::WyrloRuntime::shared().context(), [&ran] { ran.set_value(); });
        ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
    }
}

TEST(PresetsFairness, AFloodingApplicationHoldsUpAnotherApplicationsCallByOneCallAtMost)
{
    // 16 reads in flight on each connection: 112 calls, then 128, every handler place there is.
    for (const int connections : {7, 8}) {
        SCOPED_TRACE(std::to_string(connections) + " flooding connections");
        const auto reader = grantFor("Mivorel", mivorel());
        const auto flooder = grantFor("Notekeeper", notekeeper());
        ProviderWorld world({reader, flooder});
        const auto work = world.addPreset("Work", 0);
        for (int i = 1; i <= 300; ++i)
            world.addPreset("Preset " + std::to_string(i), i);
        world.save();
        world.start();

        std::vector<std::shared_ptr<WyrloClient>> clients;
        auto connect = [&](const PairingRecord& grant) {
            auto client = WyrloClient::create(world.service->endpoints().at(grant.credential.id()), grant.credential);
            wyrlo::testing::await(wyrlo::TarnwickPresetsClient(client).connect());
            clients.push_back(client);
            return client;
        };
        auto readerClient = connect(reader);
        std::vector<std::shared_ptr<WyrloClient>> flooding;
        for (int i = 0; i < connections; ++i)
            flooding.push_back(connect(flooder));

        // The flood arrives while the main thread (this one) handles nothing.
        const auto placesBefore = wyrlo::HandlerCapacity::shared().retained();
        const auto callsBefore = world.service->callCount();
        const int floodCalls = connections * static_cast<int>(WyrloClient::maximumPending);
        auto flood = std::make_shared<Answers>();
        std::vector<wyrlo::SpawnedWork> tasks;
        for (const auto& client : flooding)
            for (std::size_t i = 0; i < WyrloClient::maximumPending; ++i)
                tasks.push_back(wyrlo::spawnTask(call(client, TarnwickPresetsAPI::read, JSONValue(), flood)));
        // Each connection is read until it meets the full line and is answered busy; what it sends
        // beyond that waits in its socket until calls end.
        ASSERT_TRUE(waitWithoutTurning([&] { return flood->busy >= connections; }))
            << flood->total() << " answered, " << wyrlo::HandlerCapacity::shared().retained() << " places taken";
        letWyrloSettle();
        const auto floodWaiting = wyrlo::HandlerCapacity::shared().retained() - placesBefore;

        // The other application's call: an apply, which the apply engine records as it is handled.
        auto applied = std::make_shared<Answers>();
        tasks.push_back(wyrlo::spawnTask(
            call(readerClient, TarnwickPresetsAPI::apply,
                 JSONValue::encoding(wyrlo::ApplyPresetRequest(*work->id())), applied)));
        ASSERT_TRUE(waitWithoutTurning([&] {
            return applied->total() == 1 || wyrlo::HandlerCapacity::shared().retained() - placesBefore > floodWaiting;
        }));
        letWyrloSettle();

        ASSERT_TRUE(world.runUntil([&] { return !world.applies.empty() || applied->total() == 1; }));
        EXPECT_EQ(applied->busy, 0) << "the flood took every handler place";
        ASSERT_EQ(world.applies.size(), 1u);
        const auto floodCallsFirst = world.service->callCount() - callsBefore - 1;
        EXPECT_LE(floodCallsFirst, 1) << "of " << floodWaiting << " flooding calls waiting";

        // The flood is answered too, the calls beyond its share with busy.
        ASSERT_TRUE(world.runUntil([&] { return flood->total() == floodCalls && applied->total() == 1; }));
        EXPECT_EQ(flood->failed, 0);
        EXPECT_GT(flood->ok, 0);
        EXPECT_EQ(applied->ok, 1);
        for (auto& client : clients)
            wyrlo::testing::await(client->close());
    }
}

TEST(PresetsFairness, ACallArrivingWhileAnotherApplicationsCallRunsIsServedNext)
{
    // The flooder has three calls waiting; the reader's only call arrives while the first runs.
    platform::MainQueue queue;
    GrantTurns turns(queue);
    const auto flooder = platform::Uuid::generate();
    const auto reader = platform::Uuid::generate();
    std::vector<std::string> order;
    for (int i = 1; i <= 3; ++i) {
        auto place = turns.take(flooder);
        ASSERT_TRUE(place);
        place->post(platform::Task([&, i] {
            order.push_back("flooder " + std::to_string(i));
            if (i != 1)
                return;
            auto readerPlace = turns.take(reader);
            ASSERT_TRUE(readerPlace);
            readerPlace->post(platform::Task([&] { order.push_back("reader"); }));
        }));
    }
    ASSERT_TRUE(queue.runUntil([&] { return order.size() == 4; }, 10s));
    EXPECT_EQ(order, (std::vector<std::string>{"flooder 1", "reader", "flooder 2", "flooder 3"}));
    EXPECT_EQ(turns.waiting(), 0u);
}

// One of a flooder's calls in flight: sent again as soon as it is answered, busy included, until
// `stop` is set.
asio::awaitable<void> callAgainUntil(std::shared_ptr<WyrloClient> client, std::shared_ptr<Answers> answers,
                                     std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<int>> ended)
{
    while (!*stop && answers->failed == 0) {
        auto calling = call(client, TarnwickPresetsAPI::read, JSONValue(), answers);
        co_await std::move(calling);
    }
    ++*ended;
}

TEST(PresetsFairness, AFlooderRetryingBusyAtOnceIsAnsweredBusyOncePerConnectionWhileItsLineIsFull)
{
    // 8 connections with 16 reads each always in flight, a busy answer sent again at once: 128
    // calls for a share of 16 waiting. While the main thread (this one) handles nothing, each
    // connection is read until it meets the full line, answered busy once, and what it sends
    // after that waits in its socket: the Wyrlo thread does not spin on busy answers.
    const int connections = 8;
    const auto flooder = grantFor("Notekeeper", notekeeper());
    ProviderWorld world({flooder});
    for (int i = 1; i <= 300; ++i)
        world.addPreset("Preset " + std::to_string(i), i);
    world.save();
    world.start();

    std::vector<std::shared_ptr<WyrloClient>> clients;
    for (int i = 0; i < connections; ++i) {
        auto client = WyrloClient::create(world.service->endpoints().at(flooder.credential.id()), flooder.credential);
        wyrlo::testing::await(wyrlo::TarnwickPresetsClient(client).connect());
        clients.push_back(client);
    }
    const auto placesBefore = wyrlo::HandlerCapacity::shared().retained();
    auto flood = std::make_shared<Answers>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<int>>(0);
    std::vector<wyrlo::SpawnedWork> tasks;
    for (const auto& client : clients)
        for (std::size_t i = 0; i < WyrloClient::maximumPending; ++i)
            tasks.push_back(wyrlo::spawnTask(callAgainUntil(client, flood, stop, ended)));
    ASSERT_TRUE(waitWithoutTurning([&] { return flood->busy >= connections; })) << flood->busy << " busy";
    letWyrloSettle();
    EXPECT_EQ(flood->busy, connections);
    EXPECT_EQ(wyrlo::HandlerCapacity::shared().retained() - placesBefore, static_cast<int>(GrantTurns::kMaxWaitingPerGrant));

    // Once the main thread turns, the waiting calls are read as calls end and the flood is served.
    ASSERT_TRUE(world.runUntil([&] { return flood->ok >= 100 || flood->failed > 0; }));
    *stop = true;
    ASSERT_TRUE(world.runUntil([&] { return *ended == static_cast<int>(tasks.size()); }));
    EXPECT_EQ(flood->failed, 0);
    for (auto& client : clients)
        wyrlo::testing::await(client->close());
}

TEST(PresetsFairness, CallsOfAConnectionThatIsGoneGiveTheirHandlerPlacesBackBeforeTheMainThreadTurns)
{
    // Calls waiting for the main thread when their connection goes (closed, or cut off by the
    // call limit) end at once: their places are free for others while the main thread is busy.
    const auto grant = grantFor("Notekeeper", notekeeper());
    ProviderWorld world({grant});
    world.addPreset("Work", 0);
    world.save();
    world.start();
    auto client = WyrloClient::create(world.service->endpoints().at(grant.credential.id()), grant.credential);
    wyrlo::testing::await(wyrlo::TarnwickPresetsClient(client).connect());

    const auto placesBefore = wyrlo::HandlerCapacity::shared().retained();
    const int calls = 4;
    auto answers = std::make_shared<Answers>();
    std::vector<wyrlo::SpawnedWork> tasks;
    for (int i = 0; i < calls; ++i)
        tasks.push_back(wyrlo::spawnTask(call(client, TarnwickPresetsAPI::read, JSONValue(), answers)));
    ASSERT_TRUE(waitWithoutTurning([&] { return wyrlo::HandlerCapacity::shared().retained() - placesBefore == calls; }))
        << wyrlo::HandlerCapacity::shared().retained() - placesBefore << " places taken";

    wyrlo::testing::await(client->close());
    EXPECT_TRUE(waitWithoutTurning([&] { return wyrlo::HandlerCapacity::shared().retained() == placesBefore; }))
        << wyrlo::HandlerCapacity::shared().retained() - placesBefore << " places still held by calls of a closed connection";
    ASSERT_TRUE(world.runUntil([&] { return answers->total() == calls; }));
    EXPECT_EQ(answers->ok, 0) << "a call of a closed connection was answered";
}

} // namespace
} // namespace tarnwick::testing
