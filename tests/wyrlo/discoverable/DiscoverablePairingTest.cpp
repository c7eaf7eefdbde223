// Discoverable pairing in one process: the provider's DiscoverablePairingHost and the consumer's
// PairingDiscovery pass their URL messages through the main queue (as the URL endpoint delivers
// them, with the sender the endpoint verified), the grant travels over a real loopback TLS
// listener, and every limit runs on a virtual clock.
#include "wyrlo/trust/DiscoverablePairingHost.h"
#include "wyrlo/trust/PairingDiscovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <atomic>
#include <filesystem>
#include <limits>

#include "platform/dispatch/VirtualClock.h"
#include "tests/support/TempDir.h"
#include "tests/wyrlo/support/WyrloAwait.h"
#include "wyrlo/trust/BootstrapMessages.h"

using namespace std::chrono_literals;
using namespace tarnwick;
using namespace tarnwick::wyrlo;
using tarnwick::wyrlo::testing::Pending;
using tarnwick::wyrlo::testing::describe;
using platform::Url;
using platform::Uuid;
namespace messages = tarnwick::wyrlo::BootstrapMessages;

namespace {

const std::string kPairingProviderID = "com.ovrin.provider";
const std::string kPairingConsumerID = "com.ovrin.consumer";
const std::string kPairingTeam = "OVRN7T4K2Q";

// Gives nothing both when the URL does not parse and when no item has the name; of repeated items
// the first one counts.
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
// Gives false when the 20 s run out first, so callers assert the result. This limit does not come
// from the fixture's virtual clock.
bool turnUntil(const std::function<bool()>& done)
{
    return platform::MainQueue::shared().runUntil(done, 20s);
}

// Joins a provider host and a consumer discovery in one process. Each side's send function records
// the URL and, unless delivery is switched off, posts it to the other side's handler together with
// consumerSender or providerSender. Tests steer the exchange by changing those senders, the
// delivery flags, decide and the clock.
class DiscoverablePairingTest : public ::testing::Test {
protected:
    tarnwick::testing::TempDir dir{"tw-discoverable"};
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    std::shared_ptr<DiscoverablePairingHost> host = DiscoverablePairingHost::create(clock);
    PairingDiscovery discovery{clock};
    Url providerURL = Url::fileURL("/", true);
    Url consumerURL = Url::fileURL("/", true);

    std::vector<DiscoverablePairingHost::Request> approvals;
    // Looked up again at each approval, so a test may replace it while a session is open.
    std::function<PairingRecord(const DiscoverablePairingHost::Request&)> decide;
    std::vector<std::string> replies;  // every URL the provider sent
    std::vector<std::string> requests; // every URL the consumer sent
    std::vector<std::string> shownCodes;
    // With a flag off the URL is still recorded but not posted, which lets a test write the answer
    // by hand.
    bool deliverToHost = true;
    bool deliverToConsumer = true;
    // Who the consumer's messages appear to come from; none for a message without a sender.
    std::optional<VerifiedApplication> consumerSender;
    std::optional<VerifiedApplication> providerSender;

    void SetUp() override
    {
        std::filesystem::create_directories(dir / "Provider.app");
        std::filesystem::create_directories(dir / "Consumer.app");
        std::filesystem::create_directories(dir / "Other.app");
        providerURL = Url::fileURL(dir / "Provider.app", true);
        consumerURL = Url::fileURL(dir / "Consumer.app", true);
        consumerSender = VerifiedApplication{AppIdentity{kPairingConsumerID, kPairingTeam}, consumerURL, 200, std::nullopt};
        providerSender = VerifiedApplication{AppIdentity{kPairingProviderID, kPairingTeam}, providerURL, 100, std::nullopt};
        decide = [](const DiscoverablePairingHost::Request& r) {
            return PairingRecord{PairingCredential::generate(), kPairingProviderID, std::nullopt, std::nullopt,
                                 {"tarnwick.presets.read"}, r.verifiedConsumer};
        };
        // Only the consumer's ID gives a location. For any other ID the host learns of no place to
        // send an answer to, as with a consumer that is not running.
        host->callback = [this](const std::string& bundleID) -> std::optional<Url> {
            if (bundleID == kPairingConsumerID)
                return consumerURL;
            return std::nullopt;
        };
        host->send = [this](const std::string& url, const Url& target) {
            EXPECT_EQ(target.string(), consumerURL.string());
            replies.push_back(url);
            // The flag is read when the URL is sent, but providerSender only when the queued call
            // runs, so a sender changed in between still applies.
            if (deliverToConsumer)
                platform::MainQueue::shared().post([this, url] { discovery.handleCallback(url, providerSender); });
        };
        discovery.send = [this](const std::string& url, const Url& target) {
            EXPECT_EQ(target.string(), providerURL.string());
            requests.push_back(url);
            if (deliverToHost)
                platform::MainQueue::shared().post([this, url] { host->handlePairingURL(url, consumerSender); });
        };
    }
    // The queued calls hold a bare pointer to the fixture, so the host is stopped and the queue
    // drained while the members still exist.
    void TearDown() override
    {
        tarnwick::wyrlo::testing::await(host->stop());
        turn();
    }

