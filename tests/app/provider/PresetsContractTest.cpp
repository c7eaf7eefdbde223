// What the provider service answers on the presets contract: the snapshot, the apply decision
// with its cooldowns, and the debounced live updates. Calls go over real loopback TLS where the
// wire matters, and straight to the handler for the decision tables.
#include "tests/app/provider/ProviderTestSupport.h"

#include "app/dock/DockManager.h"
#include "wyrlo/transport/WyrloError.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

using wyrlo::ApplyPresetOutcome;
using wyrlo::JSONValue;
namespace TarnwickPresetsAPI = wyrlo::TarnwickPresetsAPI;
using wyrlo::testing::await;
using wyrlo::testing::outcomeOf;

// Encodes the same request type the client sends, so a direct handler call gets the shape the
// contract expects.
JSONValue applyPayload(const Uuid& id) { return JSONValue::encoding(wyrlo::ApplyPresetRequest(id)); }

// Tests add presets first, then save and start the world, and only then connect or call the
// service. The clock, the recorded applies and the last applied preset are all driven through
// `world`.
class PresetsContract : public ::testing::Test {
protected:
    void SetUp() override { world = std::make_unique<ProviderWorld>(std::vector<PairingRecord>{grant}); }
    void TearDown() override
    {
        // Connections are closed while the service still exists; resetting the world first would
        // pull the server from under them.
        for (auto& c : clients)
            await(c->close());
        world.reset();
    }

    // Opens a real TLS connection as the fixture's grant. The transport is also kept in `clients`,
    // so a test can send raw requests or read events on it through `clients.back()`, and TearDown
    // can close it.
    wyrlo::TarnwickPresetsClient connect()
    {
        const auto port = world->service->endpoints().at(grant.credential.id());
        auto transport = wyrlo::WyrloClient::create(port, grant.credential);
        clients.push_back(transport);
        wyrlo::TarnwickPresetsClient client(transport);
        await(client.connect());
        return client;
    }

    // Calls the handler directly on the test's thread, without the wire. Whatever the handler
    // throws therefore reaches the test as an exception and not as an encoded error.
    wyrlo::ApplyPresetResult apply(const Uuid& id)
    {
        return world->service->handleRequest(applyPayload(id), TarnwickPresetsAPI::apply).decode<wyrlo::ApplyPresetResult>();
    }

    // Initialised with the fixture, before SetUp runs, because SetUp builds the world from it.
    PairingRecord grant = grantFor("Mivorel", mivorel());
    std::unique_ptr<ProviderWorld> world;
    std::vector<std::shared_ptr<wyrlo::WyrloClient>> clients;
};

