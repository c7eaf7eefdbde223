#pragma once
// Starts a browser with a chosen profile without any automation permission: it closes the
// browser's running instances (escalating from a quit request to SIGKILL) and starts the
// browser's executable again with arguments that select the profile, through the bundle's
// launcher script or a detached shell command, so the browser is never our child.
//
// Every step is instrumented for hang diagnosis: log lines beginning "🔍 [HANG-DIAG]" (category
// "BrowserProfileLauncherLite"), signpost intervals, and a timing wrapper around each of the three
// steps that run on the main thread. Everything else runs on the caller's background coroutine;
// pauses and limits run on the launcher's clock, and cancellation (the coroutine's Asio
// cancellation slot) is honoured only at the checkpoints of each step.
#include "core/actions/BrowserName.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/QueueAwait.h"
#include "platform/log/Logger.h"
#include "platform/log/Signposter.h"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarnwick::core {

// "%.*f": a number with a fixed count of decimals.
std::string fixedDecimals(double value, int decimals);

// The user's "closeBrowsersBeforeSwitching" in the standard defaults, read as the settings page
// shows it: off unless a true value is stored. Every launch with a profile asks it before it
// closes a running browser.
bool closeBrowsersBeforeSwitching();

class BrowserProfileLauncherLite {
public:
    // Same cases and raw values as the profile manager's type; a type of its own.
    enum class BrowserType { chrome, edge, brave, vivaldi, arc, firefox };

    static constexpr double kMainActorWarnThresholdMs = 50;
    static constexpr double kStartTimeLimitSeconds = 10.0;

    // A program to start and wait for; its standard streams go to /dev/null.
    struct ChildProgram {
        std::filesystem::path executable;
        std::vector<std::string> arguments;
    };

    // The launcher with the script of the running application's bundle
    // (Contents/Resources/Scripts/browser_launcher.sh) when it is there and executable.
    static BrowserProfileLauncherLite& shared();

    // Tests give a script or none. Pauses and limits run on `clock` (none: Clock::shared() at
    // the time); main-thread steps run on `mainQueue` (none: the shared main queue).
    explicit BrowserProfileLauncherLite(std::optional<std::filesystem::path> launcherScriptPath,
                                        std::shared_ptr<platform::Clock> clock = nullptr,
                                        platform::MainQueue* mainQueue = nullptr);
    virtual ~BrowserProfileLauncherLite();
    BrowserProfileLauncherLite(const BrowserProfileLauncherLite&) = delete;
    BrowserProfileLauncherLite& operator=(const BrowserProfileLauncherLite&) = delete;

    static std::optional<BrowserType> browserTypeFrom(std::string_view appPath);
    static std::optional<BrowserType> browserType(std::string_view rawValue);
    static std::string_view rawValue(BrowserType type);
    static const std::vector<BrowserType>& allCases();

    const std::optional<std::filesystem::path>& cachedLauncherScriptPath() const { return launcherScript_; }

    // Closes the browser's running instances (only when closeBrowsersBeforeSwitching()) and
    // starts it with the profile: Chromium "--profile-directory=<name>" "--new-window", Firefox
    // "-P" <name> "--new-instance" (the address, when given, as one more argument). Called on
    // the main thread, the launch moves to the pool and the caller is resumed when it ends.
    // Throws BrowserProfileError, ActionExecutionError::appNotFound, ProcessStartError or
    // CancellationError.
    virtual asio::awaitable<void> launchBrowser(std::string path, std::string profileName,
                                                std::optional<std::string> url = std::nullopt);

    std::vector<std::string> getCommonProfileNames(BrowserType type) const;
    bool isProfileSupportedWithoutPermissions(std::string_view appPath) const;
    std::string getProfileSupportMessage(std::string_view appPath) const;

    // Answers whether the browser is gone (true also when none ran); never fails.
    virtual asio::awaitable<bool> closeRunningBrowserInstances(std::string path);

    // Starts the program and waits for its exit or for the limit, whichever comes first, without
    // holding a thread. Answers the exit status, or none when the limit passed first (the
    // program keeps running and is reaped when it ends). Throws ProcessStartError.
    virtual asio::awaitable<std::optional<int>> runProcessAndWait(ChildProgram program, double timeoutSeconds);

    // Runs `work` on the main thread and answers its value; logs how long the hop took against
    // the threshold.
    template<class F>
    asio::awaitable<std::invoke_result_t<F&>> timedMainThreadRun(std::string label, double thresholdMs, F work)
    {
        const bool callerIsMain = platform::MainQueue::isMainThread();
        const auto start = clock()->now();
        logger_.debug("🔍 [HANG-DIAG] MainActor.run ENTER: {} — callerIsMainThread={}", label,
                      callerIsMain ? "true" : "false");
        auto value = co_await platform::awaitOnQueue(mainQueue(), std::move(work));
        const double ms = elapsedMs(start);
        if (ms > thresholdMs)
            logger_.error("🔍 [HANG-DIAG] MainActor.run SLOW: {} took {}ms (threshold {}ms) — constraint removal risk",
                          label, fixedDecimals(ms, 1), fixedDecimals(thresholdMs, 6));
        else
            logger_.debug("🔍 [HANG-DIAG] MainActor.run EXIT: {} took {}ms", label, fixedDecimals(ms, 1));
        co_return value;
    }

protected:
    virtual asio::awaitable<void> performLaunch(std::string path, std::string profileName,
                                                std::optional<std::string> url);
    virtual asio::awaitable<void> launchChromiumBrowser(std::string path, std::string profileName,
                                                        std::optional<std::string> url);
    virtual asio::awaitable<void> launchFirefoxBrowser(std::string path, std::string profileName,
                                                       std::optional<std::string> url);
    virtual asio::awaitable<void> launchViaScript(std::string executable, std::vector<std::string> arguments);
    virtual asio::awaitable<void> launchProcessDetached(std::string executable, std::vector<std::string> arguments);
    // Counts the processes named like the executable, for the log only; runs on the pool.
    void verifyBrowserLaunch(std::string executableName, std::string appPath) const;

    std::shared_ptr<platform::Clock> clock() const;
    platform::MainQueue& mainQueue() const;
    double elapsedMs(platform::Clock::TimePoint start) const;

    platform::Logger logger_;
    platform::Signposter signposter_;

private:
    std::optional<std::filesystem::path> launcherScript_;
    std::shared_ptr<platform::Clock> clock_;
    platform::MainQueue* mainQueue_;
};

} // namespace tarnwick::core
