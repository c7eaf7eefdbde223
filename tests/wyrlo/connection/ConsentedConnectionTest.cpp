// The consented connection in one process: the consumer's IntegrationConnection and the
// provider's IntegrationConnectionHost exchange their URL messages through the main queue (as the
// URL endpoint delivers them), the grant travels over a real one-shot loopback TLS listener, and
// every limit runs on a virtual clock.
#include "wyrlo/trust/IntegrationConnection.h"
#include "wyrlo/trust/IntegrationConnectionHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

#include "platform/dispatch/VirtualClock.h"
#include "tests/wyrlo/support/WyrloAwait.h"
#include "wyrlo/trust/BootstrapMessages.h"
#include "wyrlo/trust/PairingKeyExchange.h"

using namespace std::chrono_literals;
using namespace tarnwick;
using namespace tarnwick::wyrlo;
using tarnwick::wyrlo::testing::Pending;
using tarnwick::wyrlo::testing::describe;
using tarnwick::wyrlo::testing::await;
using platform::Url;
using platform::Uuid;
namespace messages = tarnwick::wyrlo::BootstrapMessages;

namespace {

// Drives a real consumer connection and a real provider host through hooks that SetUp puts in
// place of launching and sending. Each sent URL is recorded and, unless a flag stops it, posted to
// the main queue for the other end, so a test must run that queue before the other end sees it.
// ConsumerReplies cuts off the host and feeds the connection hand-written replies; HostRequests
// cuts off the consumer and feeds the host hand-written requests. One connection and one host
// serve all cases of a test, so a case has to finish before the next starts. Time limits move only
// through clock->advance.
const std::string kConsentedProviderID = "com.ovrin.provider";
const std::string kConsentedConsumerID = "com.ovrin.consumer";
const std::string kConsentedTeam = "OVRN7T4K2Q";
const std::string kConsentedRead = "tarnwick.presets.read";
const std::string kConsentedApply = "tarnwick.presets.apply";

// The default pid 100 is also what `launch` reports and what replies carry. The connection
// compares them: a reply from pid 101 is dropped.
VerifiedApplication providerApp(std::int32_t pid = 100)
{
    return {AppIdentity{kConsentedProviderID, kConsentedTeam}, Url::fileURL("/Applications/Provider.app", true), pid, std::nullopt};
}
VerifiedApplication consumerApp()
{
    return {AppIdentity{kConsentedConsumerID, kConsentedTeam}, Url::fileURL("/Applications/Consumer.app", true), 200, std::nullopt};
}

// The defaults make a record that a connect without `replacing` accepts, so a case changes just
// the field it is about. Each call generates a new credential.
PairingRecord grant(std::set<std::string> scopes, std::optional<AppIdentity> consumer = AppIdentity{kConsentedConsumerID, kConsentedTeam},
                    std::string provider = kConsentedProviderID, std::optional<Uuid> replaces = std::nullopt)
{
    return PairingRecord{PairingCredential::generate(), std::move(provider), std::string("Consumer"), replaces,
                         std::move(scopes), std::move(consumer)};
}

// Gives nullopt both for a URL that does not parse and for a missing item; of several items with
// one name the first counts.
std::optional<std::string> itemOf(const std::string& url, const std::string& name)
{
    auto parsed = Url::parse(url);
    if (!parsed)
        return std::nullopt;
    for (const auto& q : parsed->queryItems())
        if (q.name == name)
            return q.value;
    return std::nullopt;
}

std::string hostOf(const std::string& url)
{
    auto parsed = Url::parse(url);
    return parsed && parsed->host() ? *parsed->host() : std::string();
}

void turn()
{
    platform::MainQueue::shared().drain();
}
// The 20 s are given to the main queue, not to the virtual clock, so waiting here for listener
// work uses up none of a session's lifetime.
bool turnUntil(const std::function<bool()>& done)
{
    return platform::MainQueue::shared().runUntil(done, 20s);
}

// Both ends wired together; the approval and the sends can be scripted per test.
class ConsentedConnectionTest : public ::testing::Test {
protected:
    // One clock for both ends, so an expiry written by the host is judged by the consumer against
    // the same time. It is declared before `connection`, which is initialised from it.
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    IntegrationConnection connection{clock};
    std::shared_ptr<IntegrationConnectionHost> host;

    // Guards `approvals` while the approval coroutine appends. Tests read the list without it,
    // once the connect has returned its result.
    std::mutex mutex;
    std::vector<IntegrationConnectionHost::Request> approvals;
    // What the approval does with a request. It has to be set before a request can reach approval,
    // because calling an empty std::function throws.
    std::function<asio::awaitable<ProvidedRecord>(IntegrationConnectionHost::Request)> decide;
    std::atomic<int> withdrawals{0};
    std::vector<std::string> replies; // every URL the host sent
    std::vector<std::string> requests; // every URL the consumer sent
    // When false, the URL is still recorded in `requests` but goes no further, so the test can
    // play the host itself.
    bool deliverToHost = true;
    bool deliverToConsumer = true;
    std::int32_t replyPid = 100;

