// Connections and the listener over real loopback sockets: frames both ways, byte-level peers,
// the limits, start failures and deadlines, and cancellation of every wait.
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/write.hpp>

#include <future>

#include "platform/dispatch/VirtualClock.h"
#include "tests/wyrlo/loopback/LoopbackFixture.h"
#include "tests/wyrlo/support/FirstRecord.h"
#include "tests/wyrlo/support/RawTlsPeer.h"
#include "wyrlo/transport/Completion.h"

namespace tarnwick::wyrlo {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The outcome texts of the two ends' starts when both succeed; the tests below compare what
// connectPair returns with it.
const std::pair<std::string, std::string> kBothStarted{"success", "success"};

// A message whose frame body is exactly `bodyBytes` long.
WyrloMessage messageOfSize(std::size_t bodyBytes)
{
    // Measures the message with an empty payload, then pads it. An 'x' needs no escaping in JSON,
    // so each adds one byte to the text: with a base of b bytes, asking for 65536 puts 65536 - b
    // of them in the payload. The same message is padded rather than a new one built, so its other
    // fields keep their length. bodyBytes must be at least the base, or the unsigned subtraction
    // wraps to a huge length.
    auto m = LoopbackTest::request("test.echo", JSONValue::string(""));
    const auto base = m.text().size();
    m.payload = JSONValue::string(std::string(bodyBytes - base, 'x'));
    return m;
}

// The raw peer of a credential's server role, with a client connected and both handshakes done.
struct RawPair {
    // The peer's TLS context comes from these parameters, so the pair holds them for as long as it
    // lives.
    std::shared_ptr<LoopbackTLS::Parameters> parameters;
    std::shared_ptr<RawTlsPeer> peer;
    std::shared_ptr<WyrloConnection> client;

