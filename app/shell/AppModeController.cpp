/*
 * Carries changed settings over to the system: the app mode to the activation policy and status
 * item, the launch-at-login choice to the login item. Mode changes are posted to the main queue
 * and read the setting when they run. Login item changes run at once, after which the real status
 * is compared with the wish and the setting is corrected if they differ. Collaborators left out of
 * the dependencies fall back to shared objects or have their step skipped.
 */
#include "app/shell/AppModeController.h"

#include "app/appsettings/AppSettings.h"
#include "app/shell/MenuBarManager.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Console.h"
#include "platform/paths/Paths.h"

#include <cstdlib>

namespace tarnwick {

namespace fs = std::filesystem;
using platform::console;
using Status = platform::LoginItemService::Status;

// An empty helper path is replaced by the default here, so the other methods can use
// expectedHelper without checking it.
AppModeController::AppModeController(Dependencies dependencies)
    : deps_(std::move(dependencies)), alive_(std::make_shared<AppModeController*>(this))
{
    if (deps_.expectedHelper.empty())
        deps_.expectedHelper = platform::paths::systemPath("/Applications") / "TarnwickHelper.app";
}

AppSettings& AppModeController::settings() const
{
    return deps_.settings ? *deps_.settings : AppSettings::shared();
}

MenuBarManager& AppModeController::menuBar() const
{
    return deps_.menuBar ? *deps_.menuBar : MenuBarManager::shared();
}

platform::MainQueue& AppModeController::mainQueue() const
{
    return deps_.mainQueue ? *deps_.mainQueue : platform::MainQueue::shared();
}

// The argument is ignored on purpose. If the mode goes from "withDockIcon" to "dockAppOnly" before
// the queue runs, both posted calls apply "dockAppOnly".
void AppModeController::applyAppMode(const std::string&)
{
    // Always later, and with the value of that moment: a quick second assignment wins.
    std::weak_ptr<AppModeController*> weak = alive_;
    mainQueue().post([weak] {
        if (auto self = weak.lock())
            (*self)->applyCurrentMode();
    });
}

// The starting values are those of the menu-bar-only mode, so "menuBarOnly" and an unknown mode
// need no assignments of their own. Applying the same mode twice asks for the same state again.
void AppModeController::applyCurrentMode()
{
    const std::string mode = settings().appMode();
    ActivationPolicy policy = ActivationPolicy::accessory;
    bool showStatusItem = true;
    if (mode == "dockAppOnly") {
        console("AppSettings: Changing to dock app only mode");
        policy = ActivationPolicy::regular;
        showStatusItem = false;
    } else if (mode == "withDockIcon") {
        console("AppSettings: Changing to menu bar with dock icon mode");
        policy = ActivationPolicy::regular;
    } else if (mode == "menuBarOnly") {
        console("AppSettings: Changing to menu bar only mode");
    } else {
        console("AppSettings: Unknown app mode, defaulting to menu bar only");
    }
    if (deps_.presence)
        deps_.presence->setActivationPolicy(policy);
    if (showStatusItem)
        menuBar().showStatusItem();
    else
        menuBar().hideStatusItem();
}

void AppModeController::refreshMenuBarAppearance()
{
    menuBar().refreshMenuBarAppearance();
}

// Trusts the status read afterwards, not the outcome of the change. If true is wanted but
// registration fails and the status is not enabled, actual is false and the setting goes back to
// false. Without a login item service actual is also false, so a wish for true is undone the same
// way.
void AppModeController::updateLoginItem(bool wanted)
{
    // Our own correction of the setting below comes back here; it must not run the update again.
    if (reconciling_)
        return;
    changeLoginItem(wanted);
    const bool actual = deps_.loginItem && deps_.loginItem->status() == Status::enabled;
    if (actual != wanted) {
        // The flag covers just the duration of this call, so it relies on the setter reporting the
        // change before it returns.
        reconciling_ = true;
        settings().setLaunchAtLogin(actual);
        reconciling_ = false;
    }
}

// Returns nothing: each early exit and failure leaves the status as it is, and updateLoginItem
// settles the setting from that. A helper must be found, at the expected path or by its
// identifier, before the service is touched in either direction.
void AppModeController::changeLoginItem(bool wanted)
{
    const fs::path& expected = deps_.expectedHelper;
    // With an error code, exists() gives false instead of throwing when the path cannot be
    // examined, and the search by identifier follows.
    std::error_code ec;
    if (fs::exists(expected, ec)) {
        console("Helper app found in Applications folder at: " + expected.string());
    } else {
        console("Helper app not found in Applications folder");
        std::optional<fs::path> found;
        if (deps_.applicationWithIdentifier)
            found = deps_.applicationWithIdentifier(kHelperBundleIdentifier);
        if (!found) {
            console(std::string("Helper app not found with bundle ID: ") + kHelperBundleIdentifier);
            return;
        }
        // Used where it is: copying a development build over /Applications would replace an
        // installed helper with an unchecked one.
        console("Found helper app at: " + found->string());
    }

    if (!deps_.loginItem)
        return;
    // Read before acting, so that an item already in the wanted state is not registered or
    // unregistered again.
    const Status status = deps_.loginItem->status();
    if (wanted) {
        if (status == Status::enabled) {
            console("Login item is already enabled");
            return;
        }
        auto result = deps_.loginItem->registerService();
        if (result)
            console("Successfully registered main app as login item");
        else
            reportFailure("register", result.error());
    } else {
        if (status != Status::enabled) {
            console("Login item is already disabled");
            return;
        }
        auto result = deps_.loginItem->unregisterService();
        if (result)
            console("Successfully unregistered main app as login item");
        else
            reportFailure("unregister", result.error());
    }
}

// Mostly writes diagnostics, but it also asks for the helper to be registered with Launch
// Services. The login item itself is not tried again, so the caller still compares against its
// real status.
void AppModeController::reportFailure(const std::string& operation, const platform::LoginItemError& error)
{
    console("Failed to " + operation + " login item: " + error.localizedDescription);
    // macOS sets this variable in sandboxed processes; its mere presence is tested, not its value.
    console(std::string("Current process is sandboxed: ") + (std::getenv("APP_SANDBOX_CONTAINER_ID") ? "true" : "false"));
    std::optional<std::string> identifier = deps_.mainBundleIdentifier ? deps_.mainBundleIdentifier() : std::nullopt;
    console("Current app bundle ID: " + identifier.value_or("unknown"));
    console("Trying alternative approach...");
    // Without a registration function the status is -1, which is logged as a failure; 0 is the
    // sole success value.
    const int status = deps_.registerURL ? deps_.registerURL(deps_.expectedHelper) : -1;
    console(status == 0 ? "Successfully registered URL with Launch Services" : "Failed to register URL with Launch Services");
    console("Error domain: " + error.domain);
    console("Error code: " + std::to_string(error.code));
    console("Error user info: " + error.userInfo);
}

} // namespace tarnwick
