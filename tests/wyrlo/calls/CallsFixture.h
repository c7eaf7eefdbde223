/*
 * serve() starts a server on its own port with a fresh credential, client() connects to it with
 * that same credential, and call() sends one request and turns its end into a string that a test
 * can compare. Tests are plain blocking code: await() runs the coroutines to their result.
 * Servers, clients and gates made through the fixture's helpers are kept in its lists, and
 * TearDown() winds them down in a fixed order before the next test resets the diagnostics and the
 * handler capacity, which are shared by the whole process.
 */
#pragma once
// Clients and servers over real loopback TLS: a scripted provider that reads and answers frames
// itself, servers of the demo contract with a handler the test steers, and gates that hold
// handlers until the test opens them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/wyrlo/support/ContractFixtures.h"
#include "tests/wyrlo/support/RawTlsPeer.h"
#include "tests/wyrlo/support/WyrloAwait.h"
#include "wyrlo/transport/Completion.h"
#include "wyrlo/transport/TransportDiagnostics.h"
#include "wyrlo/transport/WyrloClient.h"
#include "wyrlo/transport/WyrloServer.h"

namespace tarnwick::wyrlo::testing {

inline const std::string kRead = "demo.colors.read";
inline const std::string kPut = "demo.items.put";
inline const std::string kChanged = "demo.items.changed";

inline JSONValue itemPayload(const std::string& color = "red")
{
    return JSONValue::object({{"id", JSONValue::string("6F9619FF-8B86-D011-B42D-00C04FC964FF")},
                              {"color", JSONValue::string(color)}});
}

// A provider under the test's control: it accepts one client connection and reads and writes
// whole frames by hand.
class ScriptedProvider {
public:
    explicit ScriptedProvider(const PairingCredential& credential)
        : parameters_(LoopbackTLS::parameters(credential, LoopbackTLS::Role::server)),
          peer_(RawTlsPeer::listen(parameters_->context()))
    {
    }
    std::uint16_t port() const { return peer_->port(); }
    asio::awaitable<void> accept() { return peer_->accept(); }

    // Reads in two steps because the length of the body is known only from the fixed-size header.
    asio::awaitable<WyrloMessage> read()
    {
        // The frame takes its own reference to the peer, so once started the read no longer
        // touches the provider object.
        auto peer = peer_;
        auto header = co_await peer->read(FrameCodec::headerBytes);
        auto body = co_await peer->read(FrameCodec::payloadLength(header));
        co_return FrameCodec::decode(std::span<const std::uint8_t>(body));
    }
    WyrloMessage readNow() { return await(read()); }
    void write(const WyrloMessage& message) { await(peer_->write(FrameCodec::encode(message))); }
    void answer(const WyrloMessage& request, JSONValue payload)
    {
        write(WyrloMessage(WyrloMessage::Kind::response, request.id, request.action, std::move(payload)));
    }
    // What a read ends with: "success" or the failure (the client closed: a stream error).
    std::string readOutcome() { return outcomeOf(read()); }

private:
    // Declared before peer_, whose initializer uses parameters_->context(); members are
    // initialized in declaration order.
    std::shared_ptr<LoopbackTLS::Parameters> parameters_;
    std::shared_ptr<RawTlsPeer> peer_;
};

// Holds handlers until opened. wait() observes cancellation; waitIgnoringCancellation() does not
// (it notes the cancellation and keeps waiting), as a careless handler would.
class Gate {
public:
    // Opening is for good: later waits return at once, and a second open() finds an empty list, so
    // no waiter is completed twice.
    void open()
    {
        std::vector<std::shared_ptr<Completion<>>> waiters;
        {
            std::lock_guard lock(mutex_);
            opened_ = true;
            waiters = std::exchange(waiters_, {});
        }
        // Completed after the lock is released, so that code resumed by succeed() can enter this
        // gate again without blocking on mutex_.
        for (auto& w : waiters)
            w->succeed();
    }
    asio::awaitable<void> wait()
    {
        auto c = Completion<>::make();
        {
            std::lock_guard lock(mutex_);
            if (opened_)
                co_return;
            // The check and the registration share one lock with open(), so a waiter either sees
            // opened_ or is in the list that open() takes; no wake-up falls between the two.
            waiters_.push_back(c);
        }
        // Awaited outside the lock's scope: a coroutine suspended with mutex_ held would block
        // open(), which is what has to wake it.
        co_await c->wait();
    }
    asio::awaitable<void> waitIgnoringCancellation()
    {
        auto c = Completion<>::make();
        {
            std::lock_guard lock(mutex_);
            if (opened_)
                co_return;
            waiters_.push_back(c);
        }
        // The same completion is awaited again after a cancellation. It is still in waiters_, so
        // open() ends the loop whenever it comes.
        for (;;) {
            try {
                co_await c->wait();
                co_return;
            } catch (const std::system_error& e) {
                if (!isCancellation(e))
                    throw;
                ++cancellationsSeen;
            }
            // Without the reset the coroutine stays marked as cancelled and the next co_await
            // would throw at once, making the loop spin. It stands after the handler because
            // co_await is not allowed inside a catch block.
            co_await asio::this_coro::reset_cancellation_state();
        }
    }
    // Atomic because a test may read it while a handler is still waiting. The gate must outlive
    // such a handler, which writes here.
    std::atomic<int> cancellationsSeen{0};

private:
    std::mutex mutex_;
    bool opened_ = false;
    std::vector<std::shared_ptr<Completion<>>> waiters_;
};

struct ServerOptions {
    std::set<std::string> scopes = {"demo.colors.read", "demo.items.write"};
    bool contract = true;
    std::optional<std::string> subscription = kRead;
    double idleTimeout = 60;
    double handlerTimeout = 60;
};

class CallsTest : public ::testing::Test {
protected:
    // The transport logs what it refuses; its log stays in a home of the test's own.
    tarnwick::testing::TempDir home_{"wyrlo-calls"};
    // Declared after home_, so HOME is restored before the folder is deleted.
    tarnwick::testing::ScopedEnv homeEnv_{"HOME", home_.path().string()};

