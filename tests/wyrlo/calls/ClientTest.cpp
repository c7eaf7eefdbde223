// The client against a scripted provider that reads and answers every frame itself, so the test
// sees exactly what the client puts on the wire.
#include <cmath>
#include <limits>

#include "tests/wyrlo/calls/CallsFixture.h"

namespace tarnwick::wyrlo {
namespace {

using namespace testing;

// Plays both ends of one connection to check what the client sends, what it refuses to send, and
// which error each failure leaves on waiting calls, later calls and the event stream. SetUp joins
// client and scripted provider through one credential. A test then starts a request, reads its
// frame with readNow and answers it, or breaks the protocol instead. Requests sit in a Pending so
// that they run while the test thread plays the provider. A frame has to be read before it can be
// answered, because the answer is built from the request that was read.
class ClientTest : public CallsTest {
protected:
    // Declared before the provider because members are initialised in declaration order and the
    // provider is built from it.
    PairingCredential credential = PairingCredential::generate();
    ScriptedProvider provider{credential};
    std::shared_ptr<WyrloClient> client;

    void SetUp() override
    {
        CallsTest::SetUp();
        // The accept has to be under way before connect is awaited: the test thread blocks in that
        // await and could not start the provider's side afterwards.
        Pending<void> accepted(provider.accept());
        client = WyrloClient::create(provider.port(), credential);
        await(client->connect());
        accepted.get();
    }
    void TearDown() override
    {
        // Runs after tests that already closed or failed their client too, so closing again must
        // do no harm.
        await(client->close());
        CallsTest::TearDown();
    }
    // The next thing on the wire is this probe: nothing was sent before it.
    void expectNothingSentBefore(const std::string& probe)
    {
        // Frames arrive in the order they were sent, so an earlier one would be read here in place
        // of the probe and its action would differ. The probe carries no requirement, which keeps
        // a negotiation from going first.
        Pending<JSONValue> call(client->request(probe, JSONValue(), 30));
        auto seen = provider.readNow();
        EXPECT_EQ(seen.action, probe);
        provider.answer(seen, JSONValue::boolean(true));
        EXPECT_EQ(call.get(), JSONValue::boolean(true));
    }
    std::string eventsEnd()
    {
        // Skips the events still queued, then names how the stream finished: "ended" for an empty
        // result, otherwise the error that next() threw.
        for (;;) {
            try {
                if (!await(client->events()->next()))
                    return "ended";
            } catch (...) {
                return describe(std::current_exception());
            }
        }
    }
};

TEST_F(ClientTest, ConcurrentRequestsNegotiateOnceAndAnotherRequirementSendsNothing)
{
    auto r = requirement();
    Pending<JSONValue> one(client->request(kRead, JSONValue(), 30, r));
    Pending<JSONValue> two(client->request(kRead, JSONValue(), 30, r));
    auto negotiate = provider.readNow();
    EXPECT_EQ(negotiate.action, "wyrlo.negotiate");
    EXPECT_EQ(negotiate.payload, r.payload());
    provider.answer(negotiate, JSONValue::encoding(baseSchema()));
    // The two calls may arrive in either order, so both get the same answer and the test does not
    // depend on which came first.
    for (int i = 0; i < 2; ++i) {
        auto call = provider.readNow();
        EXPECT_EQ(call.action, kRead) << "one negotiation only";
        provider.answer(call, JSONValue::string("red"));
    }
    EXPECT_EQ(one.get(), JSONValue::string("red"));
    EXPECT_EQ(two.get(), JSONValue::string("red"));

    // The same requirement again costs nothing; another one is refused before anything is sent.
    EXPECT_EQ(outcomeOf(client->prepare(r)), "success");
    EXPECT_EQ(outcomeOf(client->request(kRead, JSONValue(), 30, ContractRequirement(baseSchema(), std::nullopt, std::nullopt, 1))),
              "unsupportedVersion");
    expectNothingSentBefore("probe.after");
}

TEST_F(ClientTest, IncompatibleProviderIsOneDiagnosticOfEveryFindingAndClosesTheConnection)
{
    auto other = baseContract();
    // Id and version are both changed to get at least two findings. With a single one, the joined
    // text would equal that finding's own message and prove nothing about joining.
    other["contractID"] = "demo.other";
    other["contractVersion"] = "1.0.0";
    auto providerSchema = ContractSchema::load(other.dump());
    ContractRequirement r(baseSchema(), std::nullopt, std::nullopt, 2);
    auto findings = r.diagnostics(providerSchema);
    ASSERT_GE(findings.size(), 2u);
    std::string joined;
    for (const auto& d : findings)
        joined += (joined.empty() ? "" : "\n") + d.message();

    Pending<void> preparing(client->prepare(r));
    provider.answer(provider.readNow(), JSONValue::encoding(providerSchema));
    try {
        preparing.get();
        ADD_FAILURE() << "negotiation succeeded";
    } catch (const ContractDiagnostic& d) {
        EXPECT_EQ(d.message(), joined);
    }
    EXPECT_NE(provider.readOutcome(), "success") << "the client closed its connection";
    EXPECT_EQ(eventsEnd(), "disconnected");
    EXPECT_EQ(outcomeOf(client->request(kRead, JSONValue(), 30)), "disconnected");
}

TEST_F(ClientTest, UnknownResponseIdIsIgnored)
{
    Pending<JSONValue> call(client->request(kRead, JSONValue(), 30));
    auto request = provider.readNow();
    // The stray response has the waiting call's action but a new id. A client that matched answers
    // by action would hand "stray" to the call instead of "blue".
    provider.write(WyrloMessage(WyrloMessage::Kind::response, platform::Uuid::generate(), kRead, JSONValue::string("stray")));
    provider.answer(request, JSONValue::string("blue"));
    EXPECT_EQ(call.get(), JSONValue::string("blue"));
    expectNothingSentBefore("probe.still.working");
}

// What the provider sends back for the first of two waiting calls, and how everything ends.
struct ViolationCase {
    const char* name;
    // Takes the first request so that a case can reuse its id in the reply.
    std::function<WyrloMessage(const WyrloMessage& first)> reply;
    const char* first;
    const char* other;
    const char* events;
};

TEST_F(ClientTest, ProtocolViolationsFinishTheClient)
{
    // The first reply carries the id of a waiting call, so that call gets invalidMessage and the
    // rest only learn of the disconnection. The second belongs to no call, so both calls and the
    // event stream report invalidMessage.
    const ViolationCase cases[] = {
        {"response with another action",
         [](const WyrloMessage& m) { return WyrloMessage(WyrloMessage::Kind::response, m.id, "demo.other", JSONValue()); },
         "invalidMessage", "disconnected", "disconnected"},
        {"request from the provider",
         [](const WyrloMessage&) { return WyrloMessage(WyrloMessage::Kind::request, platform::Uuid::generate(), "provider.asks", JSONValue()); },
         "invalidMessage", "invalidMessage", "invalidMessage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh client and provider for each case.
        auto cred = PairingCredential::generate();
        ScriptedProvider p(cred);
        Pending<void> accepted(p.accept());
        auto cl = WyrloClient::create(p.port(), cred);
        await(cl->connect());
        accepted.get();
        Pending<JSONValue> first(cl->request("a.first", JSONValue(), 30));
        // Read before the other call starts, so this is certain to be the frame of "a.first" whose
        // id the reply may reuse.
        auto firstRequest = p.readNow();
        Pending<JSONValue> other(cl->request("a.other", JSONValue(), 30));
        // Taking the second request off the wire shows that both calls are waiting when the
        // violation is written.
        p.readNow();
        p.write(c.reply(firstRequest));
        EXPECT_EQ(describe(first.error()), c.first);
        EXPECT_EQ(describe(other.error()), c.other);
        std::string events;
        try {
            while (await(cl->events()->next())) {
            }
            events = "ended";
        } catch (...) {
            events = describe(std::current_exception());
        }
        EXPECT_EQ(events, c.events);
        EXPECT_NE(p.readOutcome(), "success") << "closed";
        await(cl->close());
    }
}

TEST_F(ClientTest, SixtyFiveUnreadEventsGiveSixtyFourThenOverflow)
{
    Pending<JSONValue> waiting(client->request(kRead, JSONValue(), 30));
    provider.readNow();
    // No event is read meanwhile: payloads 0 to 63 fill the queue and the 65th, payload 64,
    // overflows it.
    for (int i = 0; i < 65; ++i)
        provider.write(WyrloMessage(WyrloMessage::Kind::event, platform::Uuid::generate(), kChanged, JSONValue::integer(i)));
    // Waiting for this error also makes sure the overflow has happened before the first event is
    // read. Reading earlier could make room for the 65th.
    EXPECT_EQ(describe(waiting.error()), "eventOverflow");
    // Events queued before the overflow stay readable, in order, and the error comes only after
    // the last of them.
    for (int i = 0; i < 64; ++i) {
        auto e = await(client->events()->next());
        ASSERT_TRUE(e);
        EXPECT_EQ(e->payload, JSONValue::integer(i));
    }
    EXPECT_EQ(eventsEnd(), "eventOverflow");
}

TEST_F(ClientTest, TimeOutFinishesTheClient)
{
    EXPECT_EQ(outcomeOf(client->request(kRead, JSONValue(), 0.2)), "timedOut");
    EXPECT_EQ(provider.readNow().action, kRead);
    EXPECT_NE(provider.readOutcome(), "success") << "the connection closed";
    // One call's time-out ends the whole client, so a later call fails at once instead of using
    // its 30 seconds.
    EXPECT_EQ(outcomeOf(client->request(kRead, JSONValue(), 30)), "disconnected");
}

TEST_F(ClientTest, TimeOutsOutOfRangeSendNothing)
{
    // NaN needs its own case because every ordered comparison with it is false, so a plain test
    // for too small or too large would let it pass.
    for (double t : {0.0, -1.0, std::numeric_limits<double>::infinity(), 86400.5, std::nan("")}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(outcomeOf(client->request(kRead, JSONValue(), t)), "invalidMessage");
    }
    expectNothingSentBefore("probe.after.bad.timeouts");
}

TEST_F(ClientTest, CloseDuringAPendingCall)
{
    Pending<JSONValue> waiting(client->request(kRead, JSONValue(), 30));
    // Makes sure the call has reached the provider, so that close meets a call in flight and not
    // one still to be sent.
    provider.readNow();
    await(client->close());
    EXPECT_EQ(describe(waiting.error()), "disconnected");
    EXPECT_EQ(eventsEnd(), "disconnected");
    EXPECT_NE(provider.readOutcome(), "success");
    await(client->close()); // twice is harmless
    EXPECT_EQ(outcomeOf(client->connect()), "disconnected") << "a closed client never connects again";
}

TEST_F(ClientTest, SeventeenthWaitingCallIsBusy)
{
    std::vector<std::unique_ptr<Pending<JSONValue>>> calls;
    std::vector<WyrloMessage> seen;
    for (int i = 0; i < 16; ++i) {
        calls.push_back(std::make_unique<Pending<JSONValue>>(client->request(kRead, JSONValue::integer(i), 30)));
        // Reading each frame before starting the next call ties seen[i] to calls[i], which the
        // answers below depend on.
        seen.push_back(provider.readNow());
    }
    EXPECT_EQ(outcomeOf(client->request(kRead, JSONValue(), 30)), "busy");
    EXPECT_EQ(outcomeOf(client->connect()), "busy") << "already connected";
    provider.answer(seen[0], JSONValue::integer(0));
    EXPECT_EQ(calls[0]->get(), JSONValue::integer(0));
    Pending<JSONValue> next(client->request(kRead, JSONValue(), 30));
    // Had the refused 17th call been sent, its frame would be read here and `next` would never get
    // its 99.
    provider.answer(provider.readNow(), JSONValue::integer(99));
    EXPECT_EQ(next.get(), JSONValue::integer(99));
    // Each call is answered with its own index, so an answer given to the wrong call would show.
    for (int i = 1; i < 16; ++i)
        provider.answer(seen[i], JSONValue::integer(i));
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ(calls[i]->get(), JSONValue::integer(i));
}

} // namespace
} // namespace tarnwick::wyrlo
