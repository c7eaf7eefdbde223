// The executors of the three action types and their closing routines. Everything that touches
// the workspace or running applications runs on the main queue; the waits between are pauses on
// the runner's clock.
#include "app/actions/PresetActionRunner.h"

#include "app/presets/DockPresetManager.h"
#include "core/actions/ActionErrors.h"
#include "core/actions/AppActions.h"
#include "core/actions/BrowserName.h"
#include "core/actions/BrowserProfileLauncherLite.h"
#include "platform/dispatch/ClockAwait.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/QueueAwait.h"
#include "platform/foundation/Base64.h"
#include "platform/log/Console.h"
#include "platform/process/ChildWait.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspace/Workspace.h"

#include <cstdio>
#include <filesystem>

namespace tarnwick {

using core::ActionExecutionError;
using platform::console;
namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

// The error_code overload answers false when the path cannot be examined, so a failed check reads
// as "not there" and throws nothing.
bool existsAt(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

// The action's own JSON object from the stored entry's Base64 "configuration".
std::optional<json::Value> decodeConfiguration(const json::Value& actionConfig)
{
    // A missing member, a value that is no string, bad Base64 and text that is no JSON object end
    // in the same nullopt. The executors turn it into invalidConfiguration, so the exact reason is
    // not passed on.
    if (!actionConfig.is_object())
        return std::nullopt;
    auto it = actionConfig.find("configuration");
    if (it == actionConfig.end() || !it->is_string())
        return std::nullopt;
    auto bytes = platform::base64DecodeToString(it->get<std::string>());
    if (!bytes)
        return std::nullopt;
    auto parsed = json::parse(*bytes);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return std::move(*parsed);
}

// An absent member and one of another type look the same to the caller: {"path": 5} gives nullopt
// for "path". An empty string does come back, so callers that need text test for it themselves.
std::optional<std::string> stringMember(const json::Value& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The application's file URL for an entry; invalidConfiguration when the entry is no URL,
// appNotFound when nothing lies at its path.
platform::Url existingApplicationURL(const std::string& appURL)
{
    // This parse only tests the entry; the URL returned comes from applicationFileURL below. The
    // executors that close running instances call this function first, so a bad entry fails while
    // those instances are still open.
    if (!platform::Url::parse(appURL))
        throw ActionExecutionError::invalidConfiguration();
    auto url = core::applicationFileURL(appURL);
    if (!url)
        throw ActionExecutionError::invalidConfiguration();
    if (!existsAt(url->filePath()))
        throw ActionExecutionError::appNotFound();
    return *url;
}

// Cuts ".app" out of the middle of a name as well as off its end, so "My.appTool.app" becomes
// "MyTool". The search goes on from the cut, where the following text has moved to.
std::string withoutAppSuffix(std::string name)
{
    for (auto at = name.find(".app"); at != std::string::npos; at = name.find(".app", at))
        name.erase(at, 4);
    return name;
}

std::string nameOr(const platform::RunningApplication& app, const char* fallback)
{
    std::string name = app.localizedName();
    return name.empty() ? std::string(fallback) : name;
}

// Rounds as printf does: 1234.6 gives "1235". snprintf is bounded by the buffer, so a longer
// number would be cut off.
std::string wholeMilliseconds(double ms)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", 0, ms);
    return text;
}

// Selects the way of launching: chromium and firefox go through the launcher, safari through the
// workspace, and opera is started as a child process.
enum class BrowserFamily { chromium, firefox, safari, opera };

// By the browser-name rule: the application's name is the browser's name, or begins with it and
// a space.
std::optional<BrowserFamily> browserFamily(const fs::path& browserPath)
{
    // A kind known to core settles the family first, and a kind outside the Chromium family counts
    // as Firefox. Safari and Opera are matched by name only when core gives no kind.
    if (auto kind = core::browserKindFromAppPath(browserPath.string()))
        return core::isChromiumFamily(*kind) ? BrowserFamily::chromium : BrowserFamily::firefox;
    const std::string name = core::applicationName(browserPath.string());
    auto names = [&name](std::string_view browser) {
        // The length test keeps name[browser.size()] within the name. With "Opera", 5 characters
        // long, "Opera Beta" matches because character 5 is a space, while "Operator" has a "t"
        // there and does not.
        return name == browser || (name.size() > browser.size() && name.starts_with(browser) && name[browser.size()] == ' ');
    };
    if (names("Safari"))
        return BrowserFamily::safari;
    if (names("Opera"))
        return BrowserFamily::opera;
    return std::nullopt;
}

} // namespace

// ---- Open app --------------------------------------------------------------------------------

asio::awaitable<void> PresetActionRunner::executeOpenAppAction(std::string appURL)
{
    presets().logIfNetworkTransitioning("executeOpenAppAction");
    const platform::Url url = existingApplicationURL(appURL);
    // Reports a failure as text, with nullopt for success. The exception is thrown after the
    // await, in the coroutine and not in the main-queue work.
    auto open = [url]() -> std::optional<std::string> {
        auto opened = platform::Workspace::shared().openApplication(url);
        if (opened)
            return std::nullopt;
        return opened.error().message();
    };
    std::optional<std::string> failure = co_await platform::awaitOnQueue(mainQueue(), open);
    if (failure)
        throw ActionExecutionError::executionFailed(*failure);
    console("     🎯 Opened: " + withoutAppSuffix(url.lastPathComponent()));
}

// ---- Open in IDE -----------------------------------------------------------------------------

asio::awaitable<void> PresetActionRunner::executeOpenInIDEAction(std::string appURL, json::Value actionConfig)
{
    presets().logIfNetworkTransitioning("executeOpenInIDEAction");
    console("Executing open in IDE action for " + appURL);

    // The IDE's configuration is an object of strings only.
    std::optional<std::string> projectPath;
    if (auto configuration = decodeConfiguration(actionConfig)) {
        // One member that is no string rejects the whole configuration: {"projectPath": "/p",
        // "line": 3} leaves projectPath unset and ends in invalidConfiguration below.
        bool allStrings = true;
        for (const auto& value : *configuration)
            allStrings = allStrings && value.is_string();
        if (allStrings)
            projectPath = stringMember(*configuration, "projectPath");
    }
    if (!projectPath) {
        console("     ❌ Could not extract projectPath from action configuration.");
        throw ActionExecutionError::invalidConfiguration();
    }
    if (projectPath->empty() || !existsAt(*projectPath)) {
        console("     ❌ Project path '" + *projectPath + "' is invalid or does not exist.");
        throw ActionExecutionError::invalidConfiguration();
    }
    console("     Project path: " + *projectPath);

    // From here on the order matters: the application is checked, its running instances are asked
    // to quit, a pause follows, and then the project is opened. Incomplete closing is logged and
    // does not stop the action.
    const platform::Url app = existingApplicationURL(appURL);
    const std::shared_ptr<platform::Clock> timer = clock();
    const bool closed = co_await closeRunningInstances(app);
    if (!closed)
        console("     ⚠️ Some IDE instances may not have closed properly, continuing anyway...");
    // pauseFor gives false when the pause was cut short, which is treated as cancellation. The
    // instances have been asked to quit by then, and the throw leaves them so without opening the
    // project.
    const bool fullPause = co_await platform::pauseFor(timer, kIDERestartPause);
    if (!fullPause)
        throw core::CancellationError();

    std::error_code ec;
    // The URL is told whether the project is a folder. If that cannot be determined, is_directory
    // with ec gives false and the path is treated as a plain file.
    const platform::Url project = platform::Url::fileURL(*projectPath, fs::is_directory(*projectPath, ec));
    auto open = [app, project]() -> std::optional<std::string> {
        auto opened = platform::Workspace::shared().open({project}, app);
        if (opened)
            return std::nullopt;
        return opened.error().message();
    };
    std::optional<std::string> failure = co_await platform::awaitOnQueue(mainQueue(), open);
    if (failure) {
        console("     ❌ Failed to open project at '" + *projectPath + "' with app '" + app.path() + "': " + *failure);
        throw ActionExecutionError::executionFailed(*failure);
    }
    console("     ✅ Successfully requested to open project '" + *projectPath + "' with '" + app.lastPathComponent()
            + "'.");
}

// True means that no instance is left, or that the polls ran out after each instance had accepted
// a request to end; one may then still be running. False means that the bundle identifier could
// not be read, or that time ran out and an instance had refused even the forced request.
// executeOpenInIDEAction uses the answer for a warning only.
asio::awaitable<bool> PresetActionRunner::closeRunningInstances(platform::Url appURL)
{
    const std::string appName = appURL.lastPathComponent();
    presets().logIfNetworkTransitioning("closeRunningInstances(" + appName + ")");
    auto bundle = platform::Bundle::atPath(appURL.filePath());
    auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
    if (!identifier) {
        console("     ⚠️ Could not get bundle identifier for app at " + appURL.path());
        co_return false;
    }

    // The list is taken once and the later steps work on these instances alone: one launched after
    // this point is neither asked to quit nor waited for.
    auto list = [identifier = *identifier] { return platform::Workspace::shared().runningApplications(identifier); };
    std::vector<platform::RunningApplication> instances = co_await platform::awaitOnQueue(mainQueue(), list);
    if (instances.empty()) {
        console("     ℹ️ No running instances of " + appName + " found");
        co_return true;
    }
    console("     🔄 Found " + std::to_string(instances.size()) + " running instance(s) of " + appName
            + ". Closing them...");

    // An accepted request is not yet an ended process, which is why the polls below follow.
    // allRequested turns false only for an instance that refuses both the graceful and the forced
    // request and is still running.
    auto requestQuit = [instances] {
        bool allRequested = true;
        for (const auto& app : instances) {
            // An instance that ended by itself meanwhile has not refused anything.
            if (app.terminate() || app.isTerminated())
                continue;
            console("     ⚠️ Graceful termination failed for " + nameOr(app, "Unknown") + ", trying force terminate...");
            if (!app.forceTerminate() && !app.isTerminated()) {
                console("     ❌ Failed to force terminate " + nameOr(app, "Unknown"));
                allRequested = false;
            }
        }
        return allRequested;
    };
    const bool allRequested = co_await platform::awaitOnQueue(mainQueue(), requestQuit);
    const std::shared_ptr<platform::Clock> timer = clock();

    auto anyLeft = [instances] {
        for (const auto& app : instances)
            if (!app.isTerminated())
                return true;
        return false;
    };
    // Bounds the wait. Each check runs on the main queue and the pause between checks does not, so
    // the main thread stays free for other work: a limit of 3 would mean at most 3 checks and 3
    // pauses.
    for (int polls = 0; polls < kClosingPolls; ++polls) {
        const bool left = co_await platform::awaitOnQueue(mainQueue(), anyLeft);
        if (!left) {
            console("     ✅ All application instances terminated successfully");
            co_return true;
        }
        // A cut-short pause counts as a whole one.
        co_await platform::pauseFor(timer, kPollInterval);
    }
    console("     ⚠️ Timeout waiting for application termination");
    co_return allRequested;
}

// ---- Open browser profile --------------------------------------------------------------------

asio::awaitable<void> PresetActionRunner::executeOpenBrowserProfileAction(std::string appURL, json::Value actionConfig)
{
    presets().logIfNetworkTransitioning("executeOpenBrowserProfileAction");
    console("Executing open browser profile action for " + appURL);

    // The directory and the profile name are required; the data folder is optional and used for
    // Opera alone. The name may be empty, because it goes into messages and does not select the
    // profile.
    std::optional<std::string> directory;
    std::optional<std::string> profileName;
    std::optional<std::string> dataFolder;
    if (auto configuration = decodeConfiguration(actionConfig)) {
        directory = stringMember(*configuration, "profileDirectory");
        profileName = stringMember(*configuration, "profileName");
        dataFolder = stringMember(*configuration, "path");
    }
    if (!directory || !profileName || directory->empty()) {
        console("     ❌ Invalid browser profile configuration");
        throw ActionExecutionError::invalidConfiguration();
    }
    console("     Profile: " + *profileName + " (Directory: " + *directory + ")");

    const platform::Url browser = existingApplicationURL(appURL);
    const fs::path browserPath = browser.filePath();
    // Decided before anything is closed: a browser that cannot be started is left running.
    const auto family = browserFamily(browserPath);
    if (!family)
        throw ActionExecutionError::executionFailed("Unsupported browser type");

    // A running browser is closed first only when the user asked for it; otherwise it is left
    // as it is and the launch hands it the profile.
    if (core::closeBrowsersBeforeSwitching()) {
        const std::shared_ptr<platform::Clock> timer = clock();
        const bool closed = co_await closeRunningBrowserInstances(browser);
        if (!closed)
            console("     ⚠️ Some browser instances may not have closed properly");
        // The pause is taken even when no instance was running, since the result of closing only
        // decides the warning. Cutting it short cancels the action before the launch.
        const bool fullPause = co_await platform::pauseFor(timer, kBrowserRestartPause);
        if (!fullPause)
            throw core::CancellationError();
    }

    switch (*family) {
    case BrowserFamily::chromium:
    case BrowserFamily::firefox: {
        const bool chromium = *family == BrowserFamily::chromium;
        std::optional<std::string> failure;
        // A launcher failure is kept as text and thrown again after the catch block as
        // executionFailed, with a prefix for the family. Something thrown that is no
        // std::exception passes through unchanged.
        try {
            // Firefox starts from the entry's own bundle too, as the user chose it.
            std::string path = browserPath.string();
            std::string profile = *directory;
            std::optional<std::string> noAddress;
            co_await launcher().launchBrowser(path, profile, noAddress);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (failure)
            throw ActionExecutionError::executionFailed(
                (chromium ? "Failed to launch browser: " : "Failed to launch Firefox: ") + *failure);
        console(std::string(chromium ? "     ✅ Successfully launched Chromium browser with profile '"
                                     : "     ✅ Successfully launched Firefox with profile '")
                + *profileName + "'");
        break;
    }
    case BrowserFamily::safari:
        // No script can choose a Safari profile here: Safari opens as it is.
        co_await launchSafari(*profileName);
        console("     ✅ Successfully launched Safari with profile '" + *profileName + "'");
        break;
    case BrowserFamily::opera: {
        const fs::path executable = browserPath / "Contents/MacOS/Opera";
        if (!existsAt(executable))
            throw ActionExecutionError::executionFailed("Opera executable not found at: " + executable.string());
        // A stored "path" goes before the profile directory: with path "/data/a" and directory "b"
        // the argument is --user-data-dir=/data/a, and without a path it is --user-data-dir=b.
        const std::string folder = dataFolder.value_or(*directory);
        // The exit callback does nothing, so success means that the process was started; an Opera
        // that ends straight afterwards is still logged as launched.
        auto started = platform::startWatchedChild(executable, {"--user-data-dir=" + folder}, [](platform::ChildExit) {});
        if (!started)
            throw ActionExecutionError::executionFailed("Failed to launch Opera: " + started.error());
        console("     ✅ Successfully launched Opera with profile '" + *profileName + "'");
        break;
    }
    }
}

// The parameter has no name because the profile is not used. Safari is found by its bundle
// identifier, not by the entry's URL, and lookup and launch share one main-queue step. A failure
// of either reaches the caller as executionFailed.
asio::awaitable<void> PresetActionRunner::launchSafari(std::string)
{
    auto open = [] {
        auto& workspace = platform::Workspace::shared();
        auto safari = workspace.urlForApplication("com.apple.Safari");
        if (!safari)
            return std::optional<std::string>("Safari not found");
        auto opened = workspace.openApplication(*safari);
        if (!opened)
            return std::optional<std::string>("Failed to launch Safari: " + opened.error().message());
        return std::optional<std::string>();
    };
    std::optional<std::string> failure = co_await platform::awaitOnQueue(mainQueue(), open);
    if (failure)
        throw ActionExecutionError::executionFailed(*failure);
}

// Unlike closeRunningInstances, this looks up the running applications by identifier at each poll,
// so an instance that started meanwhile is waited for too, and a timeout gives false. True means
// that a check found none running.
asio::awaitable<bool> PresetActionRunner::closeRunningBrowserInstances(platform::Url browserURL)
{
    const std::shared_ptr<platform::Clock> timer = clock();
    const auto start = timer->now();
    DockPresetManager& store = presets();
    store.logIfNetworkTransitioning("closeRunningBrowserInstances");
    const platform::Logger* log = &store.logger();
    auto bundle = platform::Bundle::atPath(browserURL.filePath());
    auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
    if (!identifier) {
        log->error("Could not get bundle identifier for browser at {}", browserURL.path());
        co_return false;
    }

    // The count returned is the number of instances found, not the number that agreed to quit; 0
    // ends the method at once with true. The answer of forceTerminate is not used, because the
    // polls look at what is still running.
    auto requestQuit = [log, identifier = *identifier] {
        auto instances = platform::Workspace::shared().runningApplications(identifier);
        for (const auto& app : instances) {
            if (app.terminate() || app.isTerminated())
                continue;
            log->error("Graceful termination failed for {} (PID {}), trying force terminate", nameOr(app, "browser"),
                       app.processIdentifier());
            app.forceTerminate();
        }
        return instances.size();
    };
    const std::size_t count = co_await platform::awaitOnQueue(mainQueue(), requestQuit);
    if (count == 0)
        co_return true;
    log->info("Found {} running instance(s) of {}, terminating...", count, *identifier);

    // Reads the clock when called, so it belongs where the message is written. It covers the time
    // since the method was entered, including waits for the main queue.
    auto elapsedMs = [timer, start] {
        return wholeMilliseconds(std::chrono::duration<double, std::milli>(timer->now() - start).count());
    };
    auto remaining = [identifier = *identifier] {
        return platform::Workspace::shared().runningApplications(identifier).size();
    };
    for (int polls = 0; polls < kClosingPolls; ++polls) {
        const std::size_t left = co_await platform::awaitOnQueue(mainQueue(), remaining);
        if (left == 0) {
            log->info("🔍 [HANG-DIAG] closeRunningBrowserInstances completed (graceful) — {}, {}ms", *identifier,
                      platform::Public(elapsedMs()));
            co_return true;
        }
        co_await platform::pauseFor(timer, kPollInterval);
    }
    log->error("🔍 [HANG-DIAG] closeRunningBrowserInstances timeout — {}, {}ms, browser still running", *identifier,
               platform::Public(elapsedMs()));
    co_return false;
}

} // namespace tarnwick
