#pragma once
// What the Integrations page and the command-line tool section show, as plain functions of their
// state, so every choice is checked without a screen; the widgets only draw the result.
#include "core/cliinstall/AliasStatus.h"
#include "core/cliinstall/InstallationStatus.h"
#include "core/cliinstall/ShellType.h"
#include "core/pelloray/TarnwickIntegration.h"
#include "platform/foundation/Uuid.h"

#include <cstddef>
#include <optional>
#include <string>

namespace tarnwick::integrations {

// ---- Deep links ----------------------------------------------------------------------------------

inline constexpr const char* kOpenAppLink = "tarnwick://open";

// tarnwick://switch?name=<name>. Every byte of the name outside the unreserved characters is
// escaped. The application's link handler decodes the name's value twice (so that links
// written with an escaped "%" still work); a name holding "%" is therefore escaped twice, so
// both decodings together give back exactly the name. Absent never happens with this encoder,
// but callers treat it as "no link".
std::optional<std::string> nameSwitchLink(const std::string& name);

// The link a preset's Copy button copies: the id link whenever there is an id (upper-case UUID),
// else the name link, else none.
std::optional<std::string> presetSwitchLink(const std::optional<platform::Uuid>& id,
                                            const std::optional<std::string>& name);

// "0 presets", "1 preset", "7 presets".
std::string presetCountText(std::size_t count);
// The row's title: the name as it is, "Unknown Preset" without one.
std::string deepLinkRowTitle(const std::optional<std::string>& name);

// ---- Older Pelloray bridge -----------------------------------------------------------------------

enum class PellorayDisplay { pellorayRequiredCard, integrationPanel, connectionFailedPanel, connectPromptCard };

struct PellorayDisplayInputs {
    bool isPellorayInstalled = false;
    bool integrateWithPelloray = false;
    bool pellorayWyrloEnabled = false;
    TarnwickIntegration::ConnectionStatus connectionStatus = TarnwickIntegration::ConnectionStatus::unknown;
    bool hasPreviouslyConnected = false;
    bool showIntegrationUI = false;
    // Connect's delayed step is pending: the prompt keeps showing "Connecting..." until it ends.
    bool isCheckingInstallation = false;
};

PellorayDisplay choosePellorayDisplay(const PellorayDisplayInputs& in);

// What the integration panel holds for the given state.
struct IntegrationPanelLayout {
    bool wyrloCard = false;       // "Controlled through Wyrlo" and "Use This Bridge Instead"
    bool enableSwitch = false;    // the "Enable Integration" row
    bool statusRow = false;
    bool dockButtons = false;     // "Show All Docks" / "Hide All Docks"
    bool permissionsNote = false; // "About macOS Permissions"
};
IntegrationPanelLayout integrationPanelLayout(bool integrateWithPelloray, bool pellorayWyrloEnabled,
                                              TarnwickIntegration::ConnectionStatus status, std::size_t dockCount);

std::string connectionStatusText(TarnwickIntegration::ConnectionStatus status); // "Connected", ...
// "Status: Connected"
std::string statusTitle(TarnwickIntegration::ConnectionStatus status);
// "3 dock(s) available" while connected, else the hint to refresh.
std::string statusDetail(TarnwickIntegration::ConnectionStatus status, std::size_t dockCount);

// What a status dot says; the views draw each in the theme's colour for it.
enum class SystemDot { green, orange, red, secondary };
// Green when connected, red when not, gray while unknown.
SystemDot connectionStatusDot(TarnwickIntegration::ConnectionStatus status);

// ---- Command-line tool ---------------------------------------------------------------------------

enum class SummaryAction { install, reinstall, uninstall };

struct CLISummaryChoice {
    SystemDot dot = SystemDot::secondary;
    std::string statusText;                 // "Installed", "Needs Repair", "Not Installed"
    std::optional<std::string> secondLine;  // the path, or "path - reason"
    bool secondLineWarns = false;           // drawn in orange
    bool secondLineMonospaced = false;
    SummaryAction action = SummaryAction::install;
    std::string buttonText;                 // "Uninstall", "Reinstall", "Install" or "Installing..."
    std::string buttonSymbol;
    bool prominent = true;
    bool enabled = true;
    bool showsProgress = false;
};
CLISummaryChoice cliSummaryChoice(const InstallationStatus& status, bool isInstalling);

struct AliasRowChoice {
    SystemDot dot = SystemDot::secondary;
    std::string statusText;     // "Not installed", "Installed", "Config not found"
    bool addButton = false;     // "Add"
    bool removeButton = false;  // the trash button "Remove alias"
};
AliasRowChoice aliasRowChoice(AliasStatus status);

// The error alert's text after an administrator installation, or none (success, or the user
// dismissed the password dialog).
std::optional<std::string> installResultError(const InstallationResult& result);

// "Alias added to Bash. Run 'source ~/.bashrc' or restart your terminal."
std::string aliasAddedMessage(ShellType shell, const std::string& reloadCommand);
std::string aliasInstallFailedMessage(const std::string& error);
std::string aliasRemoveFailedMessage(const std::string& error);

// The alerts' texts when their message is missing.
inline constexpr const char* kUnknownError = "An unknown error occurred";
inline constexpr const char* kOperationCompleted = "Operation completed successfully";

} // namespace tarnwick::integrations
