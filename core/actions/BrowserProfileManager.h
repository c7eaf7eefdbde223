#pragma once
// Lists the profiles of a browser from its own files (Chromium's "Local State" and profile
// folders, Firefox's "profiles.ini") and restarts a browser with a chosen profile. Nothing is
// cached: every call reads the disk again. Discovery never fails: every problem ends in a shorter
// or empty list and a console line.
//
// The data folders keep their macOS places under $HOME (~/Library/Application Support/...);
// browsers installed the Linux way (~/.config, ~/.mozilla) are not found.
#include "core/actions/BrowserName.h"
#include "core/actions/BrowserProfile.h"
#include "platform/dispatch/Clock.h"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core {

class BrowserProfileManager {
public:
    // Same cases and raw values as the launcher's type; a type of its own.
    enum class BrowserType { chrome, edge, brave, vivaldi, arc, firefox };

    static BrowserProfileManager& shared();
    // Pauses run on `clock` (none: Clock::shared() at the time).
    explicit BrowserProfileManager(std::shared_ptr<platform::Clock> clock = nullptr);
    virtual ~BrowserProfileManager() = default;

    static std::optional<BrowserType> browserTypeFrom(std::string_view appPath);
    static std::optional<BrowserType> browserType(std::string_view rawValue);
    static std::string_view rawValue(BrowserType type);
    static const std::vector<BrowserType>& allCases();

    // The profiles of the browser at `appPath` (percent-decoded file path), read on the pool.
    asio::awaitable<std::vector<BrowserProfile>> getProfiles(std::string appPath) const;
    // The same, on the calling thread.
    std::vector<BrowserProfile> discoverProfiles(const std::string& appPath) const;

    // Asks the browser's running instances to quit (only when closeBrowsersBeforeSwitching();
    // no waiting, no force), pauses 0.5 s and
    // starts the browser with the profile: Chromium "--profile-directory=<directory>", Firefox
    // "-P <directory> -no-remote" from the bundle's own Contents/MacOS/firefox. Throws
    // BrowserProfileError, CancellationError (cancelled during the pause: nothing started) or
    // ProcessStartError.
    virtual asio::awaitable<void> launchBrowser(std::string appPath, BrowserProfile profile) const;

    // ~/Library/Application Support/... of each browser.
    static std::filesystem::path dataDirectory(BrowserType type);

private:
    struct ChromiumProfileInfo {
        std::string name;
        std::optional<std::string> avatarIcon;
        std::optional<double> activeTime;
        std::optional<double> creationTime;
    };
    std::vector<BrowserProfile> getChromiumProfiles(BrowserType type) const;
    std::optional<std::map<std::string, ChromiumProfileInfo>> loadLocalStateProfiles(
        const std::filesystem::path& path) const;
    std::vector<std::string> listProfileDirectories(const std::filesystem::path& base) const;
    std::vector<BrowserProfile> getFallbackChromiumProfiles(const std::filesystem::path& base) const;
    std::vector<BrowserProfile> getFirefoxProfiles() const;
    asio::awaitable<void> performLaunch(std::string appPath, BrowserProfile profile) const;

    std::shared_ptr<platform::Clock> clock_;
};

} // namespace tarnwick::core
