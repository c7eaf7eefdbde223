// The one-shot pairing exchange over real loopback TLS: the host's start checks, who gets served,
// what ends the host, the refusals, the expiry during approval, the withdrawal of an unsent grant,
// and the client's own checks.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dispatch/VirtualClock.h"
#include "tests/wyrlo/support/WyrloAwait.h"
#include "wyrlo/transport/DeadlineTimer.h"
#include "wyrlo/transport/TransportDiagnostics.h"
#include "wyrlo/trust/PairingHost.h"

namespace tarnwick::wyrlo {
namespace {

using testing::Pending;
using testing::await;
using testing::describe;
using testing::outcomeOf;
using namespace std::chrono_literals;

// Upper and lower case matter here: the client test at the end of the file hands out a grant for
// "com.ovrin.provider", one letter apart from this, and expects it to be refused.
const std::string kProvider = "com.ovrin.Provider";

// Each call generates a new credential, so two calls never describe the same grant. A test that
// compares the received record with the sent one has to keep it in a variable, as
// PairsOnceAndClosesEverythingAfterwards does.
PairingRecord grant(const std::string& provider = kProvider)
{
    return PairingRecord{PairingCredential::generate(), provider, std::string("Desk"), std::nullopt,
                         {"demo.read", "demo.write"}, std::nullopt};
}

// Builds an approval that agrees at once and hands out the same record however often it is asked.
// With a counter, the record comes with a withdrawal that adds one to it, so a test can tell
// whether the grant was taken back; without one, the withdrawal stays null.
PairingHost::RecordProvider giving(PairingRecord record, std::shared_ptr<std::atomic<int>> withdrawn = nullptr)
{
    // The captures belong to the lambda object and not to the coroutine frame, so whoever calls
    // this must keep the function object alive until the awaitable has finished. The same holds
    // for the other capturing coroutine lambdas in these tests.
    return [record, withdrawn]() -> asio::awaitable<ProvidedRecord> {
        ProvidedRecord provided{record, nullptr};
        if (withdrawn)
            provided.withdrawal = [withdrawn]() -> asio::awaitable<void> {
                ++*withdrawn;
                co_return;
            };
        co_return provided;
    };
}

// Builds an approval that fails with the given exception. It is an exception_ptr so that one
// helper can carry a WyrloError as well as an unrelated type without slicing it.
PairingHost::RecordProvider refusing(std::exception_ptr error)
{
    return [error]() -> asio::awaitable<ProvidedRecord> {
        std::rethrow_exception(error);
        // Never reached, but a co_return in the body is what makes this lambda a coroutine. The
        // exception therefore comes out where the approval is awaited, not where the function is
        // called.
        co_return ProvidedRecord{grant(), nullptr};
    };
}

// Tells a test that the host has run its completion. The flag is shared, so a completion that runs
// after the test has left its scope still writes to live memory.
struct Stopped {
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
    PairingHost::Completion completion()
    {
        // Copies the shared pointer instead of capturing this, so the completion does not depend
        // on the lifetime of the Stopped object.
        return [flag = flag]() -> asio::awaitable<void> {
            *flag = true;
            co_return;
        };
    }
    bool wait() const
    {
        // Gives up after 30 seconds and returns the result, so callers wrap it in ASSERT_TRUE to
        // fail there instead of hanging.
        return platform::MainQueue::shared().runUntil([&] { return flag->load(); }, 30s);
    }
};

// The defaults make the one first message the host answers with a grant: a request with the pair
// action and a default JSONValue as payload. Tests of refused messages change a single argument,
// so the refusal can only come from that difference.
WyrloMessage pairRequest(JSONValue payload = JSONValue(), WyrloMessage::Kind kind = WyrloMessage::Kind::request,
                         std::string action = PairingHost::pairAction)
{
    return WyrloMessage(kind, platform::Uuid::generate(), std::move(action), std::move(payload));
}

// A raw consumer connection, started.
std::shared_ptr<WyrloConnection> connectRaw(const PairingInvitation& invitation,
                                            std::shared_ptr<platform::Clock> clock = nullptr)
{
    // A test that runs its host on a virtual clock passes the same clock here, so that one advance
    // moves both ends.
    auto connection = WyrloConnection::connect(invitation.port, invitation.credential, std::move(clock));
    await(connection->start(10));
    return connection;
}

// Pins the accepted lifetimes to above 0 and up to 300 inclusive: 300 starts, 300.0001 does not.
// It also shows that only a successful start uses the host up.
TEST(PairingHostTest, StartChecksTheLifetimeAndStartsOnce)
{
    struct Case {
        double lifetime;
        const char* outcome;
    };
    // The odd values catch checks that look right but are not: NaN is false in every ordering
    // comparison, so a test for "too small or too large" alone would let it through, and -0.0
    // compares equal to 0.0.
    for (auto [lifetime, outcome] : std::vector<Case>{{300.0001, "invalidInvitation"},
                                                      {-0.0, "invalidInvitation"},
                                                      {0.0, "invalidInvitation"},
                                                      {-1, "invalidInvitation"},
                                                      {std::numeric_limits<double>::infinity(), "invalidInvitation"},
                                                      {std::nan(""), "invalidInvitation"},
                                                      {300, "success"}}) {
        auto host = PairingHost::create();
        auto credential = PairingCredential::generate();
        // Pending keeps the outcome of this one start, so the error can be checked first and the
        // invitation read from the same call afterwards.
        Pending<PairingInvitation> start(host->start(credential, kProvider, lifetime, giving(grant())));
        ASSERT_EQ(describe(start.error()), outcome) << lifetime;
        if (std::string(outcome) == "success") {
            auto invitation = start.get();
            EXPECT_EQ(invitation.version, 1);
            EXPECT_NE(invitation.port, 0);
            EXPECT_EQ(invitation.providerBundleID, kProvider);
            EXPECT_EQ(invitation.credential, credential);
            // Printing never shows the credential.
            std::ostringstream printed;
            printed << invitation;
            EXPECT_EQ(printed.str(), "PairingInvitation(<redacted>)");
            // The arguments are valid ones, so "busy" can only come from the host having been
            // started already.
            EXPECT_EQ(outcomeOf(host->start(credential, kProvider, 300, giving(grant()))), "busy");
        } else {
            // A refused start leaves the host new.
            EXPECT_EQ(outcomeOf(host->start(credential, kProvider, 10, giving(grant()))), "success");
        }
        // Whichever branch ran, the host has been started successfully by now and is stopped
        // before the next case.
        await(host->stop());
    }
    // Without a credential, a new one every time.
    auto a = PairingHost::create();
    auto b = PairingHost::create();
    auto first = await(a->start(kProvider, 10, giving(grant())));
    auto second = await(b->start(kProvider, 10, giving(grant())));
    EXPECT_NE(first.credential.id(), second.credential.id());
    await(a->stop());
    await(b->stop());
}

TEST(PairingHostTest, PairsOnceAndClosesEverythingAfterwards)
{
    auto withdrawn = std::make_shared<std::atomic<int>>(0);
    auto host = PairingHost::create();
    Stopped stopped;
    auto record = grant();
    // The lifetime is the longest allowed, so the expiry cannot be what stops the host during the
    // test.
    auto invitation = await(host->start(PairingCredential::generate(), kProvider, 300, giving(record, withdrawn),
                                        stopped.completion()));
    EXPECT_EQ(await(PairingClient::pair(invitation)), record);
    ASSERT_TRUE(stopped.wait());
    // Checked after the completion has run, so a withdrawal made on the way to stopping would be
    // counted. A grant that reached its consumer must stay valid.
    EXPECT_EQ(*withdrawn, 0);
    // The stopped listener refuses the next consumer.
    EXPECT_NE(outcomeOf(PairingClient::pair(invitation)), "success");
    // Another credential never yields a grant, and that first connection used the host up.
    auto host2 = PairingHost::create();
    Stopped stopped2;
    auto invitation2 = await(host2->start(PairingCredential::generate(), kProvider, 300, giving(grant()),
                                          stopped2.completion()));
    // The copy keeps the port and the expiry and changes only the credential, so the failure comes
    // from the credential and not from a wrong address.
    auto other = invitation2;
    other.credential = PairingCredential::generate();
    EXPECT_NE(outcomeOf(PairingClient::pair(other)), "success");
    ASSERT_TRUE(stopped2.wait());
    // This invitation is the right one and fails all the same, because the attempt with the other
    // credential has already ended the host.
    EXPECT_NE(outcomeOf(PairingClient::pair(invitation2)), "success");
}

TEST(PairingHostTest, ASecondConnectionIsClosedUnread)
{
    auto host = PairingHost::create();
    auto invitation = await(host->start(PairingCredential::generate(), kProvider, 300, giving(grant())));
    // This connection has to be up before the second one is tried, since the host serves whichever
    // comes first.
    auto first = connectRaw(invitation);
    auto second = WyrloConnection::connect(invitation.port, invitation.credential);
    // The second uses the correct credential and port, so it is turned away only for being second.
    EXPECT_EQ(outcomeOf(second->start(10)), "disconnected");
    // The first is still served.
    await(first->send(pairRequest()));
    auto answer = await(first->receive());
    EXPECT_EQ(answer.kind, WyrloMessage::Kind::response);
    EXPECT_FALSE(answer.error);
    await(first->close());
    await(host->stop());
}

TEST(PairingHostTest, AnyOtherFirstMessageEndsTheHost)
{
    // Each entry differs from the accepted request in one point: the action, the kind, or the
    // payload. The empty object and false are there because a loose "is it empty" check could take
    // them for no payload at all.
    const std::vector<std::pair<const char*, WyrloMessage>> messages{
        {"negotiate", pairRequest(JSONValue(), WyrloMessage::Kind::request, "wyrlo.negotiate")},
        {"an event", pairRequest(JSONValue(), WyrloMessage::Kind::event)},
        {"a payload", pairRequest(JSONValue::object({}))},
        {"false", pairRequest(JSONValue::boolean(false))},
    };
    for (const auto& [what, message] : messages) {
        auto host = PairingHost::create();
        Stopped stopped;
        auto invitation = await(host->start(PairingCredential::generate(), kProvider, 300, giving(grant()),
                                            stopped.completion()));
        auto raw = connectRaw(invitation);
        await(raw->send(message));
        // No error response is sent back; the consumer only sees the connection close.
        EXPECT_EQ(outcomeOf(raw->receive()), "disconnected") << what;
        ASSERT_TRUE(stopped.wait()) << what;
        EXPECT_NE(outcomeOf(PairingClient::pair(invitation)), "success") << what;
    }
}

TEST(PairingHostTest, TenSecondsOfSilenceEndTheHost)
{
    // The test learns that both ends are ready from the diagnostic lines, so it needs them
    // enabled. Clearing them keeps "ready" lines of earlier tests from counting towards the two it
    // waits for.
    ASSERT_TRUE(TransportDiagnostics::isEnabled());
    TransportDiagnostics::clearForTesting();
    auto clock = std::make_shared<platform::VirtualClock>();
    auto host = PairingHost::create(clock);
    Stopped stopped;
    auto invitation = await(
        host->start(PairingCredential::generate(), kProvider, 300, giving(grant()), stopped.completion()));
    auto raw = connectRaw(invitation, clock);
    // Both ends ready, then the expiry and the wait for the request.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil(
        [&] {
            auto lines = TransportDiagnostics::snapshot();
            return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                       return l.ends_with(" ready");
                   }) >= 2;
        },
        30s));
    // Both timers have to exist before the clock moves, because a timer set after the advance
    // would count its full time from the later moment.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return clock->pendingTimers() == 2; }, 30s))
        << clock->pendingTimers();
    clock->advance(9s);
    // Neither limit has run out: both still wait on the clock, so nothing can have ended the host.
    EXPECT_EQ(clock->pendingTimers(), 2u) << "a limit shorter than 10 seconds ran out";
    EXPECT_FALSE(stopped.flag->load());
    // The server's own start limit may still have been one of the two timers, so the wait for the
    // request began at most a moment later: the host ends within the next seconds, long before
    // its 300-second expiry.
    for (int second = 0; second < 12 && !stopped.flag->load(); ++second) {
        clock->advance(1s);
        platform::MainQueue::shared().runUntil([&] { return stopped.flag->load(); }, 200ms);
    }
    ASSERT_TRUE(stopped.wait());
    EXPECT_EQ(outcomeOf(raw->receive()), "disconnected");
}

