#pragma once
// The three action types: open the application, open a project in an IDE, open a browser with a
// profile.
#include "core/actions/AppAction.h"
#include "platform/foundation/Url.h"

#include <filesystem>

namespace tarnwick::core {

class BrowserProfileLauncherLite;
class BrowserProfileManager;

// The application's file URL for an entry as it stands in a preset ("file:///…/Safari.app/" or a
// plain path): its path percent-decoded twice, a relative one resolved against the current
// folder, with a final "/" when a folder lies there. None when the entry is no URL reference.
std::optional<platform::Url> applicationFileURL(std::string_view appURL);

class OpenAppAction final : public AppAction {
public:
    static constexpr std::string_view kActionType = "open_app";

    OpenAppAction();

    std::string actionType() const override { return std::string(kActionType); }
    std::string displayName() const override { return "Open App"; }
    std::string description() const override { return "Opens the application normally"; }
    std::string iconName() const override { return "door.right.hand.open"; }
    bool hasConfiguration() const override { return false; }
    // Spacer entries of both kinds and generated custom spacers are skipped; otherwise the
    // application is opened on the main thread (an instance that runs is returned as it is).
    // Returns once the opening was requested.
    asio::awaitable<void> execute(std::string appURL) const override;

    const platform::Uuid& id() const override { return id_; }
    platform::json::Value toJson() const override;
    static OpenAppAction fromJson(const platform::json::Value& value);

private:
    platform::Uuid id_;
};

class OpenInIDEAction final : public AppAction {
public:
    static constexpr std::string_view kActionType = "open_in_ide";

    explicit OpenInIDEAction(std::string projectPath);

    // Offered when the whole path contains one of the IDEs' names.
    static bool isAvailable(std::string_view appPath);

    std::string actionType() const override { return std::string(kActionType); }
    std::string displayName() const override { return "Open with Project"; }
    std::string description() const override { return "Opens the IDE with a specific project."; }
    std::string iconName() const override { return "folder"; }
    bool hasConfiguration() const override { return true; }
    // Closes the IDE's running instances (on the main thread, waiting up to about 5 s), pauses
    // 1.5 s, opens the project with the IDE, pauses 0.5 s and checks that the IDE runs.
    asio::awaitable<void> execute(std::string appURL) const override;

    const platform::Uuid& id() const override { return id_; }
    const std::string& projectPath() const { return projectPath_; }
    void setProjectPath(std::string path) { projectPath_ = std::move(path); }
    platform::json::Value toJson() const override;
    static OpenInIDEAction fromJson(const platform::json::Value& value);

private:
    platform::Uuid id_;
    std::string projectPath_;
};

class OpenBrowserProfileAction final : public AppAction {
public:
    static constexpr std::string_view kActionType = "open_browser_profile";

    OpenBrowserProfileAction();
    OpenBrowserProfileAction(std::string profileDirectory, std::string profileName, bool usePermissionFree);

    // Offered for the browsers the launchers know, by the browser-name rule (so Archive Utility
    // is not Arc).
    static bool isAvailable(std::string_view appPath);

    std::string actionType() const override { return std::string(kActionType); }
    std::string displayName() const override { return "Open with Profile"; }
    std::string description() const override { return "Opens browser with specific profile"; }
    std::string iconName() const override { return "person.crop.circle"; }
    bool hasConfiguration() const override { return true; }
    // Hands the launch to the lightweight launcher, or to the profile manager when
    // "useLightweightBrowserLaunching" is stored false and the action does not insist.
    asio::awaitable<void> execute(std::string appURL) const override;

    const platform::Uuid& id() const override { return id_; }
    const std::string& profileDirectory() const { return profileDirectory_; }
    void setProfileDirectory(std::string v) { profileDirectory_ = std::move(v); }
    const std::string& profileName() const { return profileName_; }
    void setProfileName(std::string v) { profileName_ = std::move(v); }
    bool usePermissionFree() const { return usePermissionFree_; }
    void setUsePermissionFree(bool v) { usePermissionFree_ = v; }
    platform::json::Value toJson() const override;
    static OpenBrowserProfileAction fromJson(const platform::json::Value& value);

    // The launchers the actions hand to (nullptr: the shared ones). Set at start-up or by tests.
    static void useLaunchers(BrowserProfileLauncherLite* lite, BrowserProfileManager* manager);

private:
    platform::Uuid id_;
    std::string profileDirectory_;
    std::string profileName_;
    bool usePermissionFree_ = true;
};

} // namespace tarnwick::core