    void SetUp() override
    {
        host = IntegrationConnectionHost::create(
            kConsentedProviderID,
            [this](IntegrationConnectionHost::Request request) -> asio::awaitable<ProvidedRecord> {
                {
                    // The lock ends with this block, before the co_await below: a coroutine may
                    // resume on another thread, and a mutex must be unlocked by the thread that
                    // locked it.
                    std::lock_guard lock(mutex);
                    approvals.push_back(request);
                }
                auto deciding = decide(std::move(request));
                co_return co_await std::move(deciding);
            },
            clock);
        // Posts the reply instead of calling the connection directly, so the host's send has
        // returned before the consumer acts on the URL and neither end runs inside the other's
        // call.
        host->send = [this](std::string url, VerifiedApplication target) -> asio::awaitable<void> {
            EXPECT_EQ(target.identity, consumerApp().identity);
            replies.push_back(url);
            if (deliverToConsumer)
                platform::MainQueue::shared().post([this, url] {
                    connection.routeConnectionReply(AuthenticatedAppMessage{url, providerApp(replyPid)});
                });
            co_return;
        };
        // Nothing is launched; the connection gets a verified provider with pid 100 and takes its
        // replies as coming from that process.
        connection.launch = [](Url, AppIdentity identity) -> asio::awaitable<VerifiedApplication> {
            EXPECT_EQ(identity, providerApp().identity);
            co_return providerApp();
        };
        connection.send = [this](std::string url, VerifiedApplication) -> asio::awaitable<void> {
            requests.push_back(url);
            // The host receives the sender as consumerApp(), whatever the URL claims, which is how
            // the tests can tell the verified identity from the one written in the URL.
            if (deliverToHost)
                platform::MainQueue::shared().post(
                    [this, url] { host->handleIntegrationURL(AuthenticatedAppMessage{url, consumerApp()}); });
            co_return;
        };
    }
    void TearDown() override
    {
        // The host is stopped first because its sessions may still post; then the queue is
        // drained. The posted functions hold `this`, and the queue is shared by the process, so
        // one left behind would run on a destroyed fixture.
        await(host->stop());
        turn();
    }

    // The approval hands over what `make` builds from the request, and counts its withdrawal.
    void approveWith(std::function<PairingRecord(const IntegrationConnectionHost::Request&)> make)
    {
        decide = [this, make](IntegrationConnectionHost::Request request) -> asio::awaitable<ProvidedRecord> {
            co_return ProvidedRecord{make(request), [this]() -> asio::awaitable<void> {
                                         ++withdrawals;
                                         co_return;
                                     }};
        };
    }
    void refuseWith(WyrloError::Case error)
    {
        decide = [error](IntegrationConnectionHost::Request) -> asio::awaitable<ProvidedRecord> {
            throw WyrloError(error);
            // Not reached, but a co_return makes the lambda a coroutine, so the error is thrown
            // when the host awaits the approval and not while the approval is being called.
            co_return ProvidedRecord{grant({kConsentedRead}), nullptr};
        };
    }

