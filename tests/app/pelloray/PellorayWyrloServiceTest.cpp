// The Pelloray consumer against a real provider of the docks contract in this process (loopback
// TLS, the grant's pinned identity), on a virtual clock, with a scripted grant store, a scripted
// workspace and settings, and a core framework of its own.
#include "tests/app/pelloray/PellorayServiceFixture.h"
#include "wyrlo/transport/Completion.h"

namespace tarnwick {
namespace {

using namespace pelloraytest;

// It adds nothing to the shared fixture and only gives these tests a suite name of their own.
class PellorayWyrloServiceTest : public PellorayServiceFixture {};

// A saved grant and a running provider are enough for the start to reach a session. The test then
// follows one change through to the integration's list and ends the session from the provider's
// side.
TEST_F(PellorayWyrloServiceTest, StartOpensTheSavedSessionAndFollowsChanges)
{
    install(kV5);
    grant(kV5);
    start();
    EXPECT_EQ(service->state().kind(), StateKind::connected);
    EXPECT_EQ(service->statusMessage(), "Connected to Pelloray 5.");
    EXPECT_EQ(service->lastConnectionTargetBundleID(), kV5);
    EXPECT_EQ(pelloray.observes.load(), 1);
    // The first list of docks comes with the observe subscription, so no separate read is spent. A
    // grant without the observe scope gives the opposite counts, one read and no observe, in
    // ReadOnlyGrantReadsAndIgnoresEvents.
    EXPECT_EQ(pelloray.reads.load(), 0);
    EXPECT_EQ(workspace->verifications, 1);

    const auto& docks = integration->availableDocks();
    // This has to be fatal, because the lines below index up to docks[2].
    ASSERT_EQ(docks.size(), 3u);
    EXPECT_EQ(docks[0].id, pelloray.docks[0].id.string());
    EXPECT_EQ(docks[0].position, DockPosition::left);
    EXPECT_EQ(docks[2].position, DockPosition::top);
    EXPECT_EQ(docks[0].items.size(), 1u);
    EXPECT_EQ(docks[0].itemCount, 1);
    EXPECT_EQ(integration->connectionStatus(), TarnwickIntegration::ConnectionStatus::connected);
    EXPECT_EQ(integration->activeVersion(), PellorayProviderVersion::pelloray5);
    EXPECT_EQ(integration->lastWyrloSessionID(), pelloray.session);
    EXPECT_TRUE(integration->hasPreviouslyConnected());

    // A change arrives as an event; a dock without a position has none.
    pelloray.change("Added");
    // The event crosses the loopback connection, so the main queue must run until the list has
    // grown from three docks to four. The ten seconds are a limit, not a fixed wait.
    ASSERT_TRUE(queue().runUntil([&] { return integration->availableDocks().size() == 4; }, std::chrono::seconds(10)));
    EXPECT_EQ(integration->availableDocks()[3].position, std::nullopt);
    EXPECT_EQ(service->snapshot()->revision, 2);

    // Pelloray goes away: the session ends with the closed-connection text, grants stay.
    pelloray.stop();
    // The virtual clock is not advanced from here on. The automatic reopening is due 1 s after a
    // session ends, so it cannot begin and replace the closed-connection text checked next.
    ASSERT_TRUE(queue().runUntil([&] { return service->state().kind() != StateKind::connected; },
                                 std::chrono::seconds(10)));
    EXPECT_EQ(service->statusMessage(),
              "The connection to Pelloray closed. Saved access remains in Tarnwick. Reconnect, or create a new "
              "connection if Pelloray revoked access.");
    EXPECT_EQ(integration->connectionStatus(), TarnwickIntegration::ConnectionStatus::disconnected);
    EXPECT_TRUE(integration->availableDocks().empty());
    // Both sides are checked, the list the service holds in memory and the grant in the store,
    // since a lost connection must delete neither.
    EXPECT_EQ(service->records().size(), 1u);
    EXPECT_EQ(saved->stored().size(), 1u);
}

// Without the observe scope the service falls back to a single read for its first list, and later
// changes on the provider's side do not reach it.
TEST_F(PellorayWyrloServiceTest, ReadOnlyGrantReadsAndIgnoresEvents)
{
    install(kV5);
    grant(kV5, {"pelloray.docks.read"});
    start();
    EXPECT_EQ(service->state().kind(), StateKind::connected);
    EXPECT_EQ(pelloray.reads.load(), 1);
    EXPECT_EQ(pelloray.observes.load(), 0);
    pelloray.change("Added");
    // The absence of an effect cannot be waited for with a condition, so pending work gets its
    // chance to run first. The provider now has four docks while the integration still shows the
    // three that were read.
    settle();
    EXPECT_EQ(integration->availableDocks().size(), 3u);
}

TEST_F(PellorayWyrloServiceTest, LockedKeychainLeavesGrantsAndConnectsNothing)
{
    install(kV5);
    grant(kV5);
    // One load fails and the one after it works, which lets the reload further down succeed
    // without touching the store again.
    saved->failNextLoad(std::make_exception_ptr(WyrloError(WyrloError::Case::credentialLocked)));
    start();
    EXPECT_EQ(service->state().kind(), StateKind::notPaired);
    EXPECT_EQ(service->statusMessage(),
              "Saved connection unavailable: Keychain access is locked or requires user recovery in Keychain Access.");
    EXPECT_EQ(service->storageError(), "Keychain access is locked or requires user recovery in Keychain Access.");
    // The failed load ends the start before any provider is asked for a port.
    EXPECT_EQ(resolutions, 0);
    EXPECT_TRUE(settings->wyrlo); // unreadable access keeps the chosen transport
    // The same locked state answers the two entry points differently: connecting with saved access
    // ends as cancelled, while choosing a provider reports busy. Callers that tell these errors
    // apart depend on it.
    EXPECT_TRUE(isCancelled(run(service->connectSaved(kV5))));
    EXPECT_EQ(wyrloCase(run(service->useProvider(kV5))), WyrloError::Case::busy);
    // A load that fails must not be taken for an empty store, or the grant would be lost once the
    // keychain is unlocked.
    EXPECT_EQ(saved->stored().size(), 1u);
    // The next reload that succeeds clears it.
    ASSERT_EQ(run(service->reloadSavedAccess()), nullptr);
    EXPECT_EQ(service->storageError(), std::nullopt);
    EXPECT_EQ(service->statusMessage(), "Connection saved.");
    // A successful reload moves the state from notPaired to disconnected. It opens no session, so
    // connecting remains a separate step.
    EXPECT_EQ(service->state().kind(), StateKind::disconnected);
}

// This is the counterpart of the locked keychain: here the load succeeds and finds nothing, so the
// chosen transport is switched off instead of being kept.
TEST_F(PellorayWyrloServiceTest, NoGrantSwitchesWyrloOff)
{
    install(kV5);
    // Legacy is off from the beginning, so the check below shows that switching Wyrlo off does not
    // turn the legacy transport on in its place.
    settings->legacy = false;
    start();
    EXPECT_EQ(service->state().kind(), StateKind::notPaired);
    EXPECT_EQ(service->statusMessage(), "Not connected.");
    EXPECT_FALSE(settings->wyrlo);
    EXPECT_FALSE(settings->legacy);
    EXPECT_EQ(wyrloCase(run(service->connectSaved(kV5))), WyrloError::Case::pairingRequired);
    // The refused attempt reports pairingRequired to its caller and leaves the status text as it
    // was.
    EXPECT_EQ(service->statusMessage(), "Not connected.");
}

TEST_F(PellorayWyrloServiceTest, ConcurrentConnectsShareOneAttempt)
{
    install(kV5);
    grant(kV5);
    settings->wyrlo = false; // start connects nothing
    start();
    settings->wyrlo = true;
    // Both slots begin with an error, so a null value at the end proves that the completion
    // handler wrote it. With null as the starting value, a handler that never ran would look like
    // success.
    std::exception_ptr first = std::make_exception_ptr(std::runtime_error("unset"));
    std::exception_ptr second = first;
    int ended = 0;
    // Both calls are started before the test waits on the queue, so the second finds the first
    // one's attempt under way. The slot pointer is captured by value because the loop variable is
    // gone when the handlers run.
    for (auto* slot : {&first, &second})
        asio::co_spawn(platform::mainQueueExecutor(), service->connectSaved(kV5), [&, slot](std::exception_ptr e) {
            *slot = e;
            ++ended;
        });
    ASSERT_TRUE(queue().runUntil([&] { return ended == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
    // Two callers succeeded, yet the port was asked for once and one subscription was opened, so
    // the second caller waited on the first one's attempt instead of starting its own.
    EXPECT_EQ(resolutions, 1);
    EXPECT_EQ(pelloray.observes.load(), 1);
    // The shared task must be cleared when it ends, or a later connect would join an attempt that
    // is already over.
    EXPECT_FALSE(service->hasConnectTask());
}

// A disconnect by the user sets a pause that outlasts both a direct connect and a reconcile.
// Choosing a provider is what lifts it.
TEST_F(PellorayWyrloServiceTest, DisconnectPausesUntilAProviderIsChosen)
{
    install(kV5);
    grant(kV5);
    start();
    ASSERT_EQ(service->state().kind(), StateKind::connected);
    ASSERT_EQ(run(service->disconnect()), nullptr);
    EXPECT_EQ(service->statusMessage(), "Disconnected from Pelloray. Access is saved for the next connection.");
    EXPECT_EQ(service->state().kind(), StateKind::disconnected);
    EXPECT_EQ(integration->connectionStatus(), TarnwickIntegration::ConnectionStatus::disconnected);

    // Nothing reconnects by itself while paused.
    EXPECT_TRUE(isCancelled(run(service->connectSaved(kV5))));
    service->reconcileConnection();
    settle();
    // The single resolution is the one from the start. Neither the cancelled connect nor the
    // reconcile asked for a port.
    EXPECT_EQ(resolutions, 1);
    EXPECT_EQ(service->statusMessage(), "Disconnected from Pelloray. Access is saved for the next connection.");

    // Wyrlo is switched off first to show that choosing a provider turns it on again, stores the
    // preference and opens the session, all in one call.
    settings->wyrlo = false;
    ASSERT_EQ(run(service->useProvider(kV5)), nullptr);
    EXPECT_TRUE(settings->wyrlo);
    EXPECT_EQ(settings->preferred, kV5);
    EXPECT_EQ(service->state().kind(), StateKind::connected);
    EXPECT_EQ(resolutions, 2);
}

TEST_F(PellorayWyrloServiceTest, FailedOpeningsShowTheirTexts)
{
    // The grant exists but no copy is installed yet, which is the situation the first case needs.
    grant(kV5);
    make();
    // The last field tells whether the opening gets as far as asking for a port. Failures found
    // before that point must leave the resolution count unchanged.
    struct Case {
        std::function<void()> arrange;
        std::string text;
        bool resolves;
    };
    // The cases build on each other and must keep this order. The first finds nothing installed,
    // the second installs a copy whose signature fails, and the third mends the signature but lets
    // the provider stay silent.
    const std::vector<Case> cases{
        {[] {}, "Pelloray is not installed. Install a version with Wyrlo support and open it once.", false},
        {[&] {
             install(kV5);
             workspace->signatureValid = false;
         },
         "This Pelloray copy could not be verified. Install a signed copy from Ovrin, then refresh.", false},
        {[&] {
             workspace->signatureValid = true;
             pellorayAnswers = false;
         },
         "Could not connect to Pelloray in time. Make sure Pelloray is running and this connection still has access in "
         "Pelloray → Settings → Integrations → Wyrlo Integration. If access was revoked, forget this connection and "
         "connect again.",
         true},
    };
    // With Wyrlo off the start opens nothing, so each failure below comes from the explicit
    // connect and the resolution counts stay exact.
    settings->wyrlo = false;
    ASSERT_EQ(run(service->start()), nullptr);
    settings->wyrlo = true;
    for (const auto& c : cases) {
        c.arrange();
        const int before = resolutions;
        auto error = run(service->connectSaved(kV5));
        EXPECT_NE(error, nullptr);
        // The comparison includes the text carried by the failed state, so the state and the
        // status message must agree.
        EXPECT_EQ(service->state(), Service::ConnectionState::failed(c.text));
        EXPECT_EQ(service->statusMessage(), c.text);
        EXPECT_EQ(resolutions - before, c.resolves ? 1 : 0) << c.text;
        EXPECT_EQ(integration->connectionStatus(), TarnwickIntegration::ConnectionStatus::disconnected);
    }
    EXPECT_EQ(saved->stored().size(), 1u);
    // A close replaces the failure and keeps the text.
    ASSERT_EQ(run(service->closeConnection()), nullptr);
    EXPECT_EQ(service->state().kind(), StateKind::disconnected);
    // The first 23 characters, up to the "Pe" of Pelloray, are enough to recognise the timeout
    // text left by the last case.
    EXPECT_EQ(service->statusMessage().substr(0, 23), "Could not connect to Pe");
}

// On a live session a reconcile reads the docks again instead of reconnecting. Repeated calls are
// held back until the virtual clock has moved on.
TEST_F(PellorayWyrloServiceTest, ReconcileIsThrottledAndRefreshesALiveSession)
{
    install(kV5);
    grant(kV5);
    start();
    ASSERT_EQ(service->state().kind(), StateKind::connected);
    service->reconcileConnection();
    ASSERT_TRUE(queue().runUntil([&] { return pelloray.reads.load() == 1; }, std::chrono::seconds(10)));
    service->reconcileConnection();
    // The clock has not moved since the first reconcile, so this second call must not add a read.
    // Settling gives a wrong read time to show up.
    settle();
    EXPECT_EQ(pelloray.reads.load(), 1);
    clock->advance(std::chrono::seconds(2));
    service->reconcileConnection();
    ASSERT_TRUE(queue().runUntil([&] { return pelloray.reads.load() == 2; }, std::chrono::seconds(10)));
    // Both refreshes used the open session, so the one resolution from the start is still the
    // total.
    EXPECT_EQ(resolutions, 1);

    // With a stored preference for a copy that does not run, nothing is active and the session closes.
    settings->preferred = kV4;
    // No time has passed on the clock since the previous reconcile, yet this one takes effect. The
    // throttle that holds back reads does not hold back closing a session whose provider is no
    // longer the active one.
    service->reconcileConnection();
    ASSERT_TRUE(queue().runUntil([&] { return service->state().kind() == StateKind::disconnected; },
                                 std::chrono::seconds(10)));
    EXPECT_EQ(service->activeProviderBundleID(), std::nullopt);
    EXPECT_EQ(service->statusMessage(), "Connected to Pelloray 5."); // a close sets no text
}

TEST_F(PellorayWyrloServiceTest, AQuietSessionReadsBeforeTheServerDropsIt)
{
    install(kV5);
    grant(kV5);
    start();
    ASSERT_EQ(service->state().kind(), StateKind::connected);
    // At 239 s nothing may be sent yet. The next second completes the 240 s after which the
    // service reads by itself, a minute before the server would give up.
    clock->advance(std::chrono::seconds(239));
    settle();
    EXPECT_EQ(pelloray.reads.load(), 0);
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(queue().runUntil([&] { return pelloray.reads.load() == 1; }, std::chrono::seconds(10)));
    settle();
    // Past the server's 300 s of silence the session is still there.
    clock->advance(std::chrono::seconds(70));
    settle();
    EXPECT_EQ(service->state().kind(), StateKind::connected);
    EXPECT_EQ(run(service->readSnapshot()), nullptr);
    // One read was the automatic one and the other is the explicit call above, so the last 70 s
    // caused none of their own.
    EXPECT_EQ(pelloray.reads.load(), 2);
}

// A session that ends from Pelloray's side comes back by itself, without waiting for an apply:
// after 1 s, then after waits that double (up to 60 s) while openings fail, until ten failed in a
// row. A session that lasted a minute starts over at 1 s; a Pelloray that quit is not reopened.
TEST_F(PellorayWyrloServiceTest, AnEndedSessionReconnectsByItselfWithGrowingWaits)
{
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    install(kV5);
    grant(kV5);
    start();
    ASSERT_EQ(service->state().kind(), StateKind::connected);
    // Checks one scheduled attempt from both sides. For a wait of 1 s it advances 900 ms, expects
    // the timer still pending, then advances the last 100 ms and expects exactly one more
    // resolution. A fatal assertion leaves just the lambda, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    const auto attemptAfter = [&](double wait) {
        SCOPED_TRACE(wait);
        ASSERT_TRUE(queue().runUntil([&] { return service->reconnectScheduled(); }, seconds(10)));
        const int attempts = resolutions;
        clock->advance(milliseconds(static_cast<int>(wait * 1000) - 100));
        EXPECT_TRUE(service->reconnectScheduled()) << "not due yet";
        clock->advance(milliseconds(100));
        ASSERT_TRUE(queue().runUntil([&] { return resolutions == attempts + 1; }, seconds(10)));
        // The attempt has to end before the next round begins, since its failure decides whether
        // another wait is scheduled and how long that is.
        ASSERT_TRUE(queue().runUntil([&] { return !service->hasConnectTask(); }, seconds(10)));
    };

    // Pelloray's server goes while Pelloray runs, and no port is found for a while.
    pelloray.stop();
    // This is set before the queue runs again, so no reopening can find a port.
    pellorayAnswers = false;
    ASSERT_TRUE(queue().runUntil([&] { return service->state().kind() == StateKind::failed; }, seconds(10)));
    // The waits double from 1 to 32 s. The next would be 64 s and is cut to 60, which then
    // repeats, giving ten attempts in all.
    for (double wait : {1, 2, 4, 8, 16, 32, 60, 60, 60, 60})
        ASSERT_NO_FATAL_FAILURE(attemptAfter(wait));
    EXPECT_EQ(service->state().kind(), StateKind::failed);
    EXPECT_FALSE(service->reconnectScheduled()) << "ten failed openings end the attempts";

    // Another way in (the framework's refresh) still connects.
    pelloray.start(clock);
    pellorayAnswers = true;
    // Giving up ends the timer but does not block the service, so a reconcile can open a session
    // without a new start.
    service->reconcileConnection();
    ASSERT_TRUE(queue().runUntil([&] { return service->isConnected(); }, seconds(10)));
    // The count carries on when the provider is stopped and started: one subscription from the
    // first session and one from this.
    EXPECT_EQ(pelloray.observes.load(), 2);

    // That session lasts a minute, then ends: the next opening comes 1 s later and succeeds.
    clock->advance(seconds(60));
    pelloray.stop();
    // The provider is back before the timer is due, so the first reopening succeeds and the waits
    // do not grow.
    pelloray.start(clock);
    ASSERT_TRUE(queue().runUntil([&] { return !service->isConnected(); }, seconds(10)));
    ASSERT_NO_FATAL_FAILURE(attemptAfter(1));
    ASSERT_TRUE(queue().runUntil([&] { return service->isConnected(); }, seconds(10)));
    EXPECT_EQ(service->statusMessage(), "Connected to Pelloray 5.");
    EXPECT_EQ(pelloray.observes.load(), 3);
    EXPECT_EQ(integration->connectionStatus(), TarnwickIntegration::ConnectionStatus::connected);

    // Pelloray quits: its session is not reopened, and Pelloray is not asked for a port.
    workspace->running.clear();
    pelloray.stop();
    // An attempt is still scheduled after the quit. Whether Pelloray runs is looked at when the
    // timer fires, and at that point the attempt is dropped without a resolution.
    ASSERT_TRUE(queue().runUntil([&] { return service->reconnectScheduled(); }, seconds(10)));
    const int attempts = resolutions;
    clock->advance(seconds(2));
    EXPECT_FALSE(service->reconnectScheduled());
    // Work already posted gets a chance to run, so an attempt begun by the timer would show in the
    // checks below.
    queue().drain();
    EXPECT_FALSE(service->hasConnectTask());
    EXPECT_EQ(resolutions, attempts);
    EXPECT_FALSE(service->isConnected());
}

// A reopening that fails in a way only the user can mend (access refused or withdrawn, a copy
// that is not signed as Pelloray) is the last one: no further attempt is scheduled, however long
// the clock runs.
TEST_F(PellorayWyrloServiceTest, AReopeningRefusedAccessOrFindingAnUnverifiedCopyGivesUp)
{
    struct Case {
        std::string name;
        std::function<void()> arrange;
    };
    // The first two cases let the provider refuse the opening, and the third fails on the
    // signature check. Each one changes a switch that the loop resets before the next case.
    const std::vector<Case> cases{
        {"access refused", [&] { pellorayRefuses = WyrloError::Case::permissionDenied; }},
        {"pairing withdrawn", [&] { pellorayRefuses = WyrloError::Case::pairingRequired; }},
        {"unverified copy", [&] { workspace->signatureValid = false; }},
    };
    install(kV5);
    grant(kV5);
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pellorayRefuses.reset();
        workspace->signatureValid = true;
        // Comparing addresses finds the first element and works because the loop takes its
        // elements by reference. With a copy the condition would hold in every round and start a
        // provider that is still running.
        if (&c != &cases.front()) {
            pelloray.start(clock); // the previous case stopped it
            // After giving up nothing is scheduled any more, so the session for the next case has
            // to be opened by a reconcile.
            service->reconcileConnection();
        }
        ASSERT_TRUE(queue().runUntil([&] { return service->isConnected(); }, std::chrono::seconds(10)));

        c.arrange();
        pelloray.stop();
        ASSERT_TRUE(queue().runUntil([&] { return service->reconnectScheduled(); }, std::chrono::seconds(10)));
        // Adding both counters catches an attempt wherever it ends. An unverified copy fails
        // before a port is asked for, so resolutions alone would not move in the third case.
        const auto tries = [&] { return resolutions + workspace->verifications; };
        const int before = tries();
        clock->advance(std::chrono::seconds(60)); // the longest wait between openings
        ASSERT_TRUE(queue().runUntil([&] { return tries() > before && !service->hasConnectTask(); }, std::chrono::seconds(10)));
        EXPECT_EQ(service->state().kind(), StateKind::failed);
        EXPECT_FALSE(service->reconnectScheduled()) << "a failure only the user can mend is tried again";
        const int afterFailure = tries();
        // Ten times the longest wait passes, so any attempt left behind would have come due.
        clock->advance(std::chrono::seconds(600));
        queue().drain();
        EXPECT_EQ(tries(), afterFailure);
    }
}

TEST_F(PellorayWyrloServiceTest, SnapshotsOfOldSessionsAndRevisionsAreIgnored)
{
    install(kV5);
    grant(kV5);
    start();
    // Snapshots are handed over together with the generation of the connection they came from.
    // This is the current one, and the last call uses an older one.
    const auto g = service->generation();
    // Builds a snapshot from the first few docks of the provider. The count must not exceed the
    // docks it holds, since the range is taken without a check.
    auto snapshot = [&](Uuid session, std::int64_t revision, std::size_t docks) {
        std::vector<wyrlo::PelloraySummary> list(pelloray.docks.begin(), pelloray.docks.begin() + docks);
        return wyrlo::PelloraysSnapshot(session, revision, wyrlo::PellorayGeneration::pelloray4, "4.0", list);
    };
    service->applySnapshot(snapshot(pelloray.session, 7, 2), g);
    EXPECT_EQ(integration->availableDocks().size(), 2u);
    EXPECT_EQ(integration->activeVersion(), PellorayProviderVersion::pelloray4);
    // Revision 6 comes after 7 in the same session and is dropped, so the list stays at two docks
    // instead of shrinking to one.
    service->applySnapshot(snapshot(pelloray.session, 6, 1), g);
    EXPECT_EQ(integration->availableDocks().size(), 2u);
    // An equal revision is still applied: 7 again, now with three docks, replaces the earlier
    // list.
    service->applySnapshot(snapshot(pelloray.session, 7, 3), g);
    EXPECT_EQ(integration->availableDocks().size(), 3u);
    const auto restarted = Uuid::generate();
    // Revisions are compared within one session. A new session ID makes revision 1 valid although
    // 7 came before it, and its empty list clears the docks while the connection stays up.
    service->applySnapshot(snapshot(restarted, 1, 0), g);
    EXPECT_TRUE(integration->availableDocks().empty());
    EXPECT_EQ(integration->connectionStatus(), TarnwickIntegration::ConnectionStatus::connected);
    EXPECT_EQ(integration->lastWyrloSessionID(), restarted);
    // The session is new and the revision is higher, but the generation is one behind, so the
    // snapshot of an earlier connection is dropped.
    service->applySnapshot(snapshot(Uuid::generate(), 9, 1), g - 1);
    EXPECT_TRUE(integration->availableDocks().empty());
}

// Builds an authenticated message as the provider would send it. The defaults make an acceptable
// offer for a new connection, and each test changes just the part it is about.
wyrlo::AuthenticatedAppMessage offer(const Uuid& id, std::optional<Uuid> replacing = std::nullopt,
                                     std::string team = kTeam, std::set<std::string> scopes = kAll)
{
    auto url = wyrlo::BootstrapMessages::integrationOfferURL(kV5, replacing, id,
                                                            wyrlo::BootstrapMessages::encodeScopes(scopes));
    wyrlo::VerifiedApplication sender{wyrlo::AppIdentity{kV5, std::move(team)},
                                      *Url::parse("file:///Applications/Pelloray%205.app/"), 4242, std::nullopt};
    return wyrlo::AuthenticatedAppMessage{url.string(), sender};
}

TEST_F(PellorayWyrloServiceTest, OffersWaitForStartAndAreTakenOnce)
{
    install(kV5);
    // The service exists but has not been started, so the messages below are queued instead of
    // handled.
    make();
    std::vector<Uuid> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(Uuid::generate());
        service->handleAuthenticatedMessage(offer(ids.back()));
    }
    // This offer names a foreign team, and the next one asks for control without read.
    // Service::isAcceptableOffer refuses both kinds.
    service->handleAuthenticatedMessage(offer(Uuid::generate(), std::nullopt, "OTHERTEAM1"));
    service->handleAuthenticatedMessage(offer(Uuid::generate(), std::nullopt, kTeam, {"pelloray.docks.control"}));
    // Seven messages arrived and four are held, so the queue is bounded. The earliest one is among
    // them, as the handled offer below shows.
    EXPECT_EQ(service->queuedMessageCount(), 4u);
    ASSERT_EQ(run(service->start()), nullptr);
    // The first begins a flow; the others find it running and are not remembered.
    EXPECT_EQ(service->handledOffers(), std::vector<Uuid>{ids[0]});
    // Taking an offer also stores its sender as the preferred provider.
    EXPECT_EQ(settings->preferred, kV5);
    settle();
    EXPECT_FALSE(service->hasConnectFlowTask());

    // A replacement of a grant that is not the saved one changes nothing but the status.
    service->handleAuthenticatedMessage(offer(Uuid::generate(), Uuid::generate()));
    EXPECT_EQ(service->statusMessage(),
              "This saved connection no longer matches Pelloray. Remove the old access in Pelloray, then connect again.");
    // The same offer again is ignored.
    service->handleAuthenticatedMessage(offer(ids[0]));
    // The two entries are the first offer and the refused replacement. A refusal is remembered as
    // well, while the repeated offer adds nothing.
    EXPECT_EQ(service->handledOffers().size(), 2u);
}

TEST_F(PellorayWyrloServiceTest, ASecondStartAndOffersDuringAReloadChangeNothing)
{
    install(kV5);
    auto gate = wyrlo::Completion<>::make();
    bool holding = true;
    // The gate keeps a load of the store waiting, which holds the service in its busy state for as
    // long as the test needs. Once the flag is cleared, later loads pass through without waiting.
    saved->setGate([&, gate]() -> asio::awaitable<void> {
        if (holding) {
            auto waiting = gate->wait();
            co_await std::move(waiting);
        }
    });
    make();
    bool firstDone = false;
    asio::co_spawn(platform::mainQueueExecutor(), service->start(), [&](std::exception_ptr) { firstDone = true; });
    // The test waits for the busy state so that the second start surely overlaps the first.
    ASSERT_TRUE(queue().runUntil([&] { return service->busy(); }, std::chrono::seconds(10)));
    EXPECT_EQ(run(service->start()), nullptr); // returns at once while the first still reloads
    EXPECT_FALSE(firstDone);
    holding = false;
    gate->succeed();
    ASSERT_TRUE(queue().runUntil([&] { return firstDone; }, std::chrono::seconds(10)));

    // An offer during a reload is ignored and not remembered; delivered again, it is taken.
    auto regate = wyrlo::Completion<>::make();
    holding = true;
    saved->setGate([&, regate]() -> asio::awaitable<void> {
        if (holding) {
            auto waiting = regate->wait();
            co_await std::move(waiting);
        }
    });
    bool reloaded = false;
    asio::co_spawn(platform::mainQueueExecutor(), service->reloadSavedAccess(), [&](std::exception_ptr) { reloaded = true; });
    ASSERT_TRUE(queue().runUntil([&] { return service->busy(); }, std::chrono::seconds(10)));
    const auto id = Uuid::generate();
    service->handleAuthenticatedMessage(offer(id));
    EXPECT_TRUE(service->handledOffers().empty());
    EXPECT_FALSE(service->pairingInProgress());
    holding = false;
    regate->succeed();
    ASSERT_TRUE(queue().runUntil([&] { return reloaded; }, std::chrono::seconds(10)));
    // The ID is the one that was dropped during the reload. It can be taken now because the
    // dropped offer left no entry among the handled ones.
    service->handleAuthenticatedMessage(offer(id));
    EXPECT_EQ(service->handledOffers(), std::vector<Uuid>{id});
}

TEST_F(PellorayWyrloServiceTest, StopClosesTheSessionAndCancels)
{
    install(kV5);
    grant(kV5);
    start();
    ASSERT_EQ(service->state().kind(), StateKind::connected);
    ASSERT_EQ(run(service->stop()), nullptr);
    EXPECT_EQ(service->statusMessage(), "Connection cancelled. Any saved access is still available.");
    EXPECT_EQ(service->state().kind(), StateKind::disconnected);
    EXPECT_FALSE(service->isConnected());
    // After a stop a connect ends as cancelled, even though the grant is still saved.
    EXPECT_TRUE(isCancelled(run(service->connectSaved(kV5))));
    // The service is destroyed here in the test body, while the store, workspace and queue of the
    // fixture still exist.
    service.reset();
}

} // namespace
} // namespace tarnwick
