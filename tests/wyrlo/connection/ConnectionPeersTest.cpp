// The consented connection and endpoint resolution between two signed wyrlo-peer applications,
// each a separate process in an emulated Mac, over URL messages and loopback TLS. Grants are kept
// in memory or in the session's keyring under a service of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/foundation/Uuid.h"
#include "platform/workspace/Workspace.h"
#include "wyrlo/transport/TransportDiagnostics.h"
#include "wyrlo/trust/BootstrapMessages.h"
#include "wyrlo/trust/EndpointResolver.h"
#include "tests/wyrlo/routing/PeerFixture.h"

using namespace std::chrono_literals;
using namespace tarnwick;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

// Builds provider and consumer bundles with their arguments baked in, runs them as real processes
// and judges the outcome from their log lines, the consumer's exit status and the keyring. The
// consumer is told the provider's path and team, so one bundle's arguments depend on the other.
// Both logs outlive the process that wrote them, so a test with several rounds has to delete them
// or match on a pid, or it reads an earlier round's lines. The last test runs no peers: it calls
// EndpointResolver in the test process and lets plain apps receive the answer.
const std::string kProviderID = "com.ovrin.TestProvider";
const std::string kConsumerID = "com.ovrin.TestConsumer";
const std::string kRead = "tarnwick.presets.read";
const std::string kApply = "tarnwick.presets.apply";

// Gives nullopt for an absent line as well as for one with another prefix, so a lookup can be
// passed in unchecked. "port=4000" with "port=" gives "4000"; a line equal to the prefix gives an
// empty string, which still counts as a value.
std::optional<std::string> valueAfter(const std::optional<std::string>& line, const std::string& prefix)
{
    // With start position 0, rfind can match at the line's beginning and nowhere else, which makes
    // it a starts-with test.
    if (!line || line->rfind(prefix, 0) != 0)
        return std::nullopt;
    return line->substr(prefix.size());
}

// Looks once at what the log holds now and does not wait. A caller racing with the writing process
// has to poll, or use waitForLine.
std::optional<std::string> firstLine(const fs::path& log, const std::string& prefix)
{
    for (const auto& line : readLines(log))
        if (line.rfind(prefix, 0) == 0)
            return line;
    return std::nullopt;
}

bool hasLineStarting(const fs::path& log, const std::string& prefix)
{
    return firstLine(log, prefix).has_value();
}

class ConnectionPeers : public PeerFixture {
protected:
    std::string team = teamOf(Signer::development);
    fs::path providerLog = dir / "provider.log";
    fs::path consumerLog = dir / "consumer.log";
    // A fresh UUID in each service name keeps the keyring entries of one test apart from those of
    // another test or run.
    std::string providerService = "com.ovrin.Tarnwick.wyrlo.provider.test-" + platform::Uuid::generate().string();
    std::string consumerService = "com.ovrin.Tarnwick.wyrlo.consumer.test-" + platform::Uuid::generate().string();
    // TearDown clears just the services listed here. A test that uses a keychain store fills this
    // before it starts any process, so that a failed assertion midway still leads to the cleanup.
    std::vector<std::string> services;

    void TearDown() override
    {
        PeerFixture::TearDown();
        // The exit status is dropped because a listed service may hold no item, for example when
        // the test failed before a grant was saved.
        for (const auto& service : services)
            (void)std::system(("secret-tool clear service '" + service + "' account paired-integration >/dev/null 2>&1").c_str());
    }