    explicit RawPair(int receiveBuffer = 0)
    {
        auto credential = PairingCredential::generate();
        parameters = LoopbackTLS::parameters(credential, LoopbackTLS::Role::server);
        peer = RawTlsPeer::listen(parameters->context(), receiveBuffer);
        // The accept must be under way before the client starts: await blocks this thread until
        // the client's handshake is done, and that needs the peer's answers.
        Pending<void> accepted(peer->accept());
        client = WyrloConnection::connect(peer->port(), credential);
        await(client->start(10));
        accepted.get();
    }
};

class ConnectionTest : public LoopbackTest {};

TEST_F(ConnectionTest, HundredFramesEachWayInOrder)
{
    auto credential = PairingCredential::generate();
    Pair pair;
    ASSERT_EQ(connectPair(pair, credential, credential), kBothStarted);
    std::vector<WyrloMessage> up, down;
    for (int i = 0; i < 100; ++i) {
        up.push_back(request("test.up", JSONValue::integer(i)));
        down.push_back(request("test.down", JSONValue::integer(i)));
    }
    // The coroutine takes its connection and messages by value, so its frame owns them, and the
    // originals stay here for the comparison at the end. Each send is awaited before the next,
    // which leaves at most one in flight per end, far from the limit of sixteen.
    auto sendAll = [](std::shared_ptr<WyrloConnection> c, std::vector<WyrloMessage> ms) -> asio::awaitable<void> {
        for (auto& m : ms)
            {
                auto op = c->send(m);
                co_await std::move(op);
            }
    };
    // Receives one at a time, since a second receive entered while one is waiting is refused.
    auto receiveAll = [](std::shared_ptr<WyrloConnection> c, std::size_t n) -> asio::awaitable<std::vector<WyrloMessage>> {
        std::vector<WyrloMessage> out;
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(co_await c->receive());
        co_return out;
    };
    // All four run at once, so neither direction depends on the socket buffers holding a hundred
    // unread frames.
    Pending<void> s1(sendAll(pair.client, up));
    Pending<void> s2(sendAll(pair.server, down));
    Pending<std::vector<WyrloMessage>> r1(receiveAll(pair.server, 100));
    Pending<std::vector<WyrloMessage>> r2(receiveAll(pair.client, 100));
    s1.get();
    s2.get();
    // The payloads count from 0 to 99, so equal vectors prove the order as well as the content.
    EXPECT_EQ(r1.get(), up);
    EXPECT_EQ(r2.get(), down);
    await(pair.listener->stop());
}

TEST_F(ConnectionTest, LargestFrameTravelsAndOneByteMoreIsRefused)
{
    auto credential = PairingCredential::generate();
    Pair pair;
    ASSERT_EQ(connectPair(pair, credential, credential), kBothStarted);
    // The limit applies to the frame's body: 65536 bytes travel, 65537 do not.
    auto largest = messageOfSize(65536);
    Pending<WyrloMessage> received(pair.server->receive());
    await(pair.client->send(largest));
    EXPECT_EQ(received.get(), largest);
    EXPECT_EQ(outcomeOf(pair.client->send(messageOfSize(65537))), "invalidFrame");
    // An invalid message is refused before it counts as a write.
    WyrloMessage event(WyrloMessage::Kind::event, platform::Uuid::generate(), "test.event", {},
                       WyrloError(WyrloError::Case::busy));
    EXPECT_EQ(outcomeOf(pair.client->send(event)), "invalidMessage");
    // Neither refusal ended the connection, or this send would fail with "disconnected". Nobody
    // receives the message: a send completes without waiting for the other end to read it.
    await(pair.client->send(request()));
    await(pair.listener->stop());
}

TEST_F(ConnectionTest, FrameArrivingOneByteAtATimeIsAssembled)
{
    RawPair raw;
    auto m = request("test.bytes", JSONValue::string("one at a time"));
    auto frame = FrameCodec::encode(m);
    Pending<WyrloMessage> received(raw.client->receive());
    // Awaiting each one-byte write before the next splits the header as well as the body, so the
    // reader has to keep partial input of both between reads.
    for (auto byte : frame)
        await(raw.peer->write(Bytes{byte}));
    EXPECT_EQ(received.get(), m);
}

TEST_F(ConnectionTest, PeerClosingMidBodyAndZeroHeader)
{
    {
        RawPair raw;
        auto frame = FrameCodec::encode(request());
        // Half the frame still contains the whole header, which promises more body than will come.
        // The end of the stream then counts as a lost connection, not as a malformed frame.
        frame.resize(frame.size() / 2);
        Pending<WyrloMessage> received(raw.client->receive());
        await(raw.peer->write(frame));
        raw.peer->drop();
        EXPECT_EQ(describe(received.error()), "disconnected");
    }
    {
        RawPair raw;
        Pending<WyrloMessage> received(raw.client->receive());
        // A header announcing an empty body is refused by itself: the peer sends nothing more and
        // does not close, so the error cannot come from a missing body.
        await(raw.peer->write(Bytes{0, 0, 0, 0}));
        EXPECT_EQ(describe(received.error()), "invalidFrame");
    }
}

TEST_F(ConnectionTest, SeventeenthSendIsBusyUntilOneCompletes)
{
    RawPair raw;
    auto big = messageOfSize(65536);
    // Runs on the connection's strand, so the seventeen sends enter before the writer can finish
    // the first frame: sixteen are in flight when the seventeenth arrives.
    auto burst = [](std::shared_ptr<WyrloConnection> c, WyrloMessage m) -> asio::awaitable<std::vector<std::string>> {
        // The burst is started on the connection's strand, so this executor is that strand. The
        // sends and their completion handlers run there one after another, which is why the
        // results and the counter need no lock.
        auto executor = co_await asio::this_coro::executor;
        // One slot per send, filled by index, because the refused send finishes before the
        // accepted ones. The handlers share ownership of the slots and the counter through their
        // copied pointers.
        auto results = std::make_shared<std::vector<std::string>>(17);
        auto finished = std::make_shared<std::size_t>(0);
        auto all = Completion<>::make();
        for (int i = 0; i < 17; ++i) {
            auto sending = c->send(m);
            asio::co_spawn(executor, std::move(sending), [=](std::exception_ptr e) {
                (*results)[i] = describe(e);
                // Counts refusals as well as successes, so the wait below ends after all seventeen
                // outcomes are in.
                if (++*finished == 17)
                    all->succeed();
            });
        }
        co_await all->wait();
        co_return *results;
    };
    Pending<std::vector<std::string>> sends(burst(raw.client, big), raw.client->strand());
    const auto frameBytes = FrameCodec::encode(big).size();
    // The read has to start before the results are awaited: sixteen bodies are 16 * 65536 =
    // 1048576 bytes, and the sends could stall on full socket buffers if nobody drained them. The
    // refused send writes nothing, so sixteen frames are the exact amount to expect.
    Pending<Bytes> drained(raw.peer->read(16 * frameBytes));
    auto results = sends.get();
    EXPECT_EQ(results[16], "busy");
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(results[i], "success") << "send " << i;
    // Finishes the first read before the peer begins another.
    drained.get();
    // With the sixteen done, the next send is accepted.
    Pending<Bytes> last(raw.peer->read(FrameCodec::encode(big).size()));
    await(raw.client->send(big));
    EXPECT_EQ(describe(last.error()), "success");
}

TEST_F(ConnectionTest, SecondReceiveFailsAndTheFirstStillGetsTheMessage)
{
    RawPair raw;
    // Whichever enters first reads the message; the other is refused at once, undisturbing it.
    Pending<WyrloMessage> one(raw.client->receive());
    Pending<WyrloMessage> two(raw.client->receive());
    // Only once one of them was refused have both entered: a message sent earlier could be read
    // and done with before the second arrives, which would then wait for a message never sent.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return one.isDone() || two.isDone(); },
                                                       std::chrono::seconds(30)));
    auto m = request();
    await(raw.peer->write(FrameCodec::encode(m)));
    std::vector<std::string> outcomes{describe(one.error()), describe(two.error())};
    // Which of the two receives was refused is not fixed, so the outcomes are sorted before
    // comparing: "disconnected" comes before "success".
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"disconnected", "success"}));
    // Takes the message from the receive that succeeded: if the first holds an error, that is the
    // second.
    EXPECT_EQ(one.error() ? two.get() : one.get(), m);
}

