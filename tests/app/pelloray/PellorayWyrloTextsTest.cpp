// The link's user texts and deciding functions, case by case, and the choice of the Pelloray copy
// among real folders.
#include "app/pelloray/PellorayWyrloService.h"
#include "platform/codesign/CodeSigning.h"
#include "platform/workspace/Workspace.h"
#include "tests/support/TempDir.h"
#include "wyrlo/contracts/ContractSchema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarnwick {
namespace {

using Service = PellorayWyrloService;
using platform::Url;
using platform::Uuid;
using wyrlo::DockVisibilityChange;
using wyrlo::DockVisibilityOutcome;
using wyrlo::DockVisibilityStatus;
using wyrlo::WyrloError;
using Availability = wyrlo::IntegrationDiscovery::Availability;

// The team comes from the build itself, so the offers below match the signer that the service
// accepts in this build.
const std::string kTeam(platform::codesign::buildTeamIdentifier());

std::string text(std::exception_ptr error)
{
    return Service::message(error);
}

TEST(PellorayWyrloTexts, MessageForEveryKindOfError)
{
    using Failure = PellorayProviderLocator::Failure;
    // Errors of quite different types go through one function: locator failures, library errors,
    // the service's own types and plain standard exceptions. An unknown type falls back to its own
    // what() text, as the last row shows with "disk full".
    const std::vector<std::pair<std::exception_ptr, std::string>> cases{
        {std::make_exception_ptr(Failure::multipleRunningCopies(2)),
         "2 copies of Pelloray are running. Quit the extra copies and try again."},
        {std::make_exception_ptr(Failure::ambiguousInstallations(3)),
         "3 Pelloray installations were found and none is in /Applications. Keep one copy (or move it to "
         "/Applications) and try again."},
        {std::make_exception_ptr(Failure::notInstalled()),
         "Pelloray is not installed. Install a version with Wyrlo support and open it once."},
        // Always two installations, however many there are.
        {std::make_exception_ptr(WyrloError(WyrloError::Case::ambiguousProvider)),
         "2 Pelloray installations were found and none is in /Applications. Keep one copy (or move it to "
         "/Applications) and try again."},
        {std::make_exception_ptr(WyrloError(WyrloError::Case::permissionDenied)),
         "Pelloray has not granted this permission. Change the permissions in Pelloray → Settings → Integrations → "
         "Wyrlo Integration."},
        {std::make_exception_ptr(WyrloError(WyrloError::Case::pairingRequired)),
         "Connect Pelloray in Settings → Wyrlo Integrations first."},
        {std::make_exception_ptr(WyrloError(WyrloError::Case::unavailable)),
         "Pelloray did not answer. Make sure a version with Wyrlo support is installed and this Mac allows it to "
         "launch."},
        {std::make_exception_ptr(WyrloError(WyrloError::Case::credentialLocked)),
         "Keychain access is locked or requires user recovery in Keychain Access."},
        {std::make_exception_ptr(WyrloError(WyrloError::Case::timedOut)),
         "The operation timed out. A pending action may already have completed."},
        {std::make_exception_ptr(wyrlo::ContractDiagnostic("action pelloray.docks.read: missing")),
         "Tarnwick and Pelloray use incompatible integration versions. Update both apps."},
        {std::make_exception_ptr(Service::LibraryConnectionError()),
         "This connection was saved by an older version. Remove Tarnwick's old access in Pelloray and forget it here, "
         "then connect again."},
        {std::make_exception_ptr(Service::UnverifiedCopyError()),
         "This Pelloray copy could not be verified. Install a signed copy from Ovrin, then refresh."},
        {std::make_exception_ptr(std::runtime_error("disk full")), "disk full"},
    };
    for (const auto& [error, expected] : cases)
        EXPECT_EQ(text(error), expected);
    // Every other library case shows the library's own text.
    for (auto c : WyrloError::allCases()) {
        // These four cases have wording of their own in the table above. Going through the rest of
        // allCases means that a case added to the library later is checked without a change here.
        if (c == WyrloError::Case::ambiguousProvider || c == WyrloError::Case::permissionDenied
            || c == WyrloError::Case::pairingRequired || c == WyrloError::Case::unavailable)
            continue;
        EXPECT_EQ(text(std::make_exception_ptr(WyrloError(c))), std::string(WyrloError(c).errorDescription()));
    }
}

// While a connection is being opened or has closed, some errors need other advice than
// Service::message gives. A timeout, for example, suggests checking access here, while the general
// text warns that an action may already have completed.
TEST(PellorayWyrloTexts, ConnectionErrorTexts)
{
    auto of = [](WyrloError::Case c) { return Service::connectionErrorText(std::make_exception_ptr(WyrloError(c))); };
    EXPECT_EQ(of(WyrloError::Case::disconnected),
              "The connection to Pelloray closed. Saved access remains in Tarnwick. Reconnect, or create a new "
              "connection if Pelloray revoked access.");
    EXPECT_EQ(of(WyrloError::Case::timedOut),
              "Could not connect to Pelloray in time. Make sure Pelloray is running and this connection still has "
              "access in Pelloray → Settings → Integrations → Wyrlo Integration. If access was revoked, forget this "
              "connection and connect again.");
    EXPECT_EQ(of(WyrloError::Case::permissionDenied),
              "Pelloray did not allow this connection. Check its Wyrlo Integration settings. If access was revoked, "
              "forget this connection and connect again.");
    // A library case without special wording falls back to the general text, and so does the
    // locator failure below.
    EXPECT_EQ(of(WyrloError::Case::unknownAction), "The provider does not support this action.");
    EXPECT_EQ(Service::connectionErrorText(std::make_exception_ptr(PellorayProviderLocator::Failure::notInstalled())),
              "Pelloray is not installed. Install a version with Wyrlo support and open it once.");
}

TEST(PellorayWyrloTexts, AvailabilityNamesTheGeneration)
{
    // The bundle identifier decides which generation the text names: "tamblor.pelloray" gives
    // Pelloray 4 and "com.ovrinstudio.Pelloray" gives Pelloray 5. The update text names no
    // generation, so an unknown identifier still produces a complete sentence.
    const std::vector<std::tuple<Availability, std::string, std::string>> cases{
        {Availability::available, "com.ovrinstudio.Pelloray", "Ready to connect"},
        {Availability::notInstalled, "tamblor.pelloray", "Install Pelloray 4 to connect it with your presets."},
        {Availability::notInstalled, "com.ovrinstudio.Pelloray", "Install Pelloray 5 to connect it with your presets."},
        {Availability::updateRequired, "com.example.Other", "Update Pelloray to use the new connection experience."},
        {Availability::ambiguousInstallation, "com.ovrinstudio.Pelloray",
         "More than one Pelloray 5 copy was found. Keep the copy you use, then refresh."},
        {Availability::unverified, "tamblor.pelloray",
         "This Pelloray copy could not be verified. Install a signed copy from Ovrin, then refresh."},
    };
    for (const auto& [availability, bundleID, expected] : cases)
        EXPECT_EQ(Service::availabilityMessage(availability, bundleID), expected) << bundleID;
}

// The action plays no part in matching, which goes by dock ID, so the tests can leave it at the
// default.
DockVisibilityChange change(const Uuid& id, wyrlo::DockVisibilityAction::Case action = wyrlo::DockVisibilityAction::hide)
{
    return DockVisibilityChange(id, action);
}

DockVisibilityOutcome outcome(const Uuid& id, DockVisibilityStatus::Case status, std::optional<std::string> message = {})
{
    return DockVisibilityOutcome(id, status, std::nullopt, std::move(message));
}

// Follows one batch through the three steps of an update: the answers are lined up with the
// changes, the indices worth sending again are picked, and the second answer is merged into the
// first result. All three work by position in the list of changes, so a dock that appears twice
// stays two separate entries.
TEST(PellorayWyrloTexts, OutcomesAlignResendAndMerge)
{
    const auto a = Uuid::generate(), b = Uuid::generate(), c = Uuid::generate();
    // A repeated dock serves two changes in order; a third change of it is made up.
    const std::vector<DockVisibilityChange> changes{change(a), change(a), change(a), change(b), change(c)};
    // The answer comes in another order than the changes and is shorter, three outcomes for five
    // changes. Nothing in it mentions the last dock.
    const std::vector<DockVisibilityOutcome> answer{outcome(b, DockVisibilityStatus::notFound),
                                                    outcome(a, DockVisibilityStatus::applied, "first"),
                                                    outcome(a, DockVisibilityStatus::unavailable, "second")};
    // Each outcome is used once. Changes 0 and 1 take the two outcomes of the repeated dock in
    // turn, change 2 finds none left, change 3 takes the notFound one, and change 4 has no answer
    // at all.
    auto aligned = Service::matchVisibilityOutcomes(changes, answer);
    ASSERT_EQ(aligned.size(), 5u);
    EXPECT_EQ(aligned[0].message, "first");
    EXPECT_EQ(aligned[1].message, "second");
    EXPECT_EQ(aligned[2].status, DockVisibilityStatus(DockVisibilityStatus::unavailable));
    EXPECT_EQ(aligned[2].message, "Pelloray did not answer for this dock.");
    EXPECT_FALSE(aligned[2].isVisible.has_value());
    EXPECT_EQ(aligned[3].status, DockVisibilityStatus(DockVisibilityStatus::notFound));
    // An outcome that is filled in carries the ID of its change, so callers can still tell which
    // dock it belongs to.
    EXPECT_EQ(aligned[4].dockID, c);
    // The result follows the changes, so outcomes nobody asked for are left out.
    EXPECT_TRUE(Service::matchVisibilityOutcomes({}, answer).empty());

    // notFound, disabled and rejected are final; unavailable and missing ones go again.
    EXPECT_EQ(Service::resendIndices(changes, answer), (std::vector<std::size_t>{1, 2, 4}));
    // With no answer at all, the whole batch goes again.
    EXPECT_EQ(Service::resendIndices(changes, {}), (std::vector<std::size_t>{0, 1, 2, 3, 4}));

    // The resend answers one of three; the others stay (or become) unavailable; index 9 is skipped.
    Service::mergeResentOutcomes(aligned, {1, 4, 9}, changes, {outcome(c, DockVisibilityStatus::applied, "again")});
    EXPECT_EQ(aligned[4].message, "again");
    EXPECT_EQ(aligned[1].status, DockVisibilityStatus(DockVisibilityStatus::unavailable));
    EXPECT_EQ(aligned[1].message, "Pelloray did not answer for this dock.");
    // Index 0 was not sent again and keeps its first outcome.
    EXPECT_EQ(aligned[0].message, "first");
}

TEST(PellorayWyrloTexts, SummaryCountsAndTexts)
{
    // Each status gets a fresh dock ID, since the summary counts outcomes and the docks themselves
    // do not matter.
    auto summary = [](std::vector<DockVisibilityStatus::Case> statuses) {
        std::vector<DockVisibilityOutcome> outcomes;
        for (auto s : statuses)
            outcomes.push_back(outcome(Uuid::generate(), s));
        return Service::VisibilitySummary(outcomes);
    };
    using S = DockVisibilityStatus;
    // Two plurals vary independently. "change" follows the total, so 1 is singular while 0 and 3
    // are plural, and "exists" or "exist" follows the count of its own part. Parts with a count of
    // zero are left out, and without any failure the whole second sentence is missing.
    const std::vector<std::pair<std::vector<S::Case>, std::string>> cases{
        {{}, "Applied 0 of 0 dock changes."},
        {{S::applied}, "Applied 1 of 1 dock change."},
        {{S::applied, S::applied, S::applied}, "Applied 3 of 3 dock changes."},
        {{S::notFound, S::unavailable, S::applied},
         "Applied 1 of 3 dock changes. Not applied: 1 temporarily unavailable, 1 no longer exists."},
        {{S::notFound, S::notFound}, "Applied 0 of 2 dock changes. Not applied: 2 no longer exist."},
        // The parts keep their order whatever the order of the outcomes.
        {{S::rejected, S::notFound, S::disabled, S::unavailable},
         "Applied 0 of 4 dock changes. Not applied: 1 temporarily unavailable, 1 disabled in Pelloray, 1 no longer "
         "exists, 1 rejected."},
    };
    for (const auto& [statuses, expected] : cases)
        EXPECT_EQ(summary(statuses).message(), expected);
    // Unlike the user's text, the log line prints each counter even when it is zero, and it has a
    // fixed order of its own with notFound before unavailable.
    EXPECT_EQ(summary({S::applied, S::applied, S::unavailable}).logText(),
              "applied=2 notFound=0 disabled=0 unavailable=1 rejected=0");
}

TEST(PellorayWyrloTexts, ChoosingTheProvider)
{
    const std::string v5 = "com.ovrinstudio.Pelloray", v4 = "tamblor.pelloray";
    using Set = std::set<std::string>;
    // The columns are the stored preference, the running copies, the copies with saved access and
    // the expected choice. The fifth row is the strict one: the other copy runs and has access,
    // yet a known preference still gives no provider.
    const std::vector<std::tuple<std::optional<std::string>, Set, Set, std::optional<std::string>>> cases{
        {std::nullopt, {v5, v4}, {v4}, v4},           // the first running one with saved access
        {std::nullopt, {v5, v4}, {}, v5},             // else the first running one
        {std::nullopt, {}, {v5}, std::nullopt},       // nothing runs
        {v4, {v5}, {v5}, std::nullopt},               // a known preference never falls back
        {v5, {v5, v4}, {v4}, std::nullopt},           // preferred runs but has no saved access
        {v4, {v4}, {v4}, v4},
        {std::string("com.example.Other"), {v5}, {}, v5}, // an unknown preference counts as none
    };
    for (const auto& [preferred, running, saved, expected] : cases)
        EXPECT_EQ(Service::choosePreferredProvider(preferred, running, saved), expected);
}

// An offer passes when its bundle identifier and team match an expected signer, its scopes include
// read, and it names no scope outside the supported ones.
TEST(PellorayWyrloTexts, ExpectedSignerAndScopes)
{
    const std::set<std::string> all{"pelloray.docks.read", "pelloray.docks.control", "pelloray.docks.observe"};
    EXPECT_EQ(Service::supportedScopes(), all);
    EXPECT_TRUE(Service::isAcceptableOffer("com.ovrinstudio.Pelloray", kTeam, all));
    // Read alone is enough. Control and observe are optional additions.
    EXPECT_TRUE(Service::isAcceptableOffer("tamblor.pelloray", kTeam, {"pelloray.docks.read"}));
    EXPECT_FALSE(Service::isAcceptableOffer("com.ovrinstudio.Pelloray", "OTHERTEAM1", all));
    // One capital letter differs from the accepted identifier, so the comparison must not ignore
    // case.
    EXPECT_FALSE(Service::isAcceptableOffer("tamblor.pelloRay", kTeam, all)); // exact identifiers only
    // The signer is right, but control without read is refused.
    EXPECT_FALSE(Service::isAcceptableOffer("com.ovrinstudio.Pelloray", kTeam, {"pelloray.docks.control"}));
    // One unknown scope spoils the whole offer, even though read is there. It is not dropped to
    // accept the remainder.
    EXPECT_FALSE(Service::isAcceptableOffer("com.ovrinstudio.Pelloray", kTeam,
                                                {"pelloray.docks.read", "pelloray.docks.delete"}));
    // There is one signer for each of the two bundle identifiers accepted above.
    EXPECT_EQ(Service::expectedSigners().size(), 2u);
}

TEST(PellorayWyrloTexts, BundleIdentifierOfANotification)
{
    platform::Notification none{"NSWorkspaceDidLaunchApplicationNotification", {}, {}};
    EXPECT_EQ(Service::bundleIdentifier(none), std::nullopt);
    platform::Notification wrongType = none;
    // A string sits under the key where the application object belongs. A value of the wrong type
    // must count as a missing one and not raise an error, even though the string looks like a
    // valid identifier.
    wrongType.userInfo.set(platform::Workspace::applicationUserInfoKey, std::string("com.ovrinstudio.Pelloray"));
    EXPECT_EQ(Service::bundleIdentifier(wrongType), std::nullopt);
}

// ---- The locator over real folders ------------------------------------------------------------------

class LocatorTest : public ::testing::Test {
protected:
    testing::TempDir dir{"pelloray-locator"};

