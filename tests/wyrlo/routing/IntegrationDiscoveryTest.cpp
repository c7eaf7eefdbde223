// Where a peer is installed and whether it can take part, over real signed bundles in the
// standard folders, the home folder, a registered copy in ~/Downloads and running copies.
#include "platform/workspace/Workspace.h"
#include "tests/wyrlo/routing/PeerFixture.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/trust/IntegrationDiscovery.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace tarnwick::wyrlo;
using platform::PlistValue;
using platform::Url;
namespace fs = std::filesystem;
using Availability = IntegrationDiscovery::Availability;
using Role = IntegrationDiscovery::Role;

namespace {

// Places copies of one peer bundle that differ in folder, signature, URL scheme and version, then
// checks which copy the search names and how it rates it. The fixture builds a copy, runs the
// search and forms the expected answer. Together the tests fix an order: copies signed for the
// team come before others, running ones before installed ones, and the two Applications folders
// before other places. If several remain at the same rank, the answer is ambiguous and carries no
// location. The last two tests need no bundles and check the value names and the choice itself.
const std::string kDiscoveryTeam(platform::codesign::buildTeamIdentifier());
const std::string kDiscoveryID = "com.ovrinstudio.Pelloray";

class IntegrationDiscoveryTest : public PeerFixture {
protected:
    fs::path log = dir / "peer.log";

    // A current provider: the provider scheme and connection version 1.
    fs::path provider(const fs::path& path, Signer signer = Signer::development,
                      std::vector<std::string> schemes = {"wyrlo-spike-provider"},
                      std::optional<PlistValue> version = PlistValue(1))
    {
        // Tests call this again with the same path to put a different copy in its place.
        return peerBundle(path, kDiscoveryID, signer, {"--log", log.string(), "app"}, std::move(schemes), std::move(version));
    }

    IntegrationDiscovery::Installation find(Role role = Role::provider)
    {
        return IntegrationDiscovery::findInstallation(kDiscoveryID, kDiscoveryTeam, role);
    }

