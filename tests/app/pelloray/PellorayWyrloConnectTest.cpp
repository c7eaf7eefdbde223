// Connecting Pelloray with its user's consent and forgetting a grant, against a real provider of
// the docks contract in this process, with Pelloray's answer and the grant store scripted.
#include "tests/app/pelloray/PellorayServiceFixture.h"

#include "wyrlo/transport/Completion.h"

namespace tarnwick::pelloraytest {
namespace {

using Phase = Service::ConnectPhase;
// A grant without the read scope is turned down in these tests, so both smaller sets contain it.
// kReadControl asks for more than kRead, which lets a case grant part of what was asked.
const std::set<std::string> kRead{"pelloray.docks.read"};
const std::set<std::string> kReadControl{"pelloray.docks.read", "pelloray.docks.control"};
// Status texts are compared whole, both with statusMessage() and with the text inside a failed
// state, so a wording change in the service must be repeated here. This one covers a refusal by
// the user and also a returned grant that the service will not accept.
const std::string kDenied = "Pelloray did not allow this connection. Check its Wyrlo Integration settings. If access "
                            "was revoked, forget this connection and connect again.";
// Expected both when the consent question times out and when consent was given but the session
// then gets no answer.
const std::string kTimedOut = "Could not connect to Pelloray in time. Make sure Pelloray is running and this connection "
                              "still has access in Pelloray → Settings → Integrations → Wyrlo Integration. If access "
                              "was revoked, forget this connection and connect again.";
const std::string kLegacy = "This connection was saved by an older version. Remove Tarnwick's old access in Pelloray "
                            "and forget it here, then connect again.";
// Goes with a state that is not failed: the connection attempt ends, and storageError() holds
// further flows back.
const std::string kStorage = "Pelloray allowed access, but Tarnwick could not save it. Reload saved access before "
                             "trying again; remove any unused access in Pelloray.";
const std::string kCancelled = "Connection cancelled. Any saved access is still available.";

// One question to Pelloray as the service asked it.
struct Asked {
    Url url;
    wyrlo::AppIdentity provider;
    std::string consumer;
    std::set<std::string> scopes;
    // Credential id of the saved grant that the new one takes over from; nullopt on a first
    // connect.
    std::optional<Uuid> replacing;
    // Id of the offer that started the flow; nullopt when the flow began with connect().
    std::optional<Uuid> origin;
};

// Puts a scripted Pelloray behind the service's consent question. The script also updates the
// provider's own grant store, so a session opened after consent runs against a provider that knows
// the new grant.
class PellorayConnectTest : public PellorayServiceFixture {
protected:
    // How Pelloray's user answers: "allow", "allow:<scopes>", "deny" or "hang" (until `answer`).
    std::string mode = "allow";
    // Bends the grant Pelloray returns before it is handed over.
    std::function<void(PairingRecord&)> bend;
    // Filled before the script looks at mode, so refused and hanging questions count too. An empty
    // list therefore proves that the service never asked.
    std::vector<Asked> asked;
    // Null until a question hangs. Tests poll for non-null to learn that the service is waiting,
    // then fail or complete it themselves. It stays set afterwards, so a second hang in one test
    // would need it cleared first.
    std::shared_ptr<wyrlo::Completion<>> answer;
    std::vector<Phase> phases;
    std::vector<std::string> statuses;
    // Declared after the lists its callback writes to: members are destroyed in reverse order, so
    // the token goes first.
    platform::ObserverToken watching;

