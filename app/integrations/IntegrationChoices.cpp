/*
 * Turns integration state into links, texts and layout choices. Each function works from its
 * arguments alone and keeps nothing between calls, so a caller must ask again after any change of
 * state. The choosers feed one another: a status text goes into a title, and a preset's link falls
 * back to the name link.
 */
#include "app/integrations/IntegrationChoices.h"

#include "platform/foundation/PercentEncoding.h"

namespace tarnwick::integrations {

using Status = TarnwickIntegration::ConnectionStatus;

std::optional<std::string> nameSwitchLink(const std::string& name)
{
    const auto unreserved = platform::AllowedCharacters::unreserved();
    std::string value = platform::percentEncode(name, unreserved);
    // Tests the original name, since value already holds "%" after escaping a mere space. "My
    // Dock" becomes "My%20Dock", which a second decoding leaves alone. "50% off" becomes
    // "50%25%20off" and then "50%2525%2520off"; decoding that once would leave "50%25%20off", and
    // twice gives the name back.
    if (name.find('%') != std::string::npos)
        value = platform::percentEncode(value, unreserved);
    return "tarnwick://switch?name=" + value;
}

std::optional<std::string> presetSwitchLink(const std::optional<platform::Uuid>& id,
                                            const std::optional<std::string>& name)
{
    if (id)
        return "tarnwick://switch?id=" + id->string();
    // Only an absent name means no link; an empty one still yields a link with nothing after
    // "name=".
    if (name)
        return nameSwitchLink(*name);
    return std::nullopt;
}

std::string presetCountText(std::size_t count)
{
    // The inner parentheses are needed because + binds tighter than ?:.
    return std::to_string(count) + " preset" + (count == 1 ? "" : "s");
}

std::string deepLinkRowTitle(const std::optional<std::string>& name) { return name ? *name : "Unknown Preset"; }

// The order of the tests is the rule: the first match wins, so a missing installation hides every
// other state.
PellorayDisplay choosePellorayDisplay(const PellorayDisplayInputs& in)
{
    if (!in.isPellorayInstalled)
        return PellorayDisplay::pellorayRequiredCard;
    // Any one of the three is enough. With integration switched on but the connection lost, the
    // panel stays and its status row reports the loss.
    if (in.integrateWithPelloray || in.pellorayWyrloEnabled || in.connectionStatus == Status::connected)
        return PellorayDisplay::integrationPanel;
    // A past connection leads here even during a pending check; showIntegrationUI alone has to
    // wait until the check ends.
    if (in.hasPreviouslyConnected || (in.showIntegrationUI && !in.isCheckingInstallation))
        return PellorayDisplay::connectionFailedPanel;
    return PellorayDisplay::connectPromptCard;
}

IntegrationPanelLayout integrationPanelLayout(bool integrateWithPelloray, bool pellorayWyrloEnabled, Status status,
                                              std::size_t dockCount)
{
    IntegrationPanelLayout layout;
    layout.wyrloCard = pellorayWyrloEnabled;
    // Exact opposite of wyrloCard, so the panel holds one of the two and never both.
    layout.enableSwitch = !pellorayWyrloEnabled;
    layout.statusRow = integrateWithPelloray;
    // Needs all three: a connected bridge with 0 docks gets a status row but no dock buttons.
    layout.dockButtons = integrateWithPelloray && status == Status::connected && dockCount > 0;
    layout.permissionsNote = !integrateWithPelloray;
    return layout;
}

std::string connectionStatusText(Status status)
{
    switch (status) {
    case Status::connected: return "Connected";
    case Status::disconnected: return "Disconnected";
    case Status::unknown: return "Unknown";
    }
    // Reached only by a value outside the enumerators; without it the function could end with no
    // return value.
    return "Unknown";
}

std::string statusTitle(Status status) { return "Status: " + connectionStatusText(status); }

std::string statusDetail(Status status, std::size_t dockCount)
{
    if (status == Status::connected)
        return std::to_string(dockCount) + " dock(s) available";
    return "Use Refresh to sync Pelloray's dock list when needed.";
}

SystemDot connectionStatusDot(Status status)
{
    switch (status) {
    case Status::connected: return SystemDot::green;
    case Status::disconnected: return SystemDot::red;
    case Status::unknown: return SystemDot::secondary;
    }
    return SystemDot::secondary;
}

// Each case sets only what differs from the defaults in CLISummaryChoice, so changing a default
// there changes the cases that stay silent. Not installed, for example, takes its gray dot,
// missing second line and prominent button from them.
CLISummaryChoice cliSummaryChoice(const InstallationStatus& status, bool isInstalling)
{
    CLISummaryChoice c;
    switch (status.kind) {
    case InstallationStatus::Kind::installed:
        c.dot = SystemDot::green;
        c.statusText = "Installed";
        c.secondLine = status.path;
        c.secondLineMonospaced = true;
        c.action = SummaryAction::uninstall;
        c.buttonText = "Uninstall";
        c.buttonSymbol = "trash";
        c.prominent = false;
        break;
    case InstallationStatus::Kind::installedButBroken:
        c.dot = SystemDot::orange;
        c.statusText = "Needs Repair";
        c.secondLine = status.path + " - " + status.reason;
        c.secondLineWarns = true;
        c.action = SummaryAction::reinstall;
        c.buttonText = "Reinstall";
        c.buttonSymbol = "arrow.clockwise";
        break;
    case InstallationStatus::Kind::notInstalled:
        c.statusText = "Not Installed";
        c.action = SummaryAction::install;
        c.buttonText = isInstalling ? "Installing..." : "Install";
        c.buttonSymbol = "arrow.down.circle.fill";
        // Disabled while an installation runs, so this button cannot start a second one.
        c.enabled = !isInstalling;
        c.showsProgress = isInstalling;
        break;
    }
    return c;
}

AliasRowChoice aliasRowChoice(AliasStatus status)
{
    // The braces fill AliasRowChoice in declaration order: dot, text, add, remove. Swapping the
    // two bool fields there would silently swap the buttons.
    switch (status) {
    case AliasStatus::notInstalled: return {SystemDot::secondary, "Not installed", true, false};
    case AliasStatus::installed: return {SystemDot::green, "Installed", false, true};
    case AliasStatus::configFileNotFound: return {SystemDot::orange, "Config not found", false, false};
    }
    return {};
}

// No text does not mean success, since a cancelled installation returns none either; a caller that
// announces success must look at the kind.
std::optional<std::string> installResultError(const InstallationResult& result)
{
    switch (result.kind) {
    case InstallationResult::Kind::success:
    case InstallationResult::Kind::cancelled: return std::nullopt;
    // Gives a fixed text and ignores result.error, which is used only for a failure.
    case InstallationResult::Kind::requiresAdmin: return std::string("Unable to install. Please try again.");
    case InstallationResult::Kind::failed: return result.error;
    }
    return std::nullopt;
}

std::string aliasAddedMessage(ShellType shell, const std::string& reloadCommand)
{
    return "Alias added to " + shell.rawValue() + ". Run '" + reloadCommand + "' or restart your terminal.";
}

std::string aliasInstallFailedMessage(const std::string& error) { return "Failed to install alias: " + error; }
std::string aliasRemoveFailedMessage(const std::string& error) { return "Failed to remove alias: " + error; }

} // namespace tarnwick::integrations