TEST(PairingHostTest, RefusalsTravelAsTheirErrors)
{
    struct Case {
        std::exception_ptr error;
        const char* outcome;
    };
    // A WyrloError reaches the client as the same case, while an exception of another type arrives
    // as permissionDenied.
    const std::vector<Case> cases{
        {std::make_exception_ptr(WyrloError(WyrloError::Case::busy)), "busy"},
        {std::make_exception_ptr(WyrloError(WyrloError::Case::credentialLocked)), "credentialLocked"},
        {std::make_exception_ptr(std::runtime_error("approval failed")), "permissionDenied"},
    };
    for (const auto& c : cases) {
        auto host = PairingHost::create();
        auto invitation = await(host->start(PairingCredential::generate(), kProvider, 300, refusing(c.error)));
        EXPECT_EQ(outcomeOf(PairingClient::pair(invitation)), c.outcome);
        await(host->stop());
    }
}

TEST(PairingHostTest, ExpiryCancelsAPendingApproval)
{
    auto clock = std::make_shared<platform::VirtualClock>();
    auto host = PairingHost::create(clock);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto asked = std::make_shared<std::atomic<bool>>(false);
    PairingHost::RecordProvider approval = [clock, cancelled, asked]() -> asio::awaitable<ProvidedRecord> {
        *asked = true;
        try {
            // A day on the virtual clock never passes here, as the test advances it by only 60
            // seconds. Only a cancellation can end this sleep, and it shows up as a system_error.
            co_await DeadlineTimer::sleep(86400, clock);
        } catch (const std::system_error&) {
            *cancelled = true;
            throw;
        }
        co_return ProvidedRecord{grant(), nullptr};
    };
    Stopped stopped;
    auto invitation = await(host->start(PairingCredential::generate(), kProvider, 60, approval, stopped.completion()));
    auto raw = connectRaw(invitation, clock);
    await(raw->send(pairRequest()));
    // The clock may move only once the approval is running; otherwise the host could expire with
    // no approval to cancel.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return asked->load(); }, 30s));
    clock->advance(60s);
    ASSERT_TRUE(stopped.wait());
    // Waited for separately, so the test does not depend on whether the completion or the
    // cancelled approval finishes first.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return cancelled->load(); }, 30s));
    EXPECT_EQ(outcomeOf(raw->receive()), "disconnected");
}