    // Starts a connect and returns without waiting; the caller collects the outcome with get() or
    // error(). By default it asks for both scopes, so a grant of one is a subset.
    std::unique_ptr<Pending<PairingRecord>> connect(std::set<std::string> scopes = {kConsentedRead, kConsentedApply},
                                                    std::optional<Uuid> replacing = std::nullopt,
                                                    std::optional<Uuid> origin = std::nullopt)
    {
        return std::make_unique<Pending<PairingRecord>>(connection.connect(Url::fileURL("/Applications/Provider.app", true),
                                                                           providerApp().identity, kConsentedConsumerID,
                                                                           std::move(scopes), replacing, origin));
    }
};

// Follows one request the whole way: URL to the host, approval, "integration-ready" back, grant
// over TLS. Two scopes are asked for and one is granted, and the record must arrive with that one.
TEST_F(ConsentedConnectionTest, TheApprovedSubsetReachesTheConsumerOverTheListener)
{
    approveWith([](const IntegrationConnectionHost::Request& r) { return grant({kConsentedRead}, r.consumer.identity); });
    const auto origin = Uuid::generate();
    auto pending = connect({kConsentedRead, kConsentedApply}, std::nullopt, origin);
    const PairingRecord record = pending->get();
    EXPECT_EQ(record.scopes, std::set<std::string>{kConsentedRead});
    EXPECT_EQ(record.providerBundleID, kConsentedProviderID);
    EXPECT_EQ(record.consumerIdentity, std::optional<AppIdentity>(consumerApp().identity));

    ASSERT_EQ(approvals.size(), 1u);
    EXPECT_EQ(approvals[0].consumer.identity, consumerApp().identity) << "the verified sender, not the URL";
    EXPECT_EQ(approvals[0].scopes, (std::set<std::string>{kConsentedRead, kConsentedApply}));
    EXPECT_EQ(approvals[0].originRequestID, origin);
    EXPECT_FALSE(approvals[0].replacesID);
    EXPECT_EQ(withdrawals, 0);

    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(hostOf(replies[0]), "integration-ready");
    // The reply repeats the request ID the consumer chose, which is how it is matched to the
    // waiting connect.
    EXPECT_EQ(itemOf(replies[0], "request"), itemOf(requests[0], "request"));
    // Polled, because the consumer can have its record before the host has closed the session.
    EXPECT_TRUE(turnUntil([&] { return host->activeCount() == 0; })) << "the session ends with the handover";
    EXPECT_FALSE(connection.isConnecting());
    EXPECT_EQ(connection.pendingCount(), 0u);
}

// Each case changes one field of an otherwise fitting record. "another team" is refused here,
// although the consumer's own check of a returned record accepts it, as
// TheReturnedRecordMustMatchTheRequest shows; that refusal has to come from the handover.
TEST_F(ConsentedConnectionTest, ARecordThatIsNotWhatWasAskedIsRefusedAndWithdrawn)
{
    // Each connect below asks to replace this ID, so a record must carry it back. The two
    // replacesID cases fail because they drop or change it.
    const auto replaced = Uuid::generate();
    struct Case {
        const char* name;
        std::function<PairingRecord(const IntegrationConnectionHost::Request&)> make;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"extra scope", [](auto& r) { return grant({kConsentedRead, "tarnwick.presets.delete"}, r.consumer.identity, kConsentedProviderID, r.replacesID); }, "permissionDenied"},
        {"another provider", [](auto& r) { return grant({kConsentedRead}, r.consumer.identity, "com.ovrin.other", r.replacesID); }, "permissionDenied"},
        {"no consumer identity", [](auto& r) { return grant({kConsentedRead}, std::nullopt, kConsentedProviderID, r.replacesID); }, "permissionDenied"},
        {"another team", [](auto& r) { return grant({kConsentedRead}, AppIdentity{kConsentedConsumerID, "OTHERTEAM1"}, kConsentedProviderID, r.replacesID); }, "permissionDenied"},
        {"another consumer", [](auto& r) { return grant({kConsentedRead}, AppIdentity{"com.ovrin.else", kConsentedTeam}, kConsentedProviderID, r.replacesID); }, "permissionDenied"},
        {"replacesID dropped", [](auto& r) { return grant({kConsentedRead}, r.consumer.identity); }, "permissionDenied"},
        {"replacesID changed", [](auto& r) { return grant({kConsentedRead}, r.consumer.identity, kConsentedProviderID, Uuid::generate()); }, "permissionDenied"},
        {"a subset", [](auto& r) { return grant({kConsentedApply}, r.consumer.identity, kConsentedProviderID, r.replacesID); }, "success"},
    };
    for (const auto& c : cases) {
        withdrawals = 0;
        approveWith(c.make);
        auto pending = connect({kConsentedRead, kConsentedApply}, replaced);
        EXPECT_EQ(describe(pending->error()), c.outcome) << c.name;
        // The session must be over before the next case sets `withdrawals` to 0, or a late
        // withdrawal would be counted for the wrong case.
        EXPECT_TRUE(turnUntil([&] { return host->activeCount() == 0; })) << c.name;
        // The withdrawal can follow the consumer's error, so it is polled. For success the count
        // is read after the session has ended, when no withdrawal is left to come.
        if (c.outcome != "success")
            EXPECT_TRUE(turnUntil([&] { return withdrawals == 1; })) << c.name << ": the saved grant is taken back";
        else
            EXPECT_EQ(withdrawals, 0) << c.name;
    }
}

// The host still answers with "integration-ready"; the refusal itself travels over the TLS
// connection, and the consumer ends with the same error case the approval threw.
TEST_F(ConsentedConnectionTest, RefusalsReachTheConsumerThroughTheListener)
{
    for (auto error : {WyrloError::Case::permissionDenied, WyrloError::Case::busy}) {
        refuseWith(error);
        auto pending = connect();
        EXPECT_EQ(describe(pending->error()), WyrloError(error).rawValue());
        EXPECT_TRUE(replies.empty() || hostOf(replies.back()) == "integration-ready") << "no URL refusal";
    }
}

// --- The consumer against hand-written replies ---

class ConsumerReplies : public ConsentedConnectionTest {
protected:
    // The last invitation handed to `pair`. It stays empty as long as replies are refused before
    // pairing starts.
    std::optional<PairingInvitation> invitation;
    // What `pair` returns. When empty, a plain read grant is returned, which fits a connect that
    // replaces nothing.
    std::optional<PairingRecord> handedOver;

    void SetUp() override
    {
        ConsentedConnectionTest::SetUp();
        deliverToHost = false;
        // With `pair` replaced no listener is contacted, so the port and the random keys in the
        // hand-written replies need not lead anywhere.
        connection.pair = [this](PairingInvitation i) -> asio::awaitable<PairingRecord> {
            invitation = i;
            co_return handedOver ? *handedOver : grant({kConsentedRead});
        };
    }

