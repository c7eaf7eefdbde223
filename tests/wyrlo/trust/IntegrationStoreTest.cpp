// The grant store over the in-memory persistence: pessimistic states, validation before saving,
// replacement rules, and loads and saves that fail or are held open.
#include <atomic>
#include <gtest/gtest.h>

#include "tests/wyrlo/support/WyrloAwait.h"
#include "wyrlo/transport/Completion.h"
#include "wyrlo/trust/IntegrationStore.h"

namespace tarnwick::wyrlo {
namespace {

using testing::Pending;
using testing::await;
using testing::describe;
using testing::outcomeOf;

// Each call generates a new credential, so records built from equal arguments still have different
// ids and can sit in one list. A test that needs a duplicate id passes the same record twice.
PairingRecord record(std::string provider = "com.ovrin.mivorel", std::optional<platform::Uuid> replaces = std::nullopt,
                     std::optional<AppIdentity> consumer = std::nullopt)
{
    return PairingRecord{PairingCredential::generate(), std::move(provider), std::nullopt, replaces,
                         {"tarnwick.presets.read"}, std::move(consumer)};
}

// The persistence takes its injected failures as an exception_ptr; the case chosen here is the
// name the test later reads back through outcomeOf.
std::exception_ptr failure(WyrloError::Case c)
{
    return std::make_exception_ptr(WyrloError(c));
}

// The fixture keeps its own handle on the persistence beneath the store, so a test can plant
// stored records, inject failures and count saves without going through the store. GoogleTest
// builds a new fixture for each test, so every store starts unloaded and most tests call load()
// first.
class IntegrationStoreTest : public ::testing::Test {
protected:
    // Must stay declared before the store: members are initialised in declaration order, and the
    // store is created over this pointer.
    std::shared_ptr<InMemoryIntegrationPersistence> persistence = std::make_shared<InMemoryIntegrationPersistence>();
    std::shared_ptr<IntegrationStore> store = IntegrationStore::create(persistence);

