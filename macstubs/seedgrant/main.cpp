// seed-grant: adds one new saved grant to both ends of a connection, as if the user had approved
// it, and prints its credential id.
//
//   seed-grant mivorel BUNDLE_ID SCOPE,... [--team T]
//       Tarnwick's provider item "com.ovrin.Tarnwick.wyrlo.provider" and the consumer's item
//       "<bundle id>.wyrlo.consumer" (the stand-in Mivorel's store); the consumer identity is
//       BUNDLE_ID of team T (the maker's team by default), the label as Tarnwick names grants
//       ("Mivorel" for the maker's Mivorel, else the bundle identifier; numbered past those in use).
//   seed-grant pelloray BUNDLE_ID SCOPE,... [--legacy] [--consumer-only]
//       Tarnwick's consumer item "com.ovrin.Tarnwick.wyrlo.consumer" and, unless --consumer-only,
//       the stand-in Pelloray's provider item "<bundle id>.wyrlo.provider"; the consumer identity is
//       "com.ovrin.Tarnwick" of the maker's team (none with --legacy).
//
// Only inside an emulated Mac (HOME and TARNWICK_ROOT of scripts/macenv), or with --home DIR.
//
// Each item is written in the access group "<team>.<owner's bundle id>", as the owner's own
// signature would resolve it. Errors: "seed-grant: <raw value>" on stderr, exit 1.
#include <future>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <asio/co_spawn.hpp>

#include "app/provider/labels/GrantLabels.h"
#include "macstubs/support/EmulatedHome.h"
#include "platform/codesign/CodeSigning.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/transport/WyrloRuntime.h"
#include "wyrlo/trust/CredentialStore.h"
#include "wyrlo/trust/IntegrationStore.h"

using namespace tarnwick;
using namespace tarnwick::wyrlo;

namespace {

constexpr std::string_view tarnwickBundleID = "com.ovrin.Tarnwick";

// The signature an item's owner would present: its identifier, its team and the application
// identifier entitlement the access group comes from.
class OwnerSigning final : public SelfSigningCheck {
public:
    OwnerSigning(std::string bundleID, std::string team) : bundleID_(std::move(bundleID)), team_(std::move(team)) {}
    std::optional<SelfSigningInformation> check() const override
    {
        platform::json::Value entitlements = platform::json::Value::object();
        entitlements["com.apple.application-identifier"] = team_ + "." + bundleID_;
        return SelfSigningInformation{bundleID_, team_, entitlements};
    }

private:
    std::string bundleID_;
    std::string team_;
};

template<class T>
T wait(asio::awaitable<T> work)
{
    std::promise<T> promise;
    auto future = promise.get_future();
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(WyrloRuntime::shared().makeStrand(), std::move(work),
                       [&](std::exception_ptr e) { e ? promise.set_exception(e) : promise.set_value(); });
    } else {
        asio::co_spawn(WyrloRuntime::shared().makeStrand(), std::move(work), [&](std::exception_ptr e, T v) {
            e ? promise.set_exception(e) : promise.set_value(std::move(v));
        });
    }
    return future.get();
}

struct Item {
    std::string service;
    std::string ownerBundleID;
    std::string team;

    std::shared_ptr<IntegrationStore> open() const
    {
        auto store = IntegrationStore::create(
            std::make_shared<CredentialStore>(service, std::make_shared<OwnerSigning>(ownerBundleID, team)));
        wait(store->load());
        return store;
    }
};

std::set<std::string> splitScopes(const std::string& text)
{
    std::set<std::string> scopes;
    std::stringstream in(text);
    std::string scope;
    while (std::getline(in, scope, ','))
        if (!scope.empty())
            scopes.insert(scope);
    return scopes;
}

std::vector<std::optional<std::string>> labelsOf(const std::vector<PairingRecord>& records)
{
    std::vector<std::optional<std::string>> labels;
    for (const auto& r : records)
        labels.push_back(r.label);
    return labels;
}

