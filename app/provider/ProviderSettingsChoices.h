#pragma once
// What Mivorel's card and the list of applications with access show, as plain functions of the
// preset provider's published state, so every choice is checked without a screen; the widgets
// only draw the result.
#include "platform/foundation/Uuid.h"
#include "wyrlo/provider/IntegrationStatus.h"
#include "wyrlo/trust/IntegrationDiscovery.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnwick {
class WyrloIntegrationService;
}

namespace tarnwick::provider {

using Availability = wyrlo::IntegrationDiscovery::Availability;

// Where "Get Mivorel" and "Update Mivorel" lead.
inline constexpr const char* kMivorelWebsite = "https://ovrin.com/mivorel";

// The part of the service's state the card and the list read.
struct ProviderViewState {
    std::vector<wyrlo::IntegrationStatus> integrations;
    std::set<platform::Uuid> mivorelGrantIDs;
    std::optional<std::string> startupError;
    Availability mivorelAvailability = Availability::notInstalled;
    bool mivorelConnectionPending = false;
    bool started = false;
    bool busy = false;
    bool approvalPending = false;

    static ProviderViewState of(const WyrloIntegrationService& service);
};

// ---- Mivorel's card --------------------------------------------------------------------------

// Mivorel's saved grant: the last entry of the list that is one of Mivorel's grants.
std::optional<wyrlo::IntegrationStatus> mivorelGrant(const ProviderViewState& state);
// Read always; apply and observe as the toggles say.
std::set<std::string> requestedScopes(bool allowApply, bool allowObserve);
// The sentence for an unavailable Mivorel; none while it is available.
std::optional<std::string> availabilitySentence(Availability availability);
// "Connecting…", "Needs attention", "Access saved", the availability sentence or "Available".
std::string mivorelStatusText(const ProviderViewState& state);
// The card's accessibility label: "Mivorel, " and the status text.
std::string mivorelAccessibleLabel(const ProviderViewState& state);

struct DetailToggles {
    bool allowApply = true;
    bool allowObserve = true;
    friend bool operator==(const DetailToggles&, const DetailToggles&) = default;
};
// The toggles as the details open: the grant's scopes when there is one, else as they were.
DetailToggles togglesOnOpening(const ProviderViewState& state, DetailToggles current);
// The toggles take no changes while a connection is pending or the service is busy.
bool togglesEnabled(const ProviderViewState& state);

enum class ProgressLine { connecting, availability, none };
ProgressLine progressLine(const ProviderViewState& state);

enum class MivorelAction { cancel, reloadSavedAccess, getMivorel, updateMivorel, accessSaved, savePermissions, connect };
struct MivorelActionRow {
    MivorelAction action = MivorelAction::connect;
    // The row's button (Cancel, Reload Saved Access, Save Permissions, Connect); Done and the
    // links are always enabled.
    bool enabled = true;
    friend bool operator==(const MivorelActionRow&, const MivorelActionRow&) = default;
};
MivorelActionRow mivorelActionRow(const ProviderViewState& state, DetailToggles toggles);
// Cancel acts only while a connection is pending and the service is not busy.
bool cancelsConnection(const ProviderViewState& state);

// ---- Apps with access ------------------------------------------------------------------------

enum class AccessDisplay { savedAccessPanel, waitingPanel, grantRows, emptyState };
AccessDisplay chooseAccessDisplay(const ProviderViewState& state);

// The saved-access panel's second line: the error as it is, or the hint when it is empty.
std::string savedAccessErrorText(const std::optional<std::string>& startupError);
bool reloadEnabled(const ProviderViewState& state);
// "Permissions…" and "Remove…" on the rows.
bool grantButtonsEnabled(const ProviderViewState& state);

// The row's title: the label, or "App connection " with the 1-based position.
std::string grantRowTitle(const wyrlo::IntegrationStatus& grant, std::size_t index);
// The permissions sheet's title: the label, or "App connection".
std::string grantSheetTitle(const wyrlo::IntegrationStatus& grant);

struct GrantBadge {
    std::string text; // "Allowed" or "Needs attention"
    bool needsAttention = false;
    friend bool operator==(const GrantBadge&, const GrantBadge&) = default;
};
GrantBadge grantBadge(wyrlo::IntegrationStatus::State state);

// The scopes' texts in the order of their identifiers.
std::vector<std::string> scopeTexts(const std::set<std::string>& scopes);
// The same joined with " · ".
std::string scopeLine(const std::set<std::string>& scopes);

// "Remove “Mivorel”?", or "Remove “this app”?" without a grant or a label.
std::string removeConfirmationTitle(const std::optional<wyrlo::IntegrationStatus>& removing);

inline constexpr const char* kRemoveConfirmationMessage =
    "It will no longer be able to use your presets. Connecting again will require your approval.";

} // namespace tarnwick::provider
