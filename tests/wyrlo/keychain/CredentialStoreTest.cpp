// The credential store over a Keychain double and a replaced self check, and the gate of Keychain
// calls on a virtual clock with blocking work the test releases.
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dispatch/VirtualClock.h"
#include "tests/wyrlo/support/WyrloAwait.h"
#include "wyrlo/trust/CredentialStore.h"

namespace tarnwick::wyrlo {
namespace {

using testing::Pending;
using testing::describe;
using testing::outcomeOf;
using namespace std::chrono_literals;

// Left as constructed, info is empty and stands for an application without a valid signature.
// Tests can also alter info after construction to break a single field.
class FixedSigning final : public SelfSigningCheck {
public:
    std::optional<SelfSigningInformation> info;
    std::optional<SelfSigningInformation> check() const override { return info; }
};

// The team is the same for every caller; only the identifier and the entitlements vary. Passing
// nullopt as entitlements stands for entitlements that are not a dictionary.
std::shared_ptr<FixedSigning> signedAs(const std::string& identifier, std::optional<platform::json::Value> entitlements)
{
    auto s = std::make_shared<FixedSigning>();
    s->info = SelfSigningInformation{identifier, "OVRN7T4K2Q", std::move(entitlements)};
    return s;
}

// The one setup the store accepts in full: the entitlement is the team, a dot and the identifier,
// and this whole string becomes the access group.
std::shared_ptr<FixedSigning> goodSigning()
{
    return signedAs("com.ovrin.Tarnwick", platform::json::Value{
                                              {"com.apple.application-identifier", "OVRN7T4K2Q.com.ovrin.Tarnwick"}});
}

// Items by (service, account, access group); statuses can be forced per call kind.
class FakeKeychain final : public platform::Keychain {
public:
    // Taken by each override, since calls come through KeychainOperations, which works on a thread
    // pool. The tests read and set the fields directly, between calls they have awaited.
    std::mutex mutex;
    std::map<std::tuple<std::string, std::string, std::string>, std::string> items;
    // While set, each call returns this status and leaves items and the output untouched.
    std::optional<platform::OSStatus> forced;
    // Forced calls count too, so an unchanged number shows that the Keychain was not reached at
    // all.
    int calls = 0;

    platform::OSStatus copyMatching(const platform::GenericPasswordQuery& q, platform::GenericPasswordItem* out) override
    {
        std::lock_guard lock(mutex);
        ++calls;
        if (forced)
            return *forced;
        // A query without an account or access group looks for the empty string in that place; it
        // is an exact match, not a wildcard.
        auto it = items.find({q.service, q.account.value_or(""), q.accessGroup.value_or("")});
        if (it == items.end())
            return platform::errSecItemNotFound;
        *out = {q.service, *q.account, it->second, q.accessGroup};
        return platform::errSecSuccess;
    }
    // Changes an existing item only. A missing one gives errSecItemNotFound, so the first save has
    // to go through add.
    platform::OSStatus update(const platform::GenericPasswordQuery& q, const platform::GenericPasswordChanges& c) override
    {
        std::lock_guard lock(mutex);
        ++calls;
        if (forced)
            return *forced;
        auto it = items.find({q.service, q.account.value_or(""), q.accessGroup.value_or("")});
        if (it == items.end())
            return platform::errSecItemNotFound;
        // The changes must carry data, as it is dereferenced without a check.
        it->second = *c.data;
        return platform::errSecSuccess;
    }
    platform::OSStatus add(const platform::GenericPasswordItem& item) override
    {
        std::lock_guard lock(mutex);
        ++calls;
        if (forced)
            return *forced;
        // An item already under the same key is replaced and the call still succeeds.
        items[{item.service, item.account, item.accessGroup.value_or("")}] = item.data;
        return platform::errSecSuccess;
    }
    platform::OSStatus remove(const platform::GenericPasswordQuery& q) override
    {
        std::lock_guard lock(mutex);
        ++calls;
        if (forced)
            return *forced;
        // erase returns the number of items removed, 0 or 1, which selects the status.
        return items.erase({q.service, q.account.value_or(""), q.accessGroup.value_or("")}) ? platform::errSecSuccess
                                                                                             : platform::errSecItemNotFound;
    }
};

// Generates a new credential on each call, so records must be kept in a variable to be compared
// later.
PairingRecord record(const std::string& provider)
{
    return PairingRecord{PairingCredential::generate(), provider, std::nullopt, std::nullopt, {"demo.read"},
                         std::nullopt};
}

// Work that blocks until the test releases it.
class Blocker {
public:
    // Takes the promise's future directly, which std::promise permits once. Call it one time per
    // Blocker and don't mix it with shared(); a second retrieval throws std::future_error.
    KeychainOperations::Work work(std::string value)
    {
        return [future = released_.get_future().share(), value] {
            future.wait();
            return std::optional<std::string>(value);
        };
    }
    // Keeps the future after the first call, so several pieces of work can wait for the same
    // release, each returning its own value.
    KeychainOperations::Work shared(std::string value)
    {
        if (!future_.valid())
            future_ = released_.get_future().share();
        return [future = future_, value] {
            future.wait();
            return std::optional<std::string>(value);
        };
    }
    // One call only: setting the promise a second time throws.
    void release() { released_.set_value(); }

private:
    std::promise<void> released_;
    std::shared_future<void> future_;
};

// Polls in real time, for at least 20000 x 1 ms = 20 s before giving up, because pool threads
// start and finish work independently of the virtual clock. FAIL leaves only this helper; the
// calling test carries on.
void waitForInFlight(KeychainOperations& ops, std::size_t n)
{
    for (int i = 0; i < 20000; ++i) {
        if (testing::await(ops.inFlightCount()) == n)
            return;
        std::this_thread::sleep_for(1ms);
    }
    FAIL() << "in flight never reached " << n;
}

class CredentialStoreTest : public ::testing::Test {
protected:
    // Time for the operations moves only when a test advances this clock, so a 10 s limit costs no
    // real waiting. The clock and pool are declared before ops because ops is created from them.
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    // Eight threads are more than the four operations that GateAllowsFourKeysAndOneOperationPerKey
    // keeps blocked at once.
    std::shared_ptr<platform::ThreadPool> pool = std::make_shared<platform::ThreadPool>(8);
    std::shared_ptr<KeychainOperations> ops = KeychainOperations::create(clock, pool);
    FakeKeychain keychain;

