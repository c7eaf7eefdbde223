// Endpoint resolution in one process: the consumer end against a scripted opener on a virtual
// clock, the provider end's reply rules, and the answer to a running callback application.
#include "wyrlo/trust/EndpointResolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/Url.h"
#include "tests/wyrlo/support/WyrloAwait.h"
#include "wyrlo/transport/TransportDiagnostics.h"
#include "wyrlo/transport/WyrloClient.h"
#include "wyrlo/transport/WyrloConnection.h"
#include "wyrlo/transport/WyrloListener.h"
#include "wyrlo/trust/Pairing.h"
#include "wyrlo/trust/BootstrapMessages.h"

using namespace std::chrono_literals;
using namespace tarnwick;
using namespace tarnwick::wyrlo;
using tarnwick::wyrlo::testing::Pending;
using tarnwick::wyrlo::testing::describe;
using platform::Url;
using platform::Uuid;

namespace {

// Passed as the application to open in every resolution here. The scripted opener only records it,
// so nothing has to exist at this path.
const Url kProvider = Url::fileURL("/Applications/Provider.app", true);

// Records every URL the consumer end opens; fails them with `failure` when set.
struct ScriptedOpener {
    // Guards `opened` between the opener lambda, which adds to it, and count() and url(), which
    // read it.
    std::mutex mutex;
    // Pairs of opened URL and application URL in call order. Entries are never removed, so an
    // index stays valid for the whole test.
    std::vector<std::pair<std::string, std::string>> opened;
    // Returned by the opener as its result: 0 means the open worked, anything else is an error
    // number. Tests write it without the lock, so change it only while no resolution is starting.
    int failure = 0;

    // The lambda keeps `this`, so the struct must stay in place and outlive the resolver that
    // holds the opener.
    EndpointResolver::Opener opener()
    {
        return [this](const Url& url, const Url& app) {
            std::lock_guard lock(mutex);
            opened.emplace_back(url.string(), app.string());
            return failure;
        };
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return opened.size();
    }
    // Returns a copy, because a later open may reallocate the vector once the lock is released. An
    // index past the end throws.
    std::string url(std::size_t i)
    {
        std::lock_guard lock(mutex);
        return opened.at(i).first;
    }
};

// Gives the value of the first query item with this name. A missing item and an item without a
// value both come back as an empty string. The URL must parse, since the result is dereferenced
// unchecked.
std::string item(const std::string& url, const std::string& name)
{
    for (const auto& q : Url::parse(url)->queryItems())
        if (q.name == name)
            return q.value.value_or("");
    return {};
}

class EndpointResolverTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    ScriptedOpener script;
    // Has to stay below `clock` and `script`: members are built in declaration order and destroyed
    // in reverse, so both exist for as long as the resolver does.
    EndpointResolver resolver{clock, script.opener()};
    // Not const, because the handshake test replaces it with the id of a real credential before it
    // calls start().
    Uuid grant = Uuid::generate();

    // Starts a resolution and waits until its "connect" URL went out and its deadline is armed.
    std::unique_ptr<Pending<std::uint16_t>> start()
    {
        // Both baselines are read before the call, so opens and timers of resolutions already
        // waiting don't satisfy the wait below. With three waiting, for example, the open count
        // has to go from 3 to 4.
        const auto before = script.count();
        const auto timers = clock->pendingTimers();
        auto pending = std::make_unique<Pending<std::uint16_t>>(
            resolver.resolveEndpoint(grant, kProvider, "com.ovrin.consumer"));
        // Waiting for the timer as well as the open matters to expire(), which counts from an
        // armed deadline. EXPECT is used since gtest's ASSERT macros can't appear in a function
        // that returns a value.
        EXPECT_TRUE(platform::MainQueue::shared().runUntil(
            [&] { return script.count() > before && clock->pendingTimers() > timers; }, 10s));
        return pending;
    }
    // Names the newest open, so read it right after start() and before another resolution begins.
    // With nothing opened yet the index wraps round and url() throws.
    std::string lastRequest() { return item(script.url(script.count() - 1), "request"); }
    // Brackets the 15 s limit: still waiting at 14.9 s, then moved on by the last 100 ms. It
    // assumes the clock hasn't advanced since start(). The caller reads the outcome afterwards.
    void expire(Pending<std::uint16_t>& pending)
    {
        clock->advance(std::chrono::milliseconds(14900));
        platform::MainQueue::shared().drain();
        EXPECT_FALSE(pending.isDone());
        clock->advance(100ms);
    }
};