TEST_F(PresetsContract, ReadOverTheWireAndPayloadChecks)
{
    // The spacer is an entry like the two apps, so the count expected below is 3.
    world->addPreset("Work", 1, R"(["file:///Applications/Mail.app/","spacer","file:///Applications/Notes.app/"])");
    auto untitled = world->addPreset("x", 2);
    untitled->setName(std::nullopt);
    auto empty = world->addPreset("", 3);
    auto noID = world->addPreset("No id", 4);
    // A preset without an id is left out of the snapshot.
    noID->setId(std::nullopt);
    world->addPreset("Broken", 5, "{not json");
    world->save();
    world->start();

    auto client = connect();
    const auto snapshot = await(client.snapshot());
    EXPECT_EQ(snapshot.sessionID, world->service->sessionID());
    EXPECT_EQ(snapshot.revision, world->service->revision());
    // Five presets were added and the one without an id is dropped, which leaves four. "Broken"
    // moves up to index 3: an unreadable app list does not hide a preset, it only makes its count
    // 0.
    ASSERT_EQ(snapshot.presets.size(), 4u);
    EXPECT_EQ(snapshot.presets[0].name, "Work");
    EXPECT_EQ(snapshot.presets[0].appCount, 3);
    EXPECT_EQ(snapshot.presets[1].name, "Untitled preset");
    EXPECT_EQ(snapshot.presets[2].name, "");
    EXPECT_EQ(snapshot.presets[3].name, "Broken");
    EXPECT_EQ(snapshot.presets[3].appCount, 0);
    EXPECT_FALSE(snapshot.activePresetID);
    EXPECT_FALSE(snapshot.applyInProgress);

    // A nameless preset is listed but cannot be applied.
    EXPECT_EQ(await(client.applyPreset(wyrlo::ApplyPresetRequest(*untitled->id()))).outcome, ApplyPresetOutcome::notFound);

    // Payloads the contract does not allow never reach the handler.
    EXPECT_EQ(outcomeOf(clients.back()->request(TarnwickPresetsAPI::read, JSONValue::object({}), 10)), "invalidMessage");
    EXPECT_EQ(outcomeOf(clients.back()->request(TarnwickPresetsAPI::apply, JSONValue::object({}), 10)), "invalidMessage");
    // The two calls counted are the snapshot read and the apply answered with notFound; the two
    // invalid payloads add nothing.
    EXPECT_EQ(world->service->callCount(), 2);

    // The handler's own checks; every call counts.
    const std::vector<std::pair<std::string, JSONValue>> refused{
        {TarnwickPresetsAPI::read, JSONValue::object({})},
        {TarnwickPresetsAPI::observe, JSONValue::integer(1)},
        {"tarnwick.presets.delete", JSONValue()},
    };
    for (const auto& [action, payload] : refused)
        EXPECT_THROW(world->service->handleRequest(payload, action), wyrlo::WyrloError) << action;
    // The action is a known one but the payload has no preset id, so this fails in decoding. Any
    // standard exception is accepted here, where the cases above must give a WyrloError.
    EXPECT_THROW(world->service->handleRequest(JSONValue::object({}), TarnwickPresetsAPI::apply), std::exception);
    // 2 calls over the wire, 3 refused in the loop and 1 that failed to decode make 6: a call is
    // counted even when it ends in an exception.
    EXPECT_EQ(world->service->callCount(), 6);
}

TEST_F(PresetsContract, ApplyDecisions)
{
    auto music = world->addPreset("Music", 1, R"(["file:///Applications/Music.app/"])");
    world->save();
    world->start();

    // An unknown id is answered as a result, not as an error, and the answer still carries the
    // current snapshot, so the caller can correct its list.
    const auto missing = apply(Uuid::generate());
    EXPECT_EQ(missing.outcome, ApplyPresetOutcome::notFound);
    EXPECT_EQ(missing.message, "That preset no longer exists in Tarnwick.");
    EXPECT_EQ(missing.snapshot.presets.size(), 1u);

    // Each pair is the seconds since the last apply and the answer expected. The wait is what
    // remains of 4 seconds, rounded up: 4 - 1.2 = 2.8 gives 3, and 4 - 3.99 = 0.01 still gives 1,
    // so the text does not promise "0 seconds". One second takes the singular.
    const std::vector<std::pair<double, std::string>> cooldowns{
        {0.0, "Wait 4 seconds before applying another preset."},
        {1.2, "Wait 3 seconds before applying another preset."},
        {3.5, "Wait 1 second before applying another preset."},
        {3.99, "Wait 1 second before applying another preset."},
    };
    for (const auto& [since, text] : cooldowns) {
        world->sinceApply = since;
        const auto result = apply(*music->id());
        EXPECT_EQ(result.outcome, ApplyPresetOutcome::cooldown) << since;
        EXPECT_EQ(result.message, text) << since;
    }
    // A cooldown answer must not start anything in the apply engine.
    EXPECT_TRUE(world->applies.empty());

    // The limit is inclusive: at exactly 4.0 seconds the apply is let through.
    world->sinceApply = 4.0;
    const auto accepted = apply(*music->id());
    EXPECT_EQ(accepted.outcome, ApplyPresetOutcome::accepted);
    EXPECT_EQ(accepted.message, "Applying Music…");
    // The snapshot in the answer is taken after the apply was started, so it already shows it in
    // progress.
    EXPECT_TRUE(accepted.snapshot.applyInProgress);
    ASSERT_EQ(world->applies.size(), 1u);
    EXPECT_EQ(world->applies[0].name, "Music");
    EXPECT_EQ(world->applies[0].id, *music->id());
    EXPECT_EQ(world->applies[0].apps, std::vector<std::string>{"file:///Applications/Music.app/"});

    // A second call while the first runs, however long ago the last apply was.
    world->sinceApply = 100;
    // The 4 seconds are long over, so this refusal comes from the running apply alone. The outcome
    // is the same as for the wait; only the message tells the two apart.
    const auto second = apply(*music->id());
    EXPECT_EQ(second.outcome, ApplyPresetOutcome::cooldown);
    EXPECT_EQ(second.message, "Another preset is still being applied.");

    world->applies[0].done();
    // The end of an apply may take effect only once the main queue turns, so the test turns it
    // until the flag clears. Applying again before that would be refused as still running.
    ASSERT_TRUE(world->runUntil([&] { return !world->service->applyInProgress(); }));
    EXPECT_EQ(apply(*music->id()).outcome, ApplyPresetOutcome::accepted);
}

TEST_F(PresetsContract, UnreadableAppListIsRejectedNotAppliedAsEmpty)
{
    // A cut-off list and a missing list are different cases: the first cannot be read and is
    // rejected, the second counts as a list with no apps.
    auto broken = world->addPreset("Broken", 1, "[1,2");
    auto absent = world->addPreset("Absent", 2, std::nullopt);
    world->save();
    world->start();

    const auto result = apply(*broken->id());
    EXPECT_EQ(result.outcome, ApplyPresetOutcome::rejected);
    EXPECT_EQ(result.message, "That preset’s app list could not be read.");
    // A rejected apply must not leave the in-progress flag set, or the next apply in this test
    // would be refused.
    EXPECT_FALSE(result.snapshot.applyInProgress);
    EXPECT_TRUE(world->applies.empty());

    // An absent list is an empty apply, as before.
    EXPECT_EQ(apply(*absent->id()).outcome, ApplyPresetOutcome::accepted);
    ASSERT_EQ(world->applies.size(), 1u);
    EXPECT_TRUE(world->applies[0].apps.empty());
    world->applies[0].done();
}

TEST_F(PresetsContract, ActivePresetIsTheLastAppliedEvenWhenDeleted)
{
    world->addPreset("Work", 1);
    world->save();
    world->start();
    // This id belongs to no preset in the store. The snapshot reports it all the same, without
    // looking it up in the list.
    const auto gone = Uuid::generate();
    world->lastApplied = gone;
    EXPECT_EQ(world->service->presetsSnapshot().activePresetID, gone);
    world->lastApplied.reset();
    EXPECT_FALSE(world->service->presetsSnapshot().activePresetID);
}

TEST_F(PresetsContract, SnapshotKeepsTheFirst200InStoreOrder)
{
    // The order value rises with the number in the name, so "Preset N" is at index N of the
    // store's list.
    for (int i = 0; i < 250; ++i)
        world->addPreset("Preset " + std::to_string(i), i);
    // Two of the first 200 have no id: fewer than 200 are listed, and no later preset moves up.
    world->presets.fetchAllPresets()[10]->setId(std::nullopt);
    world->presets.fetchAllPresets()[20]->setId(std::nullopt);
    world->save();
    world->start();
    const auto snapshot = world->service->presetsSnapshot();
    // The list is cut to 200 first and presets without an id are dropped afterwards: 200 - 2 =
    // 198, ending at "Preset 199". Dropping first would give 200 entries ending at "Preset 201".
    ASSERT_EQ(snapshot.presets.size(), 198u);
    EXPECT_EQ(snapshot.presets.front().name, "Preset 0");
    EXPECT_EQ(snapshot.presets.back().name, "Preset 199");
}

TEST_F(PresetsContract, OversizedSnapshotIsCutToOneFrame)
{
    // 100 presets are below the limit of 200, so here only the encoded size, with names of over
    // 1000 characters, can shorten the list.
    const std::string longName(1000, 'n');
    for (int i = 0; i < 100; ++i)
        world->addPreset(longName + std::to_string(i), i);
    world->save();
    world->start();

    auto client = connect();
    const auto snapshot = await(client.snapshot());
    // The bounds show that something was cut and that more than half is kept, without tying the
    // test to an exact count.
    EXPECT_GT(snapshot.presets.size(), 50u);
    EXPECT_LT(snapshot.presets.size(), 100u);
    // Presets are cut from the end, so the first one stays.
    EXPECT_EQ(snapshot.presets.front().name, longName + "0");
    // An apply answer carries the same snapshot plus its message, and still arrives.
    world->sinceApply = 100;
    const auto result = await(client.applyPreset(wyrlo::ApplyPresetRequest(snapshot.presets.front().id)));
    EXPECT_EQ(result.outcome, ApplyPresetOutcome::accepted);
    world->applies.at(0).done();
}

TEST_F(PresetsContract, BurstOfSavesGivesOneEventAfterTheLast)
{
    auto work = world->addPreset("Work", 1);
    world->save();
    world->start();
    auto client = connect();
    const auto subscribed = await(client.subscribe());
    EXPECT_EQ(subscribed.revision, 0);

    // The saves fall at 0, 25, 50, 75 and 100 ms. Settling after each one lets its notice be
    // handled before the clock moves on.
    for (int i = 0; i < 5; ++i) {
        work->setName("Work " + std::to_string(i));
        world->save();
        world->settle();
        world->advance(std::chrono::milliseconds(25));
    }
    // The last save was at 100 ms; now is 125 ms.
    world->advance(std::chrono::milliseconds(224)); // 249 ms after the last save
    // It is now 349 ms after the first save, so a delay that did not start again with each save
    // would have published already.
    EXPECT_EQ(world->service->revision(), 0);
    world->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(world->service->revision(), 1);

    auto event = await(clients.back()->events()->next());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->action, TarnwickPresetsAPI::changed);
    const auto snapshot = event->payload.decode<wyrlo::TarnwickPresetsSnapshot>();
    EXPECT_EQ(snapshot.revision, 1);
    // The snapshot is taken when the delay ends, so it has the last name and none of the passing
    // ones.
    EXPECT_EQ(snapshot.presets.at(0).name, "Work 4");

    // The store's change notice and an apply's notice are triggers too, one event per burst.
    world->lastApplied = *work->id();
    world->center.post(DockPresetManager::kPresetsDidChangeNotification);
    world->center.post(DockManager::presetDidApplyNotification);
    world->settle();
    world->advance(std::chrono::milliseconds(250));
    // Two notices in one burst raise the revision by one, not two. The changed active preset is
    // what makes the new snapshot differ from the last one.
    EXPECT_EQ(world->service->revision(), 2);
}

// An event carries what a read gives at its revision; a burst of changes sends one, and a trigger
// that changes nothing the snapshot lists sends none and leaves the revision as it was (the next
// event, of a real change, is the one after it).
TEST_F(PresetsContract, EventsCarryTheReadSnapshotAndComeOnlyForChanges)
{
    std::vector<std::shared_ptr<DockPreset>> added;
    // The loop runs one past the limit, so the last preset added is in the store but not in the
    // snapshot.
    for (int i = 0; i <= static_cast<int>(PresetsContractServer::kMaxSnapshotPresets); ++i)
        added.push_back(world->addPreset("Preset " + std::to_string(i), i + 1));
    world->save();
    world->start();
    auto client = connect();
    ASSERT_EQ(await(client.subscribe()).revision, 0);
    const auto first = added.front();
    const auto unlisted = added.back();

    struct Case {
        const char* what;
        std::function<void()> change;
        bool sends;
    };
    // The cases run in this order against one world and build on each other: "applied again" needs
    // the apply before it, and the undone rename returns to "Burst 4", the name the burst left.
    const std::vector<Case> cases{
        {"a listed preset renamed", [&] { first->setName("Renamed"); world->save(); }, true},
        {"the store's notice with nothing changed", [&] { world->center.post(DockPresetManager::kPresetsDidChangeNotification); }, false},
        {"a preset past the listed ones renamed", [&] { unlisted->setName("Far"); world->save(); }, false},
        {"another preset applied",
         [&] {
             world->lastApplied = *first->id();
             world->center.post(DockManager::presetDidApplyNotification);
         },
         true},
        {"the same preset applied again", [&] { world->center.post(DockManager::presetDidApplyNotification); }, false},
        {"a burst of renames",
         [&] {
             for (int i = 0; i < 5; ++i) {
                 first->setName("Burst " + std::to_string(i));
                 world->save();
                 world->settle();
                 world->advance(std::chrono::milliseconds(25));
             }
         },
         true},
        {"a rename and its undoing in one burst",
         [&] {
             // Both saves fall within one delay, so by the time it ends the snapshot equals the
             // last one sent.
             first->setName("Passing");
             world->save();
             first->setName("Burst 4");
             world->save();
         },
         false},
    };
    // Grows only for cases that should send. Events are read in order, so an unexpected one from a
    // silent case would also show up as a mismatch in the next case that sends.
    std::int64_t revision = 0;
    for (const auto& c : cases) {
        c.change();
        world->settle();
        world->advance(PresetsContractServer::kPublishDelay);
        if (c.sends)
            ++revision;
        EXPECT_EQ(world->service->revision(), revision) << c.what;
        if (!c.sends)
            continue;
        auto event = await(clients.back()->events()->next());
        ASSERT_TRUE(event) << c.what;
        EXPECT_EQ(event->payload.decode<wyrlo::TarnwickPresetsSnapshot>().revision, revision) << c.what;
        // Comparing the encoded text covers every field at once, the revision included.
        EXPECT_EQ(event->payload.text(), JSONValue::encoding(world->service->presetsSnapshot()).text()) << c.what;
    }
}

} // namespace
} // namespace tarnwick::testing