    // The expected answer holds the resolved path, as the search reports it. weakly_canonical
    // follows links and also accepts a path that does not fully exist.
    static IntegrationDiscovery::Installation at(Availability a, const fs::path& p)
    {
        return {a, Url::fileURL(fs::weakly_canonical(p), true)};
    }
};

TEST_F(IntegrationDiscoveryTest, TheApplicationsCopyWinsOverARegisteredCopyInDownloads)
{
    auto installed = provider(applications / "Pelloray.app");
    auto downloaded = provider(home / "Downloads/Pelloray.app");
    // Registration makes the copy in Downloads known to the search, so the first expectation
    // really is a choice between two.
    platform::Workspace::shared().registerApplication(Url::fileURL(downloaded, true));
    EXPECT_EQ(find(), at(Availability::available, installed));
    // Alone, the registered copy is found and is the answer.
    fs::remove_all(installed);
    // The registration outlasts the removal of the other copy, so no second call is needed.
    EXPECT_EQ(find(), at(Availability::available, downloaded));
    // Through the peer program.
    Child finder(libexecProgram("wyrlo-peer"), {"--log", (dir / "find.log").string(), "find", "--id", kDiscoveryID, "--team",
                                                kDiscoveryTeam, "--role", "provider"});
    EXPECT_EQ(finder.wait(), 0);
    EXPECT_EQ(readLines(dir / "find.log"),
              std::vector<std::string>{"availability=available url=" + Url::fileURL(downloaded, true).string()});
}

TEST_F(IntegrationDiscoveryTest, CopiesInBothPreferredFoldersAreAmbiguous)
{
    provider(applications / "Pelloray.app");
    provider(home / "Applications/Pelloray.app");
    // Neither preferred folder outranks the other, and no location is given that a caller could
    // take for a choice.
    EXPECT_EQ(find(), (IntegrationDiscovery::Installation{Availability::ambiguousInstallation, std::nullopt}));
}

TEST_F(IntegrationDiscoveryTest, ASubfolderIsNotPreferredButAnOnlyCopyIsStillTheAnswer)
{
    auto nested = provider(applications / "Ovrin/Pelloray.app");
    EXPECT_EQ(find(), at(Availability::available, nested));
    provider(home / "Downloads/Pelloray.app");
    platform::Workspace::shared().registerApplication(Url::fileURL(home / "Downloads/Pelloray.app", true));
    // Neither copy is in a preferred place, so nothing separates them. If the subfolder counted as
    // preferred, its copy would win here as the installed one does over a registered copy.
    EXPECT_EQ(find().availability, Availability::ambiguousInstallation);
}

TEST_F(IntegrationDiscoveryTest, ALinkAndItsBundleCountOnce)
{
    auto real = provider(home / "Downloads/Pelloray.app");
    // The real bundle is not registered, so the search comes to it through the link. The answer
    // names the real place, and counting link and target separately would make it ambiguous.
    fs::create_symlink(real, applications / "Pelloray.app");
    EXPECT_EQ(find(), at(Availability::available, real));
}

TEST_F(IntegrationDiscoveryTest, ARunningCopyWinsWhereverItRuns)
{
    provider(applications / "Pelloray.app");
    auto elsewhere = provider(dir / "Elsewhere/Pelloray.app");
    auto app = startApp(elsewhere, log);
    // Running outranks even a copy in a preferred folder.
    EXPECT_EQ(find(), at(Availability::available, elsewhere));
    // A second process from the same bundle is enough to make the answer ambiguous, since running
    // copies are counted by process.
    auto second = startApp(elsewhere, log);
    EXPECT_EQ(find(), (IntegrationDiscovery::Installation{Availability::ambiguousInstallation, std::nullopt}));
}

TEST_F(IntegrationDiscoveryTest, OldOrUnreadableDeclarationsNeedAnUpdate)
{
    // An empty version means that the bundle declares none.
    struct Case {
        const char* name;
        std::vector<std::string> schemes;
        std::optional<PlistValue> version;
    };
    // Only the whole number 1 is accepted. The text "1" and the value true are refused although
    // they look alike, and a correct version does not make up for a missing scheme.
    const Case cases[] = {
        {"no version", {"wyrlo-spike-provider"}, std::nullopt},
        {"version 2", {"wyrlo-spike-provider"}, PlistValue(2)},
        {"version \"1\"", {"wyrlo-spike-provider"}, PlistValue("1")},
        {"version true", {"wyrlo-spike-provider"}, PlistValue(true)},
        {"the other role's scheme", {"wyrlo-spike-consumer"}, PlistValue(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bundle = provider(applications / "Pelloray.app", Signer::development, c.schemes, c.version);
        // The outdated copy is still named, so a caller can tell which one needs the update.
        EXPECT_EQ(find(), at(Availability::updateRequired, bundle));
    }
    // The consumer role looks for its own scheme.
    auto consumer = provider(applications / "Pelloray.app", Signer::development, {"wyrlo-spike-consumer"});
    EXPECT_EQ(find(Role::consumer), at(Availability::available, consumer));
}

TEST_F(IntegrationDiscoveryTest, ACopyOfAnotherTeamOrUnsignedIsUnverified)
{
    for (auto signer : {Signer::foreign, Signer::none, Signer::unknownAnchor}) {
        auto bundle = provider(applications / "Pelloray.app", signer);
        // The three signers differ in kind but lead to the same rating. As the only copy, it is
        // still reported with its location.
        EXPECT_EQ(find(), at(Availability::unverified, bundle));
    }
    // Signed well, then one file changed.
    auto bundle = provider(applications / "Pelloray.app");
    // Written after signing, so the resources no longer agree with the signature.
    writeText(bundle / "Contents/Resources/extra", "x");
    EXPECT_EQ(find(), at(Availability::unverified, bundle));
}

// A build of the same identifier signed by another team is no copy of ours: it neither makes the
// genuine copy ambiguous, installed or running, nor wins as the only running one.
TEST_F(IntegrationDiscoveryTest, OnlyCopiesSignedForTheTeamCount)
{
    auto genuine = provider(applications / "Pelloray.app");
    auto foreign = provider(home / "Applications/Pelloray.app", Signer::foreign);
    // Both copies lie in preferred folders, which would be ambiguous if the foreign one counted.
    EXPECT_EQ(find(), at(Availability::available, genuine));
    auto elsewhere = provider(dir / "Elsewhere/Pelloray.app", Signer::foreign);
    auto app = startApp(elsewhere, log);
    // The foreign copy is the only one running here, yet it does not displace the genuine
    // installed one.
    EXPECT_EQ(find(), at(Availability::available, genuine));
    // A genuine running copy still wins over the installed one.
    auto mine = provider(dir / "Mine/Pelloray.app");
    auto mineRunning = startApp(mine, log);
    EXPECT_EQ(find(), at(Availability::available, mine));
    mineRunning.reset(); // killed and reaped
    app.reset();
    // A copy still running would outrank the installed ones and distort the answers below, so the
    // test goes on only once none is left.
    ASSERT_TRUE(platform::Workspace::shared().runningApplications(kDiscoveryID).empty());
    // Without a genuine copy every copy counts again: the only one is unverified, two are ambiguous.
    fs::remove_all(genuine);
    // The copy in Elsewhere no longer runs and lies in no searched folder, which leaves only the
    // one in the home folder.
    EXPECT_EQ(find(), at(Availability::unverified, foreign));
    provider(applications / "Pelloray.app", Signer::foreign);
    EXPECT_EQ(find(), (IntegrationDiscovery::Installation{Availability::ambiguousInstallation, std::nullopt}));
}

TEST_F(IntegrationDiscoveryTest, CandidatesOfAnotherIdentifierAreDroppedAndNothingIsNotInstalled)
{
    EXPECT_EQ(find(), (IntegrationDiscovery::Installation{Availability::notInstalled, std::nullopt}));
    // The file name is the expected one, but the identifier inside the bundle decides.
    peerBundle(applications / "Pelloray.app", "com.ovrinstudio.Other", Signer::development, {},
               {"wyrlo-spike-provider"}, PlistValue(1));
    EXPECT_EQ(find(), (IntegrationDiscovery::Installation{Availability::notInstalled, std::nullopt}));
}

TEST(IntegrationDiscoveryValues, RawValuesAreTheCaseNames)
{
    // Each value is turned into its name and back, so a name that does not match its case shows up
    // here.
    for (auto a : {Availability::available, Availability::notInstalled, Availability::updateRequired,
                   Availability::ambiguousInstallation, Availability::unverified})
        EXPECT_EQ(IntegrationDiscovery::availability(IntegrationDiscovery::rawValue(a)), a);
    // The letter case of a name matters, and an unknown name gives an empty result, not a default.
    EXPECT_FALSE(IntegrationDiscovery::availability("Available"));
    EXPECT_FALSE(IntegrationDiscovery::availability(""));
    EXPECT_EQ(IntegrationDiscovery::scheme(Role::provider), "wyrlo-spike-provider");
    EXPECT_EQ(IntegrationDiscovery::scheme(Role::consumer), "wyrlo-spike-consumer");
}

TEST(IntegrationDiscoveryChoice, ARunningCopyWithoutABundleIsUnavailable)
{
    try {
        // One installed candidate and one running copy without a location. The choice does not
        // fall back on the installed candidate, because the running copy takes precedence and
        // cannot be placed.
        IntegrationDiscovery::chooseInstallationURL({Url::fileURL("/Applications/P.app", true)}, {std::nullopt}, {});
        // Reached only if the choice returns normally, which would let a missing error pass
        // unnoticed.
        FAIL();
    } catch (const WyrloError& e) {
        EXPECT_EQ(e, WyrloError::Case::unavailable);
    }
}

} // namespace