    void SetUp() override
    {
        // A failure here leaves SetUp() and skips the test body; hasLine() and waitForLineEnding()
        // depend on these diagnostics.
        ASSERT_TRUE(TransportDiagnostics::isEnabled()) << "these tests run with WYRLO_TRANSPORT_DIAGNOSTICS=1";
        TransportDiagnostics::clearForTesting();
        HandlerCapacity::shared().resetForTesting();
    }
    void TearDown() override
    {
        for (auto& c : clients_)
            await(c->close());
        for (auto& server : servers_)
            await(server->stop());
        // A handler in waitIgnoringCancellation() does not end by being cancelled, so without this
        // the wait below would use up its 30 seconds.
        for (auto& gate : gates_)
            gate->open();
        // Every handler has returned before the next test counts slots.
        platform::MainQueue::shared().runUntil([] { return HandlerCapacity::shared().retained() <= 0; },
                                               std::chrono::seconds(30));
    }

    // A gate made directly instead of here is not opened by TearDown().
    std::shared_ptr<Gate> gate()
    {
        gates_.push_back(std::make_shared<Gate>());
        return gates_.back();
    }

    static PairingRecord record(const PairingCredential& credential,
                                std::set<std::string> scopes = {"demo.colors.read", "demo.items.write"})
    {
        return PairingRecord{credential, "com.ovrin.tarnwick", std::nullopt, std::nullopt, std::move(scopes), std::nullopt};
    }
    // Maps each action to the scope it needs: with scopes {"demo.colors.read"} a client may read
    // but lacks what kPut asks for.
    static std::map<std::string, std::string> demoActions()
    {
        return {{kRead, "demo.colors.read"}, {kPut, "demo.items.write"}};
    }

    // By default the handler answers "red" to a read and [item] to a put.
    static asio::awaitable<JSONValue> defaultHandler(std::string action, JSONValue payload)
    {
        if (action == kRead)
            co_return JSONValue::string("red");
        co_return JSONValue::array({payload});
    }

    struct Served {
        PairingCredential credential = PairingCredential::generate();
        std::shared_ptr<WyrloServer> server;
        std::uint16_t port = 0;
    };
    Served serve(WyrloServer::Handler handler = defaultHandler, ServerOptions options = ServerOptions())
    {
        Served s;
        s.server = WyrloServer::create(record(s.credential, options.scopes), demoActions(),
                                       options.contract ? std::optional<ContractSchema>(baseSchema()) : std::nullopt,
                                       options.subscription, options.idleTimeout, options.handlerTimeout,
                                       std::move(handler));
        s.port = await(s.server->start());
        // Listed only once started, so TearDown() stops no server whose start() threw.
        servers_.push_back(s.server);
        return s;
    }
    static ContractRequirement requirement(std::optional<std::set<std::string>> actions = std::nullopt)
    {
        return ContractRequirement(baseSchema(), std::move(actions));
    }
    std::shared_ptr<WyrloClient> client(const Served& s, std::optional<ContractRequirement> r = requirement())
    {
        auto c = WyrloClient::create(s.port, s.credential);
        await(c->connect(std::move(r)));
        clients_.push_back(c);
        return c;
    }
    static std::string call(const std::shared_ptr<WyrloClient>& c, const std::string& action,
                            JSONValue payload = JSONValue(), std::optional<ContractRequirement> r = requirement(),
                            double timeout = 30)
    {
        return outcomeOf(c->request(action, std::move(payload), timeout, std::move(r)));
    }

    static bool hasLine(const std::string& line)
    {
        auto all = TransportDiagnostics::snapshot();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    static bool waitFor(const std::function<bool()>& condition)
    {
        return platform::MainQueue::shared().runUntil(condition, std::chrono::seconds(30));
    }
    static bool waitForLineEnding(const std::string& suffix)
    {
        return waitFor([&] {
            // Shorter lines are skipped first, as the subtraction would wrap around. For "a:
            // refused" (10) and "refused" (7) the comparison starts at 3.
            for (const auto& l : TransportDiagnostics::snapshot())
                if (l.size() >= suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0)
                    return true;
            return false;
        });
    }

    std::vector<std::shared_ptr<WyrloServer>> servers_;
    std::vector<std::shared_ptr<WyrloClient>> clients_;
    std::vector<std::shared_ptr<Gate>> gates_;
};

} // namespace tarnwick::wyrlo::testing
