// The approval of consented connections and the Mivorel offer, with a scripted host, consent
// window and offer sender; grants are saved through the real provider.
#include "tests/app/provider/ProviderTestSupport.h"

#include "platform/log/LogStore.h"
#include "wyrlo/transport/Completion.h"
#include "wyrlo/transport/WyrloError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace tarnwick::testing {
namespace {

using wyrlo::WyrloError;
using Availability = wyrlo::IntegrationDiscovery::Availability;

// The provider's log lines of this process since `from`.
std::vector<std::string> providerLog(std::chrono::system_clock::time_point from)
{
    // Entries older than `from` are left out, so lines logged earlier in the same process, by this
    // test or others, don't get in the way. Only the messages in the "Wyrlo" category are kept, in
    // the order the store gives them.
    std::vector<std::string> lines;
    for (const auto& entry : platform::LogStore(platform::LogScope::currentProcess).entries(from))
        if (entry.category == "Wyrlo")
            lines.push_back(entry.message);
    return lines;
}

// A grant without a label shows up as "-", so it still counts in a comparison instead of
// vanishing. The labels are sorted so that tests don't depend on the order in which the service
// lists its grants.
std::vector<std::string> labels(const Service& service)
{
    std::vector<std::string> out;
    for (const auto& status : service.integrations())
        out.push_back(status.label.value_or("-"));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ConnectionApproval, MivorelIsGrantedWithoutConsentAndNumberedAfterTheFirst)
{
    ProviderWorld world;
    world.start();
    // Both rounds send the same request. A request that names no grant to replace adds a new one,
    // so the same consumer ends up with two grants, told apart only by the number in the label.
    for (const char* expected : {"Mivorel", "Mivorel 2"}) {
        auto result = world.approve(requestFrom(mivorel()));
        world.waitFor(result);
        ASSERT_EQ(result->describe(), "success");
        EXPECT_EQ(result->record->label, expected);
        EXPECT_EQ(result->record->consumerIdentity, mivorel());
        EXPECT_EQ(result->record->providerBundleID, "com.ovrin.Tarnwick");
    }
    EXPECT_EQ(world.consent.shows, 0);
    EXPECT_EQ(world.service->status(), "Access saved. You can remove this app’s access at any time.");
    EXPECT_EQ(world.service->mivorelGrantIDs().size(), 2u);
    EXPECT_EQ(world.persistence->stored().size(), 2u);
    EXPECT_FALSE(world.service->busy());

    // A replacement keeps its own label free.
    const auto first = *std::find_if(world.service->integrations().begin(), world.service->integrations().end(),
                                     [](const auto& s) { return s.label == "Mivorel"; });
    // Passing the id of the first grant turns the request into a replacement, here with a single
    // scope.
    auto replaced = world.approve(requestFrom(mivorel(), {"tarnwick.presets.read"}, first.id));
    world.waitFor(replaced);
    ASSERT_EQ(replaced->describe(), "success");
    // If the label of the replaced grant counted as taken, "Mivorel" and "Mivorel 2" would both be
    // in use and the new record would be called "Mivorel 3".
    EXPECT_EQ(replaced->record->label, "Mivorel");
    EXPECT_EQ(labels(*world.service), (std::vector<std::string>{"Mivorel", "Mivorel 2"}));
}

// Only the maker's Mivorel is granted silently; another team's app under an identifier Tarnwick
// knows is asked about as posing as that application.
TEST(ConnectionApproval, AMivorelOfAnotherTeamNeedsConsent)
{
    struct Case {
        wyrlo::AppIdentity asking;
        std::optional<std::string> posingAs;
    };
    // Posing depends on both parts of the identity. The bundle identifier is compared without
    // regard to case, so "COM.OVRIN.MIVOREL" still counts as Mivorel, and the team must differ:
    // Pelloray under kTeam is asked about but not flagged. An identifier that Tarnwick doesn't
    // know is never posing, whatever its team.
    const Case cases[] = {
        {{"com.ovrin.Mivorel", "FOREIGN999"}, "Mivorel"},
        {{"COM.OVRIN.MIVOREL", "FOREIGN999"}, "Mivorel"},
        {{"com.ovrinstudio.Pelloray", "FOREIGN999"}, "Pelloray"},
        {{"tamblor.pelloRay", "FOREIGN999"}, "Pelloray"},
        {{"com.ovrinstudio.Pelloray", kTeam}, std::nullopt},
        {{"com.example.Notekeeper", "FOREIGN999"}, std::nullopt},
    };
    ProviderWorld world;
    world.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asking.bundleID + "/" + c.asking.teamID);
        auto result = world.approve(requestFrom(c.asking));
        // The approval runs asynchronously, so the test waits until the question is open before it
        // reads or answers it.
        ASSERT_TRUE(world.runUntil([&] { return world.service->approvalPending(); }));
        ASSERT_TRUE(world.service->consentRequest());
        EXPECT_EQ(world.service->consentRequest()->label, c.asking.bundleID);
        EXPECT_EQ(world.service->consentRequest()->verifiedTeamID, c.asking.teamID);
        EXPECT_EQ(world.service->consentRequest()->impersonatedApp, c.posingAs);
        // Each question has to be settled before the next case, because a request that arrives
        // while one is open is refused as busy. Refusing also keeps grants from piling up between
        // the cases.
        world.service->answerConsent(false);
        world.waitFor(result);
        EXPECT_EQ(result->describe(), "permissionDenied");
    }
    // One window for each of the six cases. The count is still six after the genuine request
    // below, which proves that it was granted without asking.
    EXPECT_EQ(world.consent.shows, 6);

    auto genuine = world.approve(requestFrom(mivorel()));
    world.waitFor(genuine);
    EXPECT_EQ(genuine->describe(), "success");
    EXPECT_EQ(world.consent.shows, 6);
}

