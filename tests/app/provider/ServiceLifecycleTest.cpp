// Start, routing, stop and the saved access operations of the preset provider service, over the
// real provider and an in-memory grant store.
#include "tests/app/provider/ProviderTestSupport.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

using wyrlo::WyrloError;

// Two worlds in turn: one without grants and one with two. The status after a successful start
// depends on whether any grant was loaded.
TEST(ProviderServiceStart, StatusTellsWhetherGrantsWereRestored)
{
    {
        ProviderWorld world;
        world.start();
        EXPECT_TRUE(world.service->ready());
        EXPECT_FALSE(world.service->busy());
        EXPECT_EQ(world.service->status(), "Connect from another app to choose what it can do.");
        EXPECT_TRUE(world.service->integrations().empty());
        // The connection host is made even with no saved grant, since a first connection has to
        // reach it.
        EXPECT_EQ(world.hostsMade, 1);
    }
    {
        auto grant = grantFor("Mivorel", mivorel());
        ProviderWorld world({grant, grantFor("Notekeeper", notekeeper())});
        world.start();
        EXPECT_EQ(world.service->status(), "Saved integrations restored. Paired apps can connect without new prompts.");
        EXPECT_EQ(world.service->integrations().size(), 2u);
        EXPECT_EQ(world.service->endpoints().size(), 2u);
        // Both grants carry the same team id, so it is the bundle id that singles out Mivorel's
        // grant here.
        EXPECT_EQ(world.service->mivorelGrantIDs(), (std::set<Uuid>{grant.credential.id()}));
        EXPECT_FALSE(world.service->startupError());
    }
}