    // Records the request before deciding, so approvals also shows requests that decide refuses by
    // throwing. The request is taken by value, which keeps it in the coroutine's own frame.
    DiscoverablePairingHost::Approve approval()
    {
        return [this](DiscoverablePairingHost::Request request) -> asio::awaitable<PairingRecord> {
            approvals.push_back(request);
            co_return decide(request);
        };
    }
    // Starts a session of 120 virtual seconds by default, without an allowed set of callbacks. An
    // exception from start passes through, and tests use that to see busy.
    void open(double duration = 120, std::optional<std::set<std::string>> callbacks = std::nullopt)
    {
        host->start(kPairingProviderID, std::move(callbacks), duration, approval());
    }
    PairingDiscovery::Candidate candidate()
    {
        return Pending<PairingDiscovery::Candidate>(discovery.discover(providerURL, kPairingProviderID, kPairingConsumerID)).get();
    }
    // The user's answer, given at once.
    PairingDiscovery::ConfirmCode answer(bool yes)
    {
        // The code is recorded before the answer is given, so shownCodes tells whether the user
        // was asked even when the answer is no.
        return [this, yes](std::string code) -> asio::awaitable<bool> {
            shownCodes.push_back(code);
            co_return yes;
        };
    }
    double now() const { return std::chrono::duration<double>(clock->wallNow().time_since_epoch()).count(); }
    // Written as plain text and not through the message builders, so a test can pass a lower-case
    // request or an unknown callback unchanged.
    std::string discoverURL(const std::string& request, const std::string& callback = kPairingConsumerID)
    {
        return "wyrlo-spike-provider://pairing-discover?callback=" + callback + "&request=" + request;
    }
    std::string sessionOf(const std::string& availableURL) { return *itemOf(availableURL, "session"); }
    std::string connectURL(const std::string& session, const std::string& key,
                           const std::string& request = Uuid::generate().string())
    {
        return "wyrlo-spike-provider://pairing-connect?callback=" + kPairingConsumerID + "&key=" + key + "&request=" + request
             + "&session=" + session;
    }
    // One discovery answer, taken straight from the host.
    std::string available()
    {
        // Delivery is off so that the answer does not reach discovery. The host answers within the
        // call, so the reply can be read without turning the queue. The flag is left on
        // afterwards, whatever it was before.
        deliverToConsumer = false;
        host->handlePairingURL(discoverURL(Uuid::generate().string()), std::nullopt);
        deliverToConsumer = true;
        return replies.back();
    }
};

// Runs the full path: discover, connect, the code on both sides, approval, and the grant over the
// listener. The checks after it show what is left: the consumer side holds nothing, while the host
// stays busy until stop.
TEST_F(DiscoverablePairingTest, BothSidesShowTheSameCodeAndTheConfirmedGrantArrives)
{
    open();
    ASSERT_TRUE(host->isActive());
    const auto found = candidate();
    EXPECT_EQ(found.providerBundleID, kPairingProviderID);
    EXPECT_EQ(found.applicationURL.string(), providerURL.string());

    Pending<PairingRecord> pairing(discovery.connect(found, kPairingConsumerID, answer(true)));
    const PairingRecord record = pairing.get();
    EXPECT_EQ(record.providerBundleID, kPairingProviderID);
    EXPECT_EQ(record.consumerIdentity, std::optional<AppIdentity>(AppIdentity{kPairingConsumerID, kPairingTeam}));
    ASSERT_EQ(shownCodes.size(), 1u);
    ASSERT_EQ(approvals.size(), 1u);
    EXPECT_EQ(approvals[0].verificationCode, shownCodes[0]);
    EXPECT_EQ(shownCodes[0].size(), 14u);
    EXPECT_EQ(approvals[0].consumerBundleID, kPairingConsumerID);
    EXPECT_EQ(approvals[0].verifiedConsumer, std::optional<AppIdentity>(AppIdentity{kPairingConsumerID, kPairingTeam}));
    // "pairing-ready" names the request in canonical upper case.
    ASSERT_EQ(hostOf(replies.back()), "pairing-ready");
    EXPECT_EQ(itemOf(replies.back(), "request"), itemOf(requests.back(), "request"));
    EXPECT_FALSE(discovery.isConnecting());
    EXPECT_EQ(discovery.pendingCount(), 0u);
    // The session was consumed: busy until stop.
    EXPECT_FALSE(host->isActive());
    // describe gives success for a null exception, so a start that passes would show up here as
    // success against busy.
    EXPECT_EQ(describe([&] {
                  try {
                      open();
                      return std::exception_ptr();
                  } catch (...) {
                      return std::current_exception();
                  }
              }()),
              "busy");
}

// Three ways for a connect to end without a record: the consumer's user says no, the provider's
// approval throws, or nobody answers the prompt. After each, the consumer must no longer count as
// connecting.
TEST_F(DiscoverablePairingTest, TheConsumerSaysNoOrTheProviderRefuses)
{
    open();
    Pending<PairingRecord> refused(discovery.connect(candidate(), kPairingConsumerID, answer(false)));
    EXPECT_EQ(describe(refused.error()), "permissionDenied");
    EXPECT_FALSE(discovery.isConnecting());
    EXPECT_EQ(shownCodes.size(), 1u);
    tarnwick::wyrlo::testing::await(host->stop());

    open();
    auto grantAll = decide;
    decide = [](const DiscoverablePairingHost::Request&) -> PairingRecord { throw WyrloError(WyrloError::Case::busy); };
    Pending<PairingRecord> providerNo(discovery.connect(candidate(), kPairingConsumerID, answer(true)));
    EXPECT_EQ(describe(providerNo.error()), "busy");
    EXPECT_FALSE(discovery.isConnecting());
    tarnwick::wyrlo::testing::await(host->stop());
    decide = grantAll;

    // A prompt nobody answers ends at the candidate's expiry, even after the grant arrived.
    open(30);
    auto found = candidate();
    auto paired = std::make_shared<std::atomic<bool>>(false);
    // Wraps the normal pairing call to raise a flag once the grant is in, which is the point where
    // only the user's answer is still due.
    discovery.pair = [this, paired](PairingInvitation invitation) -> asio::awaitable<PairingRecord> {
        auto pairing = PairingClient::pair(std::move(invitation), clock);
        auto record = co_await std::move(pairing);
        *paired = true;
        co_return record;
    };
    // This completion is never fulfilled, so the connect below can end only through the clock.
    auto never = Completion<bool>::make();
    Pending<PairingRecord> unanswered(discovery.connect(found, kPairingConsumerID, [never](std::string) { return never->wait(); }));
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return paired->load(); }, 20s));
    turn();
    EXPECT_FALSE(unanswered.isDone());
    // No virtual time has passed since the session was opened for 30 s, so this step lands exactly
    // on the candidate's expiry. An unanswered prompt ends as a refusal, not as a timeout.
    clock->advance(30s);
    EXPECT_EQ(describe(unanswered.error()), "permissionDenied");
    EXPECT_FALSE(discovery.isConnecting());
}

