/*
 * Deletes the leftovers of a disabled icon feature once per defaults store, and turns two database
 * notifications into work on the main queue. The failure notice leads to an alert whose answer may
 * call restartApp, which records the relaunch before it asks the application to quit. Dependencies
 * left unset fall back to shared objects or plain defaults, so the same paths also run with
 * replacements.
 */
#include "app/shell/AppStoreMaintenance.h"

#include "app/shell/AppRestart.h"
#include "app/shell/MenuBarManager.h"
#include "app/store/PersistenceController.h"
#include "platform/log/Console.h"
#include "platform/paths/Paths.h"
#include "platform/workspace/Bundle.h"

namespace tarnwick {

namespace fs = std::filesystem;

AppStoreMaintenance::AppStoreMaintenance() : AppStoreMaintenance(Dependencies{}) {}

AppStoreMaintenance::AppStoreMaintenance(Dependencies dependencies) : deps_(std::move(dependencies)) {}

platform::UserDefaults AppStoreMaintenance::defaults() const
{
    return deps_.defaults ? *deps_.defaults : platform::UserDefaults::standard();
}

platform::NotificationCenter& AppStoreMaintenance::center() const
{
    return deps_.center ? *deps_.center : platform::NotificationCenter::defaultCenter();
}

platform::MainQueue& AppStoreMaintenance::mainQueue() const
{
    return deps_.mainQueue ? *deps_.mainQueue : platform::MainQueue::shared();
}

void AppStoreMaintenance::cleanUpCustomAppIconLibrary()
{
    platform::UserDefaults store = defaults();
    store.synchronize();
    if (store.boolForKey(kCleanupFlagKey))
        return;
    for (const char* key : {"Tarnwick.lastAppliedIconOverrides", "Tarnwick.appManagementPermissionRequested.v2",
                            "Tarnwick.appManagementPermissionConfirmed.v2"})
        store.removeObject(key);
    const fs::path icons = deps_.iconsDirectory ? *deps_.iconsDirectory : platform::paths::applicationSupportDir() / "icons";
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling link also counts as present;
    // remove_all then deletes the link and leaves what it points to.
    if (fs::exists(fs::symlink_status(icons, ec))) {
        fs::remove_all(icons, ec);
        if (ec)
            logger_.error("Failed to remove disabled custom app icon library: {}", ec.message());
        else
            logger_.info("Removed disabled custom app icon library at {}", icons.string());
    }
    // Attempted once only, also when the folder could not be removed.
    store.set(kCleanupFlagKey, platform::PlistValue(true));
}

void AppStoreMaintenance::observeDatabaseEvents()
{
    // Both handlers hold a plain `this`, and so does the work they post, so this object must
    // outlive the registrations and the queued work.
    failedObserver_ = center().addObserver(PersistenceController::kInitializationFailedNotification,
                                           [this](const platform::Notification& n) { handleCoreDataInitializationFailed(n); });
    recreatedObserver_ = center().addObserver(PersistenceController::kDatabaseRecreatedNotification,
                                              [this](const platform::Notification&) { handleDatabaseRecreated(); });
}

void AppStoreMaintenance::handleCoreDataInitializationFailed(const platform::Notification&)
{
    logger_.error("Core Data initialization failed - showing user notification");
    mainQueue().post([this] {
        // Without an alert function the choice is ok, and nothing is restarted.
        const AlertChoice choice = deps_.showDatabaseAlert ? deps_.showDatabaseAlert() : AlertChoice::ok;
        if (choice == AlertChoice::restartApp)
            restartApp();
    });
}

void AppStoreMaintenance::handleDatabaseRecreated()
{
    logger_.info("Database was recreated - refreshing app state");
    mainQueue().post([this] {
        // A replacement takes the place of both default steps below, the new context and the
        // observing of saves.
        if (deps_.refreshStatusMenu) {
            deps_.refreshStatusMenu();
            return;
        }
        MenuBarManager& menuBar = MenuBarManager::shared();
        menuBar.setViewContext(PersistenceController::shared().safeViewContext());
        menuBar.observeContextSaves();
    });
}

void AppStoreMaintenance::restartApp()
{
    const std::string url = deps_.bundleURL ? deps_.bundleURL() : platform::Bundle::main().bundleURL().string();
    // Recorded before quitting: a refusal returns here with the application still running, while
    // quitting first would leave no process to report it.
    if (auto failure = AppRestart::requestRelaunch(url)) {
        platform::console("Failed to restart app: " + *failure);
        return;
    }
    if (deps_.quit)
        deps_.quit();
    else
        MenuBarManager::shared().applicationControl()->terminate();
}

} // namespace tarnwick
