// The walk over the settings window as the shell opens it on an 800 × 600 screen, each page chosen
// from the sidebar and scrolled through: General, Presets & Switching with its lists filled, Lock
// Dock over a monitor with two displays, Advanced with an alias's commands shown and its dockutil
// question, Diagnostics, Updates; Integrations; Wyrlo Integrations; Backup & Restore with its
// export and import sheets; Hotkeys with a row's options open and its recording card. Each in
// every stock theme, light and dark.
#include "tests/app/walk/SettingsWalkSupport.h"

#include "app/hotkeys/AdvancedHotkeyManager.h"
#include "app/integrations/IntegrationChoices.h"
#include "app/hotkeys/views/HotkeyViews.h"
#include "app/hotkeys/views/HotkeysDetailView.h"
#include "app/hotkeys/views/RecordingModals.h"
#include "app/settings/AdvancedSettingsDetailView.h"
#include "app/settings/DataManagementDetailView.h"
#include "app/ui/SettingsControls.h"
#include "tests/app/integrations/PrivateBridge.h"
#include "tests/support/ThemedApplication.h"

#include <QMessageBox>
#include <QToolButton>

#include "platform/hotkeys/KeyCodes.h"

#include <filesystem>
#include <fstream>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

class SettingsWalk : public SettingsWalkFixture {
protected:
    void walkLockDockAdvancedDiagnosticsAndUpdates(ColorScheme scheme);
};

TEST_F(SettingsWalk, GeneralAndPresetsSwitching)
{
    ThemedApplication themes;
    ScreenWalk walk("the settings window: general and switching");
    for (const ThemePair& pair : everyThemePair()) {
        walk.use(themes, pair);
        for (SettingsCategory c : {SettingsCategory::general, SettingsCategory::presetsSwitching})
            walk.visit(open(c), "settings " + std::string(settings::title(c)), "shown");
        shell->closeAll();
    }
    walk.finish();
}

void SettingsWalk::walkLockDockAdvancedDiagnosticsAndUpdates(ColorScheme scheme)
{
    ThemedApplication themes;
    ScreenWalk walk(std::string("the settings window: lock dock, advanced, diagnostics, updates, ") + schemeName(scheme));
    walk.addCheck(statusDots());
    for (const ThemePair& pair : everyThemePair(scheme)) {
        walk.use(themes, pair);
        for (SettingsCategory c : {SettingsCategory::lockDock, SettingsCategory::advanced, SettingsCategory::diagnostics,
                                   SettingsCategory::updates})
            walk.visit(open(c), "settings " + std::string(settings::title(c)), "shown");
        // Advanced: the command-line tool's alias with its commands shown, and turning dockutil
        // off, which asks first.
        QMainWindow* window = open(SettingsCategory::advanced);
        auto* chevron = part<QPushButton>(window, "Show alias commands");
        ASSERT_TRUE(chevron);
        chevron->click();
        turn();
        walk.visit(window, "settings Advanced", "alias commands shown");
        auto* advanced = dynamic_cast<settings::AdvancedSettingsDetailView*>(
            dynamic_cast<SettingsView*>(window->centralWidget())->page());
        ASSERT_TRUE(advanced);
        QTest::mouseClick(advanced->useDockutilSwitch(), Qt::LeftButton);
        turn();
        ASSERT_TRUE(advanced->confirmation());
        walk.visitDialog(advanced->confirmation(), "dockutil alert", "asking");
        part<QPushButton>(advanced->confirmation(), "Keep On")->click();
        turn();
        shell->closeAll();
    }
    walk.finish();
}

TEST_F(SettingsWalk, LockDockAdvancedDiagnosticsAndUpdatesInTheLightAppearance)
{
    walkLockDockAdvancedDiagnosticsAndUpdates(ColorScheme::light);
}

TEST_F(SettingsWalk, LockDockAdvancedDiagnosticsAndUpdatesInTheDarkAppearance)
{
    walkLockDockAdvancedDiagnosticsAndUpdates(ColorScheme::dark);
}

TEST_F(SettingsWalk, IntegrationsWyrloAndBackupWithItsSheets)
{
    ThemedApplication themes;
    ScreenWalk walk("the settings window: integrations and backup");
    walk.addCheck(statusDots());
    for (const ThemePair& pair : everyThemePair()) {
        walk.use(themes, pair);
        QMainWindow* window = open(SettingsCategory::integrations);
        walk.visit(window, "settings Integrations", "shown");
        window = open(SettingsCategory::wyrloIntegrations);
        walk.visit(window, "settings Wyrlo Integrations", "shown");

        window = open(SettingsCategory::backupRestore);
        walk.visit(window, "settings Backup & Restore", "shown");
        auto* backup = dynamic_cast<settings::DataManagementDetailView*>(
            dynamic_cast<SettingsView*>(window->centralWidget())->page());
        ASSERT_TRUE(backup);
        backup->exportButton()->click();
        turn();
        QWidget* exporting = QApplication::activeModalWidget();
        ASSERT_TRUE(exporting);
        walk.visitDialog(exporting, "export wizard", "all selected");
        exporting->close();
        turn();
        backup->importButton()->click();
        turn();
        QWidget* importing = QApplication::activeModalWidget();
        ASSERT_TRUE(importing);
        walk.visitDialog(importing, "import wizard", "choosing a file");
        importing->close();
        turn();
        shell->closeAll();
    }
    walk.finish();
}