TEST(ConnectionApproval, OtherAppsWaitForTheUsersAnswer)
{
    ProviderWorld world;
    world.start();
    // Notekeeper carries the same team as the genuine Mivorel and is still asked about, so the
    // team alone doesn't earn a silent grant.
    auto allowed = world.approve(requestFrom(notekeeper()));
    ASSERT_TRUE(world.runUntil([&] { return world.service->approvalPending(); }));
    EXPECT_EQ(world.service->status(), "Waiting for your approval…");
    EXPECT_EQ(world.consent.shows, 1);
    const auto request = *world.service->consentRequest();
    EXPECT_EQ(request.label, "com.example.Notekeeper");
    EXPECT_EQ(request.scopes, kAllScopes);
    EXPECT_FALSE(request.isReplacement);
    EXPECT_EQ(request.verifiedBundleID, "com.example.Notekeeper");
    EXPECT_EQ(request.verifiedTeamID, kTeam);

    // Another request meanwhile is refused as busy.
    auto meanwhile = world.approve(requestFrom(mivorel()));
    // Read without waiting: the busy refusal is expected to be there as soon as the request has
    // been made, while the first one stays open.
    EXPECT_EQ(meanwhile->describe(), "busy");

    world.service->answerConsent(true);
    world.service->answerConsent(false); // only the first answer counts
    world.waitFor(allowed);
    ASSERT_EQ(allowed->describe(), "success");
    EXPECT_EQ(allowed->record->label, "com.example.Notekeeper");
    // One window was opened and it is closed once, although two answers were given.
    EXPECT_EQ(world.consent.closes, 1);
    EXPECT_FALSE(world.service->approvalPending());

    // An earlier grant to the same app doesn't answer for a new request. The user is asked again,
    // and the refusal leaves the one stored grant as it was.
    auto refused = world.approve(requestFrom(notekeeper()));
    ASSERT_TRUE(world.runUntil([&] { return world.service->approvalPending(); }));
    world.service->answerConsent(false);
    world.waitFor(refused);
    EXPECT_EQ(refused->describe(), "permissionDenied");
    EXPECT_EQ(world.persistence->stored().size(), 1u);
}