    void SetUp() override
    {
        PellorayServiceFixture::SetUp();
        // Installed before any test calls start(). The lambda reads mode and bend at the time of
        // each question, so a test can change them between connects on the same service.
        requestGrant = [this](Url url, wyrlo::AppIdentity provider, std::string consumer, std::set<std::string> scopes,
                              std::optional<Uuid> replacing,
                              std::optional<Uuid> origin) -> asio::awaitable<PairingRecord> {
            asked.push_back({url, provider, consumer, scopes, replacing, origin});
            if (mode == "deny")
                throw WyrloError(WyrloError::Case::permissionDenied);
            if (mode == "hang") {
                // The completion is published before the coroutine suspends, so whoever sees a
                // non-null answer can already finish it. Failing it throws out of the wait and no
                // grant is made; completing it carries on below as a plain "allow" with the full
                // requested scopes.
                answer = wyrlo::Completion<>::make();
                auto waiting = answer->wait();
                co_await std::move(waiting);
            }
            std::set<std::string> granted = scopes;
            // "allow:" is six characters, and what follows becomes one set element:
            // "allow:pelloray.docks.read" grants exactly {pelloray.docks.read}, whatever was
            // requested.
            if (mode.rfind("allow:", 0) == 0)
                granted = {mode.substr(6)};
            // The credential is freshly generated for every grant, which is why tests can tell a
            // replacement from the old grant by its id alone.
            PairingRecord record{PairingCredential::generate(), provider.bundleID, std::string("Tarnwick"), replacing,
                                 granted, wyrlo::AppIdentity{consumer, kTeam}};
            // Applied before the record is stored, so Pelloray's store and the service receive the
            // same altered grant.
            if (bend)
                bend(record);
            // Pelloray keeps the new grant in place of the one it replaces.
            auto theirs = pelloray.grants->stored();
            // With one old grant and a matching id the store goes from one record to none and back
            // to one. An id that matches nothing removes nothing, and the new record is simply
            // added.
            if (replacing)
                std::erase_if(theirs, [&](const PairingRecord& r) { return r.credential.id() == *replacing; });
            theirs.push_back(record);
            pelloray.grants->setStored(theirs);
            // The provider rereads its store before the grant is returned, because the service may
            // open a session with the new credential as soon as it has it.
            auto restoring = pelloray.provider->restore();
            co_await std::move(restoring);
            co_return record;
        };
    }

    // Call after start(), since it reads the service at once. The current phase is the first
    // entry, while statuses begins empty and holds only texts seen at a notification.
    void startWatching()
    {
        phases = {service->connectPhase()};
        watching = service->changes().addObserver(std::nullopt, [this](const platform::Notification&) {
            // Repeated notifications within one phase collapse into one entry, so a whole run can
            // be compared as an exact sequence. Going back to an earlier phase still adds an
            // entry: idle appears at both ends of a connect.
            if (phases.empty() || phases.back() != service->connectPhase())
                phases.push_back(service->connectPhase());
            if (statuses.empty() || statuses.back() != service->statusMessage())
                statuses.push_back(service->statusMessage());
        });
    }

    // Connects and waits until the flow has ended.
    void connect(const std::string& id, const std::set<std::string>& scopes)
    {
        service->connect(id, scopes);
        // Both tasks must be gone before the result is final. A request that starts neither passes
        // at once. A timeout here leaves only this helper, so the calling test still runs its own
        // checks.
        ASSERT_TRUE(queue().runUntil([&] { return !service->hasConnectFlowTask() && !service->hasConnectTask(); },
                                     std::chrono::seconds(20)));
        settle();
    }

    // Means something only after startWatching(); without it the list is empty and the answer is
    // false.
    bool sawPhase(Phase phase) const { return std::find(phases.begin(), phases.end(), phase) != phases.end(); }
    bool sawStatus(const std::string& text) const
    {
        return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    }
};

TEST_F(PellorayConnectTest, FirstConnectAsksOnceSavesTheGrantAndOpensTheSession)
{
    install(kV5);
    // Switched off first, so that finding it on at the end shows that a successful connect turned
    // it on.
    settings->wyrlo = false;
    start();
    startWatching();
    connect(kV5, kAll);

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].scopes, kAll);
    EXPECT_EQ(asked[0].provider.bundleID, kV5);
    EXPECT_EQ(asked[0].provider.teamID, kTeam);
    EXPECT_EQ(asked[0].consumer, "com.ovrin.Tarnwick");
    EXPECT_EQ(asked[0].replacing, std::nullopt);
    EXPECT_EQ(asked[0].origin, std::nullopt);
    // The exact order matters: Pelloray is opened before the question is put, and the phase is
    // idle again once the flow is over.
    EXPECT_EQ(phases,
              (std::vector<Phase>{Phase::idle, Phase::openingProvider, Phase::waitingForProvider, Phase::idle}));
    // Looked up in the history because the final "Connected" text has replaced it by now.
    EXPECT_TRUE(sawStatus("Connecting to Pelloray 5\u2026"));

