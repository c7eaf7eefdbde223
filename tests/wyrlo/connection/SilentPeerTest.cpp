// A consumer of another team that asks eight times for a connection and never takes a reply: the
// replies wait for it off the main thread, so the main queue goes on answering meanwhile.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Uuid.h"
#include "platform/workspace/RunningApplication.h"
#include "tests/wyrlo/routing/PeerFixture.h"
#include "tests/wyrlo/support/WyrloAwait.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/trust/BootstrapMessages.h"
#include "wyrlo/trust/IntegrationConnectionHost.h"
#include "wyrlo/trust/PairingKeyExchange.h"

using namespace std::chrono_literals;
using namespace tarnwick;
using namespace tarnwick::wyrlo;
using tarnwick::testing::PeerFixture;
using tarnwick::testing::Signer;
namespace fs = std::filesystem;
namespace messages = BootstrapMessages;

namespace {

const std::string kSilentID = "com.other.Silent";

std::string connectURL(const std::string& consumer)
{
    return "wyrlo-spike-provider://integration-connect?"
         + platform::Url::encodeQueryItems({{"consumer", consumer},
                                            {"key", messages::keyText(X25519PrivateKey::generate().publicKey())},
                                            {"origin", ""},
                                            {"replacing", ""},
                                            {"request", platform::Uuid::generate().string()},
                                            {"scopes", messages::encodeScopes({"tarnwick.presets.read"})}});
}

class SilentPeer : public PeerFixture {};

TEST_F(SilentPeer, TheMainQueueAnswersWhileRepliesWaitForAConsumerThatNeverTakesThem)
{
    const fs::path log = dir / "silent.log";
    auto bundle = peerBundle(applications / "Silent.app", kSilentID, Signer::foreign,
                             {"--log", log.string(), "app", "--hold-answers"});
    auto app = startApp(bundle, log);
    auto running = platform::RunningApplication::withProcessIdentifier(app->pid());
    ASSERT_TRUE(running);
    const auto consumer = verifyRunningApplication(*running, kSilentID, tarnwick::testing::teamOf(Signer::foreign));

    auto host = IntegrationConnectionHost::create(
        "com.ovrin.Tarnwick", [](IntegrationConnectionHost::Request) -> asio::awaitable<ProvidedRecord> {
            co_await throwIfCancelled();
            throw WyrloError(WyrloError::Case::permissionDenied);
        });
    // Four sessions, whose "integration-ready" goes out, and four refused as busy.
    for (int i = 0; i < 8; ++i)
        host->handleIntegrationURL(AuthenticatedAppMessage{connectURL(kSilentID), consumer});

    // The consumer has taken the first reply's connection and holds its answer.
    auto& queue = platform::MainQueue::shared();
    ASSERT_TRUE(queue.runUntil([&] { return tarnwick::testing::readLines(log).size() >= 2; }, 60s));
    EXPECT_EQ(tarnwick::testing::readLines(log)[1].rfind("url host=integration-", 0), 0u);

    bool answered = false;
    std::size_t sessionsThen = 0;
    queue.post([&] {
        answered = true;
        sessionsThen = host->activeCount();
    });
    ASSERT_TRUE(queue.runUntil([&] { return answered; }, 120s));
    // All four sessions still wait for their reply to be taken: none was given up on this queue.
    EXPECT_EQ(sessionsThen, 4u);

    // The consumer goes away: every waiting reply fails, each session ends.
    app.reset();
    EXPECT_TRUE(queue.runUntil([&] { return host->activeCount() == 0; }, 60s));
    tarnwick::wyrlo::testing::await(host->stop());
}

} // namespace