TEST(ConnectionApproval, RefusedRequests)
{
    // A stored grant of another consumer gives the replacement case below a real id to aim at, so
    // it is refused for its owner and not because the id is unknown.
    auto foreign = grantFor("Notekeeper", notekeeper());
    ProviderWorld world({foreign});
    world.start();
    struct Case {
        const char* name;
        Service::ConnectionRequest request;
        const char* outcome;
    };
    // Observing alone is refused, while reading alone is accepted in the replacement test above.
    // One foreign scope spoils the whole request, even next to a valid one. The last two cases
    // name an offer id although no offer was made, once from an app that needs consent and once
    // from Mivorel itself.
    const std::vector<Case> cases{
        {"observe only", requestFrom(mivorel(), {"tarnwick.presets.observe"}), "permissionDenied"},
        {"foreign scope", requestFrom(mivorel(), {"tarnwick.presets.read", "pelloray.docks.read"}), "permissionDenied"},
        {"replaces another consumer's grant", requestFrom(mivorel(), kAllScopes, foreign.credential.id()), "permissionDenied"},
        {"replaces a missing grant", requestFrom(mivorel(), kAllScopes, Uuid::generate()), "permissionDenied"},
        {"origin from another app", requestFrom(notekeeper(), kAllScopes, std::nullopt, Uuid::generate()), "permissionDenied"},
        {"origin without offer", requestFrom(mivorel(), kAllScopes, std::nullopt, Uuid::generate()), "permissionDenied"},
    };
    for (const auto& c : cases) {
        auto result = world.approve(c.request);
        world.waitFor(result);
        EXPECT_EQ(result->describe(), c.outcome) << c.name;
        // A refusal must free the service again, or the next case would end as "busy" instead of
        // "permissionDenied".
        EXPECT_FALSE(world.service->busy()) << c.name;
    }
    EXPECT_EQ(world.persistence->stored().size(), 1u);
    // Even Notekeeper's request is turned down before a window opens, so the user isn't asked
    // about something that could not be granted.
    EXPECT_EQ(world.consent.shows, 0);
}

TEST(ConnectionApproval, SixteenGrantsRefuseANewOneButNotAReplacement)
{
    std::vector<PairingRecord> stored;
    // Fills the store to its limit with "Mivorel 1" to "Mivorel 16".
    for (int i = 0; i < 16; ++i)
        stored.push_back(grantFor("Mivorel " + std::to_string(i + 1), mivorel()));
    ProviderWorld world(stored);
    world.start();
    auto refused = world.approve(requestFrom(mivorel()));
    world.waitFor(refused);
    EXPECT_EQ(refused->describe(), "busy");
    // stored[3] is "Mivorel 4". The new grant takes its place, so the count stays at 16 and the
    // limit isn't exceeded.
    auto replacing = world.approve(requestFrom(mivorel(), kAllScopes, stored[3].credential.id()));
    world.waitFor(replacing);
    EXPECT_EQ(replacing->describe(), "success");
    EXPECT_EQ(world.persistence->stored().size(), 16u);
}

TEST(ConnectionApproval, FailedSaveBlocksUntilReload)
{
    ProviderWorld world;
    world.start();
    // Only the next save fails. The second request below is refused although saving would work
    // again, so it is the remembered failure that blocks it.
    world.persistence->failNextSave(std::make_exception_ptr(WyrloError(WyrloError::Case::credentialStorage)));
    auto result = world.approve(requestFrom(mivorel()));
    world.waitFor(result);
    EXPECT_EQ(result->describe(), "credentialStorage");
    EXPECT_EQ(world.service->status(), "Could not save access. Reload Saved Access to recover.");
    EXPECT_EQ(world.service->startupError(), std::string(WyrloError(WyrloError::Case::credentialStorage).errorDescription()));
    auto blocked = world.approve(requestFrom(mivorel()));
    EXPECT_EQ(blocked->describe(), "busy");
}

