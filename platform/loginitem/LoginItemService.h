#pragma once
// The main application's login item (SMAppService.mainApp). On Linux it is the XDG autostart
// entry $XDG_CONFIG_HOME/autostart/com.ovrin.Tarnwick.desktop, which runs the bundle's executable
// with --background-launch. The item is enabled when that file is ours (its Exec runs this
// bundle's executable) and the desktop has not switched it off (Hidden=true).
#include "platform/foundation/Expected.h"

#include <filesystem>
#include <string>

namespace tarnwick::platform {

// An NSError as the login-item calls report it.
struct LoginItemError {
    std::string domain;
    long code = 0;
    std::string localizedDescription;
    // The textual form of the user-info dictionary.
    std::string userInfo;
};

class LoginItemService {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    virtual ~LoginItemService() = default;
    virtual Status status() const = 0;
    virtual Expected<void, LoginItemError> registerService() = 0;
    virtual Expected<void, LoginItemError> unregisterService() = 0;
};

class AutostartLoginItem final : public LoginItemService {
public:
    static constexpr const char* kErrorDomain = "SMAppServiceErrorDomain";
    static constexpr const char* kBackgroundLaunchArgument = "--background-launch";

    // `executable`: the program the entry runs (the main bundle's, by default).
    explicit AutostartLoginItem(std::filesystem::path executable = {});

    // $XDG_CONFIG_HOME/autostart/com.ovrin.Tarnwick.desktop
    static std::filesystem::path entryFile();

    // Enabled: the entry is ours and not hidden; requires approval: ours but hidden by the
    // desktop; not registered: no entry or someone else's.
    Status status() const override;
    // Writes the entry in one step (a Hidden entry of ours is replaced).
    Expected<void, LoginItemError> registerService() override;
    // Removes the entry when it is ours; a missing entry is an error, as for an unregistered
    // service.
    Expected<void, LoginItemError> unregisterService() override;

private:
    std::filesystem::path executable_;
};

} // namespace tarnwick::platform
