/*
 * Defines the abstract interface between the updater and whatever shows its progress, with the
 * small value types that cross it. The updater calls down through the virtual methods; the user's
 * decisions come back only through the callables passed as arguments, since the methods return
 * nothing. Because the calls arrive on the updater's worker thread, an implementation bound to an
 * interface thread has to hand them over itself.
 */
#pragma once
// The calls with which the updater asks a user interface to show each step of an update. Three
// carry a reply that must be called exactly once; the others wait for nothing. The updater makes
// every call from its own worker thread.
#include "platform/update/Appcast.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tarnwick::update {

struct UpdateError {
    enum class Code {
        noUpdateFound,
        configuration,
        feed,
        download,
        signature,
        archive,
        install,
        cancelled,
    };
    // A default-constructed error counts as a feed failure, so code that reports anything else
    // must set this.
    Code code = Code::feed;
    std::string message;
    bool operator==(const UpdateError&) const = default;
};

struct UpdatePermissionRequest {
    bool sendsSystemProfile = false;
};

struct UpdatePermissionResponse {
    // False by default, so a reply built without setting it grants nothing.
    bool automaticUpdateChecks = false;
    bool operator==(const UpdatePermissionResponse&) const = default;
};

struct UserUpdateState {
    bool userInitiated = false;
    bool operator==(const UserUpdateState&) const = default;
};

enum class UpdateChoice { install, dismiss };

class UserDriver {
public:
    using Callback = std::function<void()>;
    virtual ~UserDriver() = default;

    // The reply is passed by value and may be kept and called after this method returns; the
    // request is only a reference, so copy what is needed later.
    virtual void showUpdatePermissionRequest(const UpdatePermissionRequest& request,
                                             std::function<void(UpdatePermissionResponse)> reply) = 0;
    virtual void showUserInitiatedUpdateCheck(Callback cancellation) = 0;
    // Both item and state are references: copy them before showing them from another thread or
    // after returning.
    virtual void showUpdateFound(const AppcastItem& item, const UserUpdateState& state,
                                 std::function<void(UpdateChoice)> reply) = 0;
    virtual void showUpdateReleaseNotes(const std::string& data) = 0;
    virtual void showUpdateReleaseNotesFailedToDownload(const UpdateError& error) = 0;
    virtual void showUpdateNotFound(const UpdateError& error, Callback acknowledgement) = 0;
    virtual void showUpdaterError(const UpdateError& error, Callback acknowledgement) = 0;
    virtual void showDownloadInitiated(Callback cancellation) = 0;
    virtual void showDownloadDidReceiveExpectedContentLength(std::uint64_t expectedContentLength) = 0;
    virtual void showDownloadDidReceiveData(std::uint64_t length) = 0;
    virtual void showDownloadDidStartExtractingUpdate() = 0;
    virtual void showExtractionReceivedProgress(double progress) = 0;
    virtual void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) = 0;
    virtual void showInstallingUpdate(bool applicationTerminated, Callback retryTerminatingApplication) = 0;
    virtual void showUpdateInstalled(bool relaunched, Callback acknowledgement) = 0;
    virtual void showUpdateInFocus() = 0;
    virtual void dismissUpdateInstallation() = 0;
};

} // namespace tarnwick::update
