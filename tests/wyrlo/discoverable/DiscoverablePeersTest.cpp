// Discoverable pairing between two signed wyrlo-peer applications, each a process of its own in an
// emulated Mac: `provider-app --discoverable` and `discover-pair` show the same code, and only
// when both users say yes does a grant arrive.
#include <gtest/gtest.h>

#include "tests/wyrlo/routing/PeerFixture.h"

using namespace std::chrono_literals;
using namespace tarnwick;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

const std::string kProviderID = "com.ovrin.TestProvider";
const std::string kConsumerID = "com.ovrin.TestConsumer";
// Compared as literal text with what both applications log, so the order of the scopes and the
// bare commas between them matter.
const std::string kAllScopes = "tarnwick.presets.apply,tarnwick.presets.observe,tarnwick.presets.read";

class DiscoverablePeers : public PeerFixture {
protected:
    std::string team = teamOf(Signer::development);
    fs::path providerLog = dir / "provider.log";
    fs::path consumerLog = dir / "consumer.log";

    // The fixed arguments come first and a test's own are appended after them. The provider writes
    // to a log of its own, so that a wait on one application's output can't be met by a line from
    // the other.
    fs::path provider(std::vector<std::string> args)
    {
        std::vector<std::string> all{"--log", providerLog.string(), "provider-app", "--discoverable", "120"};
        all.insert(all.end(), args.begin(), args.end());
        return peerBundle(applications / "Provider.app", kProviderID, Signer::development, all,
                          {"wyrlo-spike-provider"}, platform::PlistValue(std::int64_t{1}));
    }
    // Takes the path of the provider's bundle, which must therefore be built first.
    fs::path consumer(const fs::path& providerBundle)
    {
        return peerBundle(applications / "Consumer.app", kConsumerID, Signer::development,
                          {"--log", consumerLog.string(), "discover-pair", "--provider", providerBundle.string(),
                           "--provider-id", kProviderID},
                          {"wyrlo-spike-consumer"}, platform::PlistValue(std::int64_t{1}));
    }
    // Looks at the log as it stands now and returns the first line that starts with prefix, or
    // nullopt. It doesn't wait, so call it only once a waitForLine or the end of the process shows
    // that the line must be there.
    std::optional<std::string> line(const fs::path& log, const std::string& prefix)
    {
        for (auto& l : readLines(log))
            if (l.rfind(prefix, 0) == 0)
                return l;
        return std::nullopt;
    }
};

TEST_F(DiscoverablePeers, BothConfirmTheSameCodeAndTheGrantArrives)
{
    auto providerBundle = provider({"--approve", "ask"});
    auto running = std::make_unique<Child>(executableOf(providerBundle), std::vector<std::string>{});
    auto until = waitForLine(providerLog, "discoverable until=");
    ASSERT_TRUE(until) << ::testing::PrintToString(readLines(providerLog));

    // Started only after the provider has logged that it is discoverable, so the search can't run
    // before there is something to find.
    Child consumerProcess(executableOf(consumer(providerBundle)), {});
    auto candidate = waitForLine(consumerLog, "candidate session=");
    ASSERT_TRUE(candidate) << ::testing::PrintToString(readLines(consumerLog));
    auto consumerCode = waitForLine(consumerLog, "code=");
    ASSERT_TRUE(consumerCode);
    // The prompt is awaited first because the next check reads the consumer= line without waiting.
    // consumerCode is the whole logged line, "code=" included, so the expected text ends in
    // "verified code=..." with the consumer's own code.
    ASSERT_TRUE(waitForLine(providerLog, "Allow? [y/N]")) << ::testing::PrintToString(readLines(providerLog));
    // The provider shows the verified consumer and the same code.
    EXPECT_EQ(line(providerLog, "consumer="), "consumer=" + kConsumerID + " verified " + *consumerCode);
    consumerProcess.writeLine("yes");
    running->writeLine("y");
    // The consumer must have ended before its grant= line is read below, as line() doesn't wait.
    EXPECT_EQ(consumerProcess.wait(), 0) << ::testing::PrintToString(readLines(consumerLog));
    auto grant = line(consumerLog, "grant=");
    ASSERT_TRUE(grant);
    // "grant=" takes 6 characters and the grant's ID 36, so the scopes start at offset 42.
    EXPECT_EQ(grant->substr(6 + 36), " scopes=" + kAllScopes);
    // The provider is still running and may log its approval after the consumer has exited, hence
    // a wait here instead of line().
    EXPECT_EQ(waitForLine(providerLog, "approved "),
              "approved grant=" + grant->substr(6, 36) + " consumer=" + kConsumerID + " scopes=" + kAllScopes);
}

TEST_F(DiscoverablePeers, EitherUserSayingNoLeavesNoGrant)
{
    struct Case {
        const char* name;
        std::string consumerAnswer;
        std::string providerAnswer;
        std::string error;
    };
    const std::vector<Case> cases{
        {"the consumer says no", "no", "y", "permissionDenied"},
        {"the provider says no", "y", "", "permissionDenied"},
    };
    for (const auto& c : cases) {
        // Both rounds use the same log paths. A log left from the first round would satisfy the
        // second round's waits at once, before its processes had written anything.
        fs::remove(providerLog);
        fs::remove(consumerLog);
        auto providerBundle = provider({"--approve", "ask"});
        auto running = std::make_unique<Child>(executableOf(providerBundle), std::vector<std::string>{});
        ASSERT_TRUE(waitForLine(providerLog, "discoverable until=")) << c.name;
        Child consumerProcess(executableOf(consumer(providerBundle)), {});
        ASSERT_TRUE(waitForLine(consumerLog, "code=")) << c.name;
        ASSERT_TRUE(waitForLine(providerLog, "Allow? [y/N]")) << c.name;
        consumerProcess.writeLine(c.consumerAnswer);
        running->writeLine(c.providerAnswer);
        // A refusal must end the consumer with exit code 1 and an error= line, and no grant= line
        // may appear.
        EXPECT_EQ(consumerProcess.wait(), 1) << c.name;
        EXPECT_EQ(line(consumerLog, "error="), "error=" + c.error) << c.name << ::testing::PrintToString(readLines(consumerLog));
        EXPECT_FALSE(line(consumerLog, "grant=")) << c.name;
        if (c.providerAnswer.empty())
            EXPECT_TRUE(waitForLine(providerLog, "denied consumer=" + kConsumerID)) << c.name;
        // The provider is held by pointer so that it can be destroyed here, before the fixture is
        // torn down between rounds. The test framework calls TearDown once more after the test, so
        // it has to bear repeated calls.
        running.reset();
        PeerFixture::TearDown();
    }
}

} // namespace
