// What a Pelloray card shows and enables for the states its service publishes.
#include "app/provider/pelloraycard/PellorayCardModel.h"

#include <gtest/gtest.h>

namespace tarnwick::provider {
namespace {

using A = PellorayCardState::Availability;
using K = PellorayCardState::StateKind;
using P = PellorayPrimary;

// The bundle id picks the name on the card: this one gives "Pelloray 5", kV4 gives "Pelloray 4",
// and an id that is neither gives plain "Pelloray".
const std::string kV5 = "com.ovrinstudio.Pelloray";
const std::string kV4 = "tamblor.pelloray";
const std::set<std::string> kAll{"pelloray.docks.read", "pelloray.docks.control", "pelloray.docks.observe"};
const std::set<std::string> kReadControl{"pelloray.docks.read", "pelloray.docks.control"};

// The neutral state the cases start from: started and installed, with no grant, session, pairing
// or error. It reads "Ready to connect", so a different result in a case comes from the fields
// that case changes.
PellorayCardState base(const std::string& id = kV5)
{
    PellorayCardState s;
    s.providerBundleID = id;
    s.started = true;
    s.availability = A::available;
    return s;
}

// A live session of the Pelloray 5 copy together with its grant. Both are needed, as the session
// state alone does not say which copy it belongs to.
PellorayCardState connected(std::set<std::string> scopes = kAll)
{
    auto s = base();
    s.state = K::connected;
    s.activeProviderBundleID = kV5;
    s.recordScopes = std::move(scopes);
    s.dockCount = 3;
    return s;
}

// Several cases satisfy more than one rule at once, and the expected text shows which rule wins. A
// new rule has to be placed with these overlaps in mind.
TEST(PellorayCardModel, StatusTextFollowsTheFirstRuleThatHolds)
{
    struct Case {
        const char* name;
        PellorayCardState state;
        std::string text;
    };
    auto pairing = base();
    pairing.pairingInProgress = true;
    pairing.pairingTargetBundleID = kV5;
    // The session is connected as well, yet the text is "Connecting…": pairing this copy ranks
    // above an existing connection, as happens when access is being updated.
    pairing.state = K::connected;
    pairing.activeProviderBundleID = kV5;
    auto pairingOther = base();
    pairingOther.pairingInProgress = true;
    pairingOther.pairingTargetBundleID = kV4;
    auto opening = base();
    opening.state = K::connecting;
    opening.activeProviderBundleID = kV5;
    auto openingOther = opening;
    openingOther.activeProviderBundleID = kV4;
    // The session is connected, but to the other copy, so this card falls back to its own grant
    // and says "Access saved".
    auto connectedOther = connected();
    connectedOther.activeProviderBundleID = kV4;
    // A grant ranks above availability, so a copy that is gone still says "Access saved" and not
    // "Not installed".
    auto saved = base();
    saved.availability = A::notInstalled;
    saved.recordScopes = kAll;
    // The header keeps quiet about a failed connection. The failure text belongs to the status
    // block inside the details, tested further down.
    auto failed = base();
    failed.state = K::failed;
    failed.failureText = "broken";
    auto with = [](A availability) {
        auto s = base();
        s.availability = availability;
        return s;
    };
    const std::vector<Case> cases{
        {"pairing this copy", pairing, "Connecting…"},
        {"pairing the other copy", pairingOther, "Ready to connect"},
        {"session opening", opening, "Connecting…"},
        {"other copy opening", openingOther, "Ready to connect"},
        {"connected", connected(), "Connected"},
        {"other copy connected, grant here", connectedOther, "Access saved"},
        {"grant of a copy no longer installed", saved, "Access saved"},
        {"failed shows nothing", failed, "Ready to connect"},
        {"not installed", with(A::notInstalled), "Not installed"},
        {"update required", with(A::updateRequired), "Update available"},
        {"ambiguous", with(A::ambiguousInstallation), "Choose one app copy"},
        {"unverified", with(A::unverified), "App could not be verified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pellorayStatusText(c.state), c.text);
    }
    EXPECT_EQ(pellorayAccessibleLabel(base()), "Pelloray 5, Ready to connect. View integration details");
    // The ten characters are "Pelloray" with its eight letters, a space and the digit. The rest of
    // the label depends on the status and is covered by the table above.
    EXPECT_EQ(pellorayAccessibleLabel(with(A::updateRequired)).substr(0, 10), "Pelloray 5");
    EXPECT_EQ(pellorayAccessibleLabel(base(kV4)), "Pelloray 4, Ready to connect. View integration details");
    EXPECT_EQ(pellorayAppName("com.example.Other"), "Pelloray");
}

// The first switch stands for control and the second for observe. Reading has no switch, and
// requestedScopes adds it even when both are off, so {false, false} asks for the read scope alone.
TEST(PellorayCardModel, SwitchesOpenFromTheGrantAndAskForWhatTheySay)
{
    EXPECT_EQ(pellorayTogglesOnOpening(base()), (PellorayCardToggles{true, true}));
    auto s = base();
    // The grant lacks the control scope, so the sheet opens with {false, true}. Without a grant
    // both switches open on.
    s.recordScopes = std::set<std::string>{"pelloray.docks.read", "pelloray.docks.observe"};
    EXPECT_EQ(pellorayTogglesOnOpening(s), (PellorayCardToggles{false, true}));
    EXPECT_EQ(requestedScopes({true, true}), kAll);
    EXPECT_EQ(requestedScopes({false, false}), std::set<std::string>{"pelloray.docks.read"});
    EXPECT_EQ(requestedScopes({true, false}), kReadControl);

    // The pairing flag is service-wide: the other copy's switches are disabled too.
    auto other = base(kV4);
    other.pairingInProgress = true;
    other.pairingTargetBundleID = kV5;
    EXPECT_FALSE(pellorayPermissionsEnabled(other));
    EXPECT_TRUE(pellorayPermissionsEnabled(base(kV4)));
}

// In the expected rows the first flag is true while this copy is pairing, the second where the
// card has a saved grant to manage, and the third while it is connected. The primary action and
// whether it is enabled follow.
TEST(PellorayCardModel, ActionRowOverTheCardsStates)
{
    struct Case {
        const char* name;
        PellorayCardState state;
        PellorayCardToggles toggles;
        PellorayActionRow row;
    };
    auto pairing = base();
    pairing.pairingInProgress = true;
    pairing.pairingTargetBundleID = kV5;
    auto otherPairing = base(kV4);
    otherPairing.pairingInProgress = true;
    otherPairing.pairingTargetBundleID = kV5;
    // With kReadControl saved, switches {true, false} ask for exactly the grant, and Reconnect is
    // offered although the copy was not found. Switches {true, true} add observe, which needs a
    // new approval, so the card offers to get Pelloray instead.
    auto savedGone = base();
    savedGone.availability = A::notInstalled;
    savedGone.recordScopes = kReadControl;
    auto savedHere = base();
    savedHere.recordScopes = kReadControl;
    // Not started, busy and a storage error each keep Connect in place but disable it, so the row
    // does not change its layout while the service is occupied.
    auto notStarted = base();
    notStarted.started = false;
    auto busy = base();
    busy.busy = true;
    auto storage = base();
    storage.storageError = "locked";
    // The header of this card still reads "Ready to connect" in this state, yet Connect is
    // disabled: a session that is opening for one copy holds back the other.
    auto openingOther = base();
    openingOther.state = K::connecting;
    openingOther.activeProviderBundleID = kV4;
    auto with = [](A availability) {
        auto s = base();
        s.availability = availability;
        return s;
    };
    // Matches the savedHere case except for the availability. While it is unclear which copy is
    // meant, changed switches give no primary action, though the grant can still be managed.
    auto ambiguousSaved = with(A::ambiguousInstallation);
    ambiguousSaved.recordScopes = kReadControl;
    const std::vector<Case> cases{
        {"pairing this copy: Cancel only", pairing, {}, {true, false, false, P::none, true}},
        {"other copy pairing: Connect disabled", otherPairing, {}, {false, false, false, P::connect, false}},
        {"connected, switches match", connected(), {true, true}, {false, true, true, P::done, true}},
        {"connected, a switch off", connected(), {false, true}, {false, true, true, P::updateAccess, true}},
        {"no grant", base(), {}, {false, false, false, P::connect, true}},
        {"grant matches", savedHere, {true, false}, {false, true, false, P::reconnect, true}},
        {"grant differs", savedHere, {true, true}, {false, true, false, P::updateAccess, true}},
        {"gone copy, grant matches", savedGone, {true, false}, {false, true, false, P::reconnect, true}},
        {"gone copy, grant differs", savedGone, {true, true}, {false, true, false, P::getPelloray, true}},
        {"not installed", with(A::notInstalled), {}, {false, false, false, P::getPelloray, true}},
        {"update required", with(A::updateRequired), {}, {false, false, false, P::updatePelloray, true}},
        {"ambiguous", with(A::ambiguousInstallation), {}, {false, false, false, P::none, true}},
        {"unverified", with(A::unverified), {}, {false, false, false, P::none, true}},
        {"ambiguous, grant differs", ambiguousSaved, {true, true}, {false, true, false, P::none, true}},
        {"not started", notStarted, {}, {false, false, false, P::connect, false}},
        {"busy", busy, {}, {false, false, false, P::connect, false}},
        {"storage error", storage, {}, {false, false, false, P::connect, false}},
        {"another copy's session opening", openingOther, {}, {false, false, false, P::connect, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pellorayActionRow(c.state, c.toggles), c.row);
    }
    // The saved grant is used when the requested scopes equal it. {true, false} gives read and
    // control, the same as the grant; {true, true} adds observe and differs; with no grant there
    // is nothing to use.
    EXPECT_TRUE(primaryUsesSavedGrant(savedHere, {true, false}));
    EXPECT_FALSE(primaryUsesSavedGrant(savedHere, {true, true}));
    EXPECT_FALSE(primaryUsesSavedGrant(base(), {true, true}));
}

// One block is shown at a time, so these states check the ranking as well as the mapping.
TEST(PellorayCardModel, StatusBlockOverTheCardsStates)
{
    using B = PellorayStatusBlock;
    // The session is connected too, so this shows that a storage error ranks above the connected
    // block.
    auto storage = connected();
    storage.storageError = "locked";
    auto pairing = base();
    pairing.pairingInProgress = true;
    pairing.pairingTargetBundleID = kV5;
    auto failedHere = base();
    failedHere.state = K::failed;
    failedHere.failureText = "Pelloray did not allow this connection.";
    // A failure is shown on the card whose copy was last tried. With kV4 here the Pelloray 5 card
    // shows no block at all.
    failedHere.lastConnectionTargetBundleID = kV5;
    auto failedOther = failedHere;
    failedOther.lastConnectionTargetBundleID = kV4;
    auto missing = base();
    missing.availability = A::notInstalled;
    auto missingSaved = missing;
    // The grant hides the install hint, in line with the "Access saved" header for the same state.
    missingSaved.recordScopes = kAll;
    EXPECT_EQ(pellorayStatusBlock(storage), B::savedAccessAttention);
    EXPECT_EQ(pellorayStatusBlock(pairing), B::connecting);
    EXPECT_EQ(pellorayStatusBlock(failedHere), B::failure);
    EXPECT_EQ(pellorayStatusBlock(failedOther), B::none);
    EXPECT_EQ(pellorayStatusBlock(missing), B::availability);
    EXPECT_EQ(pellorayStatusBlock(missingSaved), B::none);
    EXPECT_EQ(pellorayStatusBlock(connected()), B::connected);
    EXPECT_EQ(pellorayStatusBlock(base()), B::none);
    // The note needs both a connection and control switched off. base() with the same switches
    // shows that the switch alone is not enough.
    EXPECT_TRUE(showsReadOnlyNote(connected(), {false, true}));
    EXPECT_FALSE(showsReadOnlyNote(connected(), {true, true}));
    EXPECT_FALSE(showsReadOnlyNote(base(), {false, true}));
    EXPECT_EQ(dockCountText(3), "3 docks available in your presets");

    // Same storage error, but busy: reload is refused while an operation runs, so it cannot be
    // started twice.
    auto reloading = storage;
    reloading.busy = true;
    EXPECT_FALSE(reloadEnabled(reloading));
    EXPECT_TRUE(reloadEnabled(storage));
}

} // namespace
} // namespace tarnwick::provider