TEST_F(ConnectionTest, StartRules)
{
    // connect itself throws for port 0, before there is anything to start. The coroutine around it
    // gives outcomeOf an awaitable whose failure it can describe.
    EXPECT_EQ(outcomeOf([]() -> asio::awaitable<void> {
                  WyrloConnection::connect(0, PairingCredential::generate());
                  co_return;
              }()),
              "unavailable");
    // A creation that failed on port 0 still took an identifier.
    auto a = WyrloConnection::connect(1, PairingCredential::generate());
    try {
        WyrloConnection::connect(0, PairingCredential::generate());
    } catch (const WyrloError&) {
    }
    auto b = WyrloConnection::connect(1, PairingCredential::generate());
    // If the first connection has identifier n, the failed creation used n + 1 and the second
    // connection has n + 2.
    EXPECT_EQ(b->diagnosticID(), a->diagnosticID() + 2);

    // A time limit of zero is refused as an invalid argument, and the refusal also closes the
    // connection, as the next line shows.
    EXPECT_EQ(outcomeOf(a->start(0)), "invalidMessage");
    EXPECT_EQ(outcomeOf(a->send(request())), "disconnected") << "closed by the failed start";
    EXPECT_EQ(outcomeOf(b->send(request())), "disconnected") << "never started";
    EXPECT_EQ(outcomeOf(b->receive()), "disconnected");

    RawPair raw;
    // Starting a second time is refused too, but unlike the zero limit it leaves the running
    // connection usable.
    EXPECT_EQ(outcomeOf(raw.client->start(10)), "disconnected");
    // The size comes from a different request than the one sent. That works because two default
    // requests encode to the same length; if their length varied, this read could wait for bytes
    // that never come.
    Pending<Bytes> read(raw.peer->read(FrameCodec::encode(request()).size()));
    await(raw.client->send(request()));
    EXPECT_EQ(describe(read.error()), "success") << "still open";
}

