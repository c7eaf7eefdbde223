/*
 * Fills a table of callbacks with calls to the application's shared objects, so the main window
 * and the editor reach the dock engine, the stored defaults and the settings window through one
 * struct. applicationServices() builds a fresh table whose lambdas look up what they call when
 * they run, not when the table is made. The Pelloray section factory differs: it sits in a
 * process-wide slot and is copied into the table, so it has to be registered before the table is
 * built.
 */
#include "app/mainwindow/MainWindowServices.h"

#include "app/ui/SettingsCategory.h"

#include "app/dock/DockManager.h"
#include "app/presets/DockPresetManager.h"
#include "app/shell/MenuBarManager.h"
#include "core/model/PresetApplyState.h"
#include "core/pelloray/TarnwickIntegration.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/hotkeys/KeyCodes.h"
#include "platform/workspace/Workspace.h"

#include <iostream>

namespace tarnwick {

DockPresetManager& MainWindowServices::presetStore() const
{
    return presets ? *presets : DockPresetManager::shared();
}

namespace {

// The slot is created on first use, so registering at start-up does not depend on the order in
// which other statics are initialised. It holds an empty function until a factory is set.
MainWindowServices::PelloraySectionFactory& registeredPelloraySection()
{
    static platform::NoDestructor<MainWindowServices::PelloraySectionFactory> factory;
    return *factory;
}

} // namespace

void MainWindowServices::setPelloraySectionFactory(PelloraySectionFactory factory)
{
    registeredPelloraySection() = std::move(factory);
}

MainWindowServices MainWindowServices::applicationServices()
{
    MainWindowServices s;
    s.makePelloraySection = registeredPelloraySection();
    s.secondsSinceLastApply = [] { return DockManager::secondsSinceLastApply(); };
    s.lastAppliedName = [] { return PresetApplyState(platform::UserDefaults::standard()).lastAppliedName(); };
    s.lastAppliedID = [] { return PresetApplyState(platform::UserDefaults::standard()).lastAppliedID(); };
    s.shortcutForPreset = [](const platform::Uuid& id) { return ShortcutManager::shared().shortcutForPreset(id); };
    s.keyDisplayName = [](std::uint32_t key) { return platform::keyDisplayName(key); };
    // The pool task owns the request and the callback, so the caller need not keep either alive.
    // applyPreset runs on the pool's thread, and `done` is posted to the main queue after it
    // returns. The lambdas are mutable so that `done` can be moved on instead of copied.
    s.apply = [](ApplyRequest request, std::function<void()> done) {
        platform::ThreadPool::shared().post([request = std::move(request), done = std::move(done)]() mutable {
            DockManager::applyPreset(request.apps, request.dockItems, request.presetName, request.bypassCooldown, 0,
                                     true, request.presetId);
            platform::MainQueue::shared().post(std::move(done));
        });
    };
    s.readCurrentDock = [] { return DockManager::readCurrentDock(); };
    s.showSettingsWindow = [](const std::optional<SettingsCategory>& category) {
        MenuBarManager::shared().showSettingsWindow(category);
    };
    // The two category types are bridged by their case name; a tab name that is not known ends
    // here as none.
    s.settingsCategoryFromTabName = [](const std::string& name) -> std::optional<SettingsCategory> {
        auto category = settings::fromTabName(name);
        if (!category)
            return std::nullopt;
        return SettingsCategory(settings::caseName(*category));
    };
    s.openURL = [](const platform::Url& url) { (void)platform::Workspace::shared().openURL(url); };
    s.isPellorayInstalled = [] { return TarnwickIntegration::isPellorayInstalled(); };
    s.pellorayDockIds = [] {
        std::vector<std::string> ids;
        for (const auto& dock : TarnwickIntegration::shared()->availableDocks())
            ids.push_back(dock.id);
        return ids;
    };
    s.observePellorayDocks = [](std::function<void()> changed) {
        return TarnwickIntegration::shared()->changes().addObserver(
            "availableDocks", [changed = std::move(changed)](const platform::Notification&) { changed(); });
    };
    s.console = [](const std::string& line) { std::cout << line << std::endl; };
    return s;
}

} // namespace tarnwick