    // The store gets a plain pointer to the fixture's keychain, and shares ops with any other
    // store the test makes.
    CredentialStore store(std::shared_ptr<SelfSigningCheck> signing = goodSigning())
    {
        return CredentialStore("com.example.wyrlo.consumer", std::move(signing), &keychain, ops);
    }

    // Runs the main queue until exactly n timers are pending. Call it before advancing the clock:
    // a limit set after the advance would count from the later time and not fire when expected.
    void waitForTimers(std::size_t n)
    {
        ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return clock->pendingTimers() == n; }, 30s));
    }
};

TEST_F(CredentialStoreTest, ResolveAccessGroupTakesTheApplicationIdentifierAndRefusesTheRest)
{
    using platform::json::Value;
    const std::string id = "com.ovrin.Tarnwick";
    EXPECT_EQ(CredentialStore::resolveAccessGroup("svc", *goodSigning()), "OVRN7T4K2Q.com.ovrin.Tarnwick");
    struct Case {
        const char* what;
        std::string service;
        std::shared_ptr<FixedSigning> signing;
    };
    // Keeps the identifier valid and replaces only the entitlement's value.
    auto entitled = [&](Value v) { return signedAs(id, Value{{"com.apple.application-identifier", v}}); };
    auto unsignedApp = std::make_shared<FixedSigning>();
    // Each case departs from the accepted setup. The NUL case passes a length of 3, since the
    // constructor would otherwise stop at "a". The last case is 1006 letters, a dot and the
    // 18-byte identifier, 1025 bytes in all, so it still has the right ending.
    const std::vector<Case> cases{
        {"an empty service", "", goodSigning()},
        {"a service of 1025 bytes", std::string(1025, 's'), goodSigning()},
        {"a service with NUL", std::string("a\0b", 3), goodSigning()},
        {"no valid signature", "svc", unsignedApp},
        {"no team", "svc", [] { auto s = goodSigning(); s->info->teamIdentifier.clear(); return s; }()},
        {"no identifier", "svc", [] { auto s = goodSigning(); s->info->identifier.clear(); return s; }()},
        {"entitlements not a dictionary", "svc", signedAs(id, std::nullopt)},
        {"no entitlement", "svc", signedAs(id, Value::object())},
        {"not a string", "svc", entitled(Value(5))},
        {"the identifier alone", "svc", entitled(Value(id))},
        {"a dot and the identifier", "svc", entitled(Value("." + id))},
        {"a wildcard", "svc", entitled(Value("OVRN7T4K2Q.*"))},
        {"a wildcard before the identifier", "svc", entitled(Value("*." + id))},
        {"another identifier", "svc", entitled(Value("OVRN7T4K2Q.com.ovrin.Other"))},
        {"1025 bytes", "svc", entitled(Value(std::string(1025 - id.size() - 1, 'T') + "." + id))},
    };
    for (const auto& c : cases) {
        try {
            CredentialStore::resolveAccessGroup(c.service, *c.signing);
            // Reached only when the call did not throw, which is the failure here.
            ADD_FAILURE() << c.what;
        } catch (const WyrloError& e) {
            EXPECT_EQ(e, WyrloError::Case::credentialConfiguration) << c.what;
        }
    }
    // 1024 bytes is the longest service accepted; the table above refuses 1025.
    EXPECT_NO_THROW(CredentialStore::resolveAccessGroup(std::string(1024, 's'), *goodSigning()));
    // The key contains both access group and service, so operations on the same item meet at the
    // same key in the gate.
    EXPECT_EQ(CredentialStore::operationKey("T.a", "svc"), "data-protection:3:T.a:svc");
}