    // An empty `path` means the usual Provider.app. Another path gives a second copy with the same
    // bundle ID, and both copies then write to the same provider.log, where the pid tells them
    // apart.
    fs::path provider(std::vector<std::string> args, Signer signer = Signer::development,
                      const fs::path& path = {})
    {
        std::vector<std::string> all{"--log", providerLog.string(), "provider-app"};
        all.insert(all.end(), args.begin(), args.end());
        return peerBundle(path.empty() ? applications / "Provider.app" : path, kProviderID, signer, all,
                          {"wyrlo-spike-provider"}, platform::PlistValue(std::int64_t{1}));
    }
    // `providerBundle` is used as text alone, so the provider need not be built yet; the offer
    // test relies on this, because there each bundle's arguments name the other.
    fs::path consumer(const fs::path& providerBundle, std::vector<std::string> args)
    {
        std::vector<std::string> all{"--log",       consumerLog.string(), "consumer-app", "--provider",
                                     providerBundle.string(), "--provider-id", kProviderID, "--team", team};
        all.insert(all.end(), args.begin(), args.end());
        return peerBundle(applications / "Consumer.app", kConsumerID, Signer::development, all,
                          {"wyrlo-spike-consumer"}, platform::PlistValue(std::int64_t{1}));
    }
    // Runs the consumer to its end; its exit status.
    int runConsumer(const fs::path& bundle)
    {
        // consumerLine returns the first match in the log, so without this a second run would be
        // judged by the lines of the first.
        fs::remove(consumerLog);
        Child child(executableOf(bundle), {});
        return child.wait();
    }
    std::vector<std::string> consumerLines()
    {
        std::vector<std::string> lines;
        for (auto& line : readLines(consumerLog))
            if (line.rfind("listening", 0) != 0)
                lines.push_back(line);
        return lines;
    }
    std::optional<std::string> consumerLine(const std::string& prefix)
    {
        for (auto& line : readLines(consumerLog))
            if (line.rfind(prefix, 0) == 0)
                return line;
        return std::nullopt;
    }
    // Goes by bundle ID through the workspace, because a provider launched by a connection is not
    // a Child of the test. It waits up to 10 s for each copy, so that the next step does not meet
    // one that is still shutting down.
    void endProvider()
    {
        for (auto& app : platform::Workspace::shared().runningApplications(kProviderID)) {
            app.terminate();
            app.waitUntilTerminated(std::chrono::seconds(10));
        }
    }
    // The item's archive names a provider once it holds a grant.
    bool keychainHoldsAGrant(const std::string& service)
    {
        // The shell returns the status of the last command in the pipe, grep, so 0 means the
        // stored text names a provider. A missing item gives grep nothing to match and therefore
        // false.
        return std::system(("secret-tool lookup service '" + service
                            + "' account paired-integration 2>/dev/null | grep -q providerBundleID").c_str()) == 0;
    }
    bool keychainItemExists(const std::string& service)
    {
        // Both output streams go to grep, so the account attribute is found on whichever one the
        // tool prints it. This shows that the item exists, not that it holds a grant.
        return std::system(("secret-tool search service '" + service + "' account paired-integration 2>&1 | grep -q paired-integration").c_str()) == 0;
    }
};

// The consumer asks for read and apply and the provider allows read alone. The first run therefore
// reads the presets, fails on apply and exits with 1 although the connection itself succeeded.
TEST_F(ConnectionPeers, AReadGrantReadsButCannotApplyAndSurvivesAProviderRestart)
{
    services = {providerService, consumerService};
    auto providerBundle = provider({"--store", "keychain:" + providerService, "--approve", "allow:" + kRead});
    auto consumerBundle = consumer(providerBundle, {"--scopes", kRead + "," + kApply, "--store",
                                                    "keychain:" + consumerService, "--apply"});
    // The provider is not running: the consented connection launches it.
    EXPECT_EQ(runConsumer(consumerBundle), 1);
    auto grant = valueAfter(consumerLine("grant="), "grant=");
    ASSERT_TRUE(grant) << ::testing::PrintToString(readLines(consumerLog));
    // A UUID's text has 36 characters, so "grant=<uuid> scopes=..." with its prefix removed splits
    // at index 36: the ID before it, " scopes=..." from there on.
    EXPECT_EQ(grant->substr(36), " scopes=" + kRead);
    const auto grantID = grant->substr(0, 36);
    auto firstPort = valueAfter(consumerLine("port="), "port=");
    ASSERT_TRUE(firstPort);
    EXPECT_EQ(consumerLine("presets="), std::optional<std::string>("presets=3"));
    EXPECT_EQ(consumerLine("error="), std::optional<std::string>("error=permissionDenied"));
    // The provider must have logged the same grant ID, consumer, team and reduced scopes as the
    // consumer received, which ties the two logs to one grant.
    EXPECT_EQ(waitForLine(providerLog, "approved "),
              "approved grant=" + grantID + " consumer=" + kConsumerID + "/" + team + " scopes=" + kRead);
    EXPECT_TRUE(keychainItemExists(providerService));
    EXPECT_TRUE(keychainItemExists(consumerService));
    EXPECT_TRUE(keychainHoldsAGrant(providerService));
    EXPECT_TRUE(keychainHoldsAGrant(consumerService));

    // A restarted provider serves the saved grant on a new port; the consumer finds it.
    endProvider();
    // Rebuilds the consumer at the same path without "--apply", so the later runs are expected to
    // exit with 0. It keeps the same keyring service, which is where the saved grant is found.
    auto readOnly = consumer(providerBundle, {"--scopes", kRead, "--store", "keychain:" + consumerService});
    auto running = std::make_unique<Child>(executableOf(providerBundle), std::vector<std::string>{});
    // provider.log still holds the first process's "listening" line; the pid makes the wait match
    // the new process.
    ASSERT_TRUE(waitForLine(providerLog, "listening pid=" + std::to_string(running->pid())));
    EXPECT_EQ(runConsumer(readOnly), 0) << ::testing::PrintToString(readLines(consumerLog));
    EXPECT_EQ(consumerLine("grant="), "grant=" + grantID + " scopes=" + kRead) << "the saved grant, no new consent";
    auto secondPort = valueAfter(consumerLine("port="), "port=");
    ASSERT_TRUE(secondPort);
    EXPECT_NE(*secondPort, *firstPort);
    EXPECT_EQ(consumerLine("presets="), std::optional<std::string>("presets=3"));

    // Not running at all: the "connect" URL launches it, and the read still works.
    running.reset();
    // The reset drops the process this test started; this call also ends any copy the workspace
    // still lists, so that the next run really starts with no provider.
    endProvider();
    EXPECT_EQ(runConsumer(readOnly), 0) << ::testing::PrintToString(readLines(consumerLog));
    EXPECT_EQ(consumerLine("presets="), std::optional<std::string>("presets=3"));
}