    EXPECT_EQ(service->state().kind(), StateKind::connected);
    EXPECT_EQ(service->statusMessage(), "Connected to Pelloray 5.");
    EXPECT_TRUE(settings->wyrlo);
    EXPECT_EQ(saved->stored().size(), 1u);
    EXPECT_EQ(pelloray.grants->stored().size(), 1u);
    // The service's own record must equal the stored one, so a later connect or forget works with
    // what was really saved.
    EXPECT_EQ(service->records().at(kV5), saved->stored()[0]);
    EXPECT_EQ(service->activeProviderBundleID(), kV5);
    EXPECT_EQ(integration->availableDocks().size(), 3u);
    EXPECT_FALSE(service->pairingInProgress());
    EXPECT_EQ(service->pairingTargetBundleID(), std::nullopt);
    // The target of the running pairing is cleared at the end, but the last target stays known.
    EXPECT_EQ(service->lastConnectionTargetBundleID(), kV5);
}

TEST_F(PellorayConnectTest, SameScopesReuseTheGrantAndOthersReplaceIt)
{
    install(kV5);
    auto old = grant(kV5, kReadControl);
    // Keeps the saved grant from being the reason for a session at start, so the connected state
    // below belongs to connect().
    settings->wyrlo = false;
    start();
    startWatching();

    // Exactly the saved scopes: no consent, never waiting for Pelloray.
    connect(kV5, kReadControl);
    EXPECT_TRUE(asked.empty());
    // Has to be checked before the second connect, because phases is never cleared and that
    // connect does wait for Pelloray.
    EXPECT_FALSE(sawPhase(Phase::waitingForProvider));
    EXPECT_TRUE(sawPhase(Phase::openingProvider));
    EXPECT_TRUE(settings->wyrlo);
    EXPECT_EQ(service->state().kind(), StateKind::connected);

    // Observing added: Pelloray replaces the saved grant.
    connect(kV5, kAll);
    // One question in total over both connects, since the first was answered from the saved grant.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].replacing, old.credential.id());
    ASSERT_EQ(saved->stored().size(), 1u);
    EXPECT_NE(saved->stored()[0].credential.id(), old.credential.id());
    EXPECT_EQ(saved->stored()[0].scopes, kAll);
    // The replaced grant is gone on Pelloray's side as well, so no unused access piles up there.
    EXPECT_EQ(pelloray.grants->stored().size(), 1u);
    EXPECT_EQ(service->records().at(kV5).credential.id(), saved->stored()[0].credential.id());
    EXPECT_EQ(service->state().kind(), StateKind::connected);
}