TEST_F(CredentialStoreTest, SavesLoadsAndDeletesOneItemInTheAccessGroup)
{
    auto s = store();
    // A missing item loads as an empty list rather than an error.
    EXPECT_TRUE(testing::await(s.load()).empty());
    // Removing what isn't there counts as success, although the Keychain double answers
    // errSecItemNotFound.
    EXPECT_EQ(outcomeOf(s.remove()), "success");
    std::vector<PairingRecord> records{record("com.ovrin.A"), record("com.ovrin.B")};
    testing::await(s.save(records));
    testing::await(s.save(records)); // an update of the same item
    ASSERT_EQ(keychain.items.size(), 1u);
    // The map key is (service, account, access group), so index 1 is the account and index 2 the
    // group.
    EXPECT_EQ(std::get<1>(keychain.items.begin()->first), "paired-integration");
    EXPECT_EQ(std::get<2>(keychain.items.begin()->first), "OVRN7T4K2Q.com.ovrin.Tarnwick");
    // Compares whole records in order, credentials included.
    EXPECT_EQ(testing::await(s.load()), records);
    testing::await(s.remove());
    EXPECT_TRUE(keychain.items.empty());
}

TEST_F(CredentialStoreTest, StatusesAndSizesBecomeTheirErrors)
{
    auto s = store();
    struct Case {
        platform::OSStatus status;
        const char* outcome;
    };
    // Two statuses share credentialLocked, and -1 checks that a status without a mapping of its
    // own falls back to credentialStorage.
    for (auto [status, outcome] : std::vector<Case>{{platform::errSecMissingEntitlement, "credentialConfiguration"},
                                                   {platform::errSecInteractionNotAllowed, "credentialLocked"},
                                                   {platform::errSecAuthFailed, "credentialLocked"},
                                                   {platform::errSecNotAvailable, "credentialStorage"},
                                                   {-1, "credentialStorage"}}) {
        // Load, save and remove must each translate the same status to the same error.
        keychain.forced = status;
        EXPECT_EQ(outcomeOf(s.load()), outcome) << status;
        EXPECT_EQ(outcomeOf(s.save({record("com.ovrin.A")})), outcome) << status;
        EXPECT_EQ(outcomeOf(s.remove()), outcome) << status;
    }
    // Without this reset the forced status would hide the items stored below.
    keychain.forced.reset();

    // An item of 131073 bytes is refused on load; a stored archive that is not one fails as such.
    keychain.items[{"com.example.wyrlo.consumer", "paired-integration", "OVRN7T4K2Q.com.ovrin.Tarnwick"}] =
        std::string(131073, ' ');
    EXPECT_EQ(outcomeOf(s.load()), "credentialStorage");
    // The map holds just the item stored above, as the forced calls stored nothing. "{}" is valid
    // JSON but no archive, so this failure comes from the content and not the size.
    keychain.items.begin()->second = "{}";
    EXPECT_EQ(outcomeOf(s.load()), "credentialStorage");

    // An archive that would exceed 131072 bytes is refused before the Keychain is touched.
    std::vector<PairingRecord> big;
    // The scopes alone reach the limit: 16 records x 64 scopes x 128 bytes = 131072. Quotes,
    // separators and the other fields take the archive past it.
    for (int i = 0; i < 16; ++i) {
        auto r = record("com.ovrin.A");
        // Drops "demo.read", leaving exactly the 64 scopes added below.
        r.scopes.clear();
        // The leading number keeps the scopes distinct; identical strings would collapse into one
        // set entry. The padding shrinks as the number grows, "0." with 126 letters and "10." with
        // 125, so each scope stays 128 bytes.
        for (int j = 0; j < 64; ++j) {
            std::string scope = std::to_string(j) + ".";
            r.scopes.insert(scope + std::string(128 - scope.size(), 'x'));
        }
        big.push_back(r);
    }
    // Taken after the earlier loads and saves, so both later comparisons measure only the refused
    // calls.
    const int before = keychain.calls;
    EXPECT_EQ(outcomeOf(s.save(big)), "credentialStorage");
    EXPECT_EQ(keychain.calls, before);

    // An unsigned application never reaches the Keychain.
    auto unsignedStore = store(std::make_shared<FixedSigning>());
    EXPECT_EQ(outcomeOf(unsignedStore.load()), "credentialConfiguration");
    // Still the count from before the oversized save: neither refusal reached the Keychain.
    EXPECT_EQ(keychain.calls, before);
}