    // A connect that waits for its reply, and its request id.
    std::pair<std::unique_ptr<Pending<PairingRecord>>, std::string> waiting(std::optional<Uuid> replacing = std::nullopt)
    {
        // Both counts are taken before the connect starts, so the wait is for this connect's own
        // request and timer, not those of an earlier case.
        const auto sent = requests.size();
        const auto timers = clock->pendingTimers();
        auto pending = connect({kConsentedRead, kConsentedApply}, replacing);
        // The request alone is not enough: until the timer is set too, advancing the clock would
        // not count towards this connect's time limit.
        EXPECT_TRUE(turnUntil([&] { return requests.size() > sent && clock->pendingTimers() > timers; }));
        return {std::move(pending), itemOf(requests.back(), "request").value_or("")};
    }
    // Seconds since the epoch on the virtual clock, the unit in which a reply states its expiry.
    double now() const { return std::chrono::duration<double>(clock->wallNow().time_since_epoch()).count(); }
    // Joins the values as they are, so a caller has to percent-encode what needs it, as base64()
    // and the "%20" case do. An empty `key` is replaced by a freshly generated valid one.
    std::string ready(const std::string& request, const std::string& expires, const std::string& key = {},
                      const std::string& port = "4000", const std::string& session = Uuid::generate().string())
    {
        const std::string keyText = key.empty() ? messages::keyText(X25519PrivateKey::generate().publicKey()) : key;
        return "wyrlo-spike-consumer://integration-ready?expires=" + expires + "&key=" + keyText + "&port=" + port
             + "&request=" + request + "&session=" + session;
    }
    // Calls the router directly instead of posting, so the reply has been judged by the time this
    // returns, and a test can look at pendingCount() next.
    void deliver(const std::string& url, std::int32_t pid = 100)
    {
        connection.routeConnectionReply(AuthenticatedAppMessage{url, providerApp(pid)});
    }
    // Checks the time limit from both sides: after 14.9 s the connect is still waiting, and 100 ms
    // later, at 15 s, it ends. The first turn lets a reply that was wrongly accepted show itself
    // before time moves.
    std::string expire(Pending<PairingRecord>& pending)
    {
        turn();
        clock->advance(std::chrono::milliseconds(14900));
        turn();
        EXPECT_FALSE(pending.isDone());
        clock->advance(100ms);
        return describe(pending.error());
    }
};

// Encodes `bytes` bytes of value 1. Lengths 31, 32 and 33 all give 44 characters (31: ten groups
// of three plus one byte; 32: ten plus two; 33: eleven), so a key of the wrong size cannot be told
// by the length of its text, only after decoding.
std::string base64(std::size_t bytes)
{
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string data(bytes, '\x01'), out;
    std::size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8 | (unsigned char)data[i + 2];
        for (int s : {18, 12, 6, 0})
            out += table[(v >> s) & 63];
    }
    if (data.size() - i == 1) {
        // One byte left: its 8 bits fill two characters, and "==" completes the group of four.
        unsigned v = (unsigned char)data[i] << 16;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += "==";
    } else if (data.size() - i == 2) {
        // Two bytes left: their 16 bits fill three characters, and a single "=" completes the
        // group.
        unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8;
        for (int s : {18, 12, 6})
            out += table[(v >> s) & 63];
        out += "=";
    }
    std::string encoded;
    // The result goes straight into a query, where a bare "+" may be read as a space and "="
    // separates name and value.
    for (char c : out)
        encoded += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    return encoded;
}

// The expiry must be later than now and at most 120 s ahead: 120 passes, 120.5 and now itself do
// not. Text that is no plain finite number is a malformed message, not an expired one.
TEST_F(ConsumerReplies, TheSessionExpiryMustLieWithin120Seconds)
{
    struct Case {
        const char* name;
        std::function<std::string(double)> expires;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"exactly 120 s", [](double now) { return messages::expiresText(now + 120); }, "success"},
        {"120.5 s", [](double now) { return messages::expiresText(now + 120.5); }, "invitationExpired"},
        {"now", [](double now) { return messages::expiresText(now); }, "invitationExpired"},
        {"inf", [](double) { return std::string("inf"); }, "invalidMessage"},
        {"nan", [](double) { return std::string("nan"); }, "invalidMessage"},
        {"leading space", [](double now) { return "%20" + messages::expiresText(now + 60); }, "invalidMessage"},
    };
    for (const auto& c : cases) {
        auto [pending, request] = waiting();
        // The virtual clock stands still between now() and the connection's check, so the case of
        // exactly 120 s really is at the limit.
        deliver(ready(request, c.expires(now())));
        EXPECT_EQ(describe(pending->error()), c.outcome) << c.name;
    }
    ASSERT_TRUE(invitation);
    EXPECT_EQ(invitation->port, 4000);
    EXPECT_EQ(invitation->providerBundleID, kConsentedProviderID);
    // Only the first case got as far as pairing, so the stored invitation belongs to the first
    // request, whose ID became the credential's ID.
    EXPECT_EQ(invitation->credential.id().string(), requests.front().empty() ? "" : *itemOf(requests.front(), "request"));
}