// The dots that say an integration is working or broken: the older Pelloray bridge's connection
// row, connected (green) and disconnected (red), and the command-line tool installed (green).
TEST_F(SettingsWalk, IntegrationStatusDotsConnectedDisconnectedAndTheToolInstalled)
{
    ThemedApplication themes;
    ScreenWalk walk("the settings window: integration status dots");
    walk.addCheck(statusDots());
    walk.expectStates(kStatusDotWindow,
                      {"green in settings Integrations", "red in settings Integrations", "green in settings Advanced"});
    walk.expectStates("settings Integrations", {"Pelloray connected", "Pelloray disconnected"});

    // The tool linked into ~/.local/bin, where the installer looks after /usr/local/bin.
    TempDir bundle("tarnwick-walk-bundle");
    const fs::path tool = bundle.path() / "Contents/MacOS/TarnwickCLI";
    fs::create_directories(tool.parent_path());
    std::ofstream(tool) << "#!/bin/sh\n";
    fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::create_directories(home.path() / ".local/bin");
    fs::create_symlink(tool, home.path() / ".local/bin/tarnwick");
    const CLIInstaller installer(CLIInstaller::Environment{bundle.path(), nullptr, nullptr});
    ASSERT_EQ(installer.checkInstallationStatus().kind, InstallationStatus::Kind::installed);

    PrivateBridge bridge(main.queue);
    SettingsPageEnvironments environments;
    environments.integrations.queue = &main.queue;
    environments.integrations.integration = bridge.integration;
    environments.integrations.isPellorayInstalled = [] { return true; };
    environments.integrations.installer = &installer;
    environments.integrations.background = [](std::function<void()> work) { work(); };
    registerSettingsPages(settings::SettingsPageRegistry::shared(), environments);
    // The next tests' pages are the application's own again (this test's installer goes with it).
    struct Restore {
        ~Restore() { registerSettingsPages(settings::SettingsPageRegistry::shared()); }
    } restore;
    appSettings.setIntegrateWithPelloray(true);

    for (const ThemePair& pair : everyThemePair()) {
        walk.use(themes, pair);
        for (auto [status, state] : {std::pair{TarnwickIntegration::ConnectionStatus::connected, "Pelloray connected"},
                                     std::pair{TarnwickIntegration::ConnectionStatus::disconnected, "Pelloray disconnected"}}) {
            bridge.integration->setConnectionStatus(status);
            QMainWindow* window = open(SettingsCategory::integrations);
            ASSERT_TRUE(part<QLabel>(window, QString::fromStdString(integrations::statusTitle(status))));
            walk.visit(window, "settings Integrations", state);
        }
        QMainWindow* window = open(SettingsCategory::advanced);
        ASSERT_TRUE(part<QLabel>(window, "Installed"));
        walk.visit(window, "settings Advanced", "command-line tool installed");
        shell->closeAll();
    }
    walk.finish();
}

TEST_F(SettingsWalk, HotkeysWithARowOpenAndItsRecordingCards)
{
    ThemedApplication themes;
    ScreenWalk walk("the settings window: hotkeys");
    // A row of each trigger kind: a single press, a leader's sequence and a multi-press (their
    // badges differ).
    std::vector<std::string> kinds;
    for (HotkeyTriggerType kind : kAllHotkeyTriggerTypes)
        kinds.emplace_back(displayName(kind));
    walk.expectStates("settings Hotkeys trigger", kinds);
    auto& advanced = AdvancedHotkeyManager::shared();
    advanced.setConfiguration({presetIDs[1], HotkeyTriggerType::sequence, KeyCombination{18, 0}, std::nullopt, std::nullopt},
                              [] {});
    advanced.setConfiguration({presetIDs[2], HotkeyTriggerType::multiPress, std::nullopt, 2,
                               KeyCombination{56, platform::modifier_flags::kShift}},
                              [] {});
    struct Forget {
        const std::array<platform::Uuid, 3>& ids;
        ~Forget()
        {
            for (const auto& id : ids)
                AdvancedHotkeyManager::shared().removeConfiguration(id);
        }
    } forget{presetIDs};
    for (const ThemePair& pair : everyThemePair()) {
        walk.use(themes, pair);
        QMainWindow* window = open(SettingsCategory::shortcutsAutomation);
        walk.visit(window, "settings Hotkeys", "shown");
        auto* page = dynamic_cast<hotkeys_page::HotkeysDetailView*>(
            dynamic_cast<SettingsView*>(window->centralWidget())->page());
        ASSERT_TRUE(page);
        ASSERT_FALSE(page->presetRows().empty());
        for (auto* row : page->presetRows())
            if (row->isVisible() && row->triggerLabel())
                walk.report().visited({"settings Hotkeys trigger", row->triggerLabel()->text().toStdString(), walk.theme(), window});
        QTest::mouseClick(page->presetRows().front()->expandButton(), Qt::LeftButton);
        turn();
        walk.visit(window, "settings Hotkeys", "row's options open");
        QTest::mouseClick(page->presetRows().front()->setHotkeyButton(), Qt::LeftButton);
        turn();
        ASSERT_TRUE(page->recordingModal());
        // The card, over a page it hides (nothing beneath it takes a click or a key).
        walk.visit(page->recordingModal()->card(), "settings Hotkeys", "recording a key");
        page->recordingModal()->cancelButton()->click();
        turn();
        // The window closes from the keyboard: Ctrl+W, and Escape.
        expectClosesByKeyboard(window, [&]() -> QWidget* { return open(SettingsCategory::shortcutsAutomation); }, true);
        turn();
        shell->closeAll();
    }
    walk.finish();
}

} // namespace
} // namespace tarnwick::testing
