/*
 * Works out what the card of one Pelloray provider shows and offers. PellorayCardState::of copies
 * the service's state into a plain snapshot, and the other functions derive texts, flags and the
 * action row from that snapshot and the two permission toggles without going back to the live
 * service. Much depends on comparing the scopes the toggles ask for with those of the saved
 * record. The service can be occupied with a different provider than the card's, so the connection
 * predicates also compare bundle identifiers.
 */
#include "app/provider/pelloraycard/PellorayCardModel.h"

#include "wyrlo/contracts/PellorayWyrloContract/PellorayWyrlo.h"

namespace tarnwick::provider {

using Availability = PellorayCardState::Availability;
using StateKind = PellorayCardState::StateKind;

PellorayCardState PellorayCardState::of(const PellorayWyrloService& service, const std::string& providerBundleID,
                                        bool integrateWithPelloray, std::size_t dockCount)
{
    PellorayCardState s;
    s.providerBundleID = providerBundleID;
    s.started = service.started();
    s.busy = service.busy();
    s.pairingInProgress = service.pairingInProgress();
    s.pairingTargetBundleID = service.pairingTargetBundleID();
    s.state = service.state().kind();
    s.failureText = service.state().failureText();
    s.activeProviderBundleID = service.activeProviderBundleID();
    s.lastConnectionTargetBundleID = service.lastConnectionTargetBundleID();
    s.storageError = service.storageError();
    // A provider missing from the installations keeps the snapshot's initial availability.
    // Likewise `recordScopes` stays unset without a record, which the functions below read as no
    // saved access; a record with an empty scope set still counts as saved.
    if (auto it = service.installations().find(providerBundleID); it != service.installations().end())
        s.availability = it->second.availability;
    if (auto it = service.records().find(providerBundleID); it != service.records().end())
        s.recordScopes = it->second.scopes;
    s.integrateWithPelloray = integrateWithPelloray;
    s.dockCount = dockCount;
    return s;
}

std::string pellorayAppName(const std::string& bundleID)
{
    return PellorayWyrloService::displayName(bundleID);
}

bool isPairingThisProvider(const PellorayCardState& s)
{
    return s.pairingInProgress && s.pairingTargetBundleID == s.providerBundleID;
}

// Covers both phases: pairing for a new grant and the service connecting to this provider. A
// connection attempt to another provider leaves this false.
bool isConnecting(const PellorayCardState& s)
{
    return isPairingThisProvider(s) || (s.state == StateKind::connecting && s.activeProviderBundleID == s.providerBundleID);
}

bool isConnected(const PellorayCardState& s)
{
    return s.state == StateKind::connected && s.activeProviderBundleID == s.providerBundleID;
}

// The read scope is always part of the request, so with both toggles off the set still holds one
// scope.
std::set<std::string> requestedScopes(PellorayCardToggles toggles)
{
    std::set<std::string> scopes{wyrlo::PellorayWyrlo::readScope()};
    if (toggles.allowControl)
        scopes.insert(wyrlo::PellorayWyrlo::controlScope());
    if (toggles.allowObserve)
        scopes.insert(wyrlo::PellorayWyrlo::observeScope());
    return scopes;
}

// The order matters: live connection states come before the saved record, and the record before
// availability. A provider with saved access whose application is not installed therefore reads
// "Access saved", not "Not installed".
std::string pellorayStatusText(const PellorayCardState& s)
{
    if (isConnecting(s))
        return "Connecting\u2026";
    if (isConnected(s))
        return "Connected";
    if (s.recordScopes)
        return "Access saved";
    switch (s.availability) {
    case Availability::available:
        return "Ready to connect";
    case Availability::notInstalled:
        return "Not installed";
    case Availability::updateRequired:
        return "Update available";
    case Availability::ambiguousInstallation:
        return "Choose one app copy";
    case Availability::unverified:
        return "App could not be verified";
    }
    // Reached only if `availability` holds a value outside the cases above.
    return "Not installed";
}

std::string pellorayAccessibleLabel(const PellorayCardState& s)
{
    return pellorayAppName(s.providerBundleID) + ", " + pellorayStatusText(s) + ". View integration details";
}

// Without a record both toggles start on, so the first request asks for read, control and observe.
// With a record they mirror it: saved read and control give control on and observe off, and
// requestedScopes then rebuilds the same set, so the card opens with matching access.
PellorayCardToggles pellorayTogglesOnOpening(const PellorayCardState& s)
{
    if (!s.recordScopes)
        return {true, true};
    return {s.recordScopes->count(wyrlo::PellorayWyrlo::controlScope()) > 0,
            s.recordScopes->count(wyrlo::PellorayWyrlo::observeScope()) > 0};
}

// Pairing with whichever provider locks the toggles, not just pairing with this one.
bool pellorayPermissionsEnabled(const PellorayCardState& s)
{
    return !s.pairingInProgress;
}

bool showsLegacyNote(const PellorayCardState& s)
{
    return s.integrateWithPelloray;
}

// The first condition that holds wins, so a storage error hides everything else, even a running
// connection.
PellorayStatusBlock pellorayStatusBlock(const PellorayCardState& s)
{
    if (s.storageError)
        return PellorayStatusBlock::savedAccessAttention;
    if (isConnecting(s))
        return PellorayStatusBlock::connecting;
    // The service holds a single failure state, so it is shown just on the card whose provider was
    // the last connection target.
    if (s.state == StateKind::failed && !s.failureText.empty() && s.lastConnectionTargetBundleID == s.providerBundleID)
        return PellorayStatusBlock::failure;
    // Saved access suppresses the availability block; the card then shows the connected block or
    // none.
    if (s.availability != Availability::available && !s.recordScopes)
        return PellorayStatusBlock::availability;
    if (isConnected(s))
        return PellorayStatusBlock::connected;
    return PellorayStatusBlock::none;
}

bool reloadEnabled(const PellorayCardState& s)
{
    return !s.busy && !s.pairingInProgress;
}

bool showsReadOnlyNote(const PellorayCardState& s, PellorayCardToggles toggles)
{
    // Follows the toggle rather than the saved scopes, so switching control off while connected
    // brings up the note at once, provided the connected block is the one showing.
    return pellorayStatusBlock(s) == PellorayStatusBlock::connected && !toggles.allowControl;
}

std::string dockCountText(std::size_t count)
{
    return std::to_string(count) + " docks available in your presets";
}

PellorayActionRow pellorayActionRow(const PellorayCardState& s, PellorayCardToggles toggles)
{
    PellorayActionRow row;
    // While this provider is pairing, cancelling is the sole action, and the rest of the row keeps
    // its initial values.
    if (isPairingThisProvider(s)) {
        row.cancelOnly = true;
        return row;
    }
    row.manage = s.recordScopes.has_value();
    row.disconnect = row.manage && isConnected(s);
    const auto requested = requestedScopes(toggles);
    // The sets must be equal; a saved grant wider than the request does not match. With read and
    // control saved and both toggles on, the request also holds observe, so an available
    // application gets the update-access action.
    const bool matches = s.recordScopes && *s.recordScopes == requested;
    const bool available = s.availability == Availability::available;
    // The order separates the cases. Matching access offers a reconnect even when the application
    // is not available, and the get and update actions come after that. Ambiguous or unverified
    // installations without matching access leave `primary` at its initial value.
    if (isConnected(s) && matches)
        row.primary = PellorayPrimary::done;
    else if (available && !s.recordScopes)
        row.primary = PellorayPrimary::connect;
    else if (available && matches)
        row.primary = PellorayPrimary::reconnect;
    else if (available)
        row.primary = PellorayPrimary::updateAccess;
    else if (matches)
        row.primary = PellorayPrimary::reconnect;
    else if (s.availability == Availability::notInstalled)
        row.primary = PellorayPrimary::getPelloray;
    else if (s.availability == Availability::updateRequired)
        row.primary = PellorayPrimary::updatePelloray;
    switch (row.primary) {
    case PellorayPrimary::connect:
    case PellorayPrimary::reconnect:
    case PellorayPrimary::updateAccess:
        // Just the three actions that open a connection are gated here; the others keep the row's
        // initial flag. A connecting state blocks them even when it belongs to another provider.
        row.primaryEnabled = s.started && !s.busy && !s.storageError && !s.pairingInProgress
                          && s.state != StateKind::connecting;
        break;
    default:
        break;
    }
    return row;
}

std::string primaryTitle(PellorayPrimary primary)
{
    switch (primary) {
    case PellorayPrimary::none:
        return {};
    case PellorayPrimary::done:
        return "Done";
    case PellorayPrimary::connect:
        return "Connect";
    case PellorayPrimary::reconnect:
        return "Reconnect";
    case PellorayPrimary::updateAccess:
        return "Update Access";
    case PellorayPrimary::getPelloray:
        return "Get Pelloray";
    case PellorayPrimary::updatePelloray:
        return "Update Pelloray";
    }
    return {};
}

// Same comparison as `matches` in pellorayActionRow, so the two must change together: true when
// the row offers a reconnect, false for connect and update access.
bool primaryUsesSavedGrant(const PellorayCardState& s, PellorayCardToggles toggles)
{
    return s.recordScopes && *s.recordScopes == requestedScopes(toggles);
}

} // namespace tarnwick::provider