TEST_F(ConnectionPeers, RefusalsEndWithTheirCaseAndNoGrant)
{
    struct Case {
        const char* name;
        std::vector<std::string> providerArgs;
        // An empty string means that some error line must appear but its case is left open, as for
        // the session that ends by its 3 s lifetime.
        std::string error;
    };
    const std::vector<Case> cases{
        {"deny", {"--approve", "deny"}, "permissionDenied"},
        {"deny:busy", {"--approve", "deny:busy"}, "busy"},
        {"hang until the session's lifetime", {"--approve", "hang", "--lifetime", "3"}, ""},
    };
    for (const auto& c : cases) {
        // The check for "approved " below must see this case's provider alone.
        fs::remove(providerLog);
        auto providerBundle = provider(c.providerArgs);
        auto consumerBundle = consumer(providerBundle, {"--scopes", kRead});
        EXPECT_EQ(runConsumer(consumerBundle), 1) << c.name;
        auto error = consumerLine("error=");
        ASSERT_TRUE(error) << c.name << ::testing::PrintToString(readLines(consumerLog));
        if (!c.error.empty()) {
            EXPECT_EQ(*error, "error=" + c.error) << c.name;
        }
        EXPECT_FALSE(consumerLine("grant=")) << c.name;
        EXPECT_FALSE(hasLineStarting(providerLog, "approved ")) << c.name;
        // The decision is baked into the bundle's arguments, so a provider left running would
        // answer the next case with the old one.
        endProvider();
    }
}

// An empty answer takes the prompt's default, N, and "yes" allows. The provider is started by the
// test instead of being launched by the connection, because the answer has to go through Child's
// writeLine.
TEST_F(ConnectionPeers, AskAllowsOnlyOnYes)
{
    auto providerBundle = provider({"--approve", "ask"});
    auto consumerBundle = consumer(providerBundle, {"--scopes", kRead});
    for (const std::string answer : {"", "yes"}) {
        // Without this, the second round's waits for "listening" and "Allow?" would be met by
        // lines of the first round, and the answer could be written before the prompt.
        fs::remove(providerLog);
        auto running = std::make_unique<Child>(executableOf(providerBundle), std::vector<std::string>{});
        ASSERT_TRUE(waitForLine(providerLog, "listening pid="));
        fs::remove(consumerLog);
        Child consumerProcess(executableOf(consumerBundle), {});
        ASSERT_TRUE(waitForLine(providerLog, "Allow? [y/N]"));
        EXPECT_EQ(waitForLine(providerLog, "consumer="), "consumer=" + kConsumerID + " team=" + team + " scopes=" + kRead);
        running->writeLine(answer);
        if (answer.empty()) {
            EXPECT_EQ(consumerProcess.wait(), 1);
            EXPECT_EQ(consumerLine("error="), std::optional<std::string>("error=permissionDenied"));
            // Waits instead of looking once, since the consumer may exit before the provider has
            // logged the denial.
            EXPECT_TRUE(waitForLine(providerLog, "denied consumer=" + kConsumerID));
        } else {
            EXPECT_EQ(consumerProcess.wait(), 0) << ::testing::PrintToString(readLines(consumerLog));
            EXPECT_TRUE(consumerLine("grant="));
        }
        running.reset();
        endProvider();
    }
}