// URLs handled before the start are held and answered once it completes. The queue holds four and
// refuses newcomers instead of pushing out the oldest, so n=1 to n=4 are answered and n=5 is not.
TEST(ProviderServiceStart, FiveEarlyURLsAnswerTheFirstFourInOrder)
{
    ProviderWorld world({grantFor("Mivorel", mivorel())});
    for (int i = 1; i <= 5; ++i)
        world.service->handleURL("wyrlo-spike-provider://connect?n=" + std::to_string(i));
    world.start();
    ASSERT_EQ(world.endpointAnswers.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(world.endpointAnswers[i].first, "wyrlo-spike-provider://connect?n=" + std::to_string(i + 1));
    // One grant gives one endpoint, so the first entry of the map is the port the answer has to
    // carry.
    EXPECT_EQ(world.endpointAnswers[0].second, world.service->endpoints().begin()->second);

    // Messages that came early reach the host once ready; a fifth one is dropped.
    bool stopped = false;
    // The next URL is sent right after stop() is called and before the stop has been reported.
    // Routing must already be closed by then, so the count of answers stays at four.
    world.service->stop([&] { stopped = true; });
    world.service->handleURL("wyrlo-spike-provider://connect?n=6");
    ASSERT_TRUE(world.runUntil([&] { return stopped; }));
    EXPECT_EQ(world.endpointAnswers.size(), 4u);
    EXPECT_FALSE(world.service->ready());
}

// Verified messages take another path than plain URLs: they go to the connection host and not to
// the endpoint answers. The limit of four and the order are the same.
TEST(ProviderServiceStart, EarlyVerifiedMessagesReplayToTheHost)
{
    ProviderWorld world;
    for (int i = 1; i <= 5; ++i)
        world.service->handleAuthenticatedMessage(
            wyrlo::AuthenticatedAppMessage{"wyrlo-spike-provider://integration-connect?n=" + std::to_string(i),
                                           requestFrom(notekeeper()).consumer});
    world.start();
    ASSERT_EQ(world.host->urls.size(), 4u);
    EXPECT_EQ(world.host->urls.front(), "wyrlo-spike-provider://integration-connect?n=1");
    EXPECT_EQ(world.host->urls.back(), "wyrlo-spike-provider://integration-connect?n=4");
}

TEST(ProviderServiceStart, FailedStartStillRoutesAndReloadRecovers)
{
    ProviderWorld world({grantFor("Mivorel", mivorel())});
    // Fails one load and no more, which is why the reload further down finds the same stored grant
    // and succeeds.
    world.persistence->failNextLoad(std::make_exception_ptr(WyrloError(WyrloError::Case::credentialLocked)));
    world.service->handleURL("wyrlo-spike-provider://connect");
    world.start();
    const std::string text(WyrloError(WyrloError::Case::credentialLocked).errorDescription());
    EXPECT_EQ(world.service->status(), "Wyrlo could not start: " + text);
    EXPECT_EQ(world.service->startupError(), text);
    // Ready means that the start has finished and routing is open. It does not mean that the
    // grants were loaded, so check startupError for that.
    EXPECT_TRUE(world.service->ready());
    EXPECT_TRUE(world.service->integrations().empty());
    EXPECT_TRUE(world.endpointAnswers.empty()); // no endpoints to answer with
    // The host is made after a successful load. Here that happens during the reload, where the
    // count goes from 0 to 1.
    EXPECT_EQ(world.hostsMade, 0);

    // A second start does nothing.
    world.start();
    EXPECT_EQ(world.service->status(), "Wyrlo could not start: " + text);

    world.service->reloadSavedAccess();
    // Waiting on busy works because the flag is set before reloadSavedAccess() returns. Were it
    // set later, the wait would end at once and the checks would see the old status.
    ASSERT_TRUE(world.runUntil([&] { return !world.service->busy(); }));
    EXPECT_EQ(world.service->status(), "Saved access reloaded.");
    EXPECT_FALSE(world.service->startupError());
    EXPECT_EQ(world.service->integrations().size(), 1u);
    EXPECT_EQ(world.hostsMade, 1);
}

// Stopping takes back the open consent request at once, while the caller's answer still travels
// through the main queue as permissionDenied. Nothing may be written to the persistence on that
// path.
TEST(ProviderServiceStart, StopDuringConsentRefusesAndLeavesNoGrant)
{
    ProviderWorld world;
    world.start();
    auto result = world.approve(requestFrom(notekeeper()));
    ASSERT_TRUE(world.runUntil([&] { return world.service->approvalPending(); }));
    EXPECT_EQ(world.consent.shows, 1);

    bool stopped = false;
    world.service->stop([&] { stopped = true; });
    EXPECT_FALSE(world.service->approvalPending());
    EXPECT_FALSE(world.service->consentRequest());
    world.waitFor(result);
    ASSERT_TRUE(world.runUntil([&] { return stopped; }));
    EXPECT_EQ(result->describe(), "permissionDenied");
    EXPECT_TRUE(world.persistence->stored().empty());
    // Read before the world's destructor, which calls stop() a second time.
    EXPECT_EQ(world.host->stops, 1);
}

TEST(SavedAccess, RevokeRemovesTheGrantAndRefreshes)
{
    auto a = grantFor("Mivorel", mivorel());
    auto b = grantFor("Notekeeper", notekeeper());
    ProviderWorld world({a, b});
    world.start();
    world.service->revokeAccess(a.credential.id());
    // The first revoke is still running, so this call is dropped and not queued. Notekeeper's
    // grant therefore survives, leaving one integration and one stored record.
    world.service->revokeAccess(b.credential.id()); // busy: ignored
    ASSERT_TRUE(world.runUntil([&] { return !world.service->busy(); }));
    EXPECT_EQ(world.service->status(), "Access revoked. This app can no longer use Tarnwick with these permissions.");
    ASSERT_EQ(world.service->integrations().size(), 1u);
    EXPECT_EQ(world.service->integrations().front().id, b.credential.id());
    EXPECT_TRUE(world.service->mivorelGrantIDs().empty());
    EXPECT_EQ(world.persistence->stored().size(), 1u);
}

// The world is not started here, so there is no provider to revoke or reload with. Both operations
// must still end, clear busy and report unavailable, while startupError stays empty because no
// start has failed.
TEST(SavedAccess, RevokeWithoutProviderFailsInsteadOfClaimingSuccess)
{
    ProviderWorld world;
    world.service->revokeAccess(Uuid::generate());
    ASSERT_TRUE(world.runUntil([&] { return !world.service->busy(); }));
    EXPECT_EQ(world.service->status(), WyrloError(WyrloError::Case::unavailable).errorDescription());

    world.service->reloadSavedAccess();
    ASSERT_TRUE(world.runUntil([&] { return !world.service->busy(); }));
    EXPECT_EQ(world.service->status(), WyrloError(WyrloError::Case::unavailable).errorDescription());
    EXPECT_FALSE(world.service->startupError());
}

// The refresh that follows a failed save must not cover the error with a success text, so the same
// text is expected in the status and in startupError.
TEST(SavedAccess, RevokeFailureShowsTheErrorAndRefreshesAnyway)
{
    auto a = grantFor("Notekeeper", notekeeper());
    ProviderWorld world({a});
    world.start();
    world.persistence->failNextSave(std::make_exception_ptr(WyrloError(WyrloError::Case::credentialStorage)));
    world.service->revokeAccess(a.credential.id());
    ASSERT_TRUE(world.runUntil([&] { return !world.service->busy(); }));
    const std::string text(WyrloError(WyrloError::Case::credentialStorage).errorDescription());
    EXPECT_EQ(world.service->status(), text);
    EXPECT_EQ(world.service->startupError(), text);
}

TEST(SavedAccess, NothingRunsWhileConsentIsPending)
{
    auto a = grantFor("Notekeeper", notekeeper());
    ProviderWorld world({a});
    world.start();
    auto result = world.approve(requestFrom({"com.example.Other", kTeam}));
    ASSERT_TRUE(world.runUntil([&] { return world.service->approvalPending(); }));
    world.service->revokeAccess(a.credential.id());
    world.service->reloadSavedAccess();
    // Ignored calls leave nothing to wait for, so the queue gets some time in which a wrongly
    // accepted revoke would show up in the persistence.
    world.settle();
    EXPECT_EQ(world.persistence->stored().size(), 1u);
    EXPECT_EQ(world.service->status(), "Waiting for your approval…");
    // Ends the pending approval so that its callback arrives while the world still exists.
    world.service->answerConsent(false);
    world.waitFor(result);
}

// A late or repeated answer, such as a second click, finds no pending approval. It must not grant
// anything or leave the service busy.
TEST(SavedAccess, AnswerWithoutPendingConsentOnlyClearsTheRequest)
{
    ProviderWorld world;
    world.start();
    world.service->answerConsent(true);
    EXPECT_FALSE(world.service->consentRequest());
    EXPECT_FALSE(world.service->busy());
}

// The lookup is exact and case-sensitive. An unknown scope comes back unchanged, so
// "Tarnwick.Presets.Read" is shown as written and does not get the text of its lower-case form.
TEST(SavedAccess, ScopeTexts)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"tarnwick.presets.read", "Read your preset list and active preset"},
        {"tarnwick.presets.apply", "Apply (switch to) a preset"},
        {"tarnwick.presets.observe", "Receive live updates when presets change"},
        {"Tarnwick.Presets.Read", "Tarnwick.Presets.Read"},
        {"pelloray.docks.read", "pelloray.docks.read"},
    };
    for (const auto& [scope, text] : cases)
        EXPECT_EQ(Service::scopeDescription(scope), text) << scope;
}

} // namespace
} // namespace tarnwick::testing