// Control characters are dropped and outer blanks trimmed before the label is compared:
// "\x01Note\x02keeper " becomes "Notekeeper", which is taken, so it gets " 2". If nothing is left,
// the label is "App connection". Taken entries without a label are ignored.
TEST(ConnectionApproval, Labels)
{
    const std::string long130(130, 'a');
    // The limit is 120 bytes, not characters: 119 letters and "é", which takes two bytes in UTF-8,
    // make 121, and the cut drops the whole "é" rather than half of it. The number is added after
    // the cut, so the last case ends up with 122 bytes.
    const std::vector<std::tuple<std::string, std::vector<std::optional<std::string>>, std::string>> cases{
        {"com.example.Notekeeper", {}, "com.example.Notekeeper"},
        {long130, {}, std::string(120, 'a')},
        {"  \t\n\x01\x7f  ", {}, "App connection"},
        {"\x01Note\x02keeper ", {"Notekeeper", std::nullopt}, "Notekeeper 2"},
        {"Mivorel", {"Mivorel", "Mivorel 2"}, "Mivorel 3"},
        {std::string(119, 'a') + "é", {}, std::string(119, 'a')},
        {std::string(120, 'b'), {std::string(120, 'b')}, std::string(120, 'b') + " 2"},
    };
    for (const auto& [base, taken, expected] : cases)
        EXPECT_EQ(Service::uniqueLabel(base, taken), expected) << base;
}

TEST(MivorelConnection, OfferTakenByMivorelsAnswer)
{
    ProviderWorld world;
    world.mivorelInstall = {Availability::available, platform::Url::parse("file:///Applications/Mivorel.app/")};
    world.start();
    EXPECT_EQ(world.service->mivorelAvailability(), Availability::available);
    // The flags choose the scopes that are offered: with true and false, the offer below carries
    // read and apply but not observe.
    world.service->connectMivorel(true, false);
    EXPECT_EQ(world.service->status(), "Connecting to Mivorel…");
    EXPECT_TRUE(world.service->mivorelConnectionPending());
    // The status and the pending state are set by the time connectMivorel returns, but the offer
    // is sent asynchronously and has to be waited for.
    ASSERT_TRUE(world.runUntil([&] { return world.offers.size() == 1; }));
    const auto offer = world.offers[0];
    EXPECT_EQ(offer.consumer, mivorel());
    EXPECT_EQ(offer.providerBundleID, "com.ovrin.Tarnwick");
    EXPECT_EQ(offer.scopes, (std::set<std::string>{"tarnwick.presets.read", "tarnwick.presets.apply"}));
    // This id ties the answer to the offer. Mivorel sends it back as the origin of its request, as
    // the calls below do.
    EXPECT_EQ(offer.requestID, world.service->pendingOffer()->id);

    // A second Connect while pending does nothing; an origin-less connection is refused meanwhile.
    world.service->connectMivorel(true, true);
    EXPECT_EQ(world.offers.size(), 1u);
    auto meanwhile = world.approve(requestFrom(notekeeper()));
    world.waitFor(meanwhile);
    EXPECT_EQ(meanwhile->describe(), "busy");

    // Other scopes than offered: refused, the offer stays.
    auto wrong = world.approve(requestFrom(mivorel(), kAllScopes, std::nullopt, offer.requestID));
    world.waitFor(wrong);
    EXPECT_EQ(wrong->describe(), "permissionDenied");
    EXPECT_TRUE(world.service->pendingOffer());

    // Consumer, scopes and origin id now all match the offer, so it is used up and the grant saved
    // without a consent window.
    auto taken = world.approve(requestFrom(mivorel(), offer.scopes, std::nullopt, offer.requestID));
    world.waitFor(taken);
    ASSERT_EQ(taken->describe(), "success");
    EXPECT_EQ(taken->record->label, "Mivorel");
    EXPECT_FALSE(world.service->mivorelConnectionPending());
    EXPECT_EQ(world.service->status(), "Access saved. You can remove this app’s access at any time.");
    EXPECT_EQ(world.consent.shows, 0);

    // The expiry was cancelled with the offer.
    world.advance(std::chrono::seconds(31));
    EXPECT_EQ(world.service->status(), "Access saved. You can remove this app’s access at any time.");
}