// The second sender has the provider's identity but the location Other.app, so a reply needs both
// to count. An ignored reply leaves the request waiting, and the request then ends by its own 10 s
// limit.
TEST_F(DiscoverablePairingTest, RepliesFromAnotherProcessOrWithoutASenderAreIgnored)
{
    open();
    for (auto sender : std::vector<std::optional<VerifiedApplication>>{
             std::nullopt, VerifiedApplication{AppIdentity{kPairingProviderID, kPairingTeam}, Url::fileURL(dir / "Other.app", true),
                                               300, std::nullopt}}) {
        providerSender = sender;
        const auto sent = replies.size();
        Pending<PairingDiscovery::Candidate> pending(discovery.discover(providerURL, kPairingProviderID, kPairingConsumerID));
        // Waits until the host has replied, then turns the queue once more so that the reply is
        // really handled; only then does a request still pending show that it was ignored.
        ASSERT_TRUE(turnUntil([&] { return replies.size() > sent; }));
        turn();
        EXPECT_FALSE(pending.isDone());
        EXPECT_EQ(discovery.pendingCount(), 1u) << "the request keeps waiting";
        clock->advance(10s);
        EXPECT_EQ(describe(pending.error()), "timedOut");
        EXPECT_EQ(discovery.pendingCount(), 0u);
    }
    EXPECT_FALSE(host->hasListener());

    // A forged "pairing-ready" for a waiting connect changes nothing either.
    providerSender = VerifiedApplication{AppIdentity{kPairingProviderID, kPairingTeam}, providerURL, 100, std::nullopt};
    auto found = candidate();
    // Switched off after the candidate is in hand, so the connect message is recorded but the host
    // never answers, and the forged replies are the first to arrive.
    deliverToHost = false;
    const auto sent = requests.size();
    Pending<PairingRecord> pairing(discovery.connect(found, kPairingConsumerID, answer(true)));
    ASSERT_TRUE(turnUntil([&] { return requests.size() > sent; }));
    const auto request = *itemOf(requests.back(), "request");
    // Carries the true request and session, so nothing but the sender tells it from a real answer.
    const auto forged = messages::pairingReadyURL(4000, request, found.id.string()).string();
    discovery.handleCallback(forged, std::nullopt);
    discovery.handleCallback(forged, VerifiedApplication{AppIdentity{kPairingProviderID, kPairingTeam},
                                                         Url::fileURL(dir / "Other.app", true), 300, std::nullopt});
    // An answer of the wrong kind for the waiting request is ignored as well.
    discovery.handleCallback(messages::pairingAvailableURL(now() + 60, found.publicKey, kPairingProviderID, request, found.id)
                                 .string(),
                             providerSender);
    turn();
    EXPECT_FALSE(pairing.isDone());
    EXPECT_EQ(discovery.pendingCount(), 1u);
    clock->advance(10s);
    EXPECT_EQ(describe(pairing.error()), "timedOut");
    EXPECT_FALSE(discovery.isConnecting());
}