    // For states where the read should succeed. Refusals are checked with
    // outcomeOf(store->records()) instead.
    std::vector<PairingRecord> records() { return await(store->records()); }
};

TEST_F(IntegrationStoreTest, NewStoreRefusesUntilLoaded)
{
    EXPECT_EQ(outcomeOf(store->records()), "credentialOperationPending");
    EXPECT_EQ(outcomeOf(store->add(record())), "credentialOperationPending");
    // On a loaded store, removing an unknown id succeeds, so this refusal comes from the unloaded
    // state and not from the random id.
    EXPECT_EQ(outcomeOf(store->remove(platform::Uuid::generate())), "credentialOperationPending");
    // A save alone does not make the store loaded.
    await(store->replaceAll({record()}));
    EXPECT_EQ(outcomeOf(store->records()), "credentialOperationPending");
    await(store->load());
    // The one record is what replaceAll wrote earlier: the save reached the persistence even
    // though the store went on refusing reads until the load.
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(IntegrationStoreTest, AddAppendsAndSavesTheWholeList)
{
    await(store->load());
    EXPECT_TRUE(records().empty());
    auto a = record(), b = record();
    await(store->add(a));
    await(store->add(b));
    // Vector equality also checks the order, so a new record has to go to the end, both in the
    // store's own list and in what was saved.
    EXPECT_EQ(records(), (std::vector<PairingRecord>{a, b}));
    EXPECT_EQ(persistence->stored(), (std::vector<PairingRecord>{a, b}));
    EXPECT_EQ(outcomeOf(store->add(a)), "busy") << "a stored credential id, even the same record";
}

TEST_F(IntegrationStoreTest, SeventeenthRecordFailsBeforeSaving)
{
    await(store->load());
    for (int i = 0; i < 16; ++i)
        await(store->add(record()));
    // Taken after sixteen successful adds and compared again after the refused one. An unchanged
    // count shows that the limit is applied before the persistence is asked to save.
    const auto saves = persistence->saves();
    EXPECT_EQ(outcomeOf(store->add(record())), "credentialStorage");
    EXPECT_EQ(persistence->saves(), saves);
    // A refusal made before saving leaves the store readable, unlike a save that fails in the
    // persistence, which makes later reads answer credentialOperationPending.
    EXPECT_EQ(records().size(), 16u) << "still resolved";
}

TEST_F(IntegrationStoreTest, ReplacementRules)
{
    await(store->load());
    const AppIdentity mivorel{"com.ovrin.mivorel", "ABCDE12345"};
    auto old = record("com.ovrin.mivorel", std::nullopt, mivorel);
    await(store->add(old));

    // Each of the three attempts names the stored record as the one to replace and gets one thing
    // wrong: the provider, an absent consumer identity, then a different team. A replacement has
    // to match the old record in all three respects.
    EXPECT_EQ(outcomeOf(store->add(record("com.ovrin.other", old.credential.id(), mivorel))), "permissionDenied");
    EXPECT_EQ(outcomeOf(store->add(record("com.ovrin.mivorel", old.credential.id(), std::nullopt))), "permissionDenied");
    EXPECT_EQ(outcomeOf(store->add(record("com.ovrin.mivorel", old.credential.id(), AppIdentity{"com.ovrin.mivorel", "OTHER"}))),
              "permissionDenied");

    auto replacement = record("com.ovrin.mivorel", old.credential.id(), mivorel);
    await(store->add(replacement));
    // The old record is gone and the list still has one entry. It also shows that the refused
    // attempts did not leave the store unresolved, since this add went through.
    EXPECT_EQ(records(), std::vector<PairingRecord>{replacement});

    // The id to replace matches nothing stored, so there is no old record to compare with, and the
    // new one is appended like any other despite its different provider.
    auto unmatched = record("com.ovrin.other", platform::Uuid::generate());
    await(store->add(unmatched));
    EXPECT_EQ(records(), (std::vector<PairingRecord>{replacement, unmatched}));
}

TEST_F(IntegrationStoreTest, RemoveOfAnUnknownIdSavesTheUnchangedList)
{
    await(store->load());
    auto a = record();
    await(store->add(a));
    const auto saves = persistence->saves();
    await(store->remove(platform::Uuid::generate()));
    // Removing an unknown id is not cut short: it succeeds and still costs exactly one save.
    EXPECT_EQ(persistence->saves(), saves + 1);
    await(store->remove(a.credential.id()));
    EXPECT_TRUE(records().empty());
}

TEST_F(IntegrationStoreTest, FailedSaveLeavesTheStoreUnresolvedUntilALoad)
{
    await(store->load());
    auto a = record();
    await(store->add(a));
    // The failure applies to one save only, which is why the replaceAll further down can succeed
    // without any reset.
    persistence->failNextSave(failure(WyrloError::Case::credentialLocked));
    EXPECT_EQ(outcomeOf(store->add(record())), "credentialLocked");
    // After a failed save the store no longer vouches for its list, so even a read is refused, as
    // are the add and remove that would build on that list.
    EXPECT_EQ(outcomeOf(store->records()), "credentialOperationPending");
    EXPECT_EQ(outcomeOf(store->add(record())), "credentialOperationPending");
    EXPECT_EQ(outcomeOf(store->remove(a.credential.id())), "credentialOperationPending");
    // Accepted while add and remove are refused: it supplies the whole list and so does not depend
    // on the current one.
    await(store->replaceAll({a}));
    EXPECT_EQ(outcomeOf(store->records()), "credentialOperationPending") << "replaceAll alone does not resolve";
    await(store->load());
    EXPECT_EQ(records(), std::vector<PairingRecord>{a});
}

TEST_F(IntegrationStoreTest, FailedLoadKeepsThePreviousState)
{
    auto a = record();
    persistence->setStored({a});
    await(store->load());
    persistence->failNextLoad(failure(WyrloError::Case::credentialLocked));
    EXPECT_EQ(outcomeOf(store->load()), "credentialLocked");
    // A failed load does not discard the list from the last good one, nor does it make the store
    // refuse reads as a failed save does.
    EXPECT_EQ(records(), std::vector<PairingRecord>{a});

    auto b = record();
    // The same record twice means a repeated credential id, which the load refuses as a storage
    // error.
    persistence->setStored({b, b});
    EXPECT_EQ(outcomeOf(store->load()), "credentialStorage");
    auto bad = record();
    // One byte short of the 32 that generate() produces. This breaks the record itself and not the
    // list, so the load reports invalidInvitation instead of credentialStorage.
    bad.credential = PairingCredential(bad.credential.id(), std::vector<std::uint8_t>(31));
    persistence->setStored({bad});
    EXPECT_EQ(outcomeOf(store->load()), "invalidInvitation");
    EXPECT_EQ(records(), std::vector<PairingRecord>{a});
}

TEST_F(IntegrationStoreTest, ASecondLoadOrSaveWhileOneRunsIsBusyButReadsAnswer)
{
    auto a = record();
    persistence->setStored({a});
    await(store->load());
    auto gate = Completion<>::make();
    // Shared with the gate and atomic, so the test can poll it while the gate runs elsewhere.
    auto entered = std::make_shared<std::atomic<bool>>(false);
    persistence->setGate([gate, entered]() -> asio::awaitable<void> {
        entered->store(true);
        co_await gate->wait();
    });
    Pending<void> saving(store->add(record()));
    // Only once the save holds the persistence: a load started earlier would take the gate itself.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return entered->load(); }, std::chrono::seconds(30)));
    // The held save makes every further load and save busy; reads get the list from before.
    EXPECT_EQ(outcomeOf(store->load()), "busy");
    EXPECT_EQ(outcomeOf(store->replaceAll({})), "busy");
    EXPECT_EQ(records(), std::vector<PairingRecord>{a});
    // Removed before the held save is released, so that later calls to the persistence are not
    // gated.
    persistence->setGate(nullptr);
    gate->succeed();
    // Waits for the add to finish, and only then is the longer list expected from a read.
    saving.get();
    EXPECT_EQ(records().size(), 2u);
}

TEST(IntegrationArchiveTest, DecodeRefusesBadArchives)
{
    auto a = record();
    const std::string good = IntegrationArchive::encode({a});
    EXPECT_EQ(IntegrationArchive::decode(good), std::vector<PairingRecord>{a});

    // Turns a decode into a comparable name. Only WyrloError is caught, so an exception of another
    // type escapes and fails the test.
    auto outcome = [](const std::string& text) {
        try {
            IntegrationArchive::decode(text);
            return std::string("success");
        } catch (const WyrloError& e) {
            return std::string(e.rawValue());
        }
    };
    // Changes nothing but the version of an archive known to decode, so a refusal can only come
    // from the version. Both neighbours of 2, namely 1 and 3, are refused.
    auto withVersion = [&](int v) {
        auto j = platform::json::parse(good).value();
        j["version"] = v;
        return j.dump();
    };
    EXPECT_EQ(outcome(withVersion(1)), "credentialStorage");
    EXPECT_EQ(outcome(withVersion(3)), "credentialStorage");
    // encode writes duplicates and short secrets without complaint; the checks are made by decode.
    EXPECT_EQ(outcome(IntegrationArchive::encode({a, a})), "credentialStorage");
    EXPECT_EQ(outcome("{"), "credentialStorage");
    // 131073 is 128 * 1024 + 1 bytes.
    EXPECT_EQ(outcome(std::string(131073, ' ')), "credentialStorage");
    auto bad = record();
    bad.credential = PairingCredential(bad.credential.id(), std::vector<std::uint8_t>(31));
    EXPECT_EQ(outcome(IntegrationArchive::encode({bad})), "invalidInvitation");
    // An empty list is a valid archive, and an unknown top-level key is ignored.
    EXPECT_EQ(outcome(R"({"version":2,"records":[],"other":true})"), "success");
}

} // namespace
} // namespace tarnwick::wyrlo