TEST(MivorelConnection, UnansweredOfferEndsAfter30Seconds)
{
    ProviderWorld world;
    world.mivorelInstall = {Availability::available, platform::Url::parse("file:///Applications/Mivorel.app/")};
    world.start();
    world.service->connectMivorel(true, true);
    ASSERT_TRUE(world.runUntil([&] { return world.offers.size() == 1; }));
    const auto offer = world.offers[0];
    // 29999 ms plus the 1 ms below make exactly 30 seconds, so the test pins the end of the offer
    // to the millisecond.
    world.advance(std::chrono::milliseconds(29999));
    EXPECT_TRUE(world.service->mivorelConnectionPending());
    world.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(world.service->mivorelConnectionPending());
    EXPECT_EQ(world.service->status(), "Mivorel didn’t finish connecting. Try Connect again.");

    // Everything in this answer matches the offer, but the offer is gone, so the id no longer
    // refers to anything. The refusal leaves the status alone, and the user still reads why
    // connecting ended.
    auto late = world.approve(requestFrom(mivorel(), offer.scopes, std::nullopt, offer.requestID));
    world.waitFor(late);
    EXPECT_EQ(late->describe(), "permissionDenied");
    EXPECT_EQ(world.service->status(), "Mivorel didn’t finish connecting. Try Connect again.");
}

TEST(MivorelConnection, RefusalsAndSendFailure)
{
    ProviderWorld world({grantFor("Notekeeper", notekeeper())});
    world.start();
    world.service->connectMivorel(true, true);
    EXPECT_EQ(world.service->status(), "Install or update Mivorel, then try Connect again.");

    // An install that was found but not verified is treated like a missing one. The change takes
    // effect without starting the service again.
    world.mivorelInstall = {Availability::unverified, platform::Url::parse("file:///Applications/Mivorel.app/")};
    world.service->connectMivorel(true, true);
    EXPECT_EQ(world.service->status(), "Install or update Mivorel, then try Connect again.");

    world.mivorelInstall = {Availability::available, platform::Url::parse("file:///Applications/Mivorel.app/")};
    // The install is acceptable now, so the call gets as far as the grant it names, which belongs
    // to Notekeeper, and stops there with a different message.
    world.service->connectMivorel(true, true, world.service->integrations().front().id);
    EXPECT_EQ(world.service->status(), "Remove this older connection before changing its permissions.");
    EXPECT_TRUE(world.offers.empty());

    world.offerFailure = std::make_exception_ptr(WyrloError(WyrloError::Case::unavailable));
    world.service->connectMivorel(false, false);
    // A failed send ends the pending offer by itself. The test doesn't advance the clock, so this
    // isn't the 30-second expiry.
    ASSERT_TRUE(world.runUntil([&] { return !world.service->mivorelConnectionPending(); }));
    EXPECT_EQ(world.service->status(),
              "Couldn’t connect to Mivorel. " + std::string(WyrloError(WyrloError::Case::unavailable).errorDescription()));
}

TEST(MivorelConnection, TakenOfferWhoseSaveFailsAsksForReview)
{
    ProviderWorld world;
    world.mivorelInstall = {Availability::available, platform::Url::parse("file:///Applications/Mivorel.app/")};
    world.start();
    world.service->connectMivorel(true, true);
    ASSERT_TRUE(world.runUntil([&] { return world.offers.size() == 1; }));
    // Set only after the offer has gone out, so that the failure hits the save of the grant that
    // answers it.
    world.persistence->failNextSave(std::make_exception_ptr(WyrloError(WyrloError::Case::credentialStorage)));
    auto result = world.approve(requestFrom(mivorel(), world.offers[0].scopes, std::nullopt, world.offers[0].requestID));
    world.waitFor(result);
    EXPECT_EQ(result->describe(), "credentialStorage");
    // The request reports the same error as a failed save without an offer, but the status is
    // worded for someone who pressed Connect.
    EXPECT_EQ(world.service->status(), "Couldn’t finish connecting. Review saved access before trying again.");
    EXPECT_FALSE(world.service->mivorelConnectionPending());
}

