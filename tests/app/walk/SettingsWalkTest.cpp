// The walk over the settings window as the shell opens it on an 800 × 600 screen, each page chosen
// from the sidebar and scrolled through: General, Presets & Switching with its lists filled, Lock
// Dock over a monitor with two displays, Advanced with an alias's commands shown and its dockutil
// question, Diagnostics, Updates; Integrations; Wyrlo Integrations; Backup & Restore with its
// export and import sheets; Hotkeys with a row's options open and its recording card. Each in
// every stock theme, light and dark.
#include "tests/app/settings/SettingsTestSupport.h"

#include "app/settings/AdvancedSettingsDetailView.h"
#include "app/settings/DataManagementDetailView.h"
#include "app/hotkeys/views/HotkeyViews.h"
#include "app/hotkeys/views/HotkeysDetailView.h"
#include "app/hotkeys/views/RecordingModals.h"
#include "app/settings/SettingsView.h"
#include "app/ui/SettingsControls.h"
#include "core/lockdock/LockDockMonitor.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/input/AccessibilityTrust.h"
#include "platform/displays/FakeDisplayServer.h"
#include "platform/input/FakeInputServer.h"
#include "tests/app/walk/WalkSupport.h"
#include "tests/support/ThemedApplication.h"

#include <QMessageBox>
#include <QToolButton>
#include <QTest>

namespace tarnwick::testing {
namespace {

using settings::SettingsCategory;
using settings::SettingsView;

class SettingsWalk : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        addPreset(store.container().viewContext(), std::string("Work"), 0, 100, platform::Uuid::generate(),
                  std::string("[\"spacer\"]"));
        appSettings.setExcludedApps({"/Applications/Mail.app"});
        appSettings.setCloseOtherApps(true);
        appSettings.setLastContextEnabled(true);
        appSettings.setUseLightweightBrowserLaunching(false);
        page.lockDockMonitor = [this] { return monitor.get(); };
        displays->setDisplays({{1, {0, 0, 1920, 1080}, 16, 1, 0, false, "LEFT"},
                               {2, {1920, 0, 2560, 1440}, 16, 2, 0, false, "RIGHT"}});
        LockDockEnvironment env;
        env.displays = displays;
        env.input = input;
        env.trust = trust;
        env.mainQueue = &main.queue;
        env.pool = &pool;
        env.clock = platform::Clock::system();
        env.dockProcess = [] { return std::optional<pid_t>(); };
        env.openURL = [](const std::string&) {};
        monitor = LockDockMonitor::create(env);
        shell = std::make_unique<WalkShell>(appSettings, store.container().viewContext(),
                                            WalkShell::Content{nullptr,
                                                               [this](const tarnwick::SettingsCategory& c) -> QWidget* {
                                                                   return new SettingsView(
                                                                       page, settings::categoryFromIdentifier(c)
                                                                                 .value_or(SettingsCategory::general));
                                                               },
                                                               nullptr});
    }
    void TearDown() override
    {
        shell.reset();
        monitor->stopMonitoring();
        turn();
        monitor.reset();
        pool.waitIdle();
        SettingsFixture::TearDown();
    }

    void turn()
    {
        for (int i = 0; i < 4; ++i) {
            pool.waitIdle();
            main.queue.drain();
            platform::MainQueue::shared().drain();
            settle();
        }
    }

    // The settings window at `category`, reached from the sidebar.
    QMainWindow* open(SettingsCategory category)
    {
        QMainWindow* window = shell->showSettings(tarnwick::SettingsCategory("general"));
        EXPECT_TRUE(window);
        auto* view = dynamic_cast<SettingsView*>(window->centralWidget());
        EXPECT_TRUE(view);
        QTest::mouseClick(view->button(category), Qt::LeftButton);
        turn();
        return window;
    }

    void walkLockDockAdvancedDiagnosticsAndUpdates(ColorScheme scheme);

    platform::ThreadPool pool{2};
    std::shared_ptr<platform::FakeDisplayServer> displays = std::make_shared<platform::FakeDisplayServer>();
    std::shared_ptr<platform::FakeInputServer> input = std::make_shared<platform::FakeInputServer>();
    platform::AccessibilityTrust trust{"com.ovrin.Tarnwick"};
    std::shared_ptr<LockDockMonitor> monitor;
    std::unique_ptr<WalkShell> shell;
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

TEST_F(SettingsWalk, HotkeysWithARowOpenAndItsRecordingCards)
{
    ThemedApplication themes;
    ScreenWalk walk("the settings window: hotkeys");
    for (const ThemePair& pair : everyThemePair()) {
        walk.use(themes, pair);
        QMainWindow* window = open(SettingsCategory::shortcutsAutomation);
        walk.visit(window, "settings Hotkeys", "shown");
        auto* page = dynamic_cast<hotkeys_page::HotkeysDetailView*>(
            dynamic_cast<SettingsView*>(window->centralWidget())->page());
        ASSERT_TRUE(page);
        ASSERT_FALSE(page->presetRows().empty());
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
        shell->closeAll();
    }
    walk.finish();
}

} // namespace
} // namespace tarnwick::testing
