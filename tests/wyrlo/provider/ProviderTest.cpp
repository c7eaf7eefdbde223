/*
 * Drives a WyrloProvider against an in-memory store: grants are restored, approved, replaced,
 * revoked and stopped, and clients then connect to the ports that result. The fixture builds
 * persistence, store and provider in that order, and its hook keeps each created server so that a
 * test can reach its listener or make it fail. A grant's credential id ties it all together: it is
 * the key for stored records, endpoints, statuses and servers. Tests about cancelling or stopping
 * midway park the work on a Completion, so the order of events is fixed and does not depend on
 * timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/wyrlo/support/WyrloAwait.h"
#include "wyrlo/contracts/TarnwickWyrloContract/TarnwickWyrlo.h"
#include "wyrlo/provider/WyrloProvider.h"
#include "wyrlo/transport/Completion.h"

namespace tarnwick::wyrlo {
namespace {

using testing::await;
using testing::outcomeOf;
using State = IntegrationStatus::State;

const std::set<std::string> kAllScopes{"tarnwick.presets.read", "tarnwick.presets.apply", "tarnwick.presets.observe"};

// Each call generates a fresh credential, so two grants never share an id even with equal labels.
// A test that needs a replacement or a fixed id changes the returned record before handing it
// over.
PairingRecord grant(std::string label, std::set<std::string> scopes = kAllScopes)
{
    return PairingRecord{PairingCredential::generate(), TarnwickWyrlo::providerBundleID, std::move(label), std::nullopt,
                         std::move(scopes), std::nullopt};
}

// The session and preset ids are static, so two snapshots of the same revision carry the same ids.
// The publish test relies on this: it compares a decoded event with a second snapshot(7), which
// fresh ids would make unequal.
TarnwickPresetsSnapshot snapshot(std::int64_t revision)
{
    static const auto session = platform::Uuid::generate();
    static const auto preset = platform::Uuid::generate();
    return TarnwickPresetsSnapshot(session, revision, std::nullopt, false, {TarnwickPreset(preset, "Work", 0, 3, false)});
}

// The presets handler of a fake provider service: counts applies.
struct FakeService {
    std::atomic<int> applies{0};
    // The returned handler captures this, so the service must outlive the servers that call it.
    // The fixture holds it as a member and stops the provider in TearDown, before members are
    // destroyed. An action other than apply, whatever it is, gets the snapshot of revision 1.
    WyrloServer::Handler handler()
    {
        return [this](std::string action, JSONValue payload) -> asio::awaitable<JSONValue> {
            if (action == TarnwickPresetsAPI::apply) {
                ++applies;
                auto request = payload.decode<ApplyPresetRequest>();
                (void)request;
                // The answer does not depend on the request: an unknown preset id is accepted too,
                // which lets tests apply a freshly generated one.
                co_return JSONValue::encoding(ApplyPresetResult(ApplyPresetOutcome::accepted, std::nullopt, snapshot(2)));
            }
            co_return JSONValue::encoding(snapshot(1));
        };
    }
};

// Tests call makeProvider() first, since states() and TearDown work on provider_ and it stays null
// until then. Building the provider starts nothing; servers come with restore() or approve().
class ProviderTest : public ::testing::Test {
protected:
    // Clients are closed before the provider they talk to is stopped. Some tests have already
    // stopped the provider, so stop() runs a second time here and must tolerate that.
    void TearDown() override
    {
        for (auto& c : clients_)
            await(c->close());
        if (provider_)
            await(provider_->stop());
    }

    // The given records go into the persistence only, as if saved by an earlier run. They have no
    // status or endpoint to test until restore() loads them.
    std::shared_ptr<WyrloProvider> makeProvider(std::vector<PairingRecord> stored)
    {
        persistence_ = std::make_shared<InMemoryIntegrationPersistence>(std::move(stored));
        store_ = IntegrationStore::create(persistence_);
        provider_ = WyrloProvider::create(store_, TarnwickPresetsAPI::schema(), TarnwickPresetsAPI::observe,
                                          service_.handler());
        // The hook runs when a server has been created but its listener has not started yet, which
        // is the moment to arm a start failure. It takes the lock because it need not run on the
        // test's thread.
        provider_->setServerCreatedHookForTesting([this](const PairingRecord& record, const std::shared_ptr<WyrloServer>& server) {
            std::lock_guard lock(mutex_);
            // Assignment, not insert: when a later restore creates a new server for the same
            // grant, serverOf() gives that one and not the stopped one.
            servers_[record.credential.id()] = server;
            if (failingGrants_.contains(record.credential.id()))
                server->listenerForTesting()->failNextStartForTesting();
        });
        return provider_;
    }

    // Throws std::out_of_range for a grant that never got a server. The returned pointer is a copy
    // made under the lock, so it stays valid after the lock is released.
    std::shared_ptr<WyrloServer> serverOf(const platform::Uuid& id)
    {
        std::lock_guard lock(mutex_);
        return servers_.at(id);
    }

    // The port must belong to the same grant as the credential, otherwise the handshake fails. The
    // transport is added to clients_ before it connects, so TearDown closes it even when
    // connecting throws.
    TarnwickPresetsClient connect(std::uint16_t port, const PairingCredential& credential)
    {
        auto transport = WyrloClient::create(port, credential);
        clients_.push_back(transport);
        TarnwickPresetsClient client(transport);
        await(client.connect());
        return client;
    }

    // A map drops the order of the listing, so comparisons with it check ids and states alone. The
    // order has its own test below.
    std::map<platform::Uuid, State> states()
    {
        std::map<platform::Uuid, State> out;
        for (const auto& status : await(provider_->integrations()))
            out[status.id] = status.state;
        return out;
    }

    FakeService service_;
    std::shared_ptr<InMemoryIntegrationPersistence> persistence_;
    std::shared_ptr<IntegrationStore> store_;
    std::shared_ptr<WyrloProvider> provider_;
    std::mutex mutex_;
    std::map<platform::Uuid, std::shared_ptr<WyrloServer>> servers_;
    // Ids whose listener is to fail its start. Fill it before restore(), because the hook looks at
    // it when the server is created and not again.
    std::set<platform::Uuid> failingGrants_;
    std::vector<std::shared_ptr<WyrloClient>> clients_;
};

// One grant that cannot start does not fail the whole restore: the call succeeds, A and B get
// endpoints, and C stays listed as unavailable without a port.
TEST_F(ProviderTest, RestoreStartsEveryGrantAndMarksTheOneWhoseListenerFails)
{
    auto a = grant("A"), b = grant("B"), c = grant("C");
    failingGrants_.insert(c.credential.id());
    auto provider = makeProvider({a, b, c});
    await(provider->restore());

    const auto ports = await(provider->endpoints());
    EXPECT_EQ(ports.size(), 2u);
    EXPECT_TRUE(ports.contains(a.credential.id()));
    EXPECT_TRUE(ports.contains(b.credential.id()));
    EXPECT_EQ(states(), (std::map<platform::Uuid, State>{
                            {a.credential.id(), State::ready}, {b.credential.id(), State::ready}, {c.credential.id(), State::unavailable}}));
    EXPECT_NE(ports.at(a.credential.id()), ports.at(b.credential.id()));

    // Each client reaches its own port; A's credential fails the handshake on B's port.
    auto clientA = connect(ports.at(a.credential.id()), a.credential);
    EXPECT_EQ(await(clientA.snapshot()).revision, 1);
    auto clientB = connect(ports.at(b.credential.id()), b.credential);
    EXPECT_EQ(await(clientB.snapshot()).revision, 1);
    // Built by hand and not through connect(), since here the failure is the expected result and
    // outcomeOf() has to catch it.
    auto intruder = WyrloClient::create(ports.at(b.credential.id()), a.credential);
    clients_.push_back(intruder);
    EXPECT_NE(outcomeOf(intruder->connect(TarnwickPresetsAPI::requirement())), "success");
}

TEST_F(ProviderTest, IntegrationsAreSortedByIdTextWithDigitsBeforeLetters)
{
    // Only the id is fixed; the generated secret is kept. The id text doubles as the label, which
    // shows later that each status carries its own grant's data.
    auto withID = [](const char* text) {
        auto r = grant(text);
        r.credential = PairingCredential(*platform::Uuid::parse(text), r.credential.secret());
        return r;
    };
    auto letter = withID("a0000000-0000-4000-8000-000000000000");
    auto digit = withID("90000000-0000-4000-8000-000000000000");
    // Stored in the wrong order on purpose: '9' comes before 'a' in the text, so a listing in
    // stored order would fail.
    auto provider = makeProvider({letter, digit});
    await(provider->restore());
    auto list = await(provider->integrations());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, digit.credential.id());
    EXPECT_EQ(list[1].id, letter.credential.id());
    EXPECT_EQ(list[1].label, "a0000000-0000-4000-8000-000000000000");
    EXPECT_EQ(list[1].providerBundleID, "com.ovrin.Tarnwick");
    EXPECT_EQ(list[1].scopes, kAllScopes);
}

TEST_F(ProviderTest, ReplacementMovesTheConsumerToTheNewGrant)
{
    auto old = grant("old");
    auto provider = makeProvider({old});
    await(provider->restore());
    // The old port has to be read now, because the endpoints no longer contain it once the
    // replacement is approved. The stale client at the end needs it.
    const auto oldPort = await(provider->endpoints()).at(old.credential.id());

    auto replacement = grant("new");
    replacement.replacesID = old.credential.id();
    await(provider->approve(replacement));

    const auto ports = await(provider->endpoints());
    EXPECT_FALSE(ports.contains(old.credential.id()));
    ASSERT_TRUE(ports.contains(replacement.credential.id()));
    EXPECT_EQ(states(), (std::map<platform::Uuid, State>{{replacement.credential.id(), State::ready}}));
    // The replacement takes the old record's place in the store as well. Had both been kept, the
    // next restore would bring the old grant back.
    ASSERT_EQ(persistence_->stored().size(), 1u);
    EXPECT_EQ(persistence_->stored()[0].credential.id(), replacement.credential.id());

    auto client = connect(ports.at(replacement.credential.id()), replacement.credential);
    EXPECT_EQ(await(client.snapshot()).revision, 1);
    auto stale = WyrloClient::create(oldPort, old.credential);
    clients_.push_back(stale);
    EXPECT_NE(outcomeOf(stale->connect(TarnwickPresetsAPI::requirement())), "success");
}

// Three refusals with three errors: no restore yet, a scope that is not on offer, and a replacesID
// that matches no grant. The two empty checks at the end show that a refused grant is neither
// stored nor listed.
TEST_F(ProviderTest, ApproveChecksRunningScopesAndTheReplacedGrant)
{
    auto provider = makeProvider({});
    EXPECT_EQ(outcomeOf(provider->approve(grant("early"))), "unavailable");
    await(provider->restore());
    EXPECT_EQ(outcomeOf(provider->approve(grant("odd", {"tarnwick.presets.changed"}))), "permissionDenied");
    auto orphan = grant("orphan");
    orphan.replacesID = platform::Uuid::generate();
    EXPECT_EQ(outcomeOf(provider->approve(orphan)), "pairingRequired");
    EXPECT_TRUE(persistence_->stored().empty());
    EXPECT_TRUE(await(provider->integrations()).empty());
}

// A save, once begun, lands whether or not its caller still waits (a keychain write goes on), so
// an approval its caller cancels meanwhile still ends with its outcome: the caller can withdraw
// the grant only if it hears that it was saved.
TEST_F(ProviderTest, AnApprovalCancelledDuringItsSaveStillReportsTheSavedGrant)
{
    auto provider = makeProvider({});
    await(provider->restore());
    auto gate = Completion<>::make();
    auto entered = Completion<>::make();
    // The gate reports that the save has begun and then parks it until the test lets it go on.
    persistence_->setGate([gate, entered]() -> asio::awaitable<void> {
        entered->succeed();
        co_await gate->wait();
    });
    auto a = grant("A");
    testing::Pending<void> approving(provider->approve(a));
    // Without this wait the cancel could arrive before the save begins, which is a different case
    // with a different outcome.
    await(entered->wait());
    approving.cancel();
    gate->succeed();
    ASSERT_TRUE(approving.wait());
    EXPECT_EQ(testing::describe(approving.error()), "success");
    ASSERT_EQ(persistence_->stored().size(), 1u);
    EXPECT_EQ(states(), (std::map<platform::Uuid, State>{{a.credential.id(), State::ready}}));

    persistence_->setGate(nullptr);
    // The follow-up that a caller needs: knowing the grant was saved, it can withdraw it by id.
    await(provider->revoke(a.credential.id()));
    EXPECT_TRUE(persistence_->stored().empty());
}

// The server is stopped even though the store refuses the change, so the endpoint is gone while
// the record is still stored. The status revocationPending stands for that gap.
TEST_F(ProviderTest, RevokeWhoseStoreFailsStaysPendingUntilTheNextRestore)
{
    auto a = grant("A");
    auto provider = makeProvider({a});
    await(provider->restore());
    persistence_->failNextSave(std::make_exception_ptr(WyrloError(WyrloError::Case::credentialStorage)));
    EXPECT_EQ(outcomeOf(provider->revoke(a.credential.id())), "credentialStorage");
    EXPECT_EQ(states(), (std::map<platform::Uuid, State>{{a.credential.id(), State::revocationPending}}));
    EXPECT_TRUE(await(provider->endpoints()).empty());

    // The record was never removed, so restoring loads it and starts it again as ready. The
    // failure was set for one save, so the revoke further down goes through.
    await(provider->restore());
    EXPECT_EQ(states(), (std::map<platform::Uuid, State>{{a.credential.id(), State::ready}}));
    EXPECT_TRUE(await(provider->endpoints()).contains(a.credential.id()));

    // A revoke of an unknown id succeeds without asking the store.
    const auto saves = persistence_->saves();
    await(provider->revoke(platform::Uuid::generate()));
    EXPECT_EQ(persistence_->saves(), saves);
    await(provider->revoke(a.credential.id()));
    EXPECT_TRUE(await(provider->integrations()).empty());
    EXPECT_TRUE(persistence_->stored().empty());
}

TEST_F(ProviderTest, StopDuringASlowRestoreGivesDisconnectedAndLeavesNoServer)
{
    auto a = grant("A");
    auto provider = makeProvider({a});
    auto gate = Completion<>::make();
    auto entered = Completion<>::make();
    persistence_->setGate([gate, entered]() -> asio::awaitable<void> {
        entered->succeed();
        co_await gate->wait();
    });
    testing::Pending<void> restoring(provider->restore());
    testing::await(entered->wait());
    // A second restore is refused at once and not queued behind the parked one.
    EXPECT_EQ(outcomeOf(provider->restore()), "busy");
    // stop() finishes while the restore is still parked, so it must not wait for it. The restore
    // notices the stop when the gate opens, and ends without starting A.
    await(provider->stop());
    gate->succeed();
    EXPECT_EQ(testing::describe(restoring.error()), "disconnected");
    EXPECT_TRUE(await(provider->endpoints()).empty());
    EXPECT_EQ(outcomeOf(provider->approve(grant("late"))), "unavailable");
}

TEST_F(ProviderTest, StopDuringTheStartOfTheLastGrantFailsTheRestoreAndMarksNothing)
{
    auto a = grant("A");
    auto provider = makeProvider({a});
    auto held = Completion<std::shared_ptr<WyrloServer>>::make();
    // Replaces the hook set by makeProvider(), so servers_ stays empty in this test. Holding the
    // ready signal keeps the start of the only grant open until the test releases it.
    provider->setServerCreatedHookForTesting([held](const PairingRecord&, const std::shared_ptr<WyrloServer>& server) {
        server->listenerForTesting()->holdReadyForTesting(true);
        held->succeed(server);
    });
    testing::Pending<void> restoring(provider->restore());
    // Once this returns, the load is done and a server exists, so the stop lands in the start
    // phase and not in the load as in the previous test.
    auto server = testing::await(held->wait());
    await(provider->stop());
    server->listenerForTesting()->releaseReadyForTesting();
    EXPECT_EQ(testing::describe(restoring.error()), "disconnected");
    EXPECT_TRUE(await(provider->endpoints()).empty());
    // Nothing was started, so nothing reads as unavailable either.
    for (const auto& status : await(provider->integrations()))
        EXPECT_NE(status.state, State::unavailable);
}

TEST_F(ProviderTest, RestoreWhoseLoadFailsMarksTheStoppedGrantsUnavailable)
{
    auto a = grant("A");
    auto provider = makeProvider({a});
    await(provider->restore());
    // The second restore stops the running server before it loads. When the load then fails, the
    // caller gets the store's own error, and A stays listed without a server.
    persistence_->failNextLoad(std::make_exception_ptr(WyrloError(WyrloError::Case::credentialLocked)));
    EXPECT_EQ(outcomeOf(provider->restore()), "credentialLocked");
    EXPECT_TRUE(await(provider->endpoints()).empty());
    EXPECT_EQ(states(), (std::map<platform::Uuid, State>{{a.credential.id(), State::unavailable}}));
}

// A status tells how the grant last stood, not that a server is running: A still reads ready after
// the stop. Endpoints are what shows a live port. Publishing with no server left must simply
// complete.
TEST_F(ProviderTest, StopKeepsTheStatusesAndEmptiesTheEndpoints)
{
    auto a = grant("A");
    auto provider = makeProvider({a});
    await(provider->restore());
    await(provider->stop());
    EXPECT_TRUE(await(provider->endpoints()).empty());
    EXPECT_EQ(states(), (std::map<platform::Uuid, State>{{a.credential.id(), State::ready}}));
    await(provider->publish(TarnwickPresetsAPI::changed, JSONValue::encoding(snapshot(5))));
}

TEST_F(ProviderTest, AListenerThatEndsByItselfMakesItsGrantUnavailable)
{
    auto a = grant("A"), b = grant("B");
    auto provider = makeProvider({a, b});
    await(provider->restore());
    serverOf(a.credential.id())->listenerForTesting()->failForTesting();
    // The report travels from the listener through the server to the provider: poll for it.
    for (int i = 0; i < 3000 && await(provider->endpoints()).contains(a.credential.id()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The poll gives up after 3000 rounds of 10 ms, about 30 seconds, so a lost report fails here
    // and does not hang the test.
    ASSERT_FALSE(await(provider->endpoints()).contains(a.credential.id()));
    EXPECT_EQ(states(), (std::map<platform::Uuid, State>{{a.credential.id(), State::unavailable}, {b.credential.id(), State::ready}}));
    EXPECT_TRUE(await(provider->endpoints()).contains(b.credential.id()));
}

// A subscribes and requires the event, B requires it but does not subscribe, and C subscribes
// without requiring it. Both conditions must hold, so A alone gets the event.
TEST_F(ProviderTest, PublishReachesOnlySubscribedPeersThatRequireTheEvent)
{
    auto a = grant("A"), b = grant("B"), c = grant("C");
    auto provider = makeProvider({a, b, c});
    await(provider->restore());
    const auto ports = await(provider->endpoints());

    auto subscribed = connect(ports.at(a.credential.id()), a.credential);
    await(subscribed.subscribe());
    auto reader = connect(ports.at(b.credential.id()), b.credential);
    await(reader.snapshot()); // never subscribes
    auto transportC = WyrloClient::create(ports.at(c.credential.id()), c.credential);
    clients_.push_back(transportC);
    // The empty set takes the place of the events this client would otherwise require, so
    // subscribing alone is not enough for it.
    TarnwickPresetsClient withoutEvent(transportC, std::nullopt, std::set<std::string>{});
    await(withoutEvent.connect());
    await(withoutEvent.subscribe());

    await(provider->publish(TarnwickPresetsAPI::changed, JSONValue::encoding(snapshot(7))));

    auto event = await(subscribed.transport->events()->next());
    ASSERT_TRUE(event);
    EXPECT_EQ(TarnwickPresetsClient::decodeEvent(*event), TarnwickPresetsClient::Event::changed(snapshot(7)));
    // The others received nothing: a later apply answer is the next thing each one sees.
    for (auto* client : {&reader, &withoutEvent}) {
        EXPECT_EQ(await(client->applyPreset(ApplyPresetRequest(platform::Uuid::generate()))).outcome,
                  ApplyPresetOutcome::accepted);
        // The publish was complete before this apply was sent, so a wrongly delivered event would
        // have come in ahead of the answer and would be counted here.
        EXPECT_TRUE(client->transport->events()->size() == 0u);
    }
}

} // namespace
} // namespace tarnwick::wyrlo
