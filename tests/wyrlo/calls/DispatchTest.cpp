// The request dispatch with real clients against real servers: each refusal in its order, the
// handler's failures and result check, the call limits, and what cancellation does to handlers.
#include "tests/wyrlo/calls/CallsFixture.h"

namespace tarnwick::wyrlo {
namespace {

using namespace testing;

// Checks what the server's dispatch answers, or withholds, for each kind of call. Most tests go
// through a real client and compare the outcome by name, while sendPastTheLimit uses a bare
// connection to get past the client's own limit. Handlers wait on a gate, so the test decides when
// calls end. HandlerCapacity::shared() counts the running handlers of the whole process, so tests
// wait for that count before taking the next step, and a handler left waiting would upset the
// counts of a later test.
class DispatchTest : public CallsTest {
protected:
    // A bare connection (the client would refuse calls past the limit itself) that sends `count`
    // puts to a server whose handler waits for the gate; the 17th comes back busy.
    struct Overrun {
        // Shared with the handler, which holds its own copy, so the gate lives as long as either
        // needs it.
        std::shared_ptr<Gate> gate;
        std::shared_ptr<WyrloConnection> connection;
        // In sending order, so sent[16] is the 17th call.
        std::vector<WyrloMessage> sent;
    };
    Overrun sendPastTheLimit(int count)
    {
        Overrun run;
        run.gate = gate();
        auto s = serve([g = run.gate](std::string, JSONValue p) -> asio::awaitable<JSONValue> {
            co_await g->wait();
            co_return JSONValue::array({p});
        });
        run.connection = WyrloConnection::connect(s.port, s.credential);
        await(run.connection->start(10));
        // The negotiation has to be answered before the puts go out, since a call before it is
        // refused as unsupportedVersion.
        await(run.connection->send(WyrloMessage(WyrloMessage::Kind::request, platform::Uuid::generate(),
                                                "wyrlo.negotiate", requirement().payload())));
        EXPECT_FALSE(await(run.connection->receive()).error);
        // Sends without receiving. No handler can answer while the gate is shut, so the first
        // frame a caller then reads is the busy refusal.
        for (int i = 0; i < count; ++i) {
            run.sent.emplace_back(WyrloMessage::Kind::request, platform::Uuid::generate(), kPut, itemPayload());
            await(run.connection->send(run.sent.back()));
        }
        return run;
    }
};

WyrloServer::Handler failingWith(std::function<void()> fail)
{
    // The exception leaves from inside the coroutine, so it reaches whoever awaits the handler.
    // `fail` lives in the lambda and not in the coroutine's frame, so the handler object must
    // outlive the running call.
    return [fail](std::string, JSONValue) -> asio::awaitable<JSONValue> {
        fail();
        co_return JSONValue();
    };
}

TEST_F(DispatchTest, EachCaseGetsItsAnswer)
{
    struct Row {
        const char* name;
        std::function<std::string()> run;
        const char* expected;
    };
    // Each row builds its own server when it runs, so no negotiation or subscription carries over
    // to the next. A std::nullopt requirement sends the call without negotiating first, which the
    // rows without a contract need as well.
    const Row rows[] = {
        {"a call before negotiation",
         [&] { return call(client(serve(), std::nullopt), kRead, JSONValue(), std::nullopt); }, "unsupportedVersion"},
        {"an action the requirement does not list",
         [&] { return call(client(serve(), requirement(std::set<std::string>{kPut})), kRead, JSONValue(), requirement(std::set<std::string>{kPut})); },
         "unsupportedVersion"},
        {"an action the contract does not declare", [&] { return call(client(serve()), "demo.nope"); },
         "unsupportedVersion"},
        {"a second negotiation", [&] { return call(client(serve()), "wyrlo.negotiate", requirement().payload(), std::nullopt); },
         "unsupportedVersion"},
        {"a bad input", [&] { return call(client(serve()), kPut, JSONValue::integer(5)); }, "invalidMessage"},
        {"a missing scope",
         [&] {
             // The grant covers reading only, so a valid put is stopped by its scope and not by
             // its input.
             ServerOptions o;
             o.scopes = {"demo.colors.read"};
             return call(client(serve(defaultHandler, o)), kPut, itemPayload());
         },
         "permissionDenied"},
        {"an unknown action without a contract",
         [&] {
             ServerOptions o;
             o.contract = false;
             return call(client(serve(defaultHandler, o), std::nullopt), "demo.nope", JSONValue(), std::nullopt);
         },
         "unknownAction"},
        {"a handler failing with unknownAction",
         [&] { return call(client(serve(failingWith([] { throw WyrloError(WyrloError::Case::unknownAction); }))), kPut, itemPayload()); },
         "unknownAction"},
        {"a handler failing any other way",
         [&] { return call(client(serve(failingWith([] { throw std::runtime_error("broken"); }))), kPut, itemPayload()); },
         "invalidMessage"},
        {"a result of the wrong output type",
         [&] {
             // The handler itself succeeds here; it is the check of its result against the
             // contract that turns the 7 into a failure.
             auto wrong = [](std::string, JSONValue) -> asio::awaitable<JSONValue> { co_return JSONValue::integer(7); };
             return call(client(serve(wrong)), kRead);
         },
         "invalidMessage"},
        {"a second subscribe",
         [&] {
             auto c = client(serve());
             // The first subscribe has to succeed, or the busy that follows would not be about a
             // second one.
             EXPECT_EQ(call(c, kRead), "success");
             return call(c, kRead);
         },
         "busy"},
        {"a call without a contract, granted", [&] {
             // The same payload 5 is an invalidMessage in the bad input row. Without a contract
             // there is no input type to check it against, so the handler gets it.
             ServerOptions o;
             o.contract = false;
             return call(client(serve(defaultHandler, o), std::nullopt), kPut, JSONValue::integer(5), std::nullopt);
         },
         "success"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.run(), row.expected);
    }
}

TEST_F(DispatchTest, NegotiationWithoutAContractIsUnsupportedVersion)
{
    ServerOptions o;
    o.contract = false;
    auto s = serve(defaultHandler, o);
    // Connects without a requirement, so that the negotiation is first tried by prepare, where its
    // outcome is looked at.
    auto c = client(s, std::nullopt);
    EXPECT_EQ(outcomeOf(c->prepare(requirement())), "unsupportedVersion");
}

TEST_F(DispatchTest, SeventeenthCallOnTheWireIsAnsweredBusy)
{
    auto run = sendPastTheLimit(17);
    auto refused = await(run.connection->receive());
    EXPECT_EQ(refused.id, run.sent[16].id);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(*refused.error, WyrloError::Case::busy);
    EXPECT_EQ(refused.action, kPut);
    EXPECT_EQ(refused.payload, JSONValue());
    run.gate->open();
    // The 16 held calls may finish in any order, so only the absence of an error is checked, not
    // the ids.
    for (int i = 0; i < 16; ++i)
        EXPECT_FALSE(await(run.connection->receive()).error);
    auto again = WyrloMessage(WyrloMessage::Kind::request, platform::Uuid::generate(), kPut, itemPayload());
    await(run.connection->send(again));
    auto answered = await(run.connection->receive());
    EXPECT_EQ(answered.id, again.id);
    EXPECT_FALSE(answered.error);
    await(run.connection->close());
}

TEST_F(DispatchTest, APeerAnsweredBusyAtItsLimitSendsTheRestIntoTheSocketUntilACallEnds)
{
    // 16 calls held, then ten more at once. Only the first of the ten is answered busy; the others
    // wait unread and are served once calls end.
    auto run = sendPastTheLimit(26);
    auto refused = await(run.connection->receive());
    EXPECT_EQ(refused.id, run.sent[16].id);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(*refused.error, WyrloError::Case::busy);

    run.gate->open();
    // Keyed by request id because answers need not come in the order of the calls.
    std::map<platform::Uuid, std::string> outcomes;
    // 26 calls less the one already refused leaves 25 answers. One more receive would wait for a
    // frame that is not coming.
    for (int i = 0; i < 25; ++i) {
        auto answer = await(run.connection->receive());
        outcomes[answer.id] = answer.error ? std::string(answer.error->rawValue()) : "success";
    }
    // A call without an answer gives an empty string from the map lookup, which fails the
    // comparison too.
    for (int i = 0; i < 26; ++i)
        if (i != 16)
            EXPECT_EQ(outcomes[run.sent[static_cast<std::size_t>(i)].id], "success") << "call " << i + 1;
    await(run.connection->close());
}

TEST_F(DispatchTest, HundredTwentyEightHandlersAcrossTwoServersFillTheProcess)
{
    auto g = gate();
    auto handler = [g](std::string, JSONValue p) -> asio::awaitable<JSONValue> {
        co_await g->wait();
        co_return JSONValue::array({p});
    };
    auto a = serve(handler);
    auto b = serve(handler);
    std::vector<std::unique_ptr<Pending<JSONValue>>> calls;
    // 2 servers with 4 clients of 16 calls each make 128. Each client stays within its own 16
    // calls and each server within its 8 peers, so neither of those limits is what gets reached.
    for (auto* s : {&a, &b})
        for (int peer = 0; peer < 4; ++peer) {
            auto c = client(*s);
            for (int i = 0; i < 16; ++i)
                calls.push_back(std::make_unique<Pending<JSONValue>>(c->request(kPut, itemPayload(), 30, requirement())));
        }
    // All 128 handlers have to be running first, or the two calls below could still find a free
    // slot.
    ASSERT_TRUE(waitFor([] { return HandlerCapacity::shared().retained() == 128; }));
    // A new client with no other calls waiting, so the busy comes from the process-wide limit and
    // not from a limit of the connection.
    EXPECT_EQ(call(client(a), kPut, itemPayload()), "busy");
    EXPECT_EQ(call(client(b), kPut, itemPayload()), "busy");
    g->open();
    for (auto& p : calls)
        EXPECT_EQ(describe(p->error()), "success");
    EXPECT_EQ(call(client(b), kPut, itemPayload()), "success");
}

TEST_F(DispatchTest, HandlerIgnoringCancellationKeepsItsSlotUntilItReturns)
{
    auto g = gate();
    auto s = serve([g](std::string, JSONValue p) -> asio::awaitable<JSONValue> {
        // Notes the cancellation but goes on waiting until the gate opens, standing for a handler
        // that does not stop when told to.
        co_await g->waitIgnoringCancellation();
        co_return JSONValue::array({p});
    });
    auto c = client(s);
    Pending<JSONValue> waiting(c->request(kPut, itemPayload(), 30, requirement()));
    ASSERT_TRUE(waitFor([] { return HandlerCapacity::shared().retained() == 1; }));
    await(c->close());
    ASSERT_TRUE(waitFor([&] { return g->cancellationsSeen > 0; })) << "the peer's going cancels its call";
    // The slot counts handlers still running, not connected peers. Giving it back on cancellation
    // would let more than 128 run at once.
    EXPECT_EQ(HandlerCapacity::shared().retained(), 1);
    g->open();
    EXPECT_TRUE(waitFor([] { return HandlerCapacity::shared().retained() == 0; }));
    EXPECT_EQ(describe(waiting.error()), "disconnected");
}

TEST_F(DispatchTest, AwaitingHandlerGivesItsSlotBackWhenItsPeerGoes)
{
    auto g = gate();
    auto s = serve([g](std::string, JSONValue p) -> asio::awaitable<JSONValue> {
        // This wait ends when it is cancelled, unlike the one in the test above, so the slot comes
        // back although the gate stays shut.
        co_await g->wait();
        co_return JSONValue::array({p});
    });
    auto c = client(s);
    Pending<JSONValue> waiting(c->request(kPut, itemPayload(), 30, requirement()));
    ASSERT_TRUE(waitFor([] { return HandlerCapacity::shared().retained() == 1; }));
    await(c->close());
    EXPECT_TRUE(waitFor([] { return HandlerCapacity::shared().retained() == 0; })) << "the gate never opened";
}

TEST_F(DispatchTest, StoppingTheServerWhileHandlersRunDeliversNoAnswer)
{
    auto g = gate();
    auto s = serve([g](std::string, JSONValue p) -> asio::awaitable<JSONValue> {
        co_await g->waitIgnoringCancellation();
        co_return JSONValue::array({p});
    });
    auto c = client(s);
    Pending<JSONValue> waiting(c->request(kPut, itemPayload(), 30, requirement()));
    ASSERT_TRUE(waitFor([] { return HandlerCapacity::shared().retained() == 1; }));
    await(s.server->stop());
    EXPECT_EQ(describe(waiting.error()), "disconnected");
    // stop() has returned while the handler still runs, so it does not wait for handlers, and the
    // slot stays taken.
    EXPECT_EQ(HandlerCapacity::shared().retained(), 1);
    // The handler now finishes with no peer left to answer. Its caller already got "disconnected",
    // and only the slot remains to be given back.
    g->open();
    EXPECT_TRUE(waitFor([] { return HandlerCapacity::shared().retained() == 0; }));
}

} // namespace
} // namespace tarnwick::wyrlo
