#pragma once
// The rules of the browser profile picker, without widgets. Profiles are read only when the user
// presses "Detect Profiles": the browser is recognised from the sheet's application URL, its
// profiles are read away from the main thread, and the result comes back on the main thread,
// where the selection rules run. The chosen profile goes back to the sheet through three
// bindings. A picker destroyed while its detection runs takes no result.
#include "core/actions/BrowserProfile.h"
#include "core/actions/BrowserProfileLauncherLite.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

namespace platform {
class MainQueue;
}

// A value that lives elsewhere (the sheet's state), read and written through two functions.
template<class T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;
};

class BrowserProfilePickerModel {
public:
    using BrowserType = core::BrowserProfileLauncherLite::BrowserType;
    // Reads a browser's profiles off the calling thread (BrowserProfileManager::getProfiles).
    using ProfileSource = std::function<asio::awaitable<std::vector<core::BrowserProfile>>(std::string appPath)>;

    enum class Block { notDetected, loading, error, list, empty };

    struct Bindings {
        Binding<std::optional<core::BrowserProfile>> selectedProfile;
        Binding<std::string> profileDirectory;
        Binding<std::string> profileName;
    };

    struct Options {
        // None: the shared BrowserProfileManager.
        ProfileSource profiles;
        // None: MainQueue::shared().
        platform::MainQueue* mainQueue = nullptr;
        // None: the shared AppSettings' useLightweightBrowserLaunching.
        std::function<bool()> useLightweightBrowserLaunching;
    };

    BrowserProfilePickerModel(Bindings bindings, std::string browserPath, Options options);
    ~BrowserProfilePickerModel();
    BrowserProfilePickerModel(const BrowserProfilePickerModel&) = delete;
    BrowserProfilePickerModel& operator=(const BrowserProfilePickerModel&) = delete;

    const std::vector<core::BrowserProfile>& availableProfiles() const { return availableProfiles_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    std::optional<BrowserType> browserType() const { return browserType_; }
    bool hasDetectedProfiles() const { return hasDetectedProfiles_; }
    const std::string& browserPath() const { return browserPath_; }

    // The state block the picker shows.
    Block block() const;
    bool showsFirefoxHint() const { return browserType_ == BrowserType::firefox; }
    // Whether the "Currently using saved profile" lines show under the button.
    bool showsSavedProfile() const;
    std::optional<core::BrowserProfile> selectedProfile() const { return bindings_.selectedProfile.get(); }
    std::string profileDirectory() const { return bindings_.profileDirectory.get(); }
    std::string profileName() const { return bindings_.profileName.get(); }

    // "Detect Profiles": starts the one detection of this picker.
    void detectProfiles();
    // The user picks an entry of the menu (none: "Select a profile...").
    void selectProfile(std::optional<core::BrowserProfile> profile);
    // The picker comes on screen again: re-match the bound profile against the detected list.
    void onAppear();

    // The browser a decoded application path names, by either recogniser (they agree).
    static std::optional<BrowserType> recogniseBrowser(const std::string& decodedPath, bool lightweight);

    // Called after every change of the state or the bindings.
    std::function<void()> onChange;

private:
    void loadProfiles();
    void finishLoading(std::vector<core::BrowserProfile> profiles);
    void fail(std::string message);
    void changed();

    Bindings bindings_;
    std::string browserPath_;
    Options options_;
    std::vector<core::BrowserProfile> availableProfiles_;
    bool isLoading_ = false;
    std::optional<std::string> errorMessage_;
    std::optional<BrowserType> browserType_;
    bool hasDetectedProfiles_ = false;
    // Expires with the picker, so a late detection result is dropped.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace tarnwick