// Each row ends with a stop, so a session that one row started cannot make the next one busy.
TEST_F(DiscoverablePairingTest, StartChecksItsArguments)
{
    std::set<std::string> many;
    for (int i = 0; i < 65; ++i)
        many.insert("com.ovrin.app" + std::to_string(i));
    struct Case {
        const char* name;
        double duration;
        std::optional<std::set<std::string>> callbacks;
        std::string provider;
        std::string outcome;
    };
    // The duration must be above 0 and at most 300: 300 passes, 300.0001 does not, and the
    // smallest positive double does. NaN has its own row because every ordered comparison with it
    // is false. The allowed set may be left out but not be empty.
    const std::vector<Case> cases{
        {"300 s", 300, std::nullopt, kPairingProviderID, "success"},
        {"smallest positive", std::numeric_limits<double>::denorm_min(), std::nullopt, kPairingProviderID, "success"},
        {"300.0001 s", 300.0001, std::nullopt, kPairingProviderID, "invalidInvitation"},
        {"0 s", 0, std::nullopt, kPairingProviderID, "invalidInvitation"},
        {"-5 s", -5, std::nullopt, kPairingProviderID, "invalidInvitation"},
        {"NaN", std::nan(""), std::nullopt, kPairingProviderID, "invalidInvitation"},
        {"infinity", std::numeric_limits<double>::infinity(), std::nullopt, kPairingProviderID, "invalidInvitation"},
        {"empty allowed set", 60, std::set<std::string>{}, kPairingProviderID, "invalidInvitation"},
        {"65 allowed", 60, many, kPairingProviderID, "invalidInvitation"},
        {"underscore allowed", 60, std::set<std::string>{"com.ovrin.my_app"}, kPairingProviderID, "invalidInvitation"},
        {"invalid provider", 60, std::nullopt, "com.ovrin.my_app", "invalidInvitation"},
    };
    for (const auto& c : cases) {
        std::exception_ptr error;
        try {
            host->start(c.provider, c.callbacks, c.duration, approval());
        } catch (...) {
            error = std::current_exception();
        }
        EXPECT_EQ(describe(error), c.outcome) << c.name;
        if (!error) {
            // After an accepted start, a second one shows that the session is live. The virtual
            // clock has not moved, so even the shortest duration is not over yet.
            EXPECT_EQ(describe([&] {
                          try {
                              open();
                              return std::exception_ptr();
                          } catch (...) {
                              return std::current_exception();
                          }
                      }()),
                      "busy")
                << c.name;
        }
        tarnwick::wyrlo::testing::await(host->stop());
    }
}