TEST_F(ConnectionTest, ClosedPortFailsAtOnceWithFourLines)
{
    std::uint16_t port;
    {
        // Binding to port 0 lets the system choose a free port. The acceptor closes at the end of
        // this block, so nobody listens there when the client connects.
        asio::io_context io;
        asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        port = probe.local_endpoint().port();
    }
    auto c = WyrloConnection::connect(port, PairingCredential::generate());
    EXPECT_EQ(outcomeOf(c->start(10)), "disconnected");
    // 111 is ECONNREFUSED on Linux. No "ready" line appears, and a failed start closes the
    // connection without a call to close().
    EXPECT_EQ(linesOf(c->diagnosticID()), (std::vector<std::string>{"start", "failed=posix:111", "close", "cancelled"}));
}

TEST_F(ConnectionTest, CloseRecordsCloseThenCancelledAndFailsPendingReads)
{
    RawPair raw;
    Pending<WyrloMessage> pending(raw.client->receive());
    await(raw.client->close());
    // A local close fails the waiting receive with "disconnected"; "cancelled" is kept for an
    // operation that was itself cancelled.
    EXPECT_EQ(describe(pending.error()), "disconnected");
    EXPECT_EQ(linesOf(raw.client->diagnosticID()), (std::vector<std::string>{"start", "ready", "close", "cancelled"}));
    EXPECT_EQ(outcomeOf(raw.client->send(request())), "disconnected");
    // Closing a closed connection completes without an error.
    await(raw.client->close());
}

TEST_F(ConnectionTest, ReleasingAConnectionClosesItsSocket)
{
    RawPair raw;
    Pending<Bytes> read(raw.peer->read(1));
    // Drops the test's handle without calling close(). The peer's read can end only if the
    // connection really goes away, so a background operation that kept it alive would leave the
    // read waiting.
    raw.client.reset();
    EXPECT_NE(describe(read.error()), "success");
}

// --- cancellation and deadlines ---

TEST_F(ConnectionTest, CancellingAReceiveFromASilentPeer)
{
    RawPair raw;
    Pending<WyrloMessage> receive(raw.client->receive());
    // Shows that the receive is truly waiting, so the cancellation below interrupts a read in
    // progress.
    ASSERT_FALSE(receive.wait(200ms));
    receive.cancel();
    EXPECT_EQ(describe(receive.error()), "cancelled");
    EXPECT_EQ(outcomeOf(raw.client->send(request())), "disconnected") << "the whole connection was cancelled";
}

TEST_F(ConnectionTest, CancellingAStartAgainstAPeerThatNeverHandshakes)
{
    auto parameters = LoopbackTLS::parameters(PairingCredential::generate(), LoopbackTLS::Role::server);
    auto peer = RawTlsPeer::listen(parameters->context());
    // Takes the TCP connection but never answers the handshake, so the start has no way to finish.
    // The client's different credential therefore plays no part.
    Pending<void> accepted(peer->acceptSilently());
    auto c = WyrloConnection::connect(peer->port(), PairingCredential::generate());
    Pending<void> start(c->start(10));
    accepted.get();
    // With the TCP connection accepted and the "start" line logged, the cancellation falls within
    // a start already under way.
    ASSERT_TRUE(waitForLine("connection=" + std::to_string(c->diagnosticID()) + " start"));
    start.cancel();
    const auto result = describe(start.error());
    EXPECT_TRUE(result == "cancelled" || result == "disconnected") << result;
    EXPECT_EQ(outcomeOf(c->send(request())), "disconnected");
}

TEST_F(ConnectionTest, StartTimesOutOnItsClock)
{
    auto clock = std::make_shared<platform::VirtualClock>();
    auto parameters = LoopbackTLS::parameters(PairingCredential::generate(), LoopbackTLS::Role::server);
    auto peer = RawTlsPeer::listen(parameters->context());
    Pending<void> accepted(peer->acceptSilently());
    auto c = WyrloConnection::connect(peer->port(), PairingCredential::generate(), clock);
    Pending<void> start(c->start(10));
    accepted.get();
    // Waits until the deadline is armed. Were the clock advanced earlier, the timer would be set
    // from the later time and never fire, as nothing advances the clock again. The 30 s here are
    // real time, the 10 s below virtual.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return clock->pendingTimers() == 1; }, 30s));
    clock->advance(10s);
    EXPECT_EQ(describe(start.error()), "timedOut");
    EXPECT_EQ(linesOf(c->diagnosticID()).back(), "cancelled");
}

