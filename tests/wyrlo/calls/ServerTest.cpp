// The server's life: its start rules, admission (this user's processes only, handshake first, then
// at most 8 peers), a listener that outlives running out of descriptors and keeps a reserve of
// them for the rest of the process, idle peers, overrunning handlers, events around a
// subscription, and stop during start.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>

#include <limits>

#include "platform/log/LogStore.h"
#include "tests/wyrlo/calls/CallsFixture.h"
#include "tests/wyrlo/support/FirstRecord.h"
#include "wyrlo/transport/LoopbackPeer.h"

namespace tarnwick::wyrlo {
namespace {

using namespace testing;

class ServerTest : public CallsTest {
protected:
    // The first 11 bytes of a ClientHello: a handshake record of 512 bytes, of which only the
    // start of the message header has come.
    // A whole handshake record with nothing in it.
    static constexpr char kEmptyRecord[] = {0x16, 0x03, 0x01, 0x00, 0x00};
    static constexpr char kPartialClientHello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, static_cast<char>(0xfc), 0x03, 0x03};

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
    // What the paired application does for a read: a new client, connected and negotiated, then
    // one read. "success" or the first failure.
    std::string connectAndRead(const Served& s)
    {
        auto c = WyrloClient::create(s.port, s.credential);
        clients_.push_back(c);
        const auto connected = outcomeOf(c->connect(requirement()));
        return connected == "success" ? call(c, kRead, JSONValue(), requirement(), 5) : connected;
    }
    static sockaddr_in loopback(std::uint16_t port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    // Descriptors held open to run the process short, closed and the limit put back with the test.
    struct DescriptorFillers {
        rlimit saved{};
        std::vector<int> fillers;
        DescriptorFillers() { ::getrlimit(RLIMIT_NOFILE, &saved); }
        ~DescriptorFillers()
        {
            for (int fd : fillers)
                ::close(fd);
            ::setrlimit(RLIMIT_NOFILE, &saved);
        }
        // A soft limit of at most 1024, so filling it is quick.
        bool lowerLimit() const
        {
            rlimit lowered = saved;
            lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
            return ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        }
        // Opens descriptors until `free` are left; false when it cannot.
        bool leave(std::size_t free)
        {
            while (LoopbackPeer::freeDescriptors() > free) {
                const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (fd < 0)
                    return false;
                fillers.push_back(fd);
            }
            return LoopbackPeer::freeDescriptors() == free;
        }
    };
    // How many connections the server has begun a handshake on.
    static int handshakeStarts()
    {
        int n = 0;
        for (const auto& l : TransportDiagnostics::snapshot())
            n += l.rfind("connection=", 0) == 0 && l.ends_with(" start");
        return n;
    }
    static int loggedLines(const std::string& text)
    {
        int n = 0;
        for (const auto& entry :
             platform::LogStore(platform::LogScope::currentProcess).entries(platform::LogStore::WallTime::min()))
            n += entry.message.find(text) != std::string::npos;
        return n;
    }

    // A child process acting as user 1001 (or as `uid`; this process's own user makes it a
    // neighbour of the same user): it runs `body` (which must not allocate, as the child of a
    // threaded process) and exits with its value. Killed and reaped with the test.
    class OtherUser {
    public:
        template<class Body>
        explicit OtherUser(Body body, uid_t uid = 1001)
        {
            pid_ = ::fork();
            if (pid_ == 0) {
                if (uid != ::geteuid() && (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0))
                    ::_exit(100);
                ::_exit(body());
            }
        }
        ~OtherUser()
        {
            if (pid_ > 0 && !reaped_) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        OtherUser(const OtherUser&) = delete;
        OtherUser& operator=(const OtherUser&) = delete;
        // The exit code, or -1 when it did not exit by itself.
        int wait()
        {
            int status = 0;
            reaped_ = ::waitpid(pid_, &status, 0) == pid_;
            return reaped_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }

    private:
        pid_t pid_ = -1;
        bool reaped_ = false;
    };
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
    auto openOne = [&] {
        const int before = handshakeStarts();
        silent.open(s.port, 1);
        return waitFor([&] { return handshakeStarts() == before + 1; });
    };
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(openOne());
    auto c = client(s);
    EXPECT_EQ(call(c, kPut, itemPayload()), "success");
    // All 32 handshake places held by silent connections: a new one takes the oldest's place, so
    // the paired client still gets in, and the silent connection that gave way is closed.
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(openOne());
    const bool allHeld = std::chrono::steady_clock::now() - began < std::chrono::milliseconds(1500);
    auto late = client(s);
    EXPECT_EQ(call(late, kPut, itemPayload()), "success");
    // Silent handshakes end after 2 s; on a machine slow enough to get here later, some places
    // were freed by that instead.
    if (allHeld) {
        EXPECT_EQ(linesContaining(" server-handshake-evicted"), 1);
    }
    char byte = 0;
    EXPECT_EQ(::recv(silent.sockets.front(), &byte, 1, 0), 0) << "the oldest silent connection was closed";
    EXPECT_EQ(call(c, kPut, itemPayload()), "success");
}

// Another user's process connecting to the loopback port is closed before any handshake, so it
// holds none of the places; the paired client gets in past 32 of them. Needs root to act as
// another user.
TEST_F(ServerTest, ConnectionsFromAnotherUserAreClosedUnread)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    auto s = serve();
    constexpr int connections = 32;
    // The other user's process: opens its connections, then counts how many the server closed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setresgid(1001, 1001, 1001) != 0 || ::setresuid(1001, 1001, 1001) != 0)
            ::_exit(100);
        int fds[connections]; // no allocation in the child of a threaded process
        for (int i = 0; i < connections; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(s.port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                ::_exit(101);
            const timeval wait{60, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            fds[i] = fd;
        }
        int closed = 0;
        for (int fd : fds) {
            char byte = 0;
            closed += ::recv(fd, &byte, 1, 0) == 0;
        }
        ::_exit(closed);
    }
    struct Reap {
        pid_t pid;
        int status = -1;
        ~Reap()
        {
            if (status == -1) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reap{child};
    EXPECT_TRUE(waitFor([] { return linesContaining(" refused-peer uid=1001") == connections; }));
    auto c = client(s);
    EXPECT_EQ(call(c, kRead), "success");
    ASSERT_EQ(::waitpid(child, &reap.status, 0), child);
    ASSERT_TRUE(WIFEXITED(reap.status));
    EXPECT_EQ(WEXITSTATUS(reap.status), connections) << "every connection of the other user was closed";
    EXPECT_EQ(linesContaining(" refused-peer uid=" + std::to_string(::geteuid())), 0);
    EXPECT_EQ(linesContaining(" server-handshake-evicted"), 0) << "no handshake place was ever taken";
}

// Another user's process reconnecting 2000 times a second, ten times the rate this user's own
// connections are taken at, never fills the accept queue: its connections are closed as they come
// and count against nothing, so the paired client connects and reads during the storm and right
// after it.
TEST_F(ServerTest, AnotherUsersReconnectStormNeverLocksThePairedClientOut)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    auto s = serve();
    int control[2]; // the test closes its end to end the storm
    int going[2];   // the storm writes one byte once it has made 1000 connections
    ASSERT_EQ(::pipe2(control, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(going, O_CLOEXEC), 0);
    const auto address = loopback(s.port);
    OtherUser storm([&] {
        ::close(control[1]);
        ::close(going[0]);
        ::fcntl(control[0], F_SETFL, O_NONBLOCK);
        timespec next{};
        ::clock_gettime(CLOCK_MONOTONIC, &next);
        for (long made = 1;; ++made) {
            char byte = 0;
            if (::read(control[0], &byte, 1) == 0)
                return 0;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return 101;
            (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            ::close(fd);
            if (made == 1000 && ::write(going[1], "g", 1) != 1)
                return 102;
            // The storm keeps its pace: one connection every 500 µs, however long each took.
            next.tv_nsec += 500000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    });
    ::close(control[0]);
    ::close(going[1]);
    char byte = 0;
    ASSERT_EQ(::read(going[0], &byte, 1), 1) << "the storm did not get going";
    ::close(going[0]);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(connectAndRead(s), "success") << "read " << i + 1 << " during the storm";
    ::close(control[1]);
    EXPECT_EQ(storm.wait(), 0);
    EXPECT_EQ(connectAndRead(s), "success") << "the read right after the storm";
    // The storm's connections were refused (mostly as "unknown": each is closed by the time it is
    // looked at, and a closed socket belongs to nobody).
    EXPECT_GT(linesContaining(" refused-peer uid="), 0);
}

// The same storm, where the kernel refuses socket diagnostics and each user is read from
// /proc/net/tcp (which the storm's closed connections fill with thousands of lines), beside
// another user's processes that send a whole first record on each connection and hold them
// open as fast as they can make them: every connection with bytes needs its user, and one read
// of /proc answers all those waiting by then, never one read each. The paired client connects
// and reads during the storm and in the 3 seconds after it.
TEST_F(ServerTest, AnotherUsersStormWithoutSocketDiagnosticsNeverLocksThePairedClientOut)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    struct Refusal {
        Refusal() { LoopbackPeer::refuseSocketDiagnosticsForTesting(true); }
        ~Refusal() { LoopbackPeer::refuseSocketDiagnosticsForTesting(false); }
    } refusal;
    auto s = serve();
    int control[2]; // the test closes its end to end the storm
    int going[2];   // each storm process writes one byte once it has made 1000 connections
    ASSERT_EQ(::pipe2(control, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(going, O_CLOEXEC), 0);
    const auto address = loopback(s.port);
    const auto before = LoopbackPeer::procNetCounters();
    // At full speed: `held` connections stay open (the oldest closed for each new one), each
    // sending a whole (empty) handshake record when `sends`.
    auto storm = [&](int held, bool sends) {
        return [&, held, sends] {
            ::close(control[1]);
            ::close(going[0]);
            ::fcntl(control[0], F_SETFL, O_NONBLOCK);
            int open[256] = {};
            for (long made = 1;; ++made) {
                char byte = 0;
                if (::read(control[0], &byte, 1) == 0)
                    return 0;
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0)
                    return 101;
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && sends)
                    (void)::send(fd, kEmptyRecord, sizeof kEmptyRecord, MSG_NOSIGNAL);
                const int slot = static_cast<int>(made % (held + 1));
                if (slot < held) {
                    if (open[slot] > 0)
                        ::close(open[slot]);
                    open[slot] = fd;
                } else {
                    ::close(fd);
                }
                if (made == 1000 && ::write(going[1], "g", 1) != 1)
                    return 102;
            }
        };
    };
    OtherUser reconnecting(storm(0, false));
    OtherUser sending(storm(200, true));
    OtherUser sendingToo(storm(200, true));
    ::close(control[0]);
    ::close(going[1]);
    for (int i = 0; i < 3; ++i) {
        char started = 0;
        ASSERT_EQ(::read(going[0], &started, 1), 1) << "the storm did not get going";
    }
    ::close(going[0]);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(connectAndRead(s), "success") << "read " << i + 1 << " during the storm";
    ::close(control[1]);
    EXPECT_EQ(reconnecting.wait(), 0);
    EXPECT_EQ(sending.wait(), 0);
    EXPECT_EQ(sendingToo.wait(), 0);
    // Read after read for 3 s, each on a connection of its own that is then closed (a server
    // keeps 8 peers).
    EXPECT_GT(linesContaining(" refused-peer uid="), 0);
    EXPECT_EQ(linesContaining(" refused-peer uid=" + std::to_string(::geteuid())), 0);
    const auto ended = std::chrono::steady_clock::now();
    int after = 0;
    while (std::chrono::steady_clock::now() - ended < std::chrono::seconds(3)) {
        ++after;
        EXPECT_EQ(connectAndRead(s), "success") << "read " << after << " after the storm";
        await(clients_.back()->close());
        clients_.pop_back();
        if (HasFailure())
            break;
    }
    EXPECT_GE(after, 3);
    // The senders' connections were looked up in /proc by the thousand, never a read each, and
    // taking them went on while a read was under way: one read answered what more than two
    // turns of the listener took (a listener that waits for answers beyond two turns' worth never
    // has more waiting). How many connections a read answers on average follows the machine's
    // pace, which the storm does not set: only these hold on any machine.
    const auto counted = LoopbackPeer::procNetCounters();
    const auto connections = counted.connections - before.connections;
    const auto reads = counted.reads - before.reads;
    EXPECT_GE(connections, 1000u);
    EXPECT_LT(reads, connections) << "a read of /proc for each connection";
    EXPECT_GT(counted.largestRead, 2 * WyrloListener::acceptBatch) << reads << " reads of /proc for " << connections
                                                                  << " connections";
}

// Four processes of the paired application's own user open connections as fast as they can, each
// sending the first 11 bytes of a ClientHello and no more, and keeping the newest 500 of each
// open: the handshake places are taken by half-sent ClientHellos all the time. The paired
// client's fresh connects still get in (its first record arrives whole, which counts above half
// of one even before the server has read it), and its calls are answered.
TEST_F(ServerTest, APairedClientConnectsBesideAFloodOfHalfSentClientHellos)
{
    auto s = serve();
    int control[2];
    int going[2];
    ASSERT_EQ(::pipe2(control, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(going, O_CLOEXEC), 0);
    const auto address = loopback(s.port);
    auto flood = [&] {
        ::close(control[1]);
        ::close(going[0]);
        ::fcntl(control[0], F_SETFL, O_NONBLOCK);
        constexpr int held = 500;
        const rlimit descriptors{held + 64, held + 64};
        if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0)
            return 103;
        int open[held] = {};
        for (long made = 1;; ++made) {
            char byte = 0;
            if (::read(control[0], &byte, 1) == 0)
                return 0;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return 101;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                (void)::send(fd, kPartialClientHello, sizeof kPartialClientHello, MSG_NOSIGNAL);
            auto& slot = open[made % held];
            if (slot > 0)
                ::close(slot);
            slot = fd;
            if (made == 1000 && ::write(going[1], "g", 1) != 1)
                return 102;
        }
    };
    std::vector<std::unique_ptr<OtherUser>> flooders;
    for (int i = 0; i < 4; ++i)
        flooders.push_back(std::make_unique<OtherUser>(flood, ::geteuid()));
    ::close(control[0]);
    ::close(going[1]);
    for (int i = 0; i < 4; ++i) {
        char byte = 0;
        ASSERT_EQ(::read(going[0], &byte, 1), 1) << "the flood did not get going";
    }
    ::close(going[0]);
    int connected = 0;
    std::vector<std::string> failures;
    for (int i = 0; i < 20; ++i) {
        auto c = WyrloClient::create(s.port, s.credential);
        clients_.push_back(c);
        const auto outcome = outcomeOf(c->connect(requirement()));
        if (outcome == "success") {
            ++connected;
            EXPECT_EQ(call(c, kPut, itemPayload()), "success");
        } else {
            failures.push_back(outcome);
        }
        await(c->close());
    }
    EXPECT_GE(connected, 19) << ::testing::PrintToString(failures);
    ::close(control[1]);
    for (auto& flooder : flooders)
        EXPECT_EQ(flooder->wait(), 0);
}

// A process of the paired application's own user floods its port with connections that never
// begin their handshake, as fast as it can open them, keeping the newest 4000 open: they wait
// aside, costing no handshake, and the paired client's fresh connects get in and its calls are
// answered.
TEST_F(ServerTest, APairedClientConnectsWithinASecondDuringASameUserHandshakeFlood)
{
    auto s = serve();
    int control[2];
    int going[2];
    ASSERT_EQ(::pipe2(control, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(going, O_CLOEXEC), 0);
    const auto address = loopback(s.port);
    OtherUser flood(
        [&] {
            ::close(control[1]);
            ::close(going[0]);
            ::fcntl(control[0], F_SETFL, O_NONBLOCK);
            constexpr int held = 4000;
            const rlimit descriptors{held + 64, held + 64};
            if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0)
                return 103;
            int open[held] = {};
            for (long made = 1;; ++made) {
                char byte = 0;
                if (::read(control[0], &byte, 1) == 0)
                    return 0;
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd < 0)
                    return 101;
                (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
                auto& slot = open[made % held];
                if (slot > 0)
                    ::close(slot);
                slot = fd;
                if (made == 1000 && ::write(going[1], "g", 1) != 1)
                    return 102;
            }
        },
        ::geteuid());
    ::close(control[0]);
    ::close(going[1]);
    char byte = 0;
    ASSERT_EQ(::read(going[0], &byte, 1), 1) << "the flood did not get going";
    ::close(going[0]);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("connect " + std::to_string(i + 1));
        auto c = WyrloClient::create(s.port, s.credential);
        clients_.push_back(c);
        EXPECT_EQ(outcomeOf(c->connect(requirement())), "success");
        EXPECT_EQ(call(c, kPut, itemPayload()), "success");
    }
    ::close(control[1]);
    EXPECT_EQ(flood.wait(), 0);
    EXPECT_GE(s.server->listenerForTesting()->countsForTesting().setAside, 100u) << "the flood was looked at one by one";
}

// With all 32 handshake places held, the handshake that has come least far gives way: one whose
// client has begun its first flight keeps its place, and the oldest of the silent ones is closed.
TEST_F(ServerTest, AHandshakeUnderWayKeepsItsPlaceWhileSilentOnesGiveWay)
{
    auto s = serve();
    SilentConnections connections;
    // One at a time, each until its handshake runs; the first sends the start of a TLS record.
    auto openOne = [&](bool begin) {
        const int before = handshakeStarts();
        connections.open(s.port, 1);
        const char recordStart[] = {0x16, 0x03, 0x01, 0x02, 0x00};
        if (begin && ::send(connections.sockets.back(), recordStart, sizeof recordStart, 0) != sizeof recordStart)
            return false;
        return waitFor([&] { return handshakeStarts() == before + 1; });
    };
    auto closedByTheServer = [](int fd) {
        char byte = 0;
        return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    };
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(openOne(true));
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(openOne(false));
    if (std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(1500))
        GTEST_SKIP() << "too slow to hold 33 handshakes within their 2 seconds";
    EXPECT_TRUE(waitFor([&] { return closedByTheServer(connections.sockets[1]); }))
        << "the oldest silent connection gave way";
    EXPECT_EQ(linesContaining(" server-handshake-evicted"), 1);
    EXPECT_FALSE(closedByTheServer(connections.sockets[0])) << "the begun handshake kept its place";
}

// With all 32 handshake places held by connections whose whole first record has arrived (stalled
// clients that sent a genuine ClientHello, were answered, and went silent), a connection that has
// sent half a first record is closed rather than taking the place of one of them.
TEST_F(ServerTest, AWholeFirstRecordNeverGivesWayToAHalfSentOne)
{
    auto s = serve();
    const auto hello = firstRecordOfAClient(s.credential);
    SilentConnections connections;
    // One at a time, each until its handshake runs.
    auto openOne = [&](const char* bytes, std::size_t size) {
        const int before = handshakeStarts();
        connections.open(s.port, 1);
        if (::send(connections.sockets.back(), bytes, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size))
            return false;
        return waitFor([&] { return handshakeStarts() == before + 1; });
    };
    // Closed by the server: what it sent is read, then the end of the stream.
    auto closedByTheServer = [](int fd) {
        char buffer[4096];
        for (;;) {
            const auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                continue;
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    };
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(openOne(reinterpret_cast<const char*>(hello.data()), hello.size()));
    if (std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(1500))
        GTEST_SKIP() << "too slow to hold 33 handshakes within their 2 seconds";
    // The newcomer: the server may close it before its handshake starts.
    connections.open(s.port, 1);
    ASSERT_EQ(::send(connections.sockets.back(), kPartialClientHello, sizeof kPartialClientHello, MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof kPartialClientHello));
    // Whichever the server closes first is the one that gave way.
    std::vector<bool> closed(connections.sockets.size(), false);
    ASSERT_TRUE(waitFor([&] {
        bool any = false;
        for (std::size_t i = 0; i < closed.size(); ++i)
            any = (closed[i] = closed[i] || closedByTheServer(connections.sockets[i])) || any;
        return any;
    }));
    EXPECT_TRUE(closed.back()) << "the half-sent connection took a place";
    for (int i = 0; i < 32; ++i)
        EXPECT_FALSE(closed[i]) << "whole first record " << i << " gave way";
    EXPECT_EQ(linesContaining(" server-handshake-evicted"), 0);
}

// Where the kernel refuses socket diagnostics, the user at the other end of a connection is read
// from /proc/net/tcp: the paired client gets in, another user's connection is still closed
// unread, and the missing diagnostics are logged once.
TEST_F(ServerTest, WithoutSocketDiagnosticsTheUserIsReadFromProcNet)
{
    struct Refusal {
        Refusal() { LoopbackPeer::refuseSocketDiagnosticsForTesting(true); }
        ~Refusal() { LoopbackPeer::refuseSocketDiagnosticsForTesting(false); }
    } refusal;
    auto s = serve();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(connectAndRead(s), "success") << "read " << i + 1;
    EXPECT_EQ(linesContaining(" refused-peer"), 0);

    if (::geteuid() == 0) {
        const auto address = loopback(s.port);
        OtherUser other([&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                return 101;
            const timeval wait{60, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char byte = 0;
            return ::recv(fd, &byte, 1, 0) == 0 ? 0 : 102;
        });
        EXPECT_EQ(other.wait(), 0) << "the other user's connection was closed unread";
        EXPECT_EQ(linesContaining(" refused-peer uid=1001"), 1);
    }

    int logged = 0;
    for (const auto& entry : platform::LogStore(platform::LogScope::currentProcess).entries(platform::LogStore::WallTime::min()))
        logged += entry.message.find("Socket diagnostics are unavailable") != std::string::npos;
    EXPECT_EQ(logged, 1);
}

// With the process out of descriptors, a connection cannot be accepted for a while; the listener
// waits and takes it later instead of ending, and the server keeps serving.
TEST_F(ServerTest, ListenerOutlivesRunningOutOfDescriptors)
{
    auto s = serve();
    auto c = client(s);
    EXPECT_EQ(call(c, kPut, itemPayload()), "success");

    DescriptorFillers exhaustion;
    ASSERT_TRUE(exhaustion.lowerLimit());
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        exhaustion.fillers.push_back(fd);
    }
    ASSERT_FALSE(exhaustion.fillers.empty());
    // One descriptor for the connecting socket; none left for the server to accept it with.
    ::close(exhaustion.fillers.back());
    exhaustion.fillers.pop_back();
    SilentConnections waiting;
    waiting.open(s.port, 1);
    EXPECT_TRUE(waitFor([] { return linesContaining(" accept-retry=") >= 3; }));
    EXPECT_EQ(linesContaining(" failure="), 0);

    for (int fd : std::exchange(exhaustion.fillers, {}))
        ::close(fd);
    auto next = client(s);
    EXPECT_EQ(call(next, kPut, itemPayload()), "success");
    EXPECT_EQ(call(c, kPut, itemPayload()), "success");
}

// A connection that would leave the process fewer descriptors than its reserve is closed before
// it costs a handshake, and logged once; with descriptors free again connections are taken.
TEST_F(ServerTest, ConnectionsNeverTakeTheDescriptorsKeptForTheRestOfTheProcess)
{
    auto s = serve();
    auto c = client(s);
    EXPECT_EQ(call(c, kPut, itemPayload()), "success");

    DescriptorFillers shortage;
    ASSERT_TRUE(shortage.lowerLimit());
    // The process keeps an eighth of its descriptors, and never fewer than 16.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const std::size_t kept = std::max<std::size_t>(16, static_cast<std::size_t>(limit.rlim_cur) / 8);
    // Room for the connecting socket, the accepted one and the listener's look-up of its user.
    ASSERT_TRUE(shortage.leave(kept / 2));
    const int acceptedBefore = linesContaining(" accept connection=");
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const int refusedBefore = linesContaining(" refused-descriptors free=");
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        const auto address = loopback(s.port);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_TRUE(waitFor([&] { return linesContaining(" refused-descriptors free=") > refusedBefore; }))
            << "the connection was taken";
        // Closed unread: the other end's close is there to read, with no handshake in between.
        const timeval wait{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char byte = 0;
        EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
        ::close(fd);
    }
    EXPECT_EQ(linesContaining(" accept connection="), acceptedBefore) << "a connection was accepted while short";
    EXPECT_EQ(loggedLines("Refusing Wyrlo connections"), 1);

    // A few more than the kept ones free: a connection is taken, so no more than those are kept.
    while (LoopbackPeer::freeDescriptors() < kept + 24 && !shortage.fillers.empty()) {
        ::close(shortage.fillers.back());
        shortage.fillers.pop_back();
    }
    auto taken = client(s);
    EXPECT_EQ(call(taken, kPut, itemPayload()), "success");

    for (int fd : std::exchange(shortage.fillers, {}))
        ::close(fd);
    auto next = client(s);
    EXPECT_EQ(call(next, kPut, itemPayload()), "success");
    EXPECT_EQ(call(c, kPut, itemPayload()), "success");
    EXPECT_EQ(loggedLines("Accepting Wyrlo connections again"), 1);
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
        if (messages.size() == 2) {
            EXPECT_FALSE(await(connection->receive()).error);
        }
        EXPECT_EQ(outcomeOf(connection->receive()), "disconnected");
        await(connection->close());
    }
}

// A connection lives as long as its applications do: one client makes 20,000 calls, far more than
// the request ids the server keeps, and every call is answered. Past that many, a repeat of a
// recent id still closes the connection.
TEST_F(ServerTest, OneConnectionServesTwentyThousandCallsAndStillRefusesARecentRepeat)
{
    auto s = serve();
    auto c = client(s);
    // The number of calls answered before the first failure.
    auto calls = [](std::shared_ptr<WyrloClient> c, ContractRequirement r, int count) -> asio::awaitable<int> {
        for (int i = 0; i < count; ++i) {
            try {
                auto putting = c->request(kPut, itemPayload(), 30, r);
                co_await std::move(putting);
            } catch (...) {
                co_return i;
            }
        }
        co_return count;
    };
    EXPECT_EQ(await(calls(c, requirement(), 20000)), 20000);
    EXPECT_EQ(linesContaining(" server-accept "), 1) << "every call went over the one connection";

    // The same on a bare connection, which can repeat an id: 5,000 calls, then the 4,000th's id.
    auto connection = negotiatedConnection(s);
    auto exchange = [](std::shared_ptr<WyrloConnection> connection, int count) -> asio::awaitable<std::vector<WyrloMessage>> {
        std::vector<WyrloMessage> sent;
        for (int i = 0; i < count; ++i) {
            sent.push_back(request(kPut, itemPayload()));
            co_await connection->send(sent.back());
            auto answer = co_await connection->receive();
            if (answer.id != sent.back().id || answer.error)
                throw std::runtime_error("call " + std::to_string(i) + " was not answered");
        }
        co_return sent;
    };
    const auto sent = await(exchange(connection, 5000));
    await(connection->send(sent[3999]));
    EXPECT_EQ(outcomeOf(connection->receive()), "disconnected");
    await(connection->close());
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
