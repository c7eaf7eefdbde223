#pragma once
// The app mode and the login item as the settings change them while the application runs.
//
// applyAppMode: on the main queue, reads "appMode" at that moment, prints its line, sets the
// activation policy (regular = a Dock tile) and shows or hides the status item.
//
// updateLoginItem: looks for the login helper (in /Applications, else wherever the workspace
// knows it), then registers or unregisters the main application as a login item, printing each
// step. When the login item's real state ends up other than wished, "launchAtLogin" is set to
// the real state (without running the update again), so the switch never shows a success that
// did not happen. A helper found elsewhere is used where it is; it is never copied.
#include "app/appsettings/AppSettingsServices.h"
#include "app/ports/ShellServices.h"
#include "platform/loginitem/LoginItemService.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

class AppSettings;
class MenuBarManager;
namespace platform {
class MainQueue;
}

class AppModeController final : public AppPresenceControl {
public:
    static constexpr const char* kHelperBundleIdentifier = "com.ovrin.TarnwickHelper";

    struct Dependencies {
        AppSettings* settings = nullptr;           // AppSettings::shared()
        MenuBarManager* menuBar = nullptr;         // MenuBarManager::shared()
        platform::MainQueue* mainQueue = nullptr;  // MainQueue::shared()
        std::shared_ptr<AppPresence> presence;     // the shell's activation policy
        std::shared_ptr<platform::LoginItemService> loginItem; // the XDG autostart entry
        // /Applications/TarnwickHelper.app under the system root when empty.
        std::filesystem::path expectedHelper;
        // The workspace's application of a bundle identifier.
        std::function<std::optional<std::filesystem::path>(const std::string&)> applicationWithIdentifier;
        // LSRegisterURL; 0 on success.
        std::function<int(const std::filesystem::path&)> registerURL;
        // The main bundle's identifier.
        std::function<std::optional<std::string>()> mainBundleIdentifier;
    };

    explicit AppModeController(Dependencies dependencies);

    void applyAppMode(const std::string& mode) override;
    void updateLoginItem(bool wanted) override;
    void refreshMenuBarAppearance() override;

private:
    AppSettings& settings() const;
    MenuBarManager& menuBar() const;
    platform::MainQueue& mainQueue() const;
    void applyCurrentMode();
    // Helper lookup, then the login item; a missing helper touches nothing.
    void changeLoginItem(bool wanted);
    void reportFailure(const std::string& operation, const platform::LoginItemError& error);

    Dependencies deps_;
    bool reconciling_ = false;
    std::shared_ptr<AppModeController*> alive_;
};

} // namespace tarnwick