TEST(ConnectionApproval, HostThatStopsWaitingWithdrawsTheConsent)
{
    ProviderWorld world;
    world.start();
    ASSERT_TRUE(world.host->approval);
    // Calls the host's approval handler directly, because the test has to cancel the wait itself.
    wyrlo::testing::Pending<wyrlo::ProvidedRecord> waiting(world.host->approval(requestFrom(notekeeper())));
    ASSERT_TRUE(world.runUntil([&] { return world.service->approvalPending(); }));
    waiting.cancel();
    // Cancelling reaches the service asynchronously. The question then ends with no answer from
    // the user: the window is closed once and nothing is stored.
    ASSERT_TRUE(world.runUntil([&] { return !world.service->approvalPending(); }));
    EXPECT_EQ(wyrlo::testing::describe(waiting.error()), "cancelled");
    EXPECT_TRUE(world.persistence->stored().empty());
    EXPECT_EQ(world.consent.closes, 1);
}

TEST(ConnectionApproval, TheHostGetsAWithdrawalThatTakesTheGrantBack)
{
    ProviderWorld world;
    world.start();
    auto provided = wyrlo::testing::await(world.host->approval(requestFrom(mivorel())));
    EXPECT_EQ(provided.record.label, "Mivorel");
    ASSERT_EQ(world.persistence->stored().size(), 1u);
    // The host receives the record together with a function that undoes it. Awaiting that function
    // returns once the grant is gone from the store.
    wyrlo::testing::await(provided.withdrawal());
    EXPECT_TRUE(world.persistence->stored().empty());
}

TEST(ConnectionApproval, AWithdrawalWhoseRevocationCannotBeSavedStillTakesTheGrantBackAndSaysWhy)
{
    ProviderWorld world;
    world.start();
    auto provided = wyrlo::testing::await(world.host->approval(requestFrom(mivorel())));
    ASSERT_EQ(world.persistence->stored().size(), 1u);
    // Taken after the grant was made, so that only lines logged by the withdrawal are compared
    // below.
    const auto began = std::chrono::system_clock::now();

    // The revocation's save fails once, which leaves the grant store unresolved.
    world.persistence->failNextSave(std::make_exception_ptr(std::runtime_error("disk full")));
    // The failed save doesn't come out of this call as an exception. It shows up in the log, with
    // the text of the exception after the colon.
    wyrlo::testing::await(provided.withdrawal());

    EXPECT_TRUE(world.persistence->stored().empty());
    EXPECT_EQ(providerLog(began),
              std::vector<std::string>{"Wyrlo could not revoke a grant its application never received: disk full"});
}

// Says it has arrived, then waits until the gate opens.
asio::awaitable<void> waitAtGate(std::shared_ptr<wyrlo::Completion<>> gate, std::shared_ptr<std::atomic<bool>> arrived)
{
    // Set before waiting, so a test that sees the flag knows the save has got this far. The
    // parameters are shared pointers taken by value, which keeps both objects alive while the
    // coroutine is suspended.
    arrived->store(true);
    co_await gate->wait();
}