TEST_F(EndpointResolverTest, ConnectURLNamesTheGrantAndTheCallbackAndTheAnswerDeliversThePort)
{
    auto pending = start();
    const auto url = script.url(0);
    EXPECT_EQ(script.opened[0].second, kProvider.string());
    auto parsed = Url::parse(url);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->scheme(), "wyrlo-spike-provider");
    EXPECT_EQ(parsed->host(), std::optional<std::string>("connect"));
    auto items = parsed->queryItems();
    // Stops the test here on a wrong count, as the lines below index three items. They also pin
    // the order of the items.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, "request");
    EXPECT_EQ(items[1].name, "pairing");
    EXPECT_EQ(items[2].name, "callback");
    // Parsing and printing again gives the canonical text, so equality holds only if the id was
    // sent in that form. A lower-case id would parse too but print differently.
    EXPECT_EQ(*items[0].value, Uuid::parse(*items[0].value)->string()) << "upper-case request id";
    EXPECT_EQ(*items[1].value, grant.string());
    EXPECT_EQ(*items[2].value, "com.ovrin.consumer");

    resolver.handleEndpointCallback("wyrlo-spike-consumer://endpoint?port=4711&request=" + *items[0].value);
    EXPECT_EQ(pending->get(), 4711);
    EXPECT_EQ(resolver.pendingCount(), 0u);
}

TEST_F(EndpointResolverTest, AcceptedAnswerForms)
{
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> url;
        std::uint16_t port;
    };
    // Ports 1 and 65535 are the two ends of the accepted range. The lower-case echo differs from
    // the text that was sent, so the match has to be on the UUID's value.
    const std::vector<Case> cases{
        {"request first", [](const std::string& r) { return "wyrlo-spike-consumer://endpoint?request=" + r + "&port=1"; }, 1},
        {"lower-case request echoed",
         [](const std::string& r) { return "wyrlo-spike-consumer://endpoint?port=65535&request=" + Uuid::parse(r)->lowercaseString(); },
         65535},
    };
    for (const auto& c : cases) {
        auto pending = start();
        resolver.handleEndpointCallback(c.url(lastRequest()));
        EXPECT_EQ(describe(pending->error()), "success") << c.name;
        EXPECT_EQ(pending->get(), c.port) << c.name;
    }
}

TEST_F(EndpointResolverTest, RefusedAnswersLeaveTheResolutionToItsTimeLimit)
{
    // Each entry departs from an acceptable answer in one respect. 65536 is one past the 16-bit
    // maximum and would turn into 0 if narrowed before the range check. The long fragment adds
    // size while leaving the query items as they should be.
    const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> cases{
        {"third item", [](const std::string& r) { return "wyrlo-spike-consumer://endpoint?port=80&request=" + r + "&x=1"; }},
        {"two ports", [](const std::string& r) { return "wyrlo-spike-consumer://endpoint?port=80&port=81&request=" + r; }},
        {"port 0", [](const std::string& r) { return "wyrlo-spike-consumer://endpoint?port=0&request=" + r; }},
        {"empty port", [](const std::string& r) { return "wyrlo-spike-consumer://endpoint?port=&request=" + r; }},
        {"port 65536", [](const std::string& r) { return "wyrlo-spike-consumer://endpoint?port=65536&request=" + r; }},
        {"unknown request", [](const std::string&) { return "wyrlo-spike-consumer://endpoint?port=80&request=" + Uuid::generate().string(); }},
        {"other host", [](const std::string& r) { return "wyrlo-spike-consumer://connect?port=80&request=" + r; }},
        {"provider scheme", [](const std::string& r) { return "wyrlo-spike-provider://endpoint?port=80&request=" + r; }},
        {"over 8192 bytes",
         [](const std::string& r) { return "wyrlo-spike-consumer://endpoint?port=80&request=" + r + "#" + std::string(8192, 'a'); }},
    };
    for (const auto& [name, make] : cases) {
        auto pending = start();
        resolver.handleEndpointCallback(make(lastRequest()));
        platform::MainQueue::shared().drain();
        // A refused answer must not end the resolution either, or a stray URL could cut off the
        // genuine answer. The entry stays until expire() runs out its time.
        EXPECT_EQ(resolver.pendingCount(), 1u) << name;
        expire(*pending);
        EXPECT_EQ(describe(pending->error()), "timedOut") << name;
        EXPECT_EQ(resolver.pendingCount(), 0u) << name;
    }
}