TEST_F(ConnectionPeers, AConsumerThatLeavesDuringTheApprovalLeavesNoGrant)
{
    services = {providerService};
    auto providerBundle = provider({"--approve", "ask", "--store", "keychain:" + providerService});
    auto consumerBundle = consumer(providerBundle, {"--scopes", kRead});
    Child running(executableOf(providerBundle), {});
    ASSERT_TRUE(waitForLine(providerLog, "listening pid="));
    {
        Child consumerProcess(executableOf(consumerBundle), {});
        ASSERT_TRUE(waitForLine(providerLog, "Allow? [y/N]"));
    } // killed while the prompt waits
    running.writeLine("y");
    // The consumer's departure ends the approval (the provider says it abandoned the request), or,
    // when the grant was saved first, the failed handover takes it back. Either way none is left
    // once the provider has said which.
    auto handled = [&] {
        return hasLineStarting(providerLog, "abandoned consumer=") || hasLineStarting(providerLog, "withdrawn grant=");
    };
    // 300 rounds of 100 ms give the provider about 30 s to report.
    for (int i = 0; i < 300 && !handled(); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(handled()) << ::testing::PrintToString(readLines(providerLog));
    // Checked only after the provider has reported, because before that a saved grant could still
    // be waiting for its withdrawal.
    EXPECT_FALSE(keychainHoldsAGrant(providerService)) << ::testing::PrintToString(readLines(providerLog));
    // If the grant was saved first, the withdrawn ID must be that same grant's, not merely some
    // grant's.
    if (auto approved = valueAfter(firstLine(providerLog, "approved grant="), "approved grant="))
        EXPECT_EQ(firstLine(providerLog, "withdrawn grant="), "withdrawn grant=" + approved->substr(0, 36));
}

// The consumer expects the development team while the provider is signed by the foreign one. A
// started provider would write its "listening" line, so the missing log shows that it was not even
// launched.
TEST_F(ConnectionPeers, AProviderOfAnotherTeamIsNeverAsked)
{
    auto providerBundle = provider({"--approve", "allow"}, Signer::foreign);
    auto consumerBundle = consumer(providerBundle, {"--scopes", kRead});
    EXPECT_EQ(runConsumer(consumerBundle), 1);
    EXPECT_EQ(consumerLine("error="), std::optional<std::string>("error=permissionDenied"));
    EXPECT_FALSE(fs::exists(providerLog)) << "never launched, nothing sent";
}

// The consumer names the path of the first copy, yet two running processes with one bundle ID are
// refused instead of the path deciding.
TEST_F(ConnectionPeers, TwoRunningProviderCopiesAreAmbiguous)
{
    auto first = provider({"--approve", "allow"});
    auto second = provider({"--approve", "allow"}, Signer::development, dir / "Other" / "Provider.app");
    Child a(executableOf(first), {});
    Child b(executableOf(second), {});
    ASSERT_TRUE(waitForLine(providerLog, "listening pid=" + std::to_string(a.pid())));
    ASSERT_TRUE(waitForLine(providerLog, "listening pid=" + std::to_string(b.pid())));
    auto consumerBundle = consumer(first, {"--scopes", kRead});
    EXPECT_EQ(runConsumer(consumerBundle), 1);
    EXPECT_EQ(consumerLine("error="), std::optional<std::string>("error=ambiguousProvider"));
    EXPECT_FALSE(hasLineStarting(providerLog, "approved "));
}

TEST_F(ConnectionPeers, AProviderThatNeverAnswersEndsInTimedOut)
{
    // A provider that takes URLs and answers none, killed once the request has reached it.
    auto silent = peerBundle(applications / "Provider.app", kProviderID, Signer::development,
                             {"--log", providerLog.string(), "app"}, {"wyrlo-spike-provider"},
                             platform::PlistValue(std::int64_t{1}));
    auto consumerBundle = consumer(silent, {"--scopes", kRead});
    fs::remove(consumerLog);
    Child consumerProcess(executableOf(consumerBundle), {});
    // Once this line is there the request has arrived, so the provider is killed with the request
    // unanswered, not before it was sent.
    ASSERT_TRUE(waitForLine(providerLog, "url host=integration-connect sender=" + kConsumerID));
    endProvider();
    EXPECT_EQ(consumerProcess.wait(), 1);
    EXPECT_EQ(consumerLine("error="), std::optional<std::string>("error=timedOut"));
}

TEST_F(ConnectionPeers, AnOfferIsAnsweredWithItsOrigin)
{
    // Built before the provider exists, because the provider's "--offer" argument needs this
    // bundle's path.
    auto consumerBundle = consumer(applications / "Provider.app", {"--scopes", kRead, "--answer-offers"});
    auto providerBundle = provider({"--approve", "allow", "--offer", consumerBundle.string(), "--offer-id", kConsumerID,
                                    "--offer-team", team, "--offer-scopes", kRead + "," + kApply});
    // Only the provider is started here; the consumer comes up through the offer.
    Child running(executableOf(providerBundle), {});
    auto offered = waitForLine(providerLog, "offered id=");
    ASSERT_TRUE(offered) << ::testing::PrintToString(readLines(providerLog));
    auto offer = waitForLine(consumerLog, "offer id=");
    ASSERT_TRUE(offer);
    // substr(8) removes "offered " and leaves "id=...", so both logs must name the same offer. The
    // scopes were given as read, apply and come back in sorted order as apply, read.
    EXPECT_EQ(*offer, "offer " + offered->substr(8) + " provider=" + kProviderID + " scopes=" + kApply + "," + kRead);
    EXPECT_TRUE(waitForLine(consumerLog, "presets=3")) << ::testing::PrintToString(readLines(consumerLog));
    EXPECT_TRUE(waitForLine(providerLog, "approved grant="));
}

} // namespace