TEST_F(PellorayConnectTest, GrantsAreCheckedBeforeAnythingIsSaved)
{
    // One answer from Pelloray to a request for read and control. mode and bend are copied into
    // the script, and connects says whether the service must accept the result.
    struct Case {
        const char* name;
        std::string mode;
        std::function<void(PairingRecord&)> bend;
        bool connects;
    };
    // A grant may be narrower than the request but must keep read and add nothing. For the request
    // {read, control}, {read} is accepted, {read, control, other} exceeds it, and {control} lacks
    // read. The last case has fitting scopes but names the wrong provider. An empty bend leaves
    // the record as it is.
    const std::vector<Case> cases{
        {"read alone granted", "allow:pelloray.docks.read", nullptr, true},
        {"refused", "deny", nullptr, false},
        {"scope not asked for", "allow", [](PairingRecord& r) { r.scopes.insert("pelloray.docks.other"); }, false},
        {"without read", "allow", [](PairingRecord& r) { r.scopes.erase("pelloray.docks.read"); }, false},
        {"another provider", "allow", [](PairingRecord& r) { r.providerBundleID = kV4; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both stores are emptied and the provider rereads its own, so that no grant from the
        // previous case can be reused or offered for replacement.
        saved->setStored({});
        pelloray.grants->setStored({});
        run(pelloray.provider->restore());
        asked.clear();
        mode = c.mode;
        bend = c.bend;
        install(kV5);
        start();
        connect(kV5, kReadControl);
        // Holds for refusals too: the service does not ask a second time by itself.
        EXPECT_EQ(asked.size(), 1u);
        if (c.connects) {
            EXPECT_EQ(service->state().kind(), StateKind::connected);
            ASSERT_EQ(saved->stored().size(), 1u);
            // What is saved is the scopes granted, not the wider set requested.
            EXPECT_EQ(saved->stored()[0].scopes, kRead);
        } else {
            // Every rejected grant ends with the same text as an outright refusal, and nothing
            // reaches the store or the service's records.
            EXPECT_EQ(service->state(), Service::ConnectionState::failed(kDenied));
            EXPECT_EQ(service->statusMessage(), kDenied);
            EXPECT_TRUE(saved->stored().empty());
            EXPECT_TRUE(service->records().empty());
        }
        EXPECT_EQ(service->connectPhase(), Phase::idle);
        // Stopped before it is destroyed, so that the next case starts with a new service and no
        // work left from this one.
        run(service->stop());
        service.reset();
    }
}

TEST_F(PellorayConnectTest, NoAnswerInTimeFailsWithTheTimedOutText)
{
    install(kV5);
    mode = "hang";
    start();
    service->connect(kV5, kAll);
    // Once the question hangs, the service is held in the waiting phase and can be inspected
    // there.
    ASSERT_TRUE(queue().runUntil([&] { return answer != nullptr; }, std::chrono::seconds(10)));
    EXPECT_EQ(service->connectPhase(), Phase::waitingForProvider);
    EXPECT_EQ(service->statusMessage(), "Connecting to Pelloray 5\u2026");
    // The timeout is delivered as the question's own error, so the test does not have to sit
    // through a real one.
    answer->fail(std::make_exception_ptr(WyrloError(WyrloError::Case::timedOut)));
    ASSERT_TRUE(queue().runUntil([&] { return !service->hasConnectFlowTask(); }, std::chrono::seconds(10)));
    EXPECT_EQ(service->state(), Service::ConnectionState::failed(kTimedOut));
    EXPECT_EQ(service->statusMessage(), kTimedOut);
    EXPECT_TRUE(saved->stored().empty());
}

TEST_F(PellorayConnectTest, CancelWhileWaitingSavesNothing)
{
    install(kV5);
    mode = "hang";
    start();
    service->connect(kV5, kAll);
    ASSERT_TRUE(queue().runUntil([&] { return answer != nullptr; }, std::chrono::seconds(10)));
    service->cancelConnect();
    // The flow has to end while the question is still unanswered; cancelling may not depend on
    // Pelloray.
    ASSERT_TRUE(queue().runUntil([&] { return !service->hasConnectFlowTask(); }, std::chrono::seconds(10)));
    // Pelloray's late answer reaches nobody.
    answer->succeed();
    // Gives the late answer time to do its work, so the checks below would notice a grant saved
    // after the cancel.
    settle();
    EXPECT_EQ(service->statusMessage(), kCancelled);
    EXPECT_EQ(service->connectPhase(), Phase::idle);
    EXPECT_FALSE(service->pairingInProgress());
    // Cancelling is the user's choice and must not show up as a failed connection.
    EXPECT_NE(service->state().kind(), StateKind::failed);
    EXPECT_TRUE(saved->stored().empty());
    EXPECT_TRUE(service->records().empty());
}

TEST_F(PellorayConnectTest, AnOlderGrantIsNotReplacedAndPelloraysIsNotAsked)
{
    install(kV5);
    auto old = grant(kV5, kReadControl);
    auto stored = saved->stored();
    // A missing consumer identity is what marks a grant as older. The list is a local copy, so it
    // has to be put back, and this is done before start() so that the service begins with the
    // changed record.
    stored[0].consumerIdentity.reset();
    saved->setStored(stored);
    start();
    connect(kV5, kAll);
    // The requested scopes may differ from the saved ones, but the older grant stops the flow
    // before any question is put.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(service->state(), Service::ConnectionState::failed(kLegacy));
    EXPECT_EQ(service->statusMessage(), kLegacy);
    ASSERT_EQ(saved->stored().size(), 1u);
    // The old grant stays until the user forgets it, as the status text asks.
    EXPECT_EQ(saved->stored()[0].credential.id(), old.credential.id());
}

TEST_F(PellorayConnectTest, AGrantThatCannotBeSavedBlocksFlowsUntilReloaded)
{
    install(kV5);
    start();
    // Only the next save fails, so the connect after the reload can succeed without further setup.
    saved->failNextSave(std::make_exception_ptr(WyrloError(WyrloError::Case::credentialStorage)));
    connect(kV5, kAll);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(service->storageError().has_value());
    EXPECT_EQ(service->statusMessage(), kStorage);
    // Pelloray did approve, so the fault is reported through storageError() and not as a failed
    // connection.
    EXPECT_NE(service->state().kind(), StateKind::failed);
    EXPECT_TRUE(service->records().empty());

    // Nothing begins until saved access is reloaded.
    service->connect(kV5, kAll);
    EXPECT_FALSE(service->hasConnectFlowTask());
    EXPECT_EQ(asked.size(), 1u);
    ASSERT_EQ(run(service->reloadSavedAccess()), nullptr);
    EXPECT_FALSE(service->storageError().has_value());
    connect(kV5, kAll);
    // The first approval was never saved, so there is no grant to reuse and Pelloray is asked
    // again.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(service->state().kind(), StateKind::connected);
}

TEST_F(PellorayConnectTest, TheSessionFailingAfterApprovalKeepsTheGrant)
{
    install(kV5);
    // Affects the session only. Consent comes from the scripted question, so the grant is approved
    // and saved before the session gets no answer.
    pellorayAnswers = false;
    start();
    connect(kV5, kAll);
    EXPECT_EQ(service->state(), Service::ConnectionState::failed(kTimedOut));
    // The grant must survive, so that the user can try again without giving consent a second time.
    EXPECT_EQ(saved->stored().size(), 1u);
    EXPECT_EQ(service->records().size(), 1u);
}

TEST_F(PellorayConnectTest, RequestsThatCannotStartChangeOnlyTheStatus)
{
    // No copy is installed in this test. Each request is turned down inside connect() itself, so
    // the checks can follow directly without running the queue.
    start();
    const auto before = service->statusMessage();
    service->connect("com.example.NotPelloray", kAll);
    // An unknown bundle id does not even change the status text.
    EXPECT_EQ(service->statusMessage(), before);
    EXPECT_FALSE(service->hasConnectFlowTask());

    service->connect(kV5, kAll);
    EXPECT_EQ(service->statusMessage(), "Install Pelloray 5 to connect it with your presets.");
    EXPECT_FALSE(service->hasConnectFlowTask());

    // Available without an application URL: its text and nothing more.
    workspace->availability[kV5] = wyrlo::IntegrationDiscovery::Availability::available;
    service->connect(kV5, kAll);
    EXPECT_EQ(service->statusMessage(), "Ready to connect");
    EXPECT_FALSE(service->hasConnectFlowTask());

    // The other generation is used here, which also shows that the text names the copy that was
    // asked for.
    workspace->availability[kV4] = wyrlo::IntegrationDiscovery::Availability::updateRequired;
    service->connect(kV4, kAll);
    EXPECT_EQ(service->statusMessage(), "Update Pelloray 4 to use the new connection experience.");
    EXPECT_TRUE(asked.empty());
}

// Builds an offer as if Pelloray 5 had sent it: the offer's id, the grant it wants replaced and
// the scopes travel in the URL, and the sender carries the matching bundle and team identity.
wyrlo::AuthenticatedAppMessage offerMessage(const Uuid& id, std::optional<Uuid> replacing, std::set<std::string> scopes)
{
    auto url = wyrlo::BootstrapMessages::integrationOfferURL(kV5, replacing, id,
                                                            wyrlo::BootstrapMessages::encodeScopes(scopes));
    wyrlo::VerifiedApplication sender{wyrlo::AppIdentity{kV5, kTeam}, *Url::parse("file:///Applications/Pelloray%205.app/"),
                                      4242, std::nullopt};
    return wyrlo::AuthenticatedAppMessage{url.string(), sender};
}

TEST_F(PellorayConnectTest, AnOfferAlwaysAsksWithItselfAsOrigin)
{
    install(kV5);
    // The saved scopes equal the offered ones, the very case in which connect() would reuse the
    // grant without asking. An offer has to ask all the same.
    auto old = grant(kV5, kAll);
    start();
    startWatching();
    const auto id = Uuid::generate();
    service->handleAuthenticatedMessage(offerMessage(id, old.credential.id(), kAll));
    ASSERT_TRUE(queue().runUntil([&] { return !service->hasConnectFlowTask(); }, std::chrono::seconds(20)));
    settle();
    ASSERT_EQ(asked.size(), 1u);
    // The offer's id comes back as the origin, which ties the question to the offer that caused
    // it.
    EXPECT_EQ(asked[0].origin, id);
    EXPECT_EQ(asked[0].replacing, old.credential.id());
    EXPECT_TRUE(sawPhase(Phase::waitingForProvider));
    ASSERT_EQ(saved->stored().size(), 1u);
    EXPECT_NE(saved->stored()[0].credential.id(), old.credential.id());
    EXPECT_EQ(service->state().kind(), StateKind::connected);

    // One naming a grant that is not the saved one starts nothing.
    service->handleAuthenticatedMessage(offerMessage(Uuid::generate(), Uuid::generate(), kAll));
    EXPECT_FALSE(service->hasConnectFlowTask());
    EXPECT_EQ(service->statusMessage(),
              "This saved connection no longer matches Pelloray. Remove the old access in Pelloray, then connect again.");
    // Still the one question from the first offer; the mismatch is found before Pelloray is asked.
    EXPECT_EQ(asked.size(), 1u);
}

// ---- Forgetting ----------------------------------------------------------------------------------

std::string forgottenText(const std::string& name)
{
    return "Connection forgotten. You can also remove Tarnwick in " + name
         + " \u2192 Settings \u2192 Integrations \u2192 App Connections.";
}

TEST_F(PellorayConnectTest, ForgettingTheLiveGrantClosesItsSession)
{
    install(kV5);
    grant(kV5);
    start();
    ASSERT_EQ(service->state().kind(), StateKind::connected);
    ASSERT_EQ(run(service->forgetConnection(kV5)), nullptr);
    EXPECT_EQ(service->state().kind(), StateKind::notPaired);
    EXPECT_FALSE(service->snapshot().has_value());
    // With its live grant gone the integration is switched off too, unlike when the other
    // generation is forgotten.
    EXPECT_FALSE(settings->wyrlo);
    EXPECT_EQ(service->statusMessage(), forgottenText("Pelloray 5"));
    EXPECT_TRUE(saved->stored().empty());
    EXPECT_TRUE(service->records().empty());
    EXPECT_FALSE(service->busy());
    EXPECT_TRUE(integration->availableDocks().empty());
    EXPECT_EQ(integration->connectionStatus(), TarnwickIntegration::ConnectionStatus::disconnected);
    // Pelloray's side keeps its record until its user removes it.
    EXPECT_EQ(pelloray.grants->stored().size(), 1u);
}

TEST_F(PellorayConnectTest, ForgettingTheOtherGenerationLeavesTheLiveSessionAlone)
{
    install(kV5);
    grant(kV5);
    grant(kV4);
    // With grants for both generations, the preference settles which one gets the session; the
    // checks after start() confirm it before anything is forgotten.
    settings->preferred = kV5;
    start();
    ASSERT_EQ(service->state().kind(), StateKind::connected);
    ASSERT_EQ(service->sessionBundleID(), kV5);
    ASSERT_EQ(run(service->forgetConnection(kV4)), nullptr);
    EXPECT_EQ(service->state().kind(), StateKind::connected);
    EXPECT_EQ(service->sessionBundleID(), kV5);
    EXPECT_EQ(service->records().count(kV5), 1u);
    EXPECT_EQ(service->records().count(kV4), 0u);
    EXPECT_EQ(saved->stored().size(), 1u);
    EXPECT_TRUE(settings->wyrlo);
    // The text names the generation that was forgotten, not the one still connected.
    EXPECT_EQ(service->statusMessage(), forgottenText("Pelloray 4"));
    // The framework still lists the live session's docks.
    EXPECT_EQ(integration->availableDocks().size(), 3u);
    EXPECT_EQ(integration->connectionStatus(), TarnwickIntegration::ConnectionStatus::connected);
}

TEST_F(PellorayConnectTest, ForgetRefusalsAndFailures)
{
    install(kV5);
    grant(kV5);
    start();

    // No grant for that copy: nothing changes.
    const auto before = service->statusMessage();
    // Forgetting a grant that does not exist counts as success and returns no error.
    ASSERT_EQ(run(service->forgetConnection(kV4)), nullptr);
    EXPECT_EQ(service->statusMessage(), before);
    EXPECT_EQ(service->state().kind(), StateKind::connected);

    // While a flow runs: busy.
    mode = "hang";
    // Read alone is not the saved set of scopes, so this connect has to ask and therefore hangs.
    service->connect(kV5, kRead);
    ASSERT_TRUE(queue().runUntil([&] { return answer != nullptr; }, std::chrono::seconds(10)));
    EXPECT_EQ(wyrloCase(run(service->forgetConnection(kV5))), WyrloError::Case::busy);
    service->cancelConnect();
    // The flow must be over before the next step, or the forget would be refused as busy and never
    // reach the store.
    ASSERT_TRUE(queue().runUntil([&] { return !service->hasConnectFlowTask(); }, std::chrono::seconds(10)));

    // The store fails: the grant stays in the service and further forgets are refused.
    saved->failNextSave(std::make_exception_ptr(WyrloError(WyrloError::Case::credentialStorage)));
    EXPECT_EQ(wyrloCase(run(service->forgetConnection(kV5))), WyrloError::Case::credentialStorage);
    EXPECT_EQ(service->statusMessage(), "Could not confirm that access was forgotten. Reload saved access to recover.");
    EXPECT_TRUE(service->storageError().has_value());
    // The record stays because the store could not confirm its removal; dropping it would hide
    // access that may still be saved.
    EXPECT_EQ(service->records().count(kV5), 1u);
    EXPECT_FALSE(service->busy());
    // The scripted failure was used up by the previous call, so this refusal comes from the
    // recorded storage error and not from another failed save.
    EXPECT_EQ(wyrloCase(run(service->forgetConnection(kV5))), WyrloError::Case::busy);

    ASSERT_EQ(run(service->reloadSavedAccess()), nullptr);
    ASSERT_FALSE(service->storageError().has_value());
    // The same call succeeds once the reload has cleared the storage error, so a failed forget can
    // be recovered without restarting the service.
    ASSERT_EQ(run(service->forgetConnection(kV5)), nullptr);
    EXPECT_TRUE(service->records().empty());
    EXPECT_TRUE(saved->stored().empty());
}

} // namespace
} // namespace tarnwick::pelloraytest
