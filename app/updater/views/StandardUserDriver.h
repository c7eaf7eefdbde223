#pragma once
// The standard user interface of software updates: "Software Update" dialogs offering
// "Install Update" or "Later" for a found update, "Cancel" while checking or downloading,
// "Install and Relaunch" or "Later" once the update is ready, and "OK" after "no update", a
// failure, or a check without a usable update feed ("No update source is configured"). Every call may come from any thread; the dialogs live on the main queue.
#include "platform/update/UserDriver.h"

#include <memory>

namespace tarnwick {

class StandardUserDriver final : public update::UserDriver {
public:
    StandardUserDriver();
    ~StandardUserDriver() override;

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

    static constexpr const char* kTitle = "Software Update";
    // The headline of a check without a usable update feed.
    static constexpr const char* kNoUpdateSourceText = "No update source is configured";
    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tarnwick
