// The plain choices of the Integrations page and the command-line tool section, and the links it
// copies read back through the application's own link handler.
#include "app/integrations/IntegrationChoices.h"
#include "app/shell/DeepLinkHandler.h"
#include "platform/dispatch/MainQueue.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::integrations;
using Status = TarnwickIntegration::ConnectionStatus;

namespace {

// The name the application's handler looks up when it opens `link`.
std::optional<std::string> nameReadBack(const std::string& link)
{
    platform::MainQueue queue;
    // Stays empty if the handler never asks for a name, which keeps "no lookup" apart from a
    // lookup of the empty name.
    std::optional<std::string> looked;
    std::vector<std::string> alerts;
    DeepLinkHandler::Dependencies deps;
    deps.mainQueue = &queue;
    deps.secondsSinceLastApply = [] { return 1000.0; };
    deps.fetchPresetByName = [&](const std::string& name) {
        looked = name;
        // The name has been noted by now, so the lookup can report that no such preset exists and
        // nothing needs to be applied.
        return std::shared_ptr<DockPreset>();
    };
    deps.presentAlert = [&](const DeepLinkAlert& alert, const std::function<void()>& closed) {
        alerts.push_back(alert.informativeText);
        // Closing at once stands in for the user's dismissal, so the handler is not left waiting
        // on an alert.
        closed();
    };
    DeepLinkHandler handler(deps);
    auto url = platform::Url::parse(link);
    if (!url)
        return std::nullopt;
    handler.handleDeepLink(*url);
    // Work that the handler posts to the main queue has to run before the recorded name is
    // returned.
    queue.drain();
    return looked;
}

TEST(DeepLinkTextTest, NameLinkOfASpaceIsPercentTwenty)
{
    EXPECT_EQ(nameSwitchLink("Deep Work"), "tarnwick://switch?name=Deep%20Work");
    // An empty name still gives a link with an empty value; it is not treated as a missing name.
    EXPECT_EQ(nameSwitchLink(""), "tarnwick://switch?name=");
}

TEST(DeepLinkTextTest, EveryNameComesBackExactlyThroughTheLinkHandler)
{
    // The names are chosen to break careless escaping. "50%25 off" must have its percent sign
    // escaped, or reading it back would give "50% off"; likewise "%41%" would become "A%". The
    // plus in "a+b" must not return as a space, and "&", "#", "?" and "/" must not end the value
    // or split the link.
    for (const std::string name : {"Deep Work", "R&D = #1", "100%", "Ünïcødé ✨", "", "a+b", "50%25 off", "x?y/z",
                                   "%41%", "Tab\there"}) {
        auto link = nameSwitchLink(name);
        ASSERT_TRUE(link) << name;
        // Comparing with an optional also requires that a lookup took place: for "" the result
        // must hold an empty string, not be empty itself.
        EXPECT_EQ(nameReadBack(*link), name) << *link;
    }
}

TEST(DeepLinkTextTest, PresetLinkPrefersTheIdAndNeedsIdOrName)
{
    auto id = platform::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    ASSERT_TRUE(id);
    // The id was parsed from lower case and comes out in upper case, the spelling that links use.
    EXPECT_EQ(presetSwitchLink(id, std::string("Deep Work")), "tarnwick://switch?id=0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(presetSwitchLink(std::nullopt, std::string("Deep Work")), "tarnwick://switch?name=Deep%20Work");
    EXPECT_EQ(presetSwitchLink(std::nullopt, std::string("")), "tarnwick://switch?name=");
    // With neither id nor name there is nothing to link to, so the result is empty rather than a
    // link without a target.
    EXPECT_EQ(presetSwitchLink(std::nullopt, std::nullopt), std::nullopt);
}

TEST(DeepLinkTextTest, CountAndTitle)
{
    EXPECT_EQ(presetCountText(0), "0 presets");
    EXPECT_EQ(presetCountText(1), "1 preset");
    EXPECT_EQ(presetCountText(7), "7 presets");
    EXPECT_EQ(deepLinkRowTitle(std::nullopt), "Unknown Preset");
    // Only an absent name gets the "Unknown Preset" fallback; an empty one is shown as it is.
    EXPECT_EQ(deepLinkRowTitle(std::string("")), "");
}

// One row of the decision table below; the name is printed when the row fails, since the loop
// itself has no other label.
struct DisplayCase {
    const char* name;
    PellorayDisplayInputs in;
    PellorayDisplay expected;
};

TEST(PellorayDisplayTest, FirstMatchingRuleWins)
{
    // The rows follow the order of the rules. A missing Pelloray wins over everything; then either
    // setting or a live connection gives the panel. With all three off, an earlier connection
    // gives the failure panel, even during a check, while a mere request to connect gives it only
    // once the check is over. Rows that leave out the last input get its default.
    const DisplayCase cases[] = {
        {"MissingBeatsBothSettings", {false, true, true, Status::connected, true, true}, PellorayDisplay::pellorayRequiredCard},
        {"SwitchOn", {true, true, false, Status::disconnected, false, false}, PellorayDisplay::integrationPanel},
        {"WyrloOn", {true, false, true, Status::unknown, false, false}, PellorayDisplay::integrationPanel},
        {"ConnectedWithBothOff", {true, false, false, Status::connected, false, false}, PellorayDisplay::integrationPanel},
        {"EarlierConnection", {true, false, false, Status::disconnected, true, false},
         PellorayDisplay::connectionFailedPanel},
        {"AskedToConnect", {true, false, false, Status::unknown, false, true}, PellorayDisplay::connectionFailedPanel},
        {"Fresh", {true, false, false, Status::unknown, false, false}, PellorayDisplay::connectPromptCard},
        // Connect's check is pending: "Connecting..." stays until it ends.
        {"Connecting", {true, false, false, Status::unknown, false, true, true}, PellorayDisplay::connectPromptCard},
        {"ConnectingAfterEarlierConnection", {true, false, false, Status::unknown, true, true, true},
         PellorayDisplay::connectionFailedPanel},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choosePellorayDisplay(c.in), c.expected) << c.name;
}

// The switch and the Wyrlo card exclude each other, and the permissions note appears in both
// layouts where the bridge setting is off.
TEST(PellorayDisplayTest, PanelPartsFollowTheSettingsAndDocks)
{
    auto on = integrationPanelLayout(true, false, Status::connected, 0);
    EXPECT_TRUE(on.enableSwitch && on.statusRow);
    EXPECT_FALSE(on.dockButtons || on.permissionsNote || on.wyrloCard);
    // The dock buttons need both a connection and at least one dock: the same call with 0 docks,
    // or with 3 docks while disconnected, leaves them out.
    EXPECT_TRUE(integrationPanelLayout(true, false, Status::connected, 3).dockButtons);
    EXPECT_FALSE(integrationPanelLayout(true, false, Status::disconnected, 3).dockButtons);

    // With the switch off, a connection with 3 docks is not enough to bring back the status row or
    // the buttons.
    auto off = integrationPanelLayout(false, false, Status::connected, 3);
    EXPECT_TRUE(off.enableSwitch && off.permissionsNote);
    EXPECT_FALSE(off.statusRow || off.dockButtons);

    auto wyrlo = integrationPanelLayout(false, true, Status::unknown, 0);
    EXPECT_TRUE(wyrlo.wyrloCard && wyrlo.permissionsNote);
    EXPECT_FALSE(wyrlo.enableSwitch || wyrlo.statusRow);
}

TEST(PellorayDisplayTest, StatusTexts)
{
    EXPECT_EQ(statusTitle(Status::connected), "Status: Connected");
    EXPECT_EQ(statusTitle(Status::disconnected), "Status: Disconnected");
    EXPECT_EQ(statusTitle(Status::unknown), "Status: Unknown");
    EXPECT_EQ(statusDetail(Status::connected, 0), "0 dock(s) available");
    EXPECT_EQ(statusDetail(Status::connected, 3), "3 dock(s) available");
    // The dock count is shown only for a connection. Here 3 docks are passed as well, yet the hint
    // about refreshing takes its place.
    EXPECT_EQ(statusDetail(Status::unknown, 3), "Use Refresh to sync Pelloray's dock list when needed.");
    EXPECT_EQ(connectionStatusDot(Status::connected), SystemDot::green);
    EXPECT_EQ(connectionStatusDot(Status::disconnected), SystemDot::red);
    EXPECT_EQ(connectionStatusDot(Status::unknown), SystemDot::secondary);
}

TEST(CLIChoicesTest, SummaryPerStatus)
{
    // The second argument tells whether an installation is running; together with the status it
    // decides the button's text and whether it can be pressed.
    auto installed = cliSummaryChoice(InstallationStatus::installed("/usr/local/bin/tarnwick"), false);
    EXPECT_EQ(installed.statusText, "Installed");
    EXPECT_EQ(installed.secondLine, "/usr/local/bin/tarnwick");
    EXPECT_EQ(installed.buttonText, "Uninstall");
    EXPECT_EQ(installed.action, SummaryAction::uninstall);
    EXPECT_FALSE(installed.prominent);

    // A broken link shows path and reason joined by " - " and flagged as a warning, where a sound
    // one shows the path alone.
    auto broken = cliSummaryChoice(InstallationStatus::installedButBroken("/usr/local/bin/tarnwick", "Invalid symlink"), true);
    EXPECT_EQ(broken.statusText, "Needs Repair");
    EXPECT_EQ(broken.secondLine, "/usr/local/bin/tarnwick - Invalid symlink");
    EXPECT_TRUE(broken.secondLineWarns);
    // A reinstallation keeps the enabled "Reinstall" while it runs.
    EXPECT_EQ(broken.buttonText, "Reinstall");
    EXPECT_TRUE(broken.enabled);

    auto missing = cliSummaryChoice(InstallationStatus::notInstalled(), false);
    EXPECT_EQ(missing.statusText, "Not Installed");
    EXPECT_EQ(missing.secondLine, std::nullopt);
    EXPECT_EQ(missing.buttonText, "Install");
    EXPECT_TRUE(missing.enabled);
    // Same status as above with an installation running: the button turns into a disabled progress
    // display, so it cannot start a second one.
    auto installing = cliSummaryChoice(InstallationStatus::notInstalled(), true);
    EXPECT_EQ(installing.buttonText, "Installing...");
    EXPECT_FALSE(installing.enabled);
    EXPECT_TRUE(installing.showsProgress);
}

TEST(CLIChoicesTest, AliasRowPerStatus)
{
    auto none = aliasRowChoice(AliasStatus::notInstalled);
    EXPECT_EQ(none.statusText, "Not installed");
    EXPECT_TRUE(none.addButton);
    EXPECT_FALSE(none.removeButton);
    auto installed = aliasRowChoice(AliasStatus::installed);
    EXPECT_EQ(installed.statusText, "Installed");
    EXPECT_TRUE(installed.removeButton);
    EXPECT_FALSE(installed.addButton);
    // Without a configuration file there is nothing to add the alias to or remove it from, so
    // neither button is offered.
    auto missing = aliasRowChoice(AliasStatus::configFileNotFound);
    EXPECT_EQ(missing.statusText, "Config not found");
    EXPECT_FALSE(missing.addButton || missing.removeButton);
}

TEST(CLIChoicesTest, OnlyADismissedDialogStaysSilent)
{
    // An empty result means that no alert is shown. Success and a dismissed dialog share it, so
    // callers cannot tell the two apart from this value.
    EXPECT_EQ(installResultError(InstallationResult::success("/usr/local/bin/tarnwick")), std::nullopt);
    EXPECT_EQ(installResultError(InstallationResult::cancelled()), std::nullopt);
    // This outcome carries a path but no reason, so the user gets a general sentence instead.
    EXPECT_EQ(installResultError(InstallationResult::requiresAdmin("/usr/local/bin/tarnwick")),
              "Unable to install. Please try again.");
    // A failure that merely mentions "canceled" is still an error the user must see.
    EXPECT_EQ(installResultError(InstallationResult::failed("Operation canceled by helper")),
              "Operation canceled by helper");
    EXPECT_EQ(installResultError(InstallationResult::failed("TarnwickCLI not found at: /x")),
              "TarnwickCLI not found at: /x");
}

TEST(CLIChoicesTest, AliasMessages)
{
    // The message uses the shell's display name, "Bash", and quotes the reload command exactly as
    // it was passed in.
    EXPECT_EQ(aliasAddedMessage(ShellType::bash, "source ~/.bashrc"),
              "Alias added to Bash. Run 'source ~/.bashrc' or restart your terminal.");
    EXPECT_EQ(aliasInstallFailedMessage("Permission denied"), "Failed to install alias: Permission denied");
    EXPECT_EQ(aliasRemoveFailedMessage("Permission denied"), "Failed to remove alias: Permission denied");
}

} // namespace