TEST(PairingHostTest, AGrantNotHandedOverIsWithdrawn)
{
    auto withdrawn = std::make_shared<std::atomic<int>>(0);
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto asked = std::make_shared<std::atomic<bool>>(false);
    auto sawCancel = std::make_shared<std::atomic<bool>>(false);
    // An approval that has already saved its grant and finishes even when cancelled.
    PairingHost::RecordProvider approval = [withdrawn, release, asked, sawCancel]() -> asio::awaitable<ProvidedRecord> {
        *asked = true;
        // Cancellation does not end this loop, only the release flag does. That lets the test
        // decide that the grant is returned after the consumer has gone.
        while (!*release) {
            try {
                co_await DeadlineTimer::sleep(0.01);
            } catch (...) {
                *sawCancel = true;
                // Once cancelled, the sleep above may throw at once in every round, so this pause
                // keeps the loop from spinning. It blocks the thread because co_await is not
                // allowed inside a catch handler.
                std::this_thread::sleep_for(1ms);
            }
        }
        co_return ProvidedRecord{grant(), [withdrawn]() -> asio::awaitable<void> {
                                     ++*withdrawn;
                                     co_return;
                                 }};
    };
    auto host = PairingHost::create();
    Stopped stopped;
    auto invitation = await(host->start(PairingCredential::generate(), kProvider, 300, approval, stopped.completion()));
    auto raw = connectRaw(invitation);
    await(raw->send(pairRequest()));
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return asked->load(); }, 30s));
    await(raw->close()); // the consumer leaves during approval
    // The release comes only after the approval has seen its cancellation, so the grant is certain
    // to arrive too late to be handed over.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return sawCancel->load(); }, 30s));
    *release = true;
    ASSERT_TRUE(stopped.wait());
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return withdrawn->load() == 1; }, 30s));
}

TEST(PairingClientTest, RefusesAnotherProviderAReusedIdAndAnExpiredInvitation)
{
    {
        auto host = PairingHost::create();
        auto invitation = await(host->start(PairingCredential::generate(), kProvider, 300, giving(grant("com.ovrin.provider"))));
        EXPECT_EQ(outcomeOf(PairingClient::pair(invitation)), "invalidMessage");
        await(host->stop());
    }
    {
        auto host = PairingHost::create();
        auto credential = PairingCredential::generate();
        auto reused = grant();
        // The grant carries the very credential used for pairing, so its id is not new to the
        // client, which refuses it although the provider matches.
        reused.credential = credential;
        auto invitation = await(host->start(credential, kProvider, 300, giving(reused)));
        EXPECT_EQ(outcomeOf(PairingClient::pair(invitation)), "invalidMessage");
        await(host->stop());
    }
    // Expired one second ago: nothing is opened (port 1 would otherwise fail differently).
    PairingInvitation expired{1, PairingCredential::generate(), 1, kProvider,
                              platform::Clock::shared()->wallNow() - 1s};
    EXPECT_EQ(outcomeOf(PairingClient::pair(expired)), "invitationExpired");
}

} // namespace
} // namespace tarnwick::wyrlo