// These replies have the right shape and request ID, so they reach the waiting connect and end it
// at once, unlike the replies in the next test, which are dropped.
TEST_F(ConsumerReplies, MalformedFieldsOfADeliveredReplyAreInvalid)
{
    const std::vector<std::pair<const char*, std::function<std::string(const std::string&, double)>>> cases{
        {"key of 31 bytes", [this](auto& r, double n) { return ready(r, messages::expiresText(n + 60), base64(31)); }},
        {"key of 33 bytes", [this](auto& r, double n) { return ready(r, messages::expiresText(n + 60), base64(33)); }},
        {"port 0", [this](auto& r, double n) { return ready(r, messages::expiresText(n + 60), {}, "0"); }},
        {"session no UUID", [this](auto& r, double n) { return ready(r, messages::expiresText(n + 60), {}, "4000", "session"); }},
    };
    for (const auto& [name, make] : cases) {
        auto [pending, request] = waiting();
        deliver(make(request, now()));
        EXPECT_EQ(describe(pending->error()), "invalidMessage") << name;
        // The failed connect must free the connection immediately; otherwise the next case would
        // end in "busy".
        EXPECT_FALSE(connection.isConnecting());
    }
}

// A reply from the wrong process, with the wrong set of items, in the wrong form or for another
// request is no answer at all. The connect keeps waiting, so such a message cannot cut it short.
TEST_F(ConsumerReplies, RepliesTheRouterDropsLeaveTheConnectToItsTimeLimit)
{
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> cases{
        {"another process", [this](auto& r) { deliver(ready(r, messages::expiresText(now() + 60)), 101); }},
        {"extra item", [this](auto& r) { deliver(ready(r, messages::expiresText(now() + 60)) + "&x=1"); }},
        {"missing item", [this](auto& r) { deliver("wyrlo-spike-consumer://integration-error?request=" + r); }},
        {"port in the authority",
         [this](auto& r) { deliver("wyrlo-spike-consumer://integration-error:80?error=busy&request=" + r); }},
        {"fragment", [this](auto& r) { deliver("wyrlo-spike-consumer://integration-error?error=busy&request=" + r + "#x"); }},
        {"other request", [this](auto&) { deliver("wyrlo-spike-consumer://integration-error?error=busy&request=" + Uuid::generate().string()); }},
        {"offer host", [this](auto& r) { deliver("wyrlo-spike-consumer://integration-offer?error=busy&request=" + r); }},
    };
    for (const auto& [name, send] : cases) {
        auto [pending, request] = waiting();
        send(request);
        // Still registered after the bad reply; if the reply had been consumed, the count would
        // already be 0.
        EXPECT_EQ(connection.pendingCount(), 1u) << name;
        EXPECT_EQ(expire(*pending), "timedOut") << name;
        EXPECT_EQ(connection.pendingCount(), 0u) << name;
    }
}

// An error name is compared exactly: "busy" is taken over, while "Busy" and unknown names become
// "unavailable".
TEST_F(ConsumerReplies, ErrorRepliesNameTheirCaseAndOnlyTheFirstReplyCounts)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"busy", "busy"}, {"permissionDenied", "permissionDenied"}, {"Busy", "unavailable"}, {"nonsense", "unavailable"}};
    for (const auto& [name, outcome] : cases) {
        auto [pending, request] = waiting();
        // Lower case matches too: the id is compared as a UUID.
        deliver("wyrlo-spike-consumer://integration-error?error=" + name + "&request=" + Uuid::parse(request)->lowercaseString());
        // Valid on its own and enough for success, so an outcome that is still the error shows
        // that the first reply decided.
        deliver(ready(request, messages::expiresText(now() + 60)));
        EXPECT_EQ(describe(pending->error()), outcome) << name;
    }
}

TEST_F(ConsumerReplies, OneConnectAtATimeAndAFailedSendEndsAtOnce)
{
    auto [first, request] = waiting();
    // Refused without touching the first connect, which goes on waiting and later succeeds with
    // its own reply.
    auto second = connect();
    EXPECT_EQ(describe(second->error()), "busy");
    EXPECT_FALSE(first->isDone());
    deliver(ready(request, messages::expiresText(now() + 60)));
    EXPECT_EQ(describe(first->error()), "success");

    connection.send = [](std::string, VerifiedApplication) -> asio::awaitable<void> {
        throw WyrloError(WyrloError::Case::unavailable);
        // Makes the lambda a coroutine, so the error comes out of awaiting the send.
        co_return;
    };
    auto failed = connect();
    EXPECT_EQ(describe(failed->error()), "unavailable");
    // A request that never went out can get no reply, so its entry must go at once instead of
    // staying until the time limit.
    EXPECT_EQ(connection.pendingCount(), 0u);
    EXPECT_FALSE(connection.isConnecting());
}

