#pragma once
// The updater: reads its configuration from the application's Info.plist ("TarnwickUpdateFeedURL",
// an https address, and "TarnwickUpdatePublicEDKey", a Base64 Ed25519 key), checks the appcast
// over HTTPS (the system's authorities plus the file named by TARNWICK_UPDATE_CA_FILE), and
// downloads, verifies, unpacks and installs the newest update, telling its user driver each step.
//
// Installing renames the running bundle aside, moves the new one into its place (putting the old
// one back when that fails) and hands the relaunch to the application, which quits normally,
// starts the new bundle and removes the old one.
//
// After the first start with a feed, the second start asks for permission to check
// automatically ("SUEnableAutomaticChecks" in the application's defaults); once granted, a check
// runs in the background once a day.
#include "platform/update/UserDriver.h"
#include "platform/foundation/Expected.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tarnwick::update {

inline constexpr const char* kFeedURLKey = "TarnwickUpdateFeedURL";
inline constexpr const char* kPublicEDKeyKey = "TarnwickUpdatePublicEDKey";
inline constexpr const char* kEnableAutomaticChecksKey = "SUEnableAutomaticChecks";
inline constexpr const char* kHasLaunchedBeforeKey = "SUHasLaunchedBefore";
inline constexpr const char* kLastCheckTimeKey = "SULastCheckTime";

class Updater {
public:
    // The application gets the installed bundle (where the old one stood) and the old bundle,
    // now set aside; it quits, starts the new one and removes the old.
    using RelaunchHandler = std::function<void(const std::filesystem::path& installed, const std::filesystem::path& aside)>;

    Updater(std::filesystem::path hostBundle, std::filesystem::path applicationBundle, std::shared_ptr<UserDriver> driver);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Reads the configuration and, on the second start with a feed, asks for permission.
    Expected<void, UpdateError> start();
    bool isStarted() const { return started_; }

    // A check the user asked for; does nothing while a check may not start. After a start that
    // failed for want of a usable feed it tells the driver why (showUpdaterError with the start's
    // configuration error) instead of doing nothing.
    void checkForUpdates();
    // A check without interface unless an update is found; nothing without a usable feed.
    void checkForUpdatesInBackground();

    // Whether a user-initiated check may start now (started and no check running, or a start
    // that failed for its configuration, whose check only explains).
    bool canCheckForUpdates() const { return canCheck_.load(); }
    // Calls `observer` with the current value at once and with every new value after it, on the
    // thread that changes it. Returns a number for removeObserver.
    int observeCanCheckForUpdates(std::function<void(bool)> observer);
    void removeObserver(int token);

    void setRelaunchHandler(RelaunchHandler handler);
    // The interval of automatic checks (a day).
    void setUpdateCheckInterval(std::chrono::seconds interval) { interval_ = interval; }

private:
    struct Work;
    Expected<void, UpdateError> configure();
    void setCanCheck(bool value);
    void beginCheck(bool userInitiated);
    void runCheck(bool userInitiated);
    void runScheduler();
    bool waitFor(const std::function<bool()>& ready);

    std::filesystem::path hostBundle_;
    std::filesystem::path applicationBundle_;
    std::shared_ptr<UserDriver> driver_;
    bool started_ = false;
    std::string feedURL_;
    std::string publicKey_;
    std::optional<std::filesystem::path> extraCaFile_;
    std::string currentVersion_;
    std::string bundleIdentifier_;
    std::chrono::seconds interval_{24 * 60 * 60};

    std::atomic<bool> canCheck_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool automaticChecks_ = false;
    std::map<int, std::function<void(bool)>> observers_;
    std::optional<UpdateError> configurationError_;
    int nextObserver_ = 1;
    RelaunchHandler relaunch_;
    std::thread worker_;
    std::thread scheduler_;
};

// The system version the emulated Mac reports (SystemVersion.plist's ProductVersion), if any.
std::optional<std::string> currentSystemVersion();

} // namespace tarnwick::update