// Adds `record` to the first item, then to the second; a failure on the second takes the first
// back, so no grant exists on one end only.
void addToBoth(const PairingRecord& record, const std::shared_ptr<IntegrationStore>& first,
               const std::shared_ptr<IntegrationStore>& second)
{
    wait(first->add(record));
    if (!second)
        return;
    try {
        wait(second->add(record));
    } catch (...) {
        try {
            wait(first->remove(record.credential.id()));
        } catch (...) {
        }
        throw;
    }
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app("seed-grant: saves one new grant at both ends of a connection, as if the user had approved it, "
                 "and prints its credential id.");
    app.footer(R"(  seed-grant mivorel BUNDLE_ID SCOPE,... [--team T]
      Tarnwick's provider item "com.ovrin.Tarnwick.wyrlo.provider" and the consumer's item
      "<bundle id>.wyrlo.consumer"; the consumer is BUNDLE_ID of team T (the maker's by default).
  seed-grant pelloray BUNDLE_ID SCOPE,... [--legacy] [--consumer-only]
      Tarnwick's consumer item "com.ovrin.Tarnwick.wyrlo.consumer" and, unless --consumer-only,
      the Pelloray copy's provider item "<bundle id>.wyrlo.provider"; Tarnwick of the maker's
      team is the consumer (no consumer identity with --legacy).
Only inside an emulated Mac (HOME and TARNWICK_ROOT of scripts/macenv), or with --home DIR.
Example: seed-grant mivorel com.ovrin.Mivorel tarnwick.presets.read,tarnwick.presets.apply)");
    app.require_subcommand(1);
    std::string bundleID, scopes, team(platform::codesign::buildTeamIdentifier());
    bool legacy = false, consumerOnly = false;

    auto* mivorel = app.add_subcommand("mivorel", "a grant of Tarnwick's presets to a consumer application");
    mivorel->add_option("bundle", bundleID, "the consumer's bundle identifier")->required();
    mivorel->add_option("scopes", scopes, "comma-separated scopes")->required();
    mivorel->add_option("--team", team, "the consumer's signing team");
    auto* pelloray = app.add_subcommand("pelloray", "a grant of a Pelloray copy's docks to Tarnwick");
    pelloray->add_option("bundle", bundleID, "the Pelloray copy's bundle identifier")->required();
    pelloray->add_option("scopes", scopes, "comma-separated scopes")->required();
    pelloray->add_flag("--legacy", legacy, "no consumer identity");
    pelloray->add_flag("--consumer-only", consumerOnly, "Tarnwick's item only");
    std::optional<std::string> explicitHome;
    app.add_option("--home", explicitHome, "write for this home folder, though it is not an emulated Mac's");
    CLI11_PARSE(app, argc, argv);
    if (auto problem = tarnwick::macstubs::chooseHome(explicitHome)) {
        std::cerr << "seed-grant: " << *problem << "\n";
        return 1;
    }

    const std::string makerTeam(platform::codesign::buildTeamIdentifier());
    try {
        const auto scopeSet = splitScopes(scopes);
        if (*mivorel) {
            const AppIdentity consumer{bundleID, team};
            Item provider{std::string(CredentialStore::providerService), std::string(tarnwickBundleID), makerTeam};
            Item consumerItem{bundleID + ".wyrlo.consumer", bundleID, team};
            auto providerStore = provider.open();
            auto consumerStore = consumerItem.open();
            auto existing = wait(providerStore->records());
            PairingRecord record{PairingCredential::generate(), std::string(tarnwickBundleID),
                                 grantlabels::uniqueLabel(grantlabels::labelBase(consumer, makerTeam), labelsOf(existing)),
                                 std::nullopt, scopeSet, consumer};
            record.validate();
            addToBoth(record, providerStore, consumerStore);
            std::cout << record.credential.id().string() << std::endl;
        } else {
            Item consumerItem{std::string(CredentialStore::consumerService), std::string(tarnwickBundleID), makerTeam};
            auto consumerStore = consumerItem.open();
            std::shared_ptr<IntegrationStore> providerStore;
            std::vector<PairingRecord> providerRecords;
            if (!consumerOnly) {
                providerStore = Item{bundleID + ".wyrlo.provider", bundleID, makerTeam}.open();
                providerRecords = wait(providerStore->records());
            }
            std::optional<AppIdentity> consumer;
            if (!legacy)
                consumer = AppIdentity{std::string(tarnwickBundleID), makerTeam};
            PairingRecord record{PairingCredential::generate(), bundleID,
                                 grantlabels::uniqueLabel(std::string(tarnwickBundleID), labelsOf(providerRecords)),
                                 std::nullopt, scopeSet, consumer};
            record.validate();
            // The provider's item first: a consumer-side grant alone is what --consumer-only asks for.
            if (providerStore)
                addToBoth(record, providerStore, consumerStore);
            else
                addToBoth(record, consumerStore, nullptr);
            std::cout << record.credential.id().string() << std::endl;
        }
        return 0;
    } catch (const WyrloError& e) {
        std::cerr << "seed-grant: " << e.rawValue() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "seed-grant: " << e.what() << std::endl;
    }
    return 1;
}
