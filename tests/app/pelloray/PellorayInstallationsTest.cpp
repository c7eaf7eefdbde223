// Which Pelloray copies the service finds, over bundles in temporary folders: a version-4 copy
// from before Wyrlo carries the identifier "tamblor.pelloRay" and no Wyrlo declaration, and its
// card must offer the update rather than read "Not installed".
#include "app/provider/pelloraycard/PellorayCardModel.h"
#include "tests/app/pelloray/PellorayServiceFixture.h"
#include "tests/support/codesign/SignedBundles.h"

namespace tarnwick::wyrlo {
// Failures name the availability and the copy.
inline void PrintTo(const IntegrationDiscovery::Installation& installation, std::ostream* out)
{
    *out << IntegrationDiscovery::rawValue(installation.availability) << " "
         << (installation.applicationURL ? installation.applicationURL->string() : "(no copy)");
}
} // namespace tarnwick::wyrlo

namespace tarnwick::pelloraytest {
namespace {

namespace fs = std::filesystem;
using Availability = wyrlo::IntegrationDiscovery::Availability;
using Installation = wyrlo::IntegrationDiscovery::Installation;
using testing::BundleSpec;
using testing::Signer;

const std::string kLegacySpelling = "tamblor.pelloRay";

class PellorayInstallationsTest : public PellorayServiceFixture {
protected:
    fs::path root = home.path() / "root";
    testing::ScopedEnv rootEnv{"TARNWICK_ROOT", root.string()};
    fs::path applications = root / "Applications";

    // A copy as the emulated Mac installs Pelloray 4 (unsigned, no Wyrlo), or one that declares
    // Wyrlo and is signed with the build's development key.
    fs::path copy(const fs::path& path, const std::string& identifier, bool wyrlo)
    {
        BundleSpec spec;
        spec.identifier = identifier;
        spec.executable = "Pelloray";
        if (wyrlo) {
            spec.schemes = {"wyrlo-spike-provider"};
            spec.connectionVersion = platform::PlistValue(1);
        } else {
            spec.signer = Signer::none;
        }
        return testing::makeBundle(path, spec);
    }
    static Installation at(Availability availability, const fs::path& path)
    {
        return {availability, Url::fileURL(fs::weakly_canonical(path), true)};
    }
    Installation find(const std::string& bundleID)
    {
        return PellorayWorkspace::system()->findInstallation(bundleID, kTeam);
    }
};

TEST_F(PellorayInstallationsTest, CopiesSpeltInAnotherLetterCase)
{
    fs::create_directories(applications);
    EXPECT_EQ(find(kV4), (Installation{Availability::notInstalled, std::nullopt}));

    // The copy from before Wyrlo is installed and too old; Pelloray 5 is still missing.
    const auto legacy = copy(applications / "Pelloray 4.app", kLegacySpelling, false);
    EXPECT_EQ(find(kV4), at(Availability::updateRequired, legacy));
    EXPECT_EQ(find(kV5), (Installation{Availability::notInstalled, std::nullopt}));

    // Declaring Wyrlo does not make it trusted: it is signed under the other spelling.
    copy(legacy, kLegacySpelling, true);
    EXPECT_EQ(find(kV4), at(Availability::unverified, legacy));

    // A copy spelt as the contract spells it wins wherever it is.
    const auto current = copy(home.path() / "Applications/Pelloray 4.app", kV4, true);
    EXPECT_EQ(find(kV4), at(Availability::available, current));
    fs::remove_all(current);

    // Two other spellings cannot be told apart.
    copy(home.path() / "Applications/Pelloray.app", "TAMBLOR.PELLORAY", false);
    EXPECT_EQ(find(kV4), (Installation{Availability::ambiguousInstallation, std::nullopt}));
}

TEST_F(PellorayInstallationsTest, TheCardOfThePreWyrloCopyOffersTheUpdate)
{
    copy(applications / "Pelloray 4.app", kLegacySpelling, false);
    Service::Dependencies d;
    d.store = wyrlo::IntegrationStore::create(saved);
    d.integration = integration;
    d.clock = clock;
    d.workspace = PellorayWorkspace::system();
    d.settings = settings;
    d.bundleID = "com.ovrin.Tarnwick";
    service = Service::create(std::move(d));
    service->refreshInstallations();

    const auto four = provider::PellorayCardState::of(*service, kV4, false, 0);
    EXPECT_EQ(provider::pellorayAccessibleLabel(four), "Pelloray 4, Update available. View integration details");
    const auto row = provider::pellorayActionRow(four, provider::pellorayTogglesOnOpening(four));
    EXPECT_EQ(provider::primaryTitle(row.primary), "Update Pelloray");
    EXPECT_EQ(provider::pellorayStatusText(provider::PellorayCardState::of(*service, kV5, false, 0)), "Not installed");
}

} // namespace
} // namespace tarnwick::pelloraytest