// --- listener ---

TEST_F(ConnectionTest, ListenerStartsOnceAndRestartsAfterStop)
{
    auto credential = PairingCredential::generate();
    auto listener = WyrloListener::create();
    auto first = await(listener->start(credential));
    EXPECT_NE(first.port, 0);
    // The refused second start leaves the first one running: the pair below connects through it.
    EXPECT_EQ(outcomeOf(listener->start(credential)), "busy");
    // Bound to 127.0.0.1 only: the same port is free on another loopback address.
    {
        asio::io_context io;
        asio::ip::tcp::acceptor other(io);
        other.open(asio::ip::tcp::v4());
        asio::error_code ec;
        other.bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.2"), first.port), ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    Pair pair{listener, first.port, first.connections};
    EXPECT_EQ(connectPair(pair, credential, credential), kBothStarted);
    await(listener->stop());
    // The pair took the one connection that arrived, so the next result is the end of the stream,
    // an empty optional.
    EXPECT_FALSE(await(first.connections->next()).has_value()) << "the stream ends with stop";
    auto second = await(listener->start(credential));
    EXPECT_NE(second.port, 0);
    await(listener->stop());
}

TEST_F(ConnectionTest, NineUnreadConnectionsKeepEight)
{
    auto listener = WyrloListener::create();
    auto started = await(listener->start(PairingCredential::generate()));
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> sockets;
    for (int i = 0; i < 9; ++i) {
        sockets.emplace_back(io);
        // Plain TCP connections are enough: the listener queues a connection when it accepts it,
        // before any handshake.
        sockets.back().connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), started.port));
    }
    auto rejected = [] {
        for (auto& l : lines())
            if (l.ends_with(" rejected-full-or-ended"))
                return true;
        return false;
    };
    ASSERT_TRUE(platform::MainQueue::shared().runUntil(rejected, 30s)) << ::testing::PrintToString(lines());
    EXPECT_EQ(started.connections->size(), 8u);
    // The ninth socket is closed by the listener; the eight others wait, open.
    auto closedSockets = [&] {
        std::size_t closed = 0;
        for (auto& s : sockets) {
            char byte;
            asio::error_code ec;
            // Non-blocking, so an open socket with nothing to read gives "would block" instead of
            // stalling the loop. A closed one keeps reporting its end on later reads, so the count
            // can be repeated.
            s.non_blocking(true, ec);
            s.read_some(asio::buffer(&byte, 1), ec);
            if (ec == asio::error::eof || ec == asio::error::connection_reset)
                ++closed;
        }
        return closed;
    };
    EXPECT_TRUE(platform::MainQueue::shared().runUntil([&] { return closedSockets() == 1; }, 30s));
    EXPECT_EQ(closedSockets(), 1u);
    await(listener->stop());
}

