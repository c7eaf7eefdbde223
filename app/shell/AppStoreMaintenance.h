#pragma once
// What AppDelegate::startApplication does first with the store: the one-time removal of what the custom app-icon feature left behind,
// and the answers to the store's notices ("CoreDataInitializationFailed": the "Database Error"
// alert, with a restart on request; "DatabaseRecreated": the status menu follows the new store).
#include "app/ports/ShellServices.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Logger.h"
#include "platform/notify/NotificationCenter.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace tarnwick {

class AppStoreMaintenance final : public StoreMaintenance {
public:
    static constexpr const char* kCleanupFlagKey = "Tarnwick.customAppIconsRollbackCleanup.v168.v1";
    static constexpr const char* kAlertMessage = "Database Error";
    static constexpr const char* kAlertInformativeText =
        "There was an issue initializing the database. Some features may not work properly. The app will attempt to "
        "recover automatically.";

    enum class AlertChoice { ok, restartApp };

    struct Dependencies {
        std::optional<platform::UserDefaults> defaults;        // the standard defaults when absent
        std::optional<std::filesystem::path> iconsDirectory;   // Application Support/Tarnwick/icons
        platform::NotificationCenter* center = nullptr;        // the default centre
        platform::MainQueue* mainQueue = nullptr;              // the shared main queue
        // Activates the application and runs the alert modally; the default answers "OK".
        std::function<AlertChoice()> showDatabaseAlert;
        // The status menu follows the store's current main context (MenuBarManager by default).
        std::function<void()> refreshStatusMenu;
        // Asks the application to quit (the status menu's application control by default).
        std::function<void()> quit;
        // The bundle's file URL text (the main bundle's by default).
        std::function<std::string()> bundleURL;
    };

    AppStoreMaintenance();
    explicit AppStoreMaintenance(Dependencies dependencies);

    void cleanUpCustomAppIconLibrary() override;
    void observeDatabaseEvents() override;
    // Quits normally and starts the bundle again; prints "Failed to restart app: ..." and keeps
    // running when the bundle cannot be opened.
    void restartApp();

    void handleCoreDataInitializationFailed(const platform::Notification& notification);
    void handleDatabaseRecreated();

private:
    platform::UserDefaults defaults() const;
    platform::NotificationCenter& center() const;
    platform::MainQueue& mainQueue() const;

    Dependencies deps_;
    platform::Logger logger_{"AppDelegate", platform::LogPrivacy::publicValues};
    platform::ObserverToken failedObserver_;
    platform::ObserverToken recreatedObserver_;
};

} // namespace tarnwick