TEST_F(ConsumerReplies, TheReturnedRecordMustMatchTheRequest)
{
    const auto replaced = Uuid::generate();
    struct Case {
        const char* name;
        // What the consumer asks to replace. The returned record must carry exactly the same, so
        // both a missing and an unrequested replacement are refused.
        std::optional<Uuid> replacing;
        PairingRecord record;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"subset", std::nullopt, grant({kConsentedRead}), "success"},
        {"scope not asked", std::nullopt, grant({kConsentedRead, "other.scope"}), "permissionDenied"},
        {"replacing asked, none granted", replaced, grant({kConsentedRead}), "permissionDenied"},
        {"none asked, replacing granted", std::nullopt, grant({kConsentedRead}, AppIdentity{kConsentedConsumerID, kConsentedTeam}, kConsentedProviderID, replaced), "permissionDenied"},
        {"same replacing", replaced, grant({kConsentedRead}, AppIdentity{kConsentedConsumerID, kConsentedTeam}, kConsentedProviderID, replaced), "success"},
        {"other provider", std::nullopt, grant({kConsentedRead}, AppIdentity{kConsentedConsumerID, kConsentedTeam}, "com.ovrin.other"), "permissionDenied"},
        {"no consumer", std::nullopt, grant({kConsentedRead}, std::nullopt), "permissionDenied"},
        {"other team is the provider's business", std::nullopt, grant({kConsentedRead}, AppIdentity{kConsentedConsumerID, "OTHERTEAM1"}), "success"},
    };
    for (const auto& c : cases) {
        // Set before the connect starts, so `pair` returns this case's record when the reply below
        // leads to it.
        handedOver = c.record;
        auto [pending, request] = waiting(c.replacing);
        deliver(ready(request, messages::expiresText(now() + 60)));
        EXPECT_EQ(describe(pending->error()), c.outcome) << c.name;
    }
}

// An offer is read without any connect in progress, so the sender's verified identity is what its
// `provider` item is held against.
TEST_F(ConsumerReplies, OffersAreReadOnlyFromTheProviderTheyName)
{
    const auto scopes = messages::encodeScopes({kConsentedRead, kConsentedApply});
    const auto id = Uuid::generate();
    auto url = [&](const std::string& provider, const std::string& replacing, const std::string& scopesText) {
        // encodeQueryItems yields "s=<encoded>"; substr(2) removes "s=" and leaves the scope text
        // ready to be joined into the query.
        return "wyrlo-spike-consumer://integration-offer?provider=" + provider + "&replacing=" + replacing
             + "&request=" + id.lowercaseString() + "&scopes=" + Url::encodeQueryItems({{"s", scopesText}}).substr(2);
    };
    auto parsed = IntegrationConnection::parseIntegrationOffer(AuthenticatedAppMessage{url(kConsentedProviderID, "", scopes), providerApp()});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->id, id);
    EXPECT_EQ(parsed->scopes, (std::set<std::string>{kConsentedRead, kConsentedApply}));
    EXPECT_FALSE(parsed->replacesID);
    EXPECT_EQ(parsed->provider.identity, providerApp().identity);

    // A set would quietly turn the two entries into one; the parser refuses the whole offer
    // instead.
    const auto duplicate = std::string("WyJhIiwiYSJd"); // ["a","a"]
    EXPECT_FALSE(IntegrationConnection::parseIntegrationOffer(AuthenticatedAppMessage{url("com.ovrin.other", "", scopes), providerApp()}));
    // An empty `replacing` means that nothing is replaced, as in the offer accepted above; text
    // that is no UUID makes the offer invalid.
    EXPECT_FALSE(IntegrationConnection::parseIntegrationOffer(AuthenticatedAppMessage{url(kConsentedProviderID, "nope", scopes), providerApp()}));
    EXPECT_FALSE(IntegrationConnection::parseIntegrationOffer(AuthenticatedAppMessage{url(kConsentedProviderID, "", duplicate), providerApp()}));
}

// --- The provider host against hand-written requests ---

class HostRequests : public ConsentedConnectionTest {
protected:
    void SetUp() override
    {
        ConsentedConnectionTest::SetUp();
        // The consumer never learns of the listener, so a session that has sent its
        // "integration-ready" stays open until time or a stop ends it. The session counts below
        // rely on that.
        deliverToConsumer = false;
        refuseWith(WyrloError::Case::permissionDenied);
    }
    // The defaults make a valid request with a new key at each call, so a case spoils just one
    // argument. The values are encoded here, so callers pass them raw.
    std::string connectURL(const std::string& request, const std::string& consumer = kConsentedConsumerID,
                           const std::string& key = messages::keyText(X25519PrivateKey::generate().publicKey()),
                           const std::string& scopes = messages::encodeScopes({kConsentedRead}),
                           const std::string& replacing = "", const std::string& origin = "")
    {
        return "wyrlo-spike-provider://integration-connect?"
             + Url::encodeQueryItems({{"consumer", consumer}, {"key", key}, {"origin", origin}, {"replacing", replacing},
                                      {"request", request}, {"scopes", scopes}});
    }
    // Drains the queue once. A session's reply needs its listener first and may come later, so
    // tests that expect one go on with turnUntil.
    void handle(const std::string& url)
    {
        host->handleIntegrationURL(AuthenticatedAppMessage{url, consumerApp()});
        turn();
    }
};