// How far an accepted connection's handshake has come is judged by all its peer has sent: bytes
// still waiting in the socket before the server's handshake has even begun count as much as
// bytes TLS has read, and a whole first record counts above half of one.
TEST_F(ConnectionTest, HowFarAHandshakeHasComeCountsWhatWaitsInTheSocket)
{
    using Progress = WyrloConnection::HandshakeProgress;
    const auto credential = PairingCredential::generate();
    const auto whole = firstRecordOfAClient(credential);
    // A TLS record starts with a five-byte header, so eleven bytes give the record's length and
    // six bytes of its body.
    const std::vector<std::uint8_t> half(whole.begin(), whole.begin() + 11);
    auto listener = WyrloListener::create();
    auto started = await(listener->start(credential));
    auto progressOf = [](const std::shared_ptr<WyrloConnection>& connection) {
        std::promise<Progress> read;
        // The progress is read on the connection's strand, so it cannot race with the handshake.
        // The references captured stay valid because get() waits for the value; calling this from
        // the strand itself would deadlock.
        asio::post(connection->strand(), [&] { read.set_value(connection->handshakeProgress()); });
        return read.get_future().get();
    };
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* sent;
        bool handshakeBegun;
        Progress expected;
    };
    const std::vector<std::uint8_t> nothing;
    const Case cases[] = {
        {"nothing sent", &nothing, false, Progress::nothingReceived},
        {"half a first record in the socket", &half, false, Progress::firstRecordBegun},
        {"a whole first record in the socket", &whole, false, Progress::firstRecordArrived},
        {"half a first record, the handshake under way", &half, true, Progress::firstRecordBegun},
        {"a whole first record, the handshake under way", &whole, true, Progress::answered},
    };
    asio::io_context io;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::ip::tcp::socket peer(io);
        peer.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), started.port));
        if (!c.sent->empty())
            asio::write(peer, asio::buffer(*c.sent));
        // One peer connects per case and its connection is taken here, so each case examines its
        // own.
        auto next = await(started.connections->next());
        ASSERT_TRUE(next);
        auto connection = *next;
        std::optional<Pending<void>> handshake;
        if (c.handshakeBegun)
            handshake.emplace(connection->start(10));
        // What was sent reaches the server's socket at once, and the handshake answers a whole
        // record within moments; the progress only ever moves forward.
        auto progress = progressOf(connection);
        // Polls for up to 1000 * 10 ms = 10 s. The comparison relies on the enumerators being
        // declared in order of progress. Going past the expected value also ends the loop, and the
        // check after it then fails.
        for (int i = 0; i < 1000 && progress < c.expected; ++i) {
            std::this_thread::sleep_for(10ms);
            progress = progressOf(connection);
        }
        EXPECT_EQ(progress, c.expected);
        // These peers never complete a handshake, so a start under way is cancelled rather than
        // awaited.
        if (handshake)
            handshake->cancel();
        await(connection->close());
    }
    await(listener->stop());
}

TEST_F(ConnectionTest, ListenerStoppedWhileStarting)
{
    auto listener = WyrloListener::create();
    // Holds the listener short of ready, so that the stop reaches it while its start is still
    // waiting.
    listener->holdReadyForTesting(true);
    auto credential = PairingCredential::generate();
    Pending<WyrloListener::Started> start(listener->start(credential));
    ASSERT_TRUE(platform::MainQueue::shared().runUntil(
        [&] { return !lines().empty() && lines().back().ends_with(" start"); }, 30s));
    await(listener->stop());
    const auto result = describe(start.error());
    EXPECT_TRUE(result == "unavailable" || result == "disconnected") << result;
    // The hold must be lifted first, or the new start would wait just like the last one.
    listener->holdReadyForTesting(false);
    auto again = await(listener->start(credential));
    EXPECT_NE(again.port, 0);
    await(listener->stop());
}

TEST_F(ConnectionTest, CancellingAListenerStart)
{
    auto listener = WyrloListener::create();
    listener->holdReadyForTesting(true);
    auto credential = PairingCredential::generate();
    Pending<WyrloListener::Started> start(listener->start(credential));
    ASSERT_TRUE(platform::MainQueue::shared().runUntil(
        [&] { return !lines().empty() && lines().back().ends_with(" start"); }, 30s));
    // Cancels the start itself instead of stopping the listener; the listener must return to idle
    // without a call to stop().
    start.cancel();
    EXPECT_EQ(describe(start.error()), "cancelled");
    listener->holdReadyForTesting(false);
    EXPECT_NE(await(listener->start(credential)).port, 0) << "idle again after the cancelled start";
    await(listener->stop());
}

TEST_F(ConnectionTest, ListenerThatNeverBecomesReadyTimesOut)
{
    auto clock = std::make_shared<platform::VirtualClock>();
    auto listener = WyrloListener::create(clock);
    listener->holdReadyForTesting(true);
    auto credential = PairingCredential::generate();
    Pending<WyrloListener::Started> start(listener->start(credential));
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return clock->pendingTimers() == 1; }, 30s));
    // Unlike a connection's start, the listener's takes no time limit: the ten seconds are its
    // own.
    clock->advance(10s);
    EXPECT_EQ(describe(start.error()), "timedOut");
    listener->holdReadyForTesting(false);
    // The virtual clock is not advanced again, so the second start cannot time out on it.
    EXPECT_NE(await(listener->start(credential)).port, 0);
    await(listener->stop());
}

} // namespace
} // namespace tarnwick::wyrlo
