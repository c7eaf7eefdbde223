#pragma once
// The settings window of the walk: a settings world (store, settings, a theme manager over the
// stock themes) with a preset, an exclusion and the switching options on, a Lock Dock monitor over
// two fake displays, and the shell that opens the settings window on a page chosen from its
// sidebar.
#include "tests/app/settings/SettingsTestSupport.h"

#include "app/hotkeys/views/HotkeysDetailView.h"
#include "app/presets/DockPresetManager.h"
#include "app/settings/SettingsView.h"
#include "core/lockdock/LockDockMonitor.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/displays/FakeDisplayServer.h"
#include "platform/input/AccessibilityTrust.h"
#include "platform/input/FakeInputServer.h"
#include "tests/app/walk/WalkSupport.h"

#include <QTest>

#include <array>

namespace tarnwick::testing {

using settings::SettingsCategory;
using settings::SettingsView;

class SettingsWalkFixture : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        for (std::size_t i = 0; i < presetIDs.size(); ++i)
            addPreset(store.container().viewContext(), walkNameText(i), static_cast<std::int16_t>(i), 100.0 + static_cast<double>(i),
                      presetIDs[i], std::string("[\"spacer\"]"));
        appSettings.setExcludedApps({"/Applications/Mail.app"});
        appSettings.setCloseOtherApps(true);
        appSettings.setLastContextEnabled(true);
        appSettings.setUseLightweightBrowserLaunching(false);
        page.lockDockMonitor = [this] { return monitor.get(); };
        // The Hotkeys page lists this test's presets (not those of the store the application's
        // shared preset manager was first made over, in an earlier test of the program).
        settings::SettingsPageRegistry::shared().registerPage(
            SettingsCategory::shortcutsAutomation, [](const settings::SettingsPageContext& c) -> QWidget* {
                hotkeys_page::PageEnvironment environment;
                environment.settings = c.settings;
                environment.fetchPresets = [context = c.context] {
                    return DockPresetManager(*context, false).fetchAllPresets();
                };
                return new hotkeys_page::HotkeysDetailView(std::move(environment));
            });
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

    // Three presets, each named as the walk names things.
    const std::array<platform::Uuid, 3> presetIDs{platform::Uuid::generate(), platform::Uuid::generate(),
                                                  platform::Uuid::generate()};
    platform::ThreadPool pool{2};
    std::shared_ptr<platform::FakeDisplayServer> displays = std::make_shared<platform::FakeDisplayServer>();
    std::shared_ptr<platform::FakeInputServer> input = std::make_shared<platform::FakeInputServer>();
    platform::AccessibilityTrust trust{"com.ovrin.Tarnwick"};
    std::shared_ptr<LockDockMonitor> monitor;
    std::unique_ptr<WalkShell> shell;
};

} // namespace tarnwick::testing