TEST_F(EndpointResolverTest, AFifthResolutionIsBusyUntilOneEnds)
{
    std::vector<std::unique_ptr<Pending<std::uint16_t>>> waiting;
    std::vector<std::string> requests;
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(start());
        requests.push_back(lastRequest());
    }
    EXPECT_EQ(resolver.pendingCount(), 4u);
    // Called directly instead of through start(), which would wait for an open that a refused
    // resolution never makes.
    Pending<std::uint16_t> fifth(resolver.resolveEndpoint(grant, kProvider, "com.ovrin.consumer"));
    EXPECT_EQ(describe(fifth.error()), "busy");
    EXPECT_EQ(script.count(), 4u) << "nothing opened for the refused one";

    // Each answer reaches exactly its own resolution, whatever the order.
    resolver.handleEndpointCallback("wyrlo-spike-consumer://endpoint?port=1002&request=" + requests[2]);
    EXPECT_EQ(waiting[2]->get(), 1002);
    // The answer to the third request freed one place, so this resolution is accepted and the
    // count is back at four.
    auto again = start();
    EXPECT_EQ(resolver.pendingCount(), 4u);
    resolver.handleEndpointCallback("wyrlo-spike-consumer://endpoint?port=1005&request=" + lastRequest());
    resolver.handleEndpointCallback("wyrlo-spike-consumer://endpoint?port=1000&request=" + requests[0]);
    EXPECT_EQ(again->get(), 1005);
    EXPECT_EQ(waiting[0]->get(), 1000);
    // These two were never answered. Cancelling must free their places too: of five accepted
    // resolutions, three are answered and two cancelled, which leaves none.
    for (int i : {1, 3}) {
        waiting[i]->cancel();
        EXPECT_EQ(describe(waiting[i]->error()), "cancelled");
    }
    EXPECT_EQ(resolver.pendingCount(), 0u);
}

TEST_F(EndpointResolverTest, ASecondAnswerIsIgnored)
{
    auto pending = start();
    const auto request = lastRequest();
    resolver.handleEndpointCallback("wyrlo-spike-consumer://endpoint?port=2000&request=" + request);
    // Sent before the result is collected, so a resolver that let the later answer overwrite the
    // first would deliver 3000.
    resolver.handleEndpointCallback("wyrlo-spike-consumer://endpoint?port=3000&request=" + request);
    EXPECT_EQ(pending->get(), 2000);
}

TEST_F(EndpointResolverTest, AFailedOpenIsUnavailableAndACancelledCallerGetsCancellation)
{
    script.failure = ENOENT;
    // Bypasses start(), because that also waits for an armed deadline, which a failed open need
    // not leave behind.
    Pending<std::uint16_t> failed(resolver.resolveEndpoint(grant, kProvider, "com.ovrin.consumer"));
    EXPECT_EQ(describe(failed.error()), "unavailable");
    EXPECT_EQ(resolver.pendingCount(), 0u);

    script.failure = 0;
    auto cancelled = start();
    cancelled->cancel();
    EXPECT_EQ(describe(cancelled->error()), "cancelled");
    EXPECT_EQ(resolver.pendingCount(), 0u);
}

// --- Provider end ---

std::string connectText(const std::string& request, const std::string& pairing, const std::string& callback)
{
    // Inserts the parts without escaping, so a case can supply its own percent-encoded or
    // malformed text.
    return "wyrlo-spike-provider://connect?request=" + request + "&pairing=" + pairing + "&callback=" + callback;
}

TEST(EndpointReply, RepliesOnlyToItsOwnGrantInCanonicalForm)
{
    const auto grant = Uuid::generate();
    // Lower case on purpose: a reply that printed the parsed UUID again would change the text, and
    // the comparison below would fail.
    const auto request = Uuid::generate().lowercaseString();
    auto reply = EndpointResolver::endpointReplyURL(connectText(request, grant.string(), "com.ovrin.consumer"), grant,
                                                    4242, std::nullopt);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->url.string(), "wyrlo-spike-consumer://endpoint?port=4242&request=" + request)
        << "port first, the request text unchanged";
    EXPECT_EQ(reply->callbackBundleID, "com.ovrin.consumer");

    struct Case {
        const char* name;
        std::string url;
        std::uint16_t port = 4242;
        // Left empty, it puts no limit on the callback; a set admits only the bundle IDs it
        // contains.
        std::optional<std::set<std::string>> allowList;
    };
    const std::string r = Uuid::generate().string();
    // Each case breaks one rule, and the defaults of `Case` supply the rest. The pairing must
    // match in canonical upper case, although a lower-case request was accepted above.
    const std::vector<Case> refused{
        {"port 0", connectText(r, grant.string(), "com.ovrin.consumer"), 0},
        {"lower-case pairing", connectText(r, grant.lowercaseString(), "com.ovrin.consumer")},
        {"other grant", connectText(r, Uuid::generate().string(), "com.ovrin.consumer")},
        {"request no UUID", connectText("nope", grant.string(), "com.ovrin.consumer")},
        {"callback with a space", connectText(r, grant.string(), "com.ovrin.con%20sumer")},
        {"callback with a slash", connectText(r, grant.string(), "com.ovrin%2Fconsumer")},
        {"callback not allowed", connectText(r, grant.string(), "com.ovrin.consumer"), 4242,
         std::set<std::string>{"com.ovrin.other"}},
        {"over 2048 bytes", connectText(r, grant.string(), "com.ovrin.consumer") + "#" + std::string(2048, 'a')},
        {"extra item", connectText(r, grant.string(), "com.ovrin.consumer") + "&x=1"},
        {"endpoint host", "wyrlo-spike-provider://endpoint?request=" + r + "&pairing=" + grant.string() + "&callback=a.b"},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(EndpointResolver::endpointReplyURL(c.url, grant, c.port, c.allowList)) << c.name;
    // The unmodified text is accepted with the lowest port and a list that names the callback, so
    // the refusals above come from the one thing each case changes.
    EXPECT_TRUE(EndpointResolver::endpointReplyURL(connectText(r, grant.string(), "com.ovrin.consumer"), grant, 1,
                                                   std::set<std::string>{"com.ovrin.consumer"}));
}