TEST_F(DiscoverablePairingTest, DiscoveryAnswersAreLimitedAndEchoTheRequest)
{
    // The returned expiry is compared with the expires item for exact equality below, so the text
    // has to carry the double without loss.
    const auto expiry = host->start(kPairingProviderID, std::nullopt, 120, approval());
    deliverToConsumer = false;
    // A consumer that is not running gets nothing and does not count.
    host->handlePairingURL(discoverURL(Uuid::generate().string(), "com.ovrin.absent"));
    EXPECT_EQ(host->discoveryReplies(), 0);
    // A lower-case ID shows that the answer repeats the request text as sent instead of writing
    // the ID anew in upper case.
    const std::string lower = "6f0c7d1e-2a3b-4c5d-8e9f-a0b1c2d3e4f5";
    host->handlePairingURL(discoverURL(lower));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(itemOf(replies[0], "request"), lower);
    EXPECT_EQ(itemOf(replies[0], "provider"), kPairingProviderID);
    EXPECT_EQ(*messages::parseExpires(*itemOf(replies[0], "expires")),
              std::chrono::duration<double>(expiry.time_since_epoch()).count());
    // One answer has gone out already, so the loop's 39 make 40 discoveries, of which 32 are
    // answered.
    for (int i = 1; i < 40; ++i)
        host->handlePairingURL(discoverURL(Uuid::generate().string()));
    EXPECT_EQ(replies.size(), 32u) << "the 33rd discovery gets no answer";
    EXPECT_EQ(host->discoveryReplies(), 32);
    // A provider-bound URL of another kind, and a consumer-scheme URL, are ignored.
    host->handlePairingURL("wyrlo-spike-provider://connect?request=x");
    std::string consumerScheme = messages::pairingDiscoverURL(kPairingConsumerID, Uuid::generate()).string();
    host->handlePairingURL(consumerScheme.replace(0, 20, "wyrlo-spike-consumer"));
    EXPECT_EQ(replies.size(), 32u);
}

// Separates messages that are ignored from those that use up an attempt: a session in the wrong
// case or a key of the wrong length costs nothing, while a key that only the key agreement refuses
// is counted. After eight, no further key is tried.
TEST_F(DiscoverablePairingTest, ConnectMessagesAreCheckedAndCounted)
{
    open();
    const auto answer = available();
    const auto session = sessionOf(answer);
    std::string lowerSession = session;
    std::transform(lowerSession.begin(), lowerSession.end(), lowerSession.begin(), ::tolower);
    const auto good = messages::keyText(X25519PrivateKey::generate().publicKey());
    const auto zero = messages::keyText(PublicKeyBytes{}); // refused by the key agreement

    host->handlePairingURL(connectURL(lowerSession, good));
    EXPECT_EQ(host->keyAttempts(), 0) << "a lower-case session is ignored";
    // 44 characters of base64 with two padding signs are ten full groups of 3 bytes and one byte
    // more, 31 in all.
    host->handlePairingURL(connectURL(session, std::string(40, 'A') + "AA=="));
    EXPECT_EQ(host->keyAttempts(), 0) << "a 31-byte key is ignored without counting";
    for (int i = 0; i < 8; ++i)
        host->handlePairingURL(connectURL(session, zero));
    EXPECT_EQ(host->keyAttempts(), 8);
    EXPECT_TRUE(host->isActive());
    host->handlePairingURL(connectURL(session, good));
    EXPECT_EQ(host->keyAttempts(), 8) << "the ninth is ignored even with a good key";
    EXPECT_TRUE(host->isActive());
    EXPECT_FALSE(host->hasListener());
}