    // Makes a bundle out of a folder with a Contents directory, which is all the locator needs to
    // count it as present. With create set to false the result is just a URL, for copies that are
    // gone or places that may be empty.
    Url bundle(const std::string& relative, bool create = true)
    {
        const auto path = dir.path() / relative;
        if (create)
            std::filesystem::create_directories(path / "Contents");
        return Url::fileURL(path, true);
    }
    // These play the part of the fixed places in /Applications, moved under the temporary folder.
    // Their order is the order of preference, and none of them is created here.
    std::vector<Url> candidates()
    {
        return {bundle("Applications/Pelloray.app", false), bundle("Applications/Pelloray 5.app", false),
                bundle("Applications/Pelloray 4.app", false)};
    }
    // Returns the chosen path relative to the temporary folder, or the failure's text, so one
    // string comparison covers both outcomes. Exceptions of another type are not caught and fail
    // the test.
    std::string locate(const std::vector<std::optional<Url>>& running, const std::vector<Url>& installed)
    {
        try {
            auto url = PellorayProviderLocator::resolve(running, installed, candidates());
            return std::filesystem::relative(url.filePath(), dir.path()).string();
        } catch (const PellorayProviderLocator::Failure& failure) {
            return failure.message("Pelloray");
        }
    }
};

TEST_F(LocatorTest, RunningCopiesComeFirst)
{
    const auto other = bundle("Other/Pelloray.app");
    const auto fixed = bundle("Applications/Pelloray 5.app");
    // The running copy wins although it lies outside the fixed places and an installed copy sits
    // in one of them.
    EXPECT_EQ(locate({other}, {fixed}), "Other/Pelloray.app");
    // Two running copies fail even when one copy is installed; the count includes copies without a URL.
    EXPECT_EQ(locate({other, std::nullopt}, {fixed}),
              "2 copies of Pelloray are running. Quit the extra copies and try again.");
    // A running copy without a bundle URL, or whose bundle is gone, leaves it to the installations.
    EXPECT_EQ(locate({std::nullopt}, {fixed}), "Applications/Pelloray 5.app");
    // The URL is there but its folder was never created, like a copy deleted while it runs. The
    // single running entry is then passed over without an error.
    EXPECT_EQ(locate({bundle("Deleted/Pelloray.app", false)}, {fixed}), "Applications/Pelloray 5.app");
}

TEST_F(LocatorTest, InstallationsAndFixedPlaces)
{
    const auto a = bundle("Users/a/Pelloray.app");
    const auto b = bundle("Users/b/Pelloray.app");
    // Forms of one bundle count once; missing bundles do not count.
    const auto dotted = *Url::parse(Url::fileURL(dir.path() / "Users/x/../a/Pelloray.app", false).string());
    // Three entries go in and one bundle remains: the dotted form is folded into the first and the
    // missing one is dropped. Without either step the result would be the ambiguity error.
    EXPECT_EQ(locate({}, {a, dotted, bundle("Gone/Pelloray.app", false)}), "Users/a/Pelloray.app");
    EXPECT_EQ(locate({}, {bundle("Gone/Pelloray.app", false)}),
              "Pelloray is not installed. Install a version with Wyrlo support and open it once.");
    // Two real copies outside the fixed places leave no rule to choose by, so the locator reports
    // the count instead of picking one.
    EXPECT_EQ(locate({}, {a, b}),
              "2 Pelloray installations were found and none is in /Applications. Keep one copy (or move it to "
              "/Applications) and try again.");
    // The list's order decides among fixed places, whatever the generation inside.
    const auto v4 = bundle("Applications/Pelloray 4.app");
    const auto plain = bundle("Applications/Pelloray.app");
    // Pelloray 4 stands first among the installed copies, but the plain name comes first in
    // candidates() and wins. A copy in a fixed place also settles the choice, so the one under
    // Users causes no ambiguity.
    EXPECT_EQ(locate({}, {v4, a, plain}), "Applications/Pelloray.app");
    // The plain and the 4 bundles still exist on disk from the lines above, and the plain one
    // comes earlier in candidates(). The answer is Pelloray 5 because a fixed place counts only
    // when it is also in the installed list passed in.
    EXPECT_EQ(locate({}, {a, bundle("Applications/Pelloray 5.app")}), "Applications/Pelloray 5.app");
}

} // namespace
} // namespace tarnwick