TEST_F(HostRequests, MalformedRequestsAreIgnoredWithoutAReply)
{
    // Encodes any text, so it can build what a valid request would not hold: a repeated scope, an
    // empty list or a key of the wrong length. It leaves "+", "/" and "=" alone because connectURL
    // encodes them.
    auto rawScopes = [](const std::string& json) {
        std::string out;
        static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::size_t i = 0;
        for (; i + 2 < json.size(); i += 3) {
            unsigned v = (unsigned char)json[i] << 16 | (unsigned char)json[i + 1] << 8 | (unsigned char)json[i + 2];
            for (int s : {18, 12, 6, 0})
                out += t[(v >> s) & 63];
        }
        if (json.size() - i == 1) {
            unsigned v = (unsigned char)json[i] << 16;
            out += std::string{t[(v >> 18) & 63], t[(v >> 12) & 63]} + "==";
        } else if (json.size() - i == 2) {
            unsigned v = (unsigned char)json[i] << 16 | (unsigned char)json[i + 1] << 8;
            out += std::string{t[(v >> 18) & 63], t[(v >> 12) & 63], t[(v >> 6) & 63]} + "=";
        }
        return out;
    };
    // One ID can serve the cases because none of them may be remembered; if one were,
    // recentCount() would show it.
    const auto r = Uuid::generate().string();
    const std::vector<std::pair<const char*, std::string>> cases{
        {"consumer differs in case", connectURL(r, "com.ovrin.Consumer")},
        {"key of 31 bytes", connectURL(r, kConsentedConsumerID, rawScopes(std::string(31, 'k')))},
        {"key of 33 bytes", connectURL(r, kConsentedConsumerID, rawScopes(std::string(33, 'k')))},
        {"duplicate scope", connectURL(r, kConsentedConsumerID, messages::keyText(PublicKeyBytes{1}), rawScopes("[\"a\",\"a\"]"))},
        {"no scope", connectURL(r, kConsentedConsumerID, messages::keyText(PublicKeyBytes{1}), rawScopes("[]"))},
        {"scope of 129 bytes",
         connectURL(r, kConsentedConsumerID, messages::keyText(PublicKeyBytes{1}), rawScopes("[\"" + std::string(129, 's') + "\"]"))},
        {"replacing no UUID", connectURL(r, kConsentedConsumerID, messages::keyText(PublicKeyBytes{1}), messages::encodeScopes({kConsentedRead}), "x")},
        {"origin no UUID", connectURL(r, kConsentedConsumerID, messages::keyText(PublicKeyBytes{1}), messages::encodeScopes({kConsentedRead}), "", "x")},
        {"request no UUID", connectURL("x")},
        {"consumer scheme", "wyrlo-spike-consumer" + connectURL(r).substr(std::string("wyrlo-spike-provider").size())},
    };
    for (const auto& [name, url] : cases) {
        handle(url);
        EXPECT_TRUE(replies.empty()) << name;
        // A malformed request must not take up a place among the remembered IDs, since a full list
        // makes the host answer "busy".
        EXPECT_EQ(host->recentCount(), 0u) << name;
        EXPECT_EQ(host->activeCount(), 0u) << name;
    }
}

// The ID is compared as a UUID: the request arrives in lower case, the reply carries it in upper
// case, and a repeat in either spelling counts as the same request.
TEST_F(HostRequests, ARequestIsAnsweredOnceInUpperCaseAndAgainAfter120Seconds)
{
    const auto request = Uuid::generate();
    handle(connectURL(request.lowercaseString()));
    ASSERT_TRUE(turnUntil([&] { return replies.size() == 1; }));
    EXPECT_EQ(hostOf(replies[0]), "integration-ready");
    EXPECT_EQ(itemOf(replies[0], "request"), request.string());
    auto expires = messages::parseExpires(*itemOf(replies[0], "expires"));
    ASSERT_TRUE(expires);
    // The clock has not moved since the request, so the stated expiry must be exactly 120 s ahead,
    // the furthest the consumer accepts.
    EXPECT_EQ(*expires, std::chrono::duration<double>(clock->wallNow().time_since_epoch()).count() + 120);

    handle(connectURL(request.string()));
    clock->advance(60s);
    handle(connectURL(request.lowercaseString()));
    EXPECT_EQ(replies.size(), 1u) << "a repeated request is never answered twice";

    // 60 + 60 = 120 s after the first request. The repeat at 60 s did not renew the memory, or the
    // ID would be held until 180 s.
    clock->advance(60s); // the id is forgotten at the next message
    handle(connectURL(request.string()));
    ASSERT_TRUE(turnUntil([&] { return replies.size() == 2; }));
    EXPECT_EQ(hostOf(replies[1]), "integration-ready");
}

TEST_F(HostRequests, AFifthSessionIsBusyAndItsIdMayBeRetried)
{
    for (int i = 0; i < 4; ++i)
        handle(connectURL(Uuid::generate().string()));
    // The four sessions are open at the same time, since no consumer pairs with them, and that is
    // what brings the host to its limit.
    ASSERT_TRUE(turnUntil([&] { return replies.size() == 4; }));
    EXPECT_EQ(host->activeCount(), 4u);
    const auto fifth = Uuid::generate().string();
    handle(connectURL(fifth));
    ASSERT_TRUE(turnUntil([&] { return replies.size() == 5; }));
    EXPECT_EQ(hostOf(replies[4]), "integration-error");
    EXPECT_EQ(itemOf(replies[4], "error"), "busy");
    EXPECT_EQ(itemOf(replies[4], "request"), fifth);
    EXPECT_EQ(host->recentCount(), 4u) << "a busy id is not remembered";

    await(host->stop());
    // Stopped for good: nothing more is answered, even a fresh id.
    handle(connectURL(Uuid::generate().string()));
    // Also shows that the four open sessions, which had sent their "integration-ready" already,
    // send no further URL when they are stopped.
    EXPECT_EQ(replies.size(), 5u);
}