// An accepted connect takes the session over inside handlePairingURL itself: when the call
// returns, the listener exists and the session is no longer active, so further messages neither
// count nor get an answer.
TEST_F(DiscoverablePairingTest, AfterAConnectTheSessionAnswersNothingAndStopEndsTheOperation)
{
    open();
    const auto session = sessionOf(available());
    // Must come after available, which switches delivery back on.
    deliverToConsumer = false;
    const auto key = messages::keyText(X25519PrivateKey::generate().publicKey());
    host->handlePairingURL(connectURL(session, key));
    EXPECT_EQ(host->keyAttempts(), 1);
    EXPECT_TRUE(host->hasListener());
    EXPECT_FALSE(host->isActive());
    const auto sent = replies.size();
    host->handlePairingURL(connectURL(session, key));
    host->handlePairingURL(discoverURL(Uuid::generate().string()));
    EXPECT_EQ(host->keyAttempts(), 1);
    // stop while the operation task starts the listener: its "pairing-ready" may have gone out
    // before the stop reached the host, never after.
    tarnwick::wyrlo::testing::await(host->stop());
    const auto afterStop = replies.size();
    // The one extra reply allowed is the pairing-ready message, whose timing against stop is not
    // fixed; turning the queue afterwards must add nothing.
    EXPECT_LE(afterStop, sent + 1);
    turn();
    EXPECT_EQ(replies.size(), afterStop);
    EXPECT_FALSE(host->hasListener());
    open();
    EXPECT_TRUE(host->isActive());
}

// With a session of 30 s, 29 s is still active and 30 s is already over, so the end itself does
// not belong to the session.
TEST_F(DiscoverablePairingTest, TheSessionEndsAtItsExpiry)
{
    open(30);
    turn();
    clock->advance(29s);
    turn();
    EXPECT_TRUE(host->isActive());
    clock->advance(1s);
    // Expired: no answers even before the expiry task has run.
    deliverToConsumer = false;
    host->handlePairingURL(discoverURL(Uuid::generate().string()));
    EXPECT_TRUE(replies.empty());
    EXPECT_FALSE(host->isActive());
    // open throws busy until the expiry task has run, so it is retried while the queue turns.
    EXPECT_TRUE(platform::MainQueue::shared().runUntil(
        [&] {
            try {
                open(10);
                return true;
            } catch (const WyrloError&) {
                return false;
            }
        },
        10s))
        << "the expiry task stopped the session";
}