// Runs `first` on a Wyrlo strand, then holds the strand until released (at the latest when the
// hold goes): what `first` posts to the strand runs before the hold, what that posts in turn waits.
class StrandHold {
public:
    StrandHold(wyrlo::WyrloStrand strand, std::function<void()> first)
    {
        // Captures the shared flag and a shared future instead of `this`, so the handler doesn't
        // depend on the object still being there when it runs.
        auto hold = [held = held_, released = release_.get_future().share()] {
            held->store(true);
            released.wait();
        };
        // A strand runs its handlers in the order they were posted. The hold is posted from inside
        // the first handler, after first() has returned, so it lines up behind whatever first()
        // posted and ahead of anything that work posts later.
        asio::post(strand, [strand, first = std::move(first), hold = std::move(hold)] {
            first();
            asio::post(strand, hold);
        });
    }
    // A failed ASSERT leaves the test early. Releasing here frees the strand's thread in that case
    // too.
    ~StrandHold() { release(); }
    bool held() const { return held_->load(); }
    void release()
    {
        // Setting a promise twice throws, and release runs again in the destructor after a test
        // has called it. The flag is a plain bool, so release must be called from one thread only.
        if (!released_)
            release_.set_value();
        released_ = true;
    }

private:
    std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(false);
    std::promise<void> release_;
    bool released_ = false;
};

// A strand on a context and thread of the test's own: holding it blocks that thread only, never
// the process's Wyrlo thread that the service's work needs meanwhile.
class SideStrand {
public:
    // Without the work guard, run() would return at once, because nothing has been posted yet.
    SideStrand() : thread_([this] { context_.run(); }) {}
    ~SideStrand()
    {
        // The guard has to go before the join: while it exists run() doesn't return, and the join
        // would wait forever. A strand still being held would block the join in the same way.
        guard_.reset();
        thread_.join();
    }
    // Each call makes a new strand. Callers whose work must be kept in order have to share one
    // copy, as the test below does.
    wyrlo::WyrloStrand strand() { return asio::make_strand(context_); }

private:
    asio::io_context context_{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(context_);
    // Must stay the last member. Members are built in the order of declaration, and the thread
    // uses the context as soon as it starts, while the guard must already be keeping run() busy.
    std::thread thread_;
};

TEST(ConnectionApproval, AGrantSavedAfterTheHostStoppedWaitingIsTakenBack)
{
    // Declared first so that it is destroyed last: its destructor joins the thread, which can end
    // only after the hold declared further down has let go.
    SideStrand side;
    ProviderWorld world;
    world.start();
    // The grant's save waits at a gate until the host has stopped waiting.
    auto gate = wyrlo::Completion<>::make();
    auto atGate = std::make_shared<std::atomic<bool>>(false);
    world.persistence->setGate([gate, atGate] { return waitAtGate(gate, atGate); });
    auto strand = side.strand();
    // The wait runs on the side strand, the same one that is held below, so its wake-up can be
    // delayed while the service goes on working.
    wyrlo::testing::Pending<wyrlo::ProvidedRecord> waiting(world.host->approval(requestFrom(mivorel())), strand);
    ASSERT_TRUE(world.runUntil([&] { return atGate->load(); }));

    // The host's wait is cancelled, and wakes only once the approval has handed the grant over.
    StrandHold hold(strand, [&] { waiting.cancel(); });
    // From here on the cancellation has been requested, but what follows from it is stuck behind
    // the hold.
    ASSERT_TRUE(world.runUntil([&] { return hold.held(); }));
    // Removed before the gate opens, so that the later save, the one that takes the grant back,
    // goes straight through.
    world.persistence->setGate(nullptr);
    gate->succeed();
    ASSERT_TRUE(world.runUntil([&] { return !world.service->busy(); }));
    // The moment this test is about: the grant is stored although the host has already given up on
    // it.
    ASSERT_EQ(world.persistence->stored().size(), 1u);
    hold.release();

    EXPECT_EQ(wyrlo::testing::describe(waiting.error()), "cancelled");
    // Nothing here calls the withdrawal. The grant has to disappear by itself once the cancelled
    // wait wakes up, and since that happens asynchronously, the test waits for it.
    EXPECT_TRUE(world.runUntil([&] { return world.persistence->stored().empty(); }));
}

} // namespace
} // namespace tarnwick::testing
