// What Mivorel's card and the list of applications with access choose to show, for each state of
// the preset provider, without a screen.
#include "app/provider/ProviderSettingsChoices.h"
#include "app/provider/WyrloIntegrationService.h"

#include <gtest/gtest.h>

namespace tarnwick::provider {
namespace {

using platform::Uuid;
using State = wyrlo::IntegrationStatus::State;

const std::string kRead = "tarnwick.presets.read";
const std::string kApply = "tarnwick.presets.apply";
const std::string kObserve = "tarnwick.presets.observe";

// Each call generates a new id, so two grants with the same label remain distinct. The state is
// ready unless a test asks for another.
wyrlo::IntegrationStatus grant(std::optional<std::string> label, std::set<std::string> scopes,
                               State state = State::ready)
{
    return {Uuid::generate(), std::move(label), "com.ovrin.Tarnwick", std::move(scopes), state};
}

// Mivorel available and started, nothing saved, nothing pending.
ProviderViewState idle()
{
    // The baseline the tests start from; each one changes just the fields its rule depends on.
    ProviderViewState s;
    s.mivorelAvailability = Availability::available;
    s.started = true;
    return s;
}

// The grant goes into the list, and its id into `mivorelGrantIDs`. The id is what marks it as
// Mivorel's; the label alone does not.
ProviderViewState withMivorelGrant(std::set<std::string> scopes)
{
    auto s = idle();
    auto g = grant("Mivorel", std::move(scopes));
    s.integrations.push_back(g);
    s.mivorelGrantIDs.insert(g.id);
    return s;
}

TEST(MivorelCardChoices, StatusTextTakesTheFirstConditionThatHolds)
{
    struct Case {
        const char* name;
        ProviderViewState state;
        std::string text;
    };
    // Pending, an error and a grant all hold at once, so the text shows which condition is asked
    // first. The next two states each take away the winning condition and test the one after it.
    auto pendingWithEverything = withMivorelGrant({kRead});
    pendingWithEverything.mivorelConnectionPending = true;
    pendingWithEverything.startupError = "broken";
    auto errorWithGrant = withMivorelGrant({kRead});
    errorWithGrant.startupError = "broken";
    auto grantButNotInstalled = withMivorelGrant({kRead});
    grantButNotInstalled.mivorelAvailability = Availability::notInstalled;
    // Starts from a state with no error, grant or pending connection, so availability alone
    // decides the text.
    auto of = [](Availability a) {
        auto s = idle();
        s.mivorelAvailability = a;
        return s;
    };
    const std::vector<Case> cases{
        {"pending first", pendingWithEverything, "Connecting…"},
        {"error before the grant", errorWithGrant, "Needs attention"},
        {"grant before availability", grantButNotInstalled, "Access saved"},
        {"not installed", of(Availability::notInstalled), "Install Mivorel to connect it."},
        {"update required", of(Availability::updateRequired), "Update Mivorel for easy connections."},
        {"ambiguous", of(Availability::ambiguousInstallation),
         "Multiple Mivorel copies are available. Open the one you want, then return here."},
        {"unverified", of(Availability::unverified),
         "This Mivorel copy could not be verified. Install an official signed build."},
        {"available", idle(), "Available"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mivorelStatusText(c.state), c.text) << c.name;
        // The accessible label is the status text with the name in front, for example "Mivorel,
        // Available".
        EXPECT_EQ(mivorelAccessibleLabel(c.state), "Mivorel, " + c.text) << c.name;
    }
}

TEST(MivorelCardChoices, TheGrantShownIsMivorelsLastInTheList)
{
    auto s = idle();
    auto first = grant("Mivorel", {kRead, kApply});
    auto other = grant("Notekeeper", {kRead});
    auto second = grant("Mivorel 2", {kRead, kObserve});
    // Notekeeper's grant is last in the list but its id is not among Mivorel's, so it is passed
    // over and `second` is taken. The order comes from `integrations`, not from the set of ids.
    s.integrations = {first, second, other};
    s.mivorelGrantIDs = {first.id, second.id};
    ASSERT_TRUE(mivorelGrant(s));
    EXPECT_EQ(mivorelGrant(s)->id, second.id);
    // Both grants are still in the list under Mivorel labels; without their ids none of them is
    // shown.
    s.mivorelGrantIDs.clear();
    EXPECT_FALSE(mivorelGrant(s));
}

TEST(MivorelCardChoices, OpeningTheDetailsReadsTheTogglesFromTheGrant)
{
    // The toggles are apply first, then live updates. The values passed in are {true, true}, but
    // the grant lacks the apply scope, so the first one is turned off.
    EXPECT_EQ(togglesOnOpening(withMivorelGrant({kRead, kObserve}), {true, true}), (DetailToggles{false, true}));
    EXPECT_EQ(togglesOnOpening(withMivorelGrant({kRead, kApply}), {false, true}), (DetailToggles{true, false}));
    // Without a grant the toggles keep their last values.
    EXPECT_EQ(togglesOnOpening(idle(), {false, true}), (DetailToggles{false, true}));
    // Default toggles are both on, so a first connection asks for everything unless the user turns
    // something off.
    EXPECT_EQ(togglesOnOpening(idle(), {}), (DetailToggles{true, true}));
    // Reading has no toggle: it is requested even with both switched off.
    EXPECT_EQ(requestedScopes(false, false), (std::set<std::string>{kRead}));
    EXPECT_EQ(requestedScopes(true, true), (std::set<std::string>{kRead, kApply, kObserve}));
}

TEST(MivorelCardChoices, ActionRowAndItsEnabling)
{
    struct Case {
        const char* name;
        ProviderViewState state;
        // A case that gives `{}` here has both toggles on, which asks for all three scopes.
        DetailToggles toggles;
        MivorelActionRow row;
    };
    auto pending = idle();
    pending.mivorelConnectionPending = true;
    // Being busy keeps the same action on the row and only disables it.
    auto pendingBusy = pending;
    pendingBusy.busy = true;
    auto failed = idle(); // available, yet only the repair is offered
    failed.startupError = "The keyring is locked";
    auto failedBusy = failed;
    failedBusy.busy = true;
    auto notInstalled = idle();
    notInstalled.mivorelAvailability = Availability::notInstalled;
    // The grant has only the read scope while the default toggles ask for all three, so saving
    // permissions would apply too; availability is decided before it.
    auto unverified = withMivorelGrant({kRead});
    unverified.mivorelAvailability = Availability::unverified;
    auto notStarted = idle();
    notStarted.started = false;
    auto approving = withMivorelGrant({kRead});
    approving.approvalPending = true;
    // With a grant, the row depends on whether the toggles ask for exactly what was granted. For
    // read and live updates granted, {false, true} is the same set and shows the saved state,
    // while {true, true} adds apply and offers to save.
    const std::vector<Case> cases{
        {"pending", pending, {}, {MivorelAction::cancel, true}},
        {"pending and busy", pendingBusy, {}, {MivorelAction::cancel, false}},
        {"saved access failed", failed, {}, {MivorelAction::reloadSavedAccess, true}},
        {"saved access failed, busy", failedBusy, {}, {MivorelAction::reloadSavedAccess, false}},
        {"not installed", notInstalled, {}, {MivorelAction::getMivorel, true}},
        {"unverified", unverified, {}, {MivorelAction::updateMivorel, true}},
        {"same scopes", withMivorelGrant({kRead, kObserve}), {false, true}, {MivorelAction::accessSaved, true}},
        {"other scopes", withMivorelGrant({kRead, kObserve}), {true, true}, {MivorelAction::savePermissions, true}},
        {"other scopes while approving", approving, {true, true}, {MivorelAction::savePermissions, false}},
        {"no grant", idle(), {}, {MivorelAction::connect, true}},
        {"not started", notStarted, {}, {MivorelAction::connect, false}},
    };
    for (const auto& c : cases) {
        // Action and enabling are checked apart, so a failure tells whether the wrong button was
        // chosen or the right one was wrongly enabled.
        const auto row = mivorelActionRow(c.state, c.toggles);
        EXPECT_EQ(row.action, c.row.action) << c.name;
        EXPECT_EQ(row.enabled, c.row.enabled) << c.name;
    }
}

TEST(MivorelCardChoices, SheetLinesAndCancel)
{
    auto pending = idle();
    pending.mivorelConnectionPending = true;
    EXPECT_EQ(progressLine(pending), ProgressLine::connecting);
    EXPECT_FALSE(togglesEnabled(pending));
    EXPECT_TRUE(cancelsConnection(pending));
    pending.busy = true; // an approval runs: closing the sheet cancels nothing
    EXPECT_FALSE(cancelsConnection(pending));
    EXPECT_FALSE(cancelsConnection(idle()));

    auto missing = idle();
    // With no connection pending, an availability problem takes the progress line; when Mivorel is
    // available there is no sentence to show and the line is none.
    missing.mivorelAvailability = Availability::updateRequired;
    EXPECT_EQ(progressLine(missing), ProgressLine::availability);
    EXPECT_EQ(progressLine(idle()), ProgressLine::none);
    EXPECT_TRUE(togglesEnabled(idle()));
    EXPECT_FALSE(availabilitySentence(Availability::available));
}

TEST(AccessListChoices, DisplayTakesTheFirstRuleThatHolds)
{
    // An error, a waiting approval and a grant are all present, so three rules match and the saved
    // access panel must win. `waiting` drops the error, and the plain grant after it drops the
    // approval as well.
    auto everything = withMivorelGrant({kRead});
    everything.startupError = "";
    everything.approvalPending = true;
    auto waiting = withMivorelGrant({kRead});
    waiting.approvalPending = true;
    EXPECT_EQ(chooseAccessDisplay(everything), AccessDisplay::savedAccessPanel);
    EXPECT_EQ(chooseAccessDisplay(waiting), AccessDisplay::waitingPanel);
    EXPECT_EQ(chooseAccessDisplay(withMivorelGrant({kRead})), AccessDisplay::grantRows);
    EXPECT_EQ(chooseAccessDisplay(idle()), AccessDisplay::emptyState);

    EXPECT_EQ(savedAccessErrorText(std::string("The keyring is locked")), "The keyring is locked");
    // Without an error text the panel falls back to a fixed sentence that tells the user what to
    // do.
    EXPECT_EQ(savedAccessErrorText(std::nullopt), "Reload saved access to recover.");
}

TEST(AccessListChoices, ReloadAndRowButtonsFollowTheService)
{
    // One state is walked through its flags, each set back before the next is tried, so every
    // answer follows from a single flag. Reloading needs a started service that is not busy.
    auto s = idle();
    s.started = false;
    EXPECT_FALSE(reloadEnabled(s));
    s.started = true;
    EXPECT_TRUE(reloadEnabled(s));
    s.busy = true;
    EXPECT_FALSE(reloadEnabled(s));
    EXPECT_FALSE(grantButtonsEnabled(s));
    s.busy = false;
    // Not busy any more, so it is the waiting approval alone that disables the row buttons.
    s.approvalPending = true;
    EXPECT_FALSE(grantButtonsEnabled(s));
    s.approvalPending = false;
    EXPECT_TRUE(grantButtonsEnabled(s));
}

TEST(AccessListChoices, RowTextsBadgesAndConfirmation)
{
    const auto unlabelled = grant(std::nullopt, {kRead});
    // The index counts from zero and the title from one, so index 1 reads "App connection 2". The
    // sheet shows a single grant and leaves the number out.
    EXPECT_EQ(grantRowTitle(unlabelled, 1), "App connection 2");
    EXPECT_EQ(grantSheetTitle(unlabelled), "App connection");
    EXPECT_EQ(grantRowTitle(grant("Mivorel", {kRead}), 0), "Mivorel");

    // The flag marks a state that needs the user's attention; both states other than ready share
    // the same text and flag.
    EXPECT_EQ(grantBadge(State::ready), (GrantBadge{"Allowed", false}));
    EXPECT_EQ(grantBadge(State::unavailable), (GrantBadge{"Needs attention", true}));
    EXPECT_EQ(grantBadge(State::revocationPending), (GrantBadge{"Needs attention", true}));

    // The texts follow the order of the scope names in the set (apply, observe, read), not their
    // own alphabetical order, which would put "Read" before "Receive".
    EXPECT_EQ(scopeLine({kRead, kApply, kObserve}),
              "Apply (switch to) a preset · Receive live updates when presets change · Read your preset list and "
              "active preset");
    // A scope with no text of its own is shown by its raw name and not left out, so the user still
    // sees that it was granted.
    EXPECT_EQ(scopeTexts({"com.example.unknown", kRead}),
              (std::vector<std::string>{"com.example.unknown", "Read your preset list and active preset"}));

    EXPECT_EQ(removeConfirmationTitle(grant("Mivorel", {kRead})), "Remove “Mivorel”?");
    // A grant without a label and no grant at all give the same title.
    EXPECT_EQ(removeConfirmationTitle(unlabelled), "Remove “this app”?");
    EXPECT_EQ(removeConfirmationTitle(std::nullopt), "Remove “this app”?");
}

} // namespace
} // namespace tarnwick::provider
