#pragma once
// The application's side of software updates: the controller that makes and starts the updater
// while the application starts, the user driver that hands every step to the standard user
// interface (the three calls with a reply through a main-queue task, replying exactly once),
// the static place menus find the updater, and the view model of "can a check start now".
#include "app/ports/ShellServices.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/update/Updater.h"

#include <memory>

namespace tarnwick {

class TarnwickUserDriver final : public update::UserDriver {
public:
    // The standard driver and the queue the replying calls hop to (the shared one when null).
    explicit TarnwickUserDriver(std::shared_ptr<update::UserDriver> standardDriver,
                                platform::MainQueue* mainQueue = nullptr);
    TarnwickUserDriver() = delete;

    void showUpdatePermissionRequest(const update::UpdatePermissionRequest& request,
                                     std::function<void(update::UpdatePermissionResponse)> reply) override;
    void showUserInitiatedUpdateCheck(Callback cancellation) override;
    void showUpdateFound(const update::AppcastItem& item, const update::UserUpdateState& state,
                         std::function<void(update::UpdateChoice)> reply) override;
    void showUpdateReleaseNotes(const std::string& data) override;
    void showUpdateReleaseNotesFailedToDownload(const update::UpdateError& error) override;
    void showUpdateNotFound(const update::UpdateError& error, Callback acknowledgement) override;
    void showUpdaterError(const update::UpdateError& error, Callback acknowledgement) override;
    void showDownloadInitiated(Callback cancellation) override;
    void showDownloadDidReceiveExpectedContentLength(std::uint64_t expectedContentLength) override;
    void showDownloadDidReceiveData(std::uint64_t length) override;
    void showDownloadDidStartExtractingUpdate() override;
    void showExtractionReceivedProgress(double progress) override;
    void showReadyToInstallAndRelaunch(std::function<void(update::UpdateChoice)> reply) override;
    void showInstallingUpdate(bool applicationTerminated, Callback retryTerminatingApplication) override;
    void showUpdateInstalled(bool relaunched, Callback acknowledgement) override;
    void showUpdateInFocus() override;
    void dismissUpdateInstallation() override;

    const std::shared_ptr<update::UserDriver>& standardDriver() const { return standardDriver_; }

private:
    platform::MainQueue& mainQueue() const;
    std::shared_ptr<update::UserDriver> standardDriver_;
    platform::MainQueue* mainQueue_;
};

class TarnwickUpdaterController {
public:
    // Makes the user driver over `standardDriver` (the application's Qt one) and the updater of
    // the main bundle, and starts the updater when asked. A failed start goes to the crash
    // reporter as a captured error; nothing is shown and checks stay disabled.
    TarnwickUpdaterController(bool startingUpdater, std::shared_ptr<update::UserDriver> standardDriver);
    // The same over another bundle and queue (tests).
    TarnwickUpdaterController(bool startingUpdater, std::filesystem::path bundle,
                              std::shared_ptr<update::UserDriver> standardDriver, platform::MainQueue* mainQueue);

    const std::shared_ptr<update::Updater>& updater() const { return updater_; }
    const std::shared_ptr<TarnwickUserDriver>& userDriver() const { return userDriver_; }

private:
    std::shared_ptr<TarnwickUserDriver> userDriver_;
    std::shared_ptr<update::Updater> updater_;
};

// Where the menu commands find the updater; set once while the application starts.
struct UpdaterControllerStorage {
    static platform::NoDestructor<std::shared_ptr<update::Updater>> updater;
};

// Mirrors the updater's canCheckForUpdates on the main queue; observers of changes() hear
// "canCheckForUpdates" after each change.
class CheckForUpdatesViewModel {
public:
    static constexpr const char* kChanged = "canCheckForUpdates";
    explicit CheckForUpdatesViewModel(std::shared_ptr<update::Updater> updater, platform::MainQueue* mainQueue = nullptr);
    ~CheckForUpdatesViewModel();
    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    platform::NotificationCenter& changes() { return changes_; }

private:
    std::shared_ptr<update::Updater> updater_;
    int token_ = 0;
    bool canCheckForUpdates_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::NotificationCenter changes_;
};

// The shell's seam: the status menu's command and the application menu's item.
class StoredUpdaterControl final : public UpdaterControl {
public:
    bool canCheckForUpdates() const override;
    void checkForUpdates() override;
};

} // namespace tarnwick
