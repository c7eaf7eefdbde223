// The server's life: its start rules, admission (handshake first, then at most 8 peers), idle
// peers, overrunning handlers, events around a subscription, and stop during start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <limits>

#include "tests/wyrlo/calls/CallsFixture.h"

namespace tarnwick::wyrlo {
namespace {

using namespace testing;

class ServerTest : public CallsTest {
protected:
    // TCP connections that never start TLS; closed with the test.
    struct SilentConnections {
        std::vector<int> sockets;
        void open(std::uint16_t port, int count)
        {
            for (int i = 0; i < count; ++i) {
                int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(port);
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                sockets.push_back(fd);
            }
        }
        ~SilentConnections()
        {
            for (int fd : sockets)
                ::close(fd);
        }
    };

    static int linesContaining(const std::string& text)
    {
        int n = 0;
        for (const auto& l : TransportDiagnostics::snapshot())
            n += l.find(text) != std::string::npos;
        return n;
    }
    static std::string eventsEnd(const std::shared_ptr<WyrloClient>& c)
    {
        try {
            while (await(c->events()->next())) {
            }
            return "ended";
        } catch (...) {
            return describe(std::current_exception());
        }
    }
    // A bare connection that has negotiated the whole demo contract, to see the wire's order.
    static std::shared_ptr<WyrloConnection> negotiatedConnection(const Served& s)
    {
        auto connection = WyrloConnection::connect(s.port, s.credential);
        await(connection->start(10));
        await(connection->send(request("wyrlo.negotiate", requirement().payload())));
        EXPECT_FALSE(await(connection->receive()).error);
        return connection;
    }
    static WyrloMessage request(const std::string& action, JSONValue payload = JSONValue())
    {
        return WyrloMessage(WyrloMessage::Kind::request, platform::Uuid::generate(), action, std::move(payload));
    }
};

TEST_F(ServerTest, StartRules)
{
    auto credential = PairingCredential::generate();
    auto make = [&](std::map<std::string, std::string> actions, std::optional<std::string> subscription, double idle,
                    bool contract = true) {
        return WyrloServer::create(record(credential), std::move(actions),
                                   contract ? std::optional<ContractSchema>(baseSchema()) : std::nullopt,
                                   std::move(subscription), idle, 30, defaultHandler);
    };
    auto otherScope = demoActions();
    otherScope[kPut] = "demo.items.other";
    const struct {
        const char* name;
        std::shared_ptr<WyrloServer> server;
        const char* expected;
    } rows[] = {
        {"idle time-out 0", make(demoActions(), kRead, 0), "invalidMessage"},
        {"idle time-out negative", make(demoActions(), kRead, -1), "invalidMessage"},
        {"idle time-out infinite", make(demoActions(), kRead, std::numeric_limits<double>::infinity()), "invalidMessage"},
        {"idle time-out 86400.5", make(demoActions(), kRead, 86400.5), "invalidMessage"},
        {"an action map that differs by one scope", make(otherScope, kRead, 60), "invalidMessage"},
        {"a subscription action not served", make(demoActions(), "demo.nope", 60), "invalidMessage"},
        {"no contract, no checks of either", make(otherScope, "demo.nope", 60, false), "success"},
        {"idle time-out 86400", make(demoActions(), kRead, 86400), "success"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcomeOf(row.server->start()), row.expected);
        EXPECT_EQ(outcomeOf(row.server->start()), std::string(row.expected) == "success" ? "busy" : row.expected);
        await(row.server->stop());
    }
}

TEST_F(ServerTest, EventsDuringASubscribeFollowItsResponseInOrderAndNeverAFailedOne)
{
    auto first = gate();
    auto second = gate();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto s = serve([=](std::string action, JSONValue p) -> asio::awaitable<JSONValue> {
        if (action != kRead)
            co_return JSONValue::array({p});
        if (++*calls == 1) {
            co_await first->wait();
            throw WyrloError(WyrloError::Case::unavailable);
        }
        co_await second->wait();
        co_return JSONValue::string("red");
    });
    auto connection = negotiatedConnection(s);
    auto publish = [&](const std::string& color) { await(s.server->publish(kChanged, itemPayload(color))); };

    // A failed subscription: its staged events are dropped.
    auto subscribe = request(kRead);
    await(connection->send(subscribe));
    ASSERT_TRUE(waitFor([] { return HandlerCapacity::shared().retained() == 1; }));
    publish("red");
    first->open();
    auto failed = await(connection->receive());
    EXPECT_EQ(failed.id, subscribe.id);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(*failed.error, WyrloError::Case::unavailable);
    auto probe = request(kPut, itemPayload());
    await(connection->send(probe));
    EXPECT_EQ(await(connection->receive()).id, probe.id) << "no event came first";

    // A successful one: the response, then the staged events in publish order, then new ones.
    subscribe = request(kRead);
    await(connection->send(subscribe));
    ASSERT_TRUE(waitFor([] { return HandlerCapacity::shared().retained() == 1; }));
    publish("red");
    publish("blue");
    publish("red");
    second->open();
    auto response = await(connection->receive());
    EXPECT_EQ(response.id, subscribe.id);
    EXPECT_EQ(response.payload, JSONValue::string("red"));
    for (const char* color : {"red", "blue", "red"}) {
        auto event = await(connection->receive());
        EXPECT_EQ(event.kind, WyrloMessage::Kind::event);
        EXPECT_EQ(event.action, kChanged);
        EXPECT_EQ(event.payload, itemPayload(color));
    }
    publish("blue");
    EXPECT_EQ(await(connection->receive()).payload, itemPayload("blue"));
    // An event that does not match its type, or is not declared, reaches nobody.
    await(s.server->publish(kChanged, JSONValue::integer(1)));
    await(s.server->publish("demo.undeclared", itemPayload()));
    publish("red");
    EXPECT_EQ(await(connection->receive()).payload, itemPayload("red"));
    await(connection->close());
}

TEST_F(ServerTest, SlowHandlerDisconnectsOnlyItsOwnPeer)
{
    auto g = gate();
    ServerOptions o;
    o.subscription = std::nullopt;
    o.handlerTimeout = 0.3;
    auto s = serve([g](std::string action, JSONValue p) -> asio::awaitable<JSONValue> {
        if (action == kPut)
            co_await g->wait();
        co_return action == kPut ? JSONValue::array({p}) : JSONValue::string("red");
    }, o);
    auto slow = client(s);
    auto other = client(s);
    EXPECT_EQ(call(slow, kPut, itemPayload()), "disconnected");
    EXPECT_EQ(eventsEnd(slow), "disconnected");
    EXPECT_EQ(call(other, kRead), "success") << "the other peer stayed connected";
    EXPECT_TRUE(waitFor([] { return HandlerCapacity::shared().retained() == 0; })) << "the handler saw its cancellation";
}

TEST_F(ServerTest, NinthPeerIsRefused)
{
    auto s = serve();
    std::vector<std::shared_ptr<WyrloClient>> peers;
    for (int i = 0; i < 8; ++i)
        peers.push_back(client(s));
    ASSERT_TRUE(waitFor([] { return linesContaining(" server-accept peers=") == 8; }));
    auto ninth = WyrloClient::create(s.port, s.credential);
    outcomeOf(ninth->connect()); // the handshake may finish before the refusal
    EXPECT_TRUE(waitForLineEnding(" server-reject active=true peers=8"));
    EXPECT_EQ(eventsEnd(ninth), "disconnected");
    for (auto& p : peers)
        EXPECT_EQ(call(p, kPut, itemPayload()), "success");
    await(ninth->close());
}

TEST_F(ServerTest, SilentPeerIsDisconnectedAfterTheIdleTimeoutEvenWhenSubscribed)
{
    ServerOptions o;
    o.idleTimeout = 0.3;
    auto s = serve(defaultHandler, o);
    auto c = client(s);
    EXPECT_EQ(call(c, kRead), "success") << "subscribed";
    EXPECT_EQ(eventsEnd(c), "disconnected");
}

TEST_F(ServerTest, SilentConnectionsDoNotLockThePairedClientOut)
{
    auto s = serve();
    SilentConnections silent;
    // One at a time, each until its handshake runs: the listener itself closes connections
    // beyond the 8 it keeps unread, and this test is about the server's own limit.
    auto startLines = [] {
        int n = 0;
        for (const auto& l : TransportDiagnostics::snapshot())
            n += l.rfind("connection=", 0) == 0 && l.ends_with(" start");
        return n;
    };
    auto openOne = [&] {
        const int before = startLines();
        silent.open(s.port, 1);
        return waitFor([&] { return startLines() == before + 1; });
    };
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(openOne());
    auto c = client(s);
    EXPECT_EQ(call(c, kPut, itemPayload()), "success");
    // 32 handshakes at once: the 33rd connection is closed at once.
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(openOne());
    silent.open(s.port, 1);
    EXPECT_TRUE(waitForLineEnding(" server-reject active=true peers=1"));
    EXPECT_EQ(call(c, kPut, itemPayload()), "success");
}

TEST_F(ServerTest, PeerBreakingTheProtocolIsDisconnectedWithoutAnAnswer)
{
    auto s = serve();
    const struct {
        const char* name;
        std::function<std::vector<WyrloMessage>()> messages;
    } rows[] = {
        {"a response", [] { return std::vector{WyrloMessage(WyrloMessage::Kind::response, platform::Uuid::generate(), kRead)}; }},
        {"an event", [] { return std::vector{WyrloMessage(WyrloMessage::Kind::event, platform::Uuid::generate(), kChanged)}; }},
        {"a repeated request id",
         [] {
             auto r = request(kPut, itemPayload());
             return std::vector{r, r};
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto connection = negotiatedConnection(s);
        auto messages = row.messages();
        for (const auto& m : messages)
            await(connection->send(m));
        // A repeated id: the first one is answered, the second closes the connection.
        if (messages.size() == 2)
            EXPECT_FALSE(await(connection->receive()).error);
        EXPECT_EQ(outcomeOf(connection->receive()), "disconnected");
        await(connection->close());
    }
}

TEST_F(ServerTest, StopDuringStartGivesDisconnected)
{
    auto server = WyrloServer::create(record(PairingCredential::generate()), demoActions(), baseSchema(), kRead, 60, 60,
                                      defaultHandler);
    server->listenerForTesting()->holdReadyForTesting(true);
    Pending<std::uint16_t> starting(server->start());
    ASSERT_TRUE(waitFor([] { return linesContaining("listener=") > 0; }));
    await(server->stop());
    EXPECT_EQ(describe(starting.error()), "disconnected");
    EXPECT_EQ(outcomeOf(server->start()), "busy");
}

} // namespace
} // namespace tarnwick::wyrlo