TEST_F(CredentialStoreTest, GateAllowsFourKeysAndOneOperationPerKey)
{
    // All four operations wait on this one Blocker, so a single release ends them together.
    Blocker blocker;
    std::vector<std::unique_ptr<Pending<std::optional<std::string>>>> running;
    for (int i = 0; i < 4; ++i)
        running.push_back(std::make_unique<Pending<std::optional<std::string>>>(
            ops->run("key" + std::to_string(i), blocker.shared("v" + std::to_string(i)), 10)));
    // The fifth call must come after all four hold their places, or it could take a free one and
    // succeed.
    waitForInFlight(*ops, 4);
    // key4 itself is free; it is refused because four operations are already running.
    EXPECT_EQ(outcomeOf(ops->run("key4", [] { return std::optional<std::string>("x"); }, 10)),
              "credentialOperationPending");
    // A taken key is refused as well. The full gate would also refuse it here; the tests below
    // check the rule per key with a single operation running.
    EXPECT_EQ(outcomeOf(ops->run("key0", [] { return std::optional<std::string>("x"); }, 10)),
              "credentialOperationPending");
    blocker.release();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(running[i]->get(), "v" + std::to_string(i));
    // The key refused earlier now works: finished operations give up their places, and a refusal
    // leaves nothing behind.
    EXPECT_EQ(testing::await(ops->run("key4", [] { return std::optional<std::string>("x"); }, 10)), "x");
    // The work's own error passes through unchanged.
    EXPECT_EQ(outcomeOf(ops->run("key4", []() -> std::optional<std::string> { throw WyrloError(WyrloError::Case::credentialLocked); }, 10)),
              "credentialLocked");
}

TEST_F(CredentialStoreTest, AbandonedWorkKeepsItsKeyUntilItReturns)
{
    Blocker blocker;
    // Work that will take 12 s: its caller hears at 10 s.
    Pending<std::optional<std::string>> slow(ops->run("item", blocker.work("late"), 10));
    // The limit of 10 s must be set before the clock moves, or the advance would not reach it.
    waitForTimers(1);
    clock->advance(10s);
    // The caller gets its error while the work is still blocked on its thread.
    EXPECT_EQ(describe(slow.error()), "credentialOperationPending");

    clock->advance(1s); // 11 s: the item is still refused
    EXPECT_EQ(outcomeOf(ops->run("item", [] { return std::optional<std::string>("x"); }, 10)),
              "credentialOperationPending");

    blocker.release(); // 12 s: the work returns, its outcome dropped
    clock->advance(1s);
    // The clock can't tell when a pool thread has finished, so the test waits for the count itself
    // to drop before using the key again.
    waitForInFlight(*ops, 0);
    clock->advance(1s); // 13 s
    // The result must be "fresh": the "late" value of the abandoned work must not reach the next
    // caller.
    EXPECT_EQ(testing::await(ops->run("item", [] { return std::optional<std::string>("fresh"); }, 10)), "fresh");
}

TEST_F(CredentialStoreTest, CancelledCallerGetsPendingAndTheKeyStaysTaken)
{
    Blocker blocker;
    Pending<std::optional<std::string>> call(ops->run("item", blocker.work("late"), 10));
    // Makes sure the operation is under way with its limit set, so the cancel hits a running call
    // rather than one not yet started.
    waitForTimers(1);
    call.cancel();
    // The caller hears the same error as after a timeout, here without the clock having moved.
    EXPECT_EQ(describe(call.error()), "credentialOperationPending");
    // Cancelling lets go of the caller, not the work: the key is refused until the work returns.
    EXPECT_EQ(outcomeOf(ops->run("item", [] { return std::optional<std::string>("x"); }, 10)),
              "credentialOperationPending");
    blocker.release();
    // The count reaches zero only once the released work has returned, which frees the key.
    waitForInFlight(*ops, 0);
}

} // namespace
} // namespace tarnwick::wyrlo
