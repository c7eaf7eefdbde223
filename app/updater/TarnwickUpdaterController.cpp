/*
 * Connects the updater to the user interface and to the menus. The controller wraps the standard
 * driver, gives the wrapper to a new updater and starts it if asked. During an update the wrapper
 * passes each step on: calls that need a choice go through the main queue with a reply guarded
 * against repeats, the others go straight through on the calling thread. Menu commands read the
 * updater from static storage, which the controller does not fill itself, while the view model
 * mirrors whether a check can start.
 */
#include "app/updater/TarnwickUpdaterController.h"

#include "platform/crash/CrashClient.h"
#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"

namespace tarnwick {

// Never destroyed: its checks run on other threads while exit() destroys static objects.
platform::NoDestructor<std::shared_ptr<update::Updater>> UpdaterControllerStorage::updater;

namespace {

// Calls `reply` at most once, whatever the standard driver does.
template<class T>
std::function<void(T)> once(std::function<void(T)> reply)
{
    // Copies of the returned function share this flag, and the atomic exchange lets one caller
    // through even when threads race. The first call sees false and replies; a second sees true
    // and its value is dropped. Nothing is sent if the driver never answers.
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [done, reply = std::move(reply)](T value) {
        if (!done->exchange(true))
            reply(std::move(value));
    };
}

} // namespace

TarnwickUserDriver::TarnwickUserDriver(std::shared_ptr<update::UserDriver> standardDriver, platform::MainQueue* mainQueue)
    : standardDriver_(std::move(standardDriver)), mainQueue_(mainQueue)
{
}

platform::MainQueue& TarnwickUserDriver::mainQueue() const
{
    // A queue passed in is not owned and has to outlive this driver.
    return mainQueue_ ? *mainQueue_ : platform::MainQueue::shared();
}

void TarnwickUserDriver::showUpdatePermissionRequest(const update::UpdatePermissionRequest& request,
                                                     std::function<void(update::UpdatePermissionResponse)> reply)
{
    // The task holds the standard driver itself, not this object, so it can still run after this
    // wrapper is gone. The request is copied as well, because the caller's reference may not last
    // that long.
    auto driver = standardDriver_;
    auto answer = once(std::move(reply));
    mainQueue().post([driver, request, answer] { driver->showUpdatePermissionRequest(request, answer); });
}

void TarnwickUserDriver::showUserInitiatedUpdateCheck(Callback cancellation)
{
    // Forwarded at once, without the once() guard, so the driver may call the cancellation more
    // than once. The callback has to be set, as the wrapper calls it unchecked.
    standardDriver_->showUserInitiatedUpdateCheck([cancellation] { cancellation(); });
}

void TarnwickUserDriver::showUpdateFound(const update::AppcastItem& item, const update::UserUpdateState& state,
                                         std::function<void(update::UpdateChoice)> reply)
{
    auto driver = standardDriver_;
    auto answer = once(std::move(reply));
    // The item and state are captured by value, since the task runs after this call has returned.
    mainQueue().post([driver, item, state, answer] { driver->showUpdateFound(item, state, answer); });
}

void TarnwickUserDriver::showUpdateReleaseNotes(const std::string& data)
{
    standardDriver_->showUpdateReleaseNotes(data);
}

void TarnwickUserDriver::showUpdateReleaseNotesFailedToDownload(const update::UpdateError& error)
{
    standardDriver_->showUpdateReleaseNotesFailedToDownload(error);
}

void TarnwickUserDriver::showUpdateNotFound(const update::UpdateError& error, Callback acknowledgement)
{
    standardDriver_->showUpdateNotFound(error, [acknowledgement] { acknowledgement(); });
}

void TarnwickUserDriver::showUpdaterError(const update::UpdateError& error, Callback acknowledgement)
{
    standardDriver_->showUpdaterError(error, [acknowledgement] { acknowledgement(); });
}

void TarnwickUserDriver::showDownloadInitiated(Callback cancellation)
{
    standardDriver_->showDownloadInitiated([cancellation] { cancellation(); });
}

void TarnwickUserDriver::showDownloadDidReceiveExpectedContentLength(std::uint64_t expectedContentLength)
{
    standardDriver_->showDownloadDidReceiveExpectedContentLength(expectedContentLength);
}

void TarnwickUserDriver::showDownloadDidReceiveData(std::uint64_t length)
{
    standardDriver_->showDownloadDidReceiveData(length);
}

void TarnwickUserDriver::showDownloadDidStartExtractingUpdate()
{
    standardDriver_->showDownloadDidStartExtractingUpdate();
}

void TarnwickUserDriver::showExtractionReceivedProgress(double progress)
{
    standardDriver_->showExtractionReceivedProgress(progress);
}

void TarnwickUserDriver::showReadyToInstallAndRelaunch(std::function<void(update::UpdateChoice)> reply)
{
    auto driver = standardDriver_;
    auto answer = once(std::move(reply));
    mainQueue().post([driver, answer] { driver->showReadyToInstallAndRelaunch(answer); });
}

void TarnwickUserDriver::showInstallingUpdate(bool applicationTerminated, Callback retryTerminatingApplication)
{
    // The retry stays repeatable: each call from the driver reaches the updater's callback.
    standardDriver_->showInstallingUpdate(applicationTerminated, [retryTerminatingApplication] { retryTerminatingApplication(); });
}

void TarnwickUserDriver::showUpdateInstalled(bool relaunched, Callback acknowledgement)
{
    standardDriver_->showUpdateInstalled(relaunched, [acknowledgement] { acknowledgement(); });
}

void TarnwickUserDriver::showUpdateInFocus()
{
    standardDriver_->showUpdateInFocus();
}

void TarnwickUserDriver::dismissUpdateInstallation()
{
    standardDriver_->dismissUpdateInstallation();
}

TarnwickUpdaterController::TarnwickUpdaterController(bool startingUpdater,
                                                     std::shared_ptr<update::UserDriver> standardDriver)
    : TarnwickUpdaterController(startingUpdater, platform::paths::mainBundle(), std::move(standardDriver), nullptr)
{
}

TarnwickUpdaterController::TarnwickUpdaterController(bool startingUpdater, std::filesystem::path bundle,
                                                     std::shared_ptr<update::UserDriver> standardDriver,
                                                     platform::MainQueue* mainQueue)
{
    userDriver_ = std::make_shared<TarnwickUserDriver>(std::move(standardDriver), mainQueue);
    // The updater is given the wrapper, not the standard driver; otherwise its replying calls
    // would skip the main queue and the guard.
    updater_ = std::make_shared<update::Updater>(bundle, bundle, userDriver_);
    if (!startingUpdater)
        return;
    // A failed start is logged and reported but not thrown, and updater() still returns the
    // object. A non-null updater therefore does not mean a started one.
    if (auto started = updater_->start(); !started) {
        platform::Logger("Updater").error("Failed to start the updater: {}", started.error().message);
        platform::crash::CrashClient::captureError("UpdaterError", started.error().message);
    }
}

CheckForUpdatesViewModel::CheckForUpdatesViewModel(std::shared_ptr<update::Updater> updater, platform::MainQueue* mainQueue)
    : updater_(std::move(updater))
{
    // With no updater the value stays false and the destructor has nothing to remove.
    if (!updater_)
        return;
    platform::MainQueue* queue = mainQueue ? mainQueue : &platform::MainQueue::shared();
    // Expires together with this object, so a task still waiting in the queue can tell that it is
    // gone. The test is enough only if the object is destroyed on the thread that runs the queue.
    std::weak_ptr<bool> alive = alive_;
    // The current value arrives at once (on this thread); later ones on the updater's thread,
    // handed to the main queue.
    token_ = updater_->observeCanCheckForUpdates([this, alive, queue](bool value) {
        // The observer itself only posts; members are touched inside the task, after the alive
        // check.
        queue->post([this, alive, value] {
            if (alive.expired() || canCheckForUpdates_ == value)
                return;
            // Stored before the notification, so an observer that asks canCheckForUpdates() gets
            // the new value.
            canCheckForUpdates_ = value;
            changes_.post(kChanged);
        });
    });
    // Makes the value right as soon as the constructor returns, before the queue has run. The
    // first posted value then normally equals it and is skipped without a notification.
    canCheckForUpdates_ = updater_->canCheckForUpdates();
}

CheckForUpdatesViewModel::~CheckForUpdatesViewModel()
{
    // Ends further observer calls; tasks already posted are stopped by the alive check instead.
    if (updater_)
        updater_->removeObserver(token_);
}

bool StoredUpdaterControl::canCheckForUpdates() const
{
    // The first * reaches the shared pointer in its holder. While that is null the answer is
    // false; otherwise the updater is asked directly, not the view model's mirror.
    return *UpdaterControllerStorage::updater && (*UpdaterControllerStorage::updater)->canCheckForUpdates();
}

void StoredUpdaterControl::checkForUpdates()
{
    // Does nothing until an updater has been stored, and does not consult canCheckForUpdates()
    // first.
    if (*UpdaterControllerStorage::updater)
        (*UpdaterControllerStorage::updater)->checkForUpdates();
}

} // namespace tarnwick
