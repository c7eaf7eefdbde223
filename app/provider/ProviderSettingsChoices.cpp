/*
 * Turns the integration service's state into what a settings screen shows: status texts, toggle
 * values, enabled buttons and the panel to draw. ProviderViewState::of() reads the service once,
 * and the functions after it work only from that reading or from the grant, scopes or toggles
 * passed in, keeping nothing between calls. Where several conditions can hold together, the first
 * one tested wins, so the order of the tests is the priority.
 */
#include "app/provider/ProviderSettingsChoices.h"

#include "app/provider/WyrloIntegrationService.h"

namespace tarnwick::provider {

using Service = WyrloIntegrationService;

ProviderViewState ProviderViewState::of(const WyrloIntegrationService& service)
{
    ProviderViewState s;
    s.integrations = service.integrations();
    s.mivorelGrantIDs = service.mivorelGrantIDs();
    s.startupError = service.startupError();
    s.mivorelAvailability = service.mivorelAvailability();
    s.mivorelConnectionPending = service.mivorelConnectionPending();
    s.started = service.started();
    s.busy = service.busy();
    s.approvalPending = service.approvalPending();
    return s;
}

std::optional<wyrlo::IntegrationStatus> mivorelGrant(const ProviderViewState& state)
{
    // Searched from the back, so the last match in the list wins: with grants A, B, C and the IDs
    // of A and B, the result is B. An ID without an integration in the list counts for nothing.
    for (auto it = state.integrations.rbegin(); it != state.integrations.rend(); ++it) {
        if (state.mivorelGrantIDs.contains(it->id))
            return *it;
    }
    return std::nullopt;
}

std::set<std::string> requestedScopes(bool allowApply, bool allowObserve)
{
    // Read access is part of every request; with both toggles off it is the whole set.
    std::set<std::string> scopes{Service::readScope};
    if (allowApply)
        scopes.insert(Service::applyScope);
    if (allowObserve)
        scopes.insert(Service::observeScope);
    return scopes;
}

std::optional<std::string> availabilitySentence(Availability availability)
{
    switch (availability) {
    case Availability::notInstalled:
        return "Install Mivorel to connect it.";
    case Availability::updateRequired:
        return "Update Mivorel for easy connections.";
    case Availability::ambiguousInstallation:
        return "Multiple Mivorel copies are available. Open the one you want, then return here.";
    case Availability::unverified:
        return "This Mivorel copy could not be verified. Install an official signed build.";
    // Nothing to say here, so the caller picks its own wording; mivorelStatusText() falls back to
    // "Available".
    case Availability::available:
        break;
    }
    return std::nullopt;
}

std::string mivorelStatusText(const ProviderViewState& state)
{
    if (state.mivorelConnectionPending)
        return "Connecting…";
    if (state.startupError)
        return "Needs attention";
    // Tested before availability, so a saved grant reads "Access saved" even when Mivorel is not
    // installed.
    if (mivorelGrant(state))
        return "Access saved";
    return availabilitySentence(state.mivorelAvailability).value_or("Available");
}

std::string mivorelAccessibleLabel(const ProviderViewState& state) { return "Mivorel, " + mivorelStatusText(state); }

DetailToggles togglesOnOpening(const ProviderViewState& state, DetailToggles current)
{
    // A saved grant overrides the current toggles, so the screen opens on what was really granted;
    // without one, the user's choices stay.
    if (auto grant = mivorelGrant(state))
        return {grant->scopes.contains(Service::applyScope), grant->scopes.contains(Service::observeScope)};
    return current;
}

bool togglesEnabled(const ProviderViewState& state) { return !state.mivorelConnectionPending && !state.busy; }

ProgressLine progressLine(const ProviderViewState& state)
{
    if (state.mivorelConnectionPending)
        return ProgressLine::connecting;
    if (state.mivorelAvailability != Availability::available)
        return ProgressLine::availability;
    return ProgressLine::none;
}

MivorelActionRow mivorelActionRow(const ProviderViewState& state, DetailToggles toggles)
{
    if (state.mivorelConnectionPending)
        return {MivorelAction::cancel, !state.busy};
    if (state.startupError)
        return {MivorelAction::reloadSavedAccess, !state.busy};
    if (state.mivorelAvailability == Availability::notInstalled)
        return {MivorelAction::getMivorel, true};
    // The ambiguous and unverified cases end here too, not just updateRequired; past this line
    // Mivorel is available.
    if (state.mivorelAvailability != Availability::available)
        return {MivorelAction::updateMivorel, true};
    const bool canConnect = state.started && !state.busy && !state.approvalPending;
    if (auto grant = mivorelGrant(state)) {
        // The sets must match exactly. With read and apply saved, the toggles apply on and observe
        // off give accessSaved; turning observe on gives savePermissions, and so does turning
        // apply off.
        if (grant->scopes == requestedScopes(toggles.allowApply, toggles.allowObserve))
            return {MivorelAction::accessSaved, true};
        return {MivorelAction::savePermissions, canConnect};
    }
    return {MivorelAction::connect, canConnect};
}

// The same condition under which mivorelActionRow() offers an enabled cancel.
bool cancelsConnection(const ProviderViewState& state) { return state.mivorelConnectionPending && !state.busy; }

AccessDisplay chooseAccessDisplay(const ProviderViewState& state)
{
    // A startup error hides the grant rows even when integrations are listed, and so does a
    // pending approval below.
    if (state.startupError)
        return AccessDisplay::savedAccessPanel;
    if (state.approvalPending)
        return AccessDisplay::waitingPanel;
    if (!state.integrations.empty())
        return AccessDisplay::grantRows;
    return AccessDisplay::emptyState;
}

std::string savedAccessErrorText(const std::optional<std::string>& startupError)
{
    // Only a missing error gets the fallback; an error that is present but empty is returned as it
    // is.
    return startupError.value_or("Reload saved access to recover.");
}

bool reloadEnabled(const ProviderViewState& state) { return state.started && !state.busy; }

bool grantButtonsEnabled(const ProviderViewState& state) { return !state.busy && !state.approvalPending; }

std::string grantRowTitle(const wyrlo::IntegrationStatus& grant, std::size_t index)
{
    // The index counts from zero and the title from one: an unlabelled grant at index 0 is "App
    // connection 1".
    return grant.label ? *grant.label : "App connection " + std::to_string(index + 1);
}

std::string grantSheetTitle(const wyrlo::IntegrationStatus& grant) { return grant.label.value_or("App connection"); }

GrantBadge grantBadge(wyrlo::IntegrationStatus::State state)
{
    if (state == wyrlo::IntegrationStatus::State::ready)
        return {"Allowed", false};
    // Every state other than ready lands here, so a newly added state asks for attention until it
    // is given its own badge.
    return {"Needs attention", true};
}

std::vector<std::string> scopeTexts(const std::set<std::string>& scopes)
{
    std::vector<std::string> texts;
    // The order is that of the scope strings, not of the descriptions shown.
    for (const auto& scope : scopes) // a std::set<std::string> is already in plain string order
        texts.push_back(Service::scopeDescription(scope));
    return texts;
}

std::string scopeLine(const std::set<std::string>& scopes)
{
    std::string line;
    for (const auto& text : scopeTexts(scopes)) {
        // The separator goes only between texts, so one scope gives its bare text and an empty set
        // gives an empty line.
        if (!line.empty())
            line += " · ";
        line += text;
    }
    return line;
}

std::string removeConfirmationTitle(const std::optional<wyrlo::IntegrationStatus>& removing)
{
    // Both no grant and a grant without a label come to "this app".
    const std::string name = removing && removing->label ? *removing->label : "this app";
    return "Remove “" + name + "”?";
}

} // namespace tarnwick::provider
