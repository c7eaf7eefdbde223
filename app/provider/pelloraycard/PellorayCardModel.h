#pragma once
// The choices of a Pelloray card: its status line, the block and the action row of its details
// sheet and what is enabled, from a plain copy of the state it reads, so each one is checked
// without a screen.
#include "app/pelloray/PellorayWyrloService.h"
#include "wyrlo/trust/IntegrationDiscovery.h"

#include <cstddef>
#include <optional>
#include <set>
#include <string>

namespace tarnwick::provider {

// Where "Get Pelloray" and "Update Pelloray" lead.
inline constexpr const char* kPellorayWebsite = "https://ovrin.com/pelloray";

struct PellorayCardState {
    using Availability = wyrlo::IntegrationDiscovery::Availability;
    using StateKind = PellorayWyrloService::StateKind;

    std::string providerBundleID;
    bool started = false;
    bool busy = false;
    bool pairingInProgress = false;
    std::optional<std::string> pairingTargetBundleID;
    StateKind state = StateKind::notPaired;
    std::string failureText;
    std::optional<std::string> activeProviderBundleID;
    std::optional<std::string> lastConnectionTargetBundleID;
    std::optional<std::string> storageError;
    // No entry in the service's installations reads as not installed.
    Availability availability = Availability::notInstalled;
    // The scopes of this copy's saved grant, when there is one.
    std::optional<std::set<std::string>> recordScopes;
    bool integrateWithPelloray = false;
    std::size_t dockCount = 0;

    static PellorayCardState of(const PellorayWyrloService& service, const std::string& providerBundleID,
                                bool integrateWithPelloray, std::size_t dockCount);
};

struct PellorayCardToggles {
    bool allowControl = true;
    bool allowObserve = true;
    friend bool operator==(const PellorayCardToggles&, const PellorayCardToggles&) = default;
};

// "Pelloray 5", "Pelloray 4" or "Pelloray".
std::string pellorayAppName(const std::string& bundleID);
bool isPairingThisProvider(const PellorayCardState& s);
bool isConnecting(const PellorayCardState& s);
bool isConnected(const PellorayCardState& s);
// Read always; control and observe as the switches say.
std::set<std::string> requestedScopes(PellorayCardToggles toggles);
// "Connecting…", "Connected", "Access saved", or the installation state in a few words.
std::string pellorayStatusText(const PellorayCardState& s);
// "Pelloray 5, Ready to connect. View integration details".
std::string pellorayAccessibleLabel(const PellorayCardState& s);
// The switches as the details open: the saved grant's scopes, all on without one.
PellorayCardToggles pellorayTogglesOnOpening(const PellorayCardState& s);
// The permission switches take no changes while any consent flow runs.
bool pellorayPermissionsEnabled(const PellorayCardState& s);
// "Your presets currently use the original Pelloray connection..." under the header.
bool showsLegacyNote(const PellorayCardState& s);

enum class PellorayStatusBlock { savedAccessAttention, connecting, failure, availability, connected, none };
PellorayStatusBlock pellorayStatusBlock(const PellorayCardState& s);
// "Reload Saved Access" acts unless the service is busy or a flow runs.
bool reloadEnabled(const PellorayCardState& s);
// The read-only note below the dock count.
bool showsReadOnlyNote(const PellorayCardState& s, PellorayCardToggles toggles);
// "3 docks available in your presets".
std::string dockCountText(std::size_t count);

enum class PellorayPrimary { none, done, connect, reconnect, updateAccess, getPelloray, updatePelloray };
struct PellorayActionRow {
    // Only "Cancel" while a flow with this copy runs.
    bool cancelOnly = false;
    bool manage = false;     // "Manage" with "Forget Connection…"
    bool disconnect = false; // "Disconnect" in "Manage"
    PellorayPrimary primary = PellorayPrimary::none;
    // For Connect, Reconnect and Update Access; Done and the links always act.
    bool primaryEnabled = true;
    friend bool operator==(const PellorayActionRow&, const PellorayActionRow&) = default;
};
PellorayActionRow pellorayActionRow(const PellorayCardState& s, PellorayCardToggles toggles);
// The title of a primary action ("" for none).
std::string primaryTitle(PellorayPrimary primary);
// Whether the primary button opens the session with the saved grant (else it asks for consent).
bool primaryUsesSavedGrant(const PellorayCardState& s, PellorayCardToggles toggles);

} // namespace tarnwick::provider