TEST_F(DiscoverablePairingTest, DiscoverReadsTheAnswerStrictly)
{
    // Answers written by hand, delivered from the provider's own location.
    deliverToHost = false;
    auto key = messages::keyText(X25519PrivateKey::generate().publicKey());
    struct Case {
        const char* name;
        std::function<std::string(const std::string& request)> answer;
        std::string outcome;
    };
    // Builds a reply that is complete but for the request, which is known only once discover has
    // sent its URL. The inner lambda copies everything, as the parameters are gone when it runs.
    auto answerWith = [&](std::string provider, std::string expires, std::string session = Uuid::generate().string()) {
        return [=](const std::string& request) {
            return "wyrlo-spike-consumer://pairing-available?expires=" + expires + "&key=" + key
                 + "&provider=" + provider + "&request=" + request + "&session=" + session;
        };
    };
    auto text = [](double v) { return messages::expiresText(v); };
    // Times are taken when the table is built and stay right in the loop, because the virtual
    // clock does not move there. 301 s is one more than the longest session that start accepts,
    // 1e999 does not fit a double, and %20 decodes to a leading space, which is refused.
    const std::vector<Case> cases{
        {"good", answerWith(kPairingProviderID, text(now() + 60)), "success"},
        {"lower-case session", answerWith(kPairingProviderID, text(now() + 60), "6f0c7d1e-2a3b-4c5d-8e9f-a0b1c2d3e4f5"),
         "success"},
        {"provider in other case", answerWith("com.ovrin.Provider", text(now() + 60)), "invalidInvitation"},
        {"301 s ahead", answerWith(kPairingProviderID, text(now() + 301)), "invitationExpired"},
        {"1 s ago", answerWith(kPairingProviderID, text(now() - 1)), "invitationExpired"},
        {"leading space", answerWith(kPairingProviderID, "%20" + text(now() + 60)), "invalidInvitation"},
        {"too large", answerWith(kPairingProviderID, "1e999"), "invalidInvitation"},
        {"NaN", answerWith(kPairingProviderID, "nan"), "invalidInvitation"},
    };
    for (const auto& c : cases) {
        const auto sent = requests.size();
        Pending<PairingDiscovery::Candidate> pending(discovery.discover(providerURL, kPairingProviderID, kPairingConsumerID));
        ASSERT_TRUE(turnUntil([&] { return requests.size() > sent; }));
        discovery.handleCallback(c.answer(*itemOf(requests.back(), "request")), providerSender);
        EXPECT_EQ(describe(pending.error()), c.outcome) << c.name;
    }
    // An answer with an extra item is ignored: the request times out.
    const auto before = requests.size();
    Pending<PairingDiscovery::Candidate> extra(discovery.discover(providerURL, kPairingProviderID, kPairingConsumerID));
    ASSERT_TRUE(turnUntil([&] { return requests.size() > before; }));
    // The answer is otherwise the good one, so the extra item is the reason it is dropped. It is
    // not reported as invalid; the request simply runs to its 10 s limit.
    discovery.handleCallback(answerWith(kPairingProviderID, text(now() + 60))(*itemOf(requests.back(), "request")) + "&x=1",
                             providerSender);
    turn();
    EXPECT_FALSE(extra.isDone());
    clock->advance(10s);
    EXPECT_EQ(describe(extra.error()), "timedOut");

    // Bad identifiers send nothing; a fifth waiting request is busy.
    const auto sent = requests.size();
    EXPECT_EQ(describe(Pending<PairingDiscovery::Candidate>(discovery.discover(providerURL, "com.ovrin.my_app", kPairingConsumerID)).error()),
              "invalidInvitation");
    EXPECT_EQ(requests.size(), sent);
    std::vector<std::unique_ptr<Pending<PairingDiscovery::Candidate>>> waiting;
    for (int i = 0; i < 4; ++i)
        waiting.push_back(std::make_unique<Pending<PairingDiscovery::Candidate>>(
            discovery.discover(providerURL, kPairingProviderID, kPairingConsumerID)));
    // All four requests must be registered before the fifth is made, otherwise it could still find
    // a free place.
    EXPECT_TRUE(turnUntil([&] { return discovery.pendingCount() == 4u; }));
    EXPECT_EQ(describe(Pending<PairingDiscovery::Candidate>(discovery.discover(providerURL, kPairingProviderID, kPairingConsumerID)).error()),
              "busy");
    clock->advance(10s);
    for (auto& w : waiting)
        EXPECT_EQ(describe(w->error()), "timedOut");
}