TEST_F(HostRequests, ThirtyTwoRememberedIdsMakeTheHostBusy)
{
    deliverToConsumer = false;
    // Every "integration-ready" fails to go out, so each session ends at once and only its id stays.
    host->send = [this](std::string url, VerifiedApplication) -> asio::awaitable<void> {
        replies.push_back(url);
        if (hostOf(url) == "integration-ready")
            throw WyrloError(WyrloError::Case::unavailable);
        co_return;
    };
    for (int i = 0; i < 32; ++i) {
        handle(connectURL(Uuid::generate().string()));
        // Waits for each session to end, or the limit of four open sessions would give "busy" long
        // before 32 IDs are remembered.
        ASSERT_TRUE(turnUntil([&] { return host->activeCount() == 0; })) << i;
    }
    EXPECT_EQ(host->recentCount(), 32u);
    // Clears the earlier answers so that replies[0] belongs to the 33rd request. No session is
    // open by now and the clock has not moved, so "busy" can only come from the remembered IDs.
    replies.clear();
    handle(connectURL(Uuid::generate().string()));
    ASSERT_TRUE(turnUntil([&] { return !replies.empty(); }));
    EXPECT_EQ(hostOf(replies[0]), "integration-error");
    EXPECT_EQ(itemOf(replies[0], "error"), "busy");
}

// When the ready URL cannot be sent the host tries once more with an error URL, which names the
// case that the failed send threw, and then closes the session.
TEST_F(HostRequests, AFailedReadyIsFollowedByAnErrorWithItsCase)
{
    host->send = [this](std::string url, VerifiedApplication) -> asio::awaitable<void> {
        replies.push_back(url);
        if (hostOf(url) == "integration-ready")
            throw WyrloError(WyrloError::Case::ambiguousProvider);
        co_return;
    };
    handle(connectURL(Uuid::generate().string()));
    ASSERT_TRUE(turnUntil([&] { return replies.size() == 2; }));
    EXPECT_EQ(hostOf(replies[1]), "integration-error");
    EXPECT_EQ(itemOf(replies[1], "error"), "ambiguousProvider");
    EXPECT_TRUE(turnUntil([&] { return host->activeCount() == 0; }));
}

TEST_F(HostRequests, StopWhilePreparingRepliesWithAnErrorAndIgnoresWhatFollows)
{
    const auto request = Uuid::generate().string();
    // Called directly, without the drain that handle() adds, so the stop below meets a session
    // that is still preparing its listener.
    host->handleIntegrationURL(AuthenticatedAppMessage{connectURL(request), consumerApp()});
    auto stopping = std::make_unique<Pending<void>>(host->stop());
    stopping->get();
    ASSERT_TRUE(turnUntil([&] { return !replies.empty(); }));
    EXPECT_EQ(hostOf(replies[0]), "integration-error");
    const auto error = itemOf(replies[0], "error").value_or("");
    // Which case depends on how far the listener had come: a listener stopped while starting
    // fails with "disconnected".
    EXPECT_TRUE(error == "invitationExpired" || error == "unavailable" || error == "disconnected") << error;
    EXPECT_EQ(host->activeCount(), 0u);
    handle(connectURL(Uuid::generate().string()));
    turn();
    // The one reply is the error of the stopped session; the request made after the stop has added
    // none.
    EXPECT_EQ(replies.size(), 1u);
}

TEST_F(HostRequests, AReleasedHostSendsNothing)
{
    // The session a request starts holds the host's approval until it has ended: once nothing
    // holds that approval any more, whatever the session would send has been sent.
    auto approval = std::make_shared<IntegrationConnectionHost::Approve>(
        [this](IntegrationConnectionHost::Request request) { return decide(std::move(request)); });
    // Watches the approval without keeping it alive, so its expiry tells when the host and the
    // session have both let go of it.
    const std::weak_ptr<IntegrationConnectionHost::Approve> held = approval;
    auto released = IntegrationConnectionHost::create(
        kConsentedProviderID, [approval](IntegrationConnectionHost::Request request) { return (*approval)(std::move(request)); },
        clock);
    // Gives up the test's own reference; from here the copy inside the host's approval function is
    // what keeps it alive.
    approval.reset();
    released->send = host->send;
    released->handleIntegrationURL(AuthenticatedAppMessage{connectURL(Uuid::generate().string()), consumerApp()});
    std::weak_ptr<IntegrationConnectionHost> weak = released;
    released.reset();
    // The host is gone as soon as its last outside reference is, so the session it started does
    // not own it.
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(turnUntil([&] { return held.expired(); })) << "the session outlived its host";
    // Meaningful only after the wait above: while the session was still running, an empty list
    // could just mean that its reply had not come yet.
    EXPECT_TRUE(replies.empty());
}

} // namespace