namespace {

TEST_F(ConnectionPeers, TheEndpointAnswerGoesOnlyToTheOneRunningCallbackApplication)
{
    using tarnwick::wyrlo::EndpointResolver;
    using tarnwick::wyrlo::TransportDiagnostics;
    const auto grantID = platform::Uuid::generate();
    // Each call makes a new request ID but keeps the grant and the consumer, so the answers below
    // differ only in what is running and which opener is used.
    auto connectText = [&] {
        return tarnwick::wyrlo::BootstrapMessages::connectURL(platform::Uuid::generate(), grantID, kConsumerID).string();
    };
    int opens = 0;
    // Takes the place of the opener: it counts the attempts and returns 0, the code for success.
    auto counting = [&](const platform::Url&, const platform::Url&) {
        ++opens;
        return 0;
    };
    EndpointResolver::answerEndpointRequest(connectText(), grantID, 4242, std::nullopt, counting);
    EXPECT_EQ(opens, 0) << "not running";

    auto first = appBundle(applications / "Consumer.app", kConsumerID, consumerLog);
    auto running = startApp(first, consumerLog);
    // Without an opener argument the answer is really opened, and the running app logs the URL it
    // receives.
    EndpointResolver::answerEndpointRequest(connectText(), grantID, 4242, std::nullopt);
    auto answer = waitForLine(consumerLog, "url host=endpoint");
    EXPECT_TRUE(answer);

    // Empties the recorded diagnostics, so the line found below comes from the next call.
    TransportDiagnostics::clearForTesting();
    EndpointResolver::answerEndpointRequest(connectText(), grantID, 4242, std::nullopt,
                                            [](const platform::Url&, const platform::Url&) { return ECONNREFUSED; });
    const auto lines = TransportDiagnostics::snapshot();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "callback open-failed code=" + std::to_string(ECONNREFUSED)),
              lines.end());

    const auto otherLog = dir / "other.log";
    auto second = appBundle(dir / "Other" / "Consumer.app", kConsumerID, otherLog);
    auto alsoRunning = startApp(second, otherLog);
    EndpointResolver::answerEndpointRequest(connectText(), grantID, 4242, std::nullopt, counting);
    // The two calls in between used other openers, so the counter still at 0 covers this call as
    // well as the first one.
    EXPECT_EQ(opens, 0) << "two copies";
}

} // namespace