TEST(EndpointReply, NoRunningCallbackApplicationGetsNoAnswer)
{
    const auto grant = Uuid::generate();
    int opens = 0;
    // Grant, port and text would all pass endpointReplyURL(), which leaves the absent application
    // as the reason for silence. The test relies on no application with this bundle ID running on
    // the machine.
    EndpointResolver::answerEndpointRequest(
        connectText(Uuid::generate().string(), grant.string(), "com.ovrin.not-running"), grant, 80, std::nullopt,
        [&](const Url&, const Url&) {
            ++opens;
            return 0;
        });
    EXPECT_EQ(opens, 0);
}

} // namespace

namespace {

// A forged answer that names another listener's port arrives before the real one: the pinned
// handshake with the grant's credential fails, the listener's peer never sees a request, and the
// real answer then finds nothing waiting. Never a session with the wrong peer.
TEST_F(EndpointResolverTest, AForgedPortEndsInAFailedHandshake)
{
    auto grantCredential = PairingCredential::generate();
    // Must come before start(), so that the resolution asks for the same grant whose credential
    // the client later presents.
    grant = grantCredential.id();
    auto other = WyrloListener::create();
    // The listener gets a credential of its own, different from the client's, so the handshake
    // between them can't succeed.
    auto started = tarnwick::wyrlo::testing::await(other->start(PairingCredential::generate()));
    std::atomic<bool> received{false};
    // Takes its state as parameters, which are copied into the coroutine frame, and captures
    // nothing. The flag is passed by pointer, so the test has to outlast the coroutine.
    auto watch = [](std::shared_ptr<WyrloListener::Connections> connections,
                    std::atomic<bool>* received) -> asio::awaitable<void> {
        auto next = co_await connections->next();
        if (!next)
            co_return;
        // A failed handshake is the expected result and is swallowed here. The flag is set only if
        // both start() and receive() complete.
        try {
            co_await (*next)->start(5);
            co_await (*next)->receive();
            *received = true;
        } catch (...) {
        }
        // Placed after the handler because co_await isn't allowed inside a catch block; this way
        // it runs on both paths.
        co_await (*next)->close();
    };
    Pending<void> watching(watch(started.connections, &received));

    auto pending = start();
    const auto request = lastRequest();
    // Carries the right request id, so the resolver accepts it and delivers the port. It has no
    // means here to tell whose port it is; that is left to the handshake.
    resolver.handleEndpointCallback("wyrlo-spike-consumer://endpoint?port=" + std::to_string(started.port)
                                    + "&request=" + request);
    const auto port = pending->get();
    EXPECT_EQ(port, started.port);
    resolver.handleEndpointCallback("wyrlo-spike-consumer://endpoint?port=4000&request=" + request);
    EXPECT_EQ(resolver.pendingCount(), 0u);

    auto client = WyrloClient::create(port, grantCredential);
    EXPECT_NE(tarnwick::wyrlo::testing::outcomeOf(client->connect()), "success");
    tarnwick::wyrlo::testing::await(client->close());
    tarnwick::wyrlo::testing::await(other->stop());
    // The flag is final only once the watcher has ended, and waiting also keeps the coroutine from
    // outliving the local its pointer refers to.
    watching.wait();
    EXPECT_FALSE(received);
}

} // namespace