// Unlike the forged replies, these come from the right sender, so a bad one ends the connect as
// invalidInvitation instead of being ignored.
TEST_F(DiscoverablePairingTest, ConnectReadsPairingReadyStrictly)
{
    open();
    const auto found = candidate();
    deliverToHost = false;
    std::string lowerID = found.id.string();
    std::transform(lowerID.begin(), lowerID.end(), lowerID.begin(), ::tolower);
    // Each row has one fault: the lower-case session with port 4000, or the exact session with
    // port 0. A lower-case session passes in the discovery answer but not here.
    for (const auto& [session, port] : std::vector<std::pair<std::string, std::string>>{{lowerID, "4000"},
                                                                                       {found.id.string(), "0"}}) {
        shownCodes.clear();
        const auto sent = requests.size();
        Pending<PairingRecord> pairing(discovery.connect(found, kPairingConsumerID, answer(true)));
        ASSERT_TRUE(turnUntil([&] { return requests.size() > sent; }));
        const auto request = *itemOf(requests.back(), "request");
        discovery.handleCallback("wyrlo-spike-consumer://pairing-ready?port=" + port + "&request=" + request
                                     + "&session=" + session,
                                 providerSender);
        EXPECT_EQ(describe(pairing.error()), "invalidInvitation") << session << " " << port;
        EXPECT_EQ(shownCodes.size(), 1u) << "after the code was shown";
        EXPECT_FALSE(discovery.isConnecting());
    }
    // A second connect while one waits is busy.
    const auto sent = requests.size();
    Pending<PairingRecord> first(discovery.connect(found, kPairingConsumerID, answer(true)));
    ASSERT_TRUE(turnUntil([&] { return requests.size() > sent; }));
    EXPECT_TRUE(discovery.isConnecting());
    // The second connect is refused without touching the first, which is still waiting and is then
    // ended by cancel.
    EXPECT_EQ(describe(Pending<PairingRecord>(discovery.connect(found, kPairingConsumerID, answer(true))).error()), "busy");
    first.cancel();
    EXPECT_EQ(describe(first.error()), "cancelled");
    turn();
    EXPECT_FALSE(discovery.isConnecting());
    EXPECT_EQ(discovery.pendingCount(), 0u);
}

// The consumer named in the record must equal the verified sender, while a record that names none
// needs no verified sender. The approval runs in every row, also the refused ones, so the
// comparison comes after it.
TEST_F(DiscoverablePairingTest, AGrantBoundToAConsumerNeedsThatVerifiedConsumer)
{
    const AppIdentity verified{kPairingConsumerID, kPairingTeam};
    struct Case {
        const char* name;
        std::optional<VerifiedApplication> sender;
        std::optional<AppIdentity> recordConsumer;
        std::string outcome;
    };
    // Its location is the root and not Consumer.app, yet its row succeeds: for the consumer it is
    // the identity that decides.
    const VerifiedApplication signedConsumer{verified, Url::fileURL("/", true), 200, std::nullopt};
    VerifiedApplication impostor = signedConsumer;
    impostor.identity.bundleID = "com.ovrin.impostor";
    const std::vector<Case> cases{
        {"unverified, record names a consumer", std::nullopt, verified, "permissionDenied"},
        {"unverified, record names none", std::nullopt, std::nullopt, "success"},
        {"verified and equal", signedConsumer, verified, "success"},
        {"verified, record names another team", signedConsumer, AppIdentity{kPairingConsumerID, "OTHERTEAM1"},
         "permissionDenied"},
        {"sender is another bundle", impostor, verified, "permissionDenied"},
    };
    for (const auto& c : cases) {
        consumerSender = c.sender;
        approvals.clear();
        decide = [&c](const DiscoverablePairingHost::Request&) {
            return PairingRecord{PairingCredential::generate(), kPairingProviderID, std::nullopt, std::nullopt,
                                 {"tarnwick.presets.read"}, c.recordConsumer};
        };
        open();
        Pending<PairingRecord> pairing(discovery.connect(candidate(), kPairingConsumerID, answer(true)));
        EXPECT_EQ(describe(pairing.error()), c.outcome) << c.name;
        ASSERT_EQ(approvals.size(), 1u) << c.name;
        EXPECT_EQ(approvals[0].consumerBundleID, kPairingConsumerID);
        // A sender whose bundle differs from the callback named in the URL is treated as
        // unverified, so the impostor's row expects no identity at all.
        EXPECT_EQ(approvals[0].verifiedConsumer.has_value(), c.sender && c.sender->identity.bundleID == kPairingConsumerID)
            << c.name;
        tarnwick::wyrlo::testing::await(host->stop());
    }
}

} // namespace
