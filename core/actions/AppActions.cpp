/*
 * Runs the three kinds of action on one application entry of a preset. Each execute turns the
 * entry into a file URL, checks that something exists there, and only then acts, throwing
 * ActionExecutionError for a bad entry or a missing application. Workspace calls are sent to the
 * main queue and awaited, while pauses are awaited outside it. The JSON forms carry each action's
 * id, so a decoded action keeps its identity. Browser launches go through two process-wide
 * launcher pointers, which fall back to the shared launchers when unset.
 */
#include "core/actions/AppActions.h"

#include "core/actions/ActionErrors.h"
#include "core/actions/BrowserName.h"
#include "core/actions/BrowserProfileLauncherLite.h"
#include "core/actions/BrowserProfileManager.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/ClockAwait.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/QueueAwait.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/log/Console.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspace/Workspace.h"

#include <asio/this_coro.hpp>

#include <array>
#include <atomic>

namespace tarnwick::core {

namespace fs = std::filesystem;
namespace json = platform::json;
using platform::console;
using platform::Url;

std::optional<Url> applicationFileURL(std::string_view appURL)
{
    auto url = Url::parse(appURL);
    if (!url)
        return std::nullopt;
    const std::string path = url->path();
    // The path already comes decoded once from the URL, and this is the second pass: "A%2520B.app"
    // arrives as "A%20B.app" and becomes "A B.app". If the second pass fails, as a lone "%" in a
    // real name may cause, the once-decoded path is kept.
    const std::string decoded = platform::percentDecode(path).value_or(path);
    std::error_code ec;
    // An empty path stands for the current folder. The error_code overloads keep a missing or
    // unreadable path from throwing; it simply does not count as a folder and gets no final "/".
    const fs::path absolute = fs::absolute(decoded.empty() ? fs::path(".") : fs::path(decoded), ec);
    return Url::fileURL(absolute, fs::is_directory(absolute, ec));
}

namespace {

// A failed lookup counts as not existing, because this overload of exists returns false on an
// error instead of throwing.
bool existsAt(const Url& url)
{
    std::error_code ec;
    return fs::exists(url.filePath(), ec);
}

// Takes the result of pauseFor, where false means that the pause was cut short, and turns it into
// the CancellationError that callers of execute expect.
void throwIfCancelledDuringPause(bool fullPause)
{
    if (!fullPause)
        throw CancellationError();
}

std::string localizedNameOr(const platform::RunningApplication& app, const char* fallback)
{
    std::string name = app.localizedName();
    return name.empty() ? std::string(fallback) : name;
}

} // namespace

// --- Open app ---

OpenAppAction::OpenAppAction() : id_(platform::Uuid::generate()) {}

json::Value OpenAppAction::toJson() const { return json::Value{{"id", id_.string()}}; }

OpenAppAction OpenAppAction::fromJson(const json::Value& value)
{
    OpenAppAction action;
    // The constructor has just generated a fresh id; the stored one must replace it, or each load
    // would give the action a new identity.
    action.id_ = json::required<platform::Uuid>(value, "id");
    return action;
}

// Throws for an unusable entry or a missing application, but a refusal by the workspace is only
// written to the console, so normal completion does not prove that the application opened.
asio::awaitable<void> OpenAppAction::execute(std::string appURL) const
{
    // Spacers have nothing to open; small spacers are spacers too.
    if (appURL.find("tarnwick-spacer") != std::string::npos
        || appURL.find("tarnwick-small-spacer") != std::string::npos
        || appURL.find("/Tarnwick/CustomSpaces/") != std::string::npos)
        co_return;
    auto url = applicationFileURL(appURL);
    if (!url)
        throw ActionExecutionError::invalidConfiguration();
    if (!existsAt(*url))
        throw ActionExecutionError::appNotFound();
    // Steps are locals: temporaries inside a co_await expression are not safe with every
    // compiler's coroutines.
    auto open = [url = *url] {
        auto opened = platform::Workspace::shared().openApplication(url);
        if (opened)
            console("Successfully opened app: " + url.lastPathComponent());
        else
            console("Failed to open app at " + url.path() + ": " + opened.error().message());
    };
    // The named closure lives in the coroutine frame until the await is over, and it holds its own
    // copy of the URL.
    co_await platform::awaitOnQueue(platform::MainQueue::shared(), open);
}

// --- Open in IDE ---

OpenInIDEAction::OpenInIDEAction(std::string projectPath)
    : id_(platform::Uuid::generate()), projectPath_(std::move(projectPath))
{
}

// The search is case-sensitive and covers folders as well as the name, so "/Applications/Visual
// Studio Code - Insiders.app" matches, while "/Applications/xcode.app" does not.
bool OpenInIDEAction::isAvailable(std::string_view appPath)
{
    static constexpr std::array<std::string_view, 17> names{
        "Cursor",   "Visual Studio Code", "Code",   "Xcode",  "PhpStorm", "IntelliJ IDEA",
        "WebStorm", "PyCharm",            "RubyMine", "CLion", "DataGrip", "GoLand",
        "Rider",    "Android Studio",     "AppCode", "Eclipse", "Sublime Text"};
    for (auto name : names)
        if (appPath.find(name) != std::string_view::npos)
            return true;
    return false;
}

json::Value OpenInIDEAction::toJson() const
{
    return json::Value{{"id", id_.string()}, {"projectPath", projectPath_}};
}

OpenInIDEAction OpenInIDEAction::fromJson(const json::Value& value)
{
    OpenInIDEAction action(json::required<std::string>(value, "projectPath"));
    action.id_ = json::required<platform::Uuid>(value, "id");
    return action;
}

namespace {

// Runs on the main thread and waits there, polling every 0.1 s for at most about 5 s.
bool closeRunningIDEInstances(const Url& appURL)
{
    auto bundle = platform::Bundle::atPath(appURL.filePath());
    auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
    // Without a bundle identifier the running instances cannot be looked up, so this reports
    // false, whereas finding no instances counts as success.
    if (!identifier) {
        console("⚠️ Could not get bundle identifier for app at " + appURL.path());
        return false;
    }
    const std::string appName = appURL.lastPathComponent();
    auto instances = platform::Workspace::shared().runningApplications(*identifier);
    if (instances.empty()) {
        console("ℹ️ No running instances of " + appName + " found");
        return true;
    }
    console("🔄 Found " + std::to_string(instances.size()) + " running instance(s) of " + appName + ". Closing them...");
    bool allClosed = true;
    for (const auto& app : instances) {
        // The isTerminated test covers an instance that quit on its own before the request reached
        // it. Force is used only when the polite request was refused and the instance still runs.
        if (app.terminate() || app.isTerminated())
            continue;
        console("⚠️ Graceful termination failed for " + localizedNameOr(app, "Unknown") + ", trying force terminate...");
        if (!app.forceTerminate() && !app.isTerminated()) {
            console("❌ Failed to force terminate " + localizedNameOr(app, "Unknown"));
            allClosed = false;
        }
    }
    auto clock = platform::Clock::shared();
    double elapsed = 0.0;
    // The list is a snapshot taken before the requests, so an instance started later is not waited
    // for. The check comes before the sleep, which lets instances that are already gone return
    // without delay.
    for (;;) {
        bool left = false;
        for (const auto& app : instances)
            left |= !app.isTerminated();
        if (!left) {
            console("✅ All IDE instances terminated successfully");
            return true;
        }
        clock->sleepFor(std::chrono::milliseconds(100));
        // Adds up the naps instead of reading the clock, so the limit is about fifty rounds of 0.1
        // s plus the time the checks take.
        elapsed += 0.1;
        if (!(elapsed < 5.0))
            break;
    }
    console("⚠️ Timeout waiting for IDE termination");
    // After a timeout the answer tells whether the requests were accepted, not whether the
    // instances are gone: it is false only if a forced termination was refused for an instance
    // still running. The caller logs a false and goes on.
    return allClosed;
}

// Reports to the console only; what it finds does not change the outcome of execute.
void verifyIDE(const Url& appURL)
{
    auto bundle = platform::Bundle::atPath(appURL.filePath());
    auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
    if (!identifier)
        return;
    auto instances = platform::Workspace::shared().runningApplications(*identifier);
    if (instances.empty()) {
        console("⚠️ IDE may not have launched successfully");
        return;
    }
    console("✅ IDE launched with " + std::to_string(instances.size()) + " instance(s)");
    for (const auto& app : instances)
        if (app.activationPolicy() == platform::ActivationPolicy::Regular)
            console("✅ IDE instance is active and ready");
}

} // namespace

asio::awaitable<void> OpenInIDEAction::execute(std::string appURL) const
{
    // Stops asio from throwing its own error at the next co_await after a cancellation. The pauses
    // then report it through their result, and throwIfCancelledDuringPause raises
    // CancellationError.
    co_await asio::this_coro::throw_if_cancelled(false);
    std::error_code ec;
    // This check and the one for the application come before the closing step, so a bad project
    // path or a missing IDE leaves the running instances untouched.
    if (projectPath_.empty() || !fs::exists(projectPath_, ec))
        throw ActionExecutionError::invalidConfiguration();
    const Url project = Url::fileURL(projectPath_, fs::is_directory(projectPath_, ec));
    auto app = applicationFileURL(appURL);
    if (!app || !existsAt(*app))
        throw ActionExecutionError::appNotFound();

    auto& main = platform::MainQueue::shared();
    auto close = [app = *app] { return closeRunningIDEInstances(app); };
    const bool closed = co_await platform::awaitOnQueue(main, close);
    if (!closed)
        console("⚠️ Some IDE instances may not have closed properly, continuing anyway...");
    auto clock = platform::Clock::shared();
    // Separates the closing from the new launch. A cancellation noticed here ends the action
    // before the project is opened, though the old instances have already been told to quit.
    throwIfCancelledDuringPause(co_await platform::pauseFor(clock, std::chrono::milliseconds(1500)));

    auto openProject = [app = *app, project, path = projectPath_] {
        auto result = platform::Workspace::shared().open({project}, app);
        if (result) {
            console("✅ Successfully requested to open project '" + path + "' with '" + app.lastPathComponent() + "'.");
            return true;
        }
        console("❌ Failed to open project '" + path + "' with app at '" + app.path() + "': " + result.error().message());
        return false;
    };
    // The result is held back until the pause and the check are done, so the console also shows
    // the IDE's state after a failed opening. A cancellation during that pause takes precedence
    // over the failure.
    const bool opened = co_await platform::awaitOnQueue(main, openProject);
    throwIfCancelledDuringPause(co_await platform::pauseFor(clock, std::chrono::milliseconds(500)));
    auto verify = [app = *app] { verifyIDE(app); };
    co_await platform::awaitOnQueue(main, verify);
    if (!opened)
        throw ActionExecutionError::executionFailed("Failed to open IDE with project at " + projectPath_);
}

// --- Open browser profile ---

namespace {
// Neither launcher is owned here, so whoever sets one must keep it alive until the launches using
// it have finished.
std::atomic<BrowserProfileLauncherLite*> liteLauncher{nullptr};
std::atomic<BrowserProfileManager*> profileManager{nullptr};
} // namespace

void OpenBrowserProfileAction::useLaunchers(BrowserProfileLauncherLite* lite, BrowserProfileManager* manager)
{
    liteLauncher = lite;
    profileManager = manager;
}

// Leaves the profile directory empty, which execute rejects as an invalid configuration until
// setProfileDirectory fills it.
OpenBrowserProfileAction::OpenBrowserProfileAction() : id_(platform::Uuid::generate()) {}

OpenBrowserProfileAction::OpenBrowserProfileAction(std::string profileDirectory, std::string profileName,
                                                   bool usePermissionFree)
    : id_(platform::Uuid::generate()), profileDirectory_(std::move(profileDirectory)),
      profileName_(std::move(profileName)), usePermissionFree_(usePermissionFree)
{
}

bool OpenBrowserProfileAction::isAvailable(std::string_view appPath)
{
    return browserKindFromAppPath(appPath).has_value();
}

json::Value OpenBrowserProfileAction::toJson() const
{
    return json::Value{{"id", id_.string()},
                       {"profileDirectory", profileDirectory_},
                       {"profileName", profileName_},
                       {"usePermissionFree", usePermissionFree_}};
}

// All four members are required, so stored JSON without "usePermissionFree" fails to decode and
// does not fall back to the member's default of true.
OpenBrowserProfileAction OpenBrowserProfileAction::fromJson(const json::Value& value)
{
    OpenBrowserProfileAction action(json::required<std::string>(value, "profileDirectory"),
                                    json::required<std::string>(value, "profileName"),
                                    json::required<bool>(value, "usePermissionFree"));
    action.id_ = json::required<platform::Uuid>(value, "id");
    return action;
}

asio::awaitable<void> OpenBrowserProfileAction::execute(std::string appURL) const
{
    if (profileDirectory_.empty())
        throw ActionExecutionError::invalidConfiguration();
    auto url = applicationFileURL(appURL);
    if (!url)
        throw ActionExecutionError::invalidConfiguration();
    if (!existsAt(*url))
        throw ActionExecutionError::appNotFound();
    const std::string browserPath = url->filePath().string();

    // Straight from the defaults: only a stored Boolean false counts as off.
    auto stored = platform::UserDefaults::standard().objectForKey("useLightweightBrowserLaunching");
    // A missing key, a stored true and the string "false" all leave lightweight launching on.
    const bool lightweight = !(stored && stored->isBoolean() && stored->boolean() == false);
    try {
        // The profile manager is chosen only when both switches are off: a stored false with
        // usePermissionFree_ true still goes to the lightweight launcher.
        if (!lightweight && !usePermissionFree_) {
            // A throwaway profile with a new id: only the directory and the name are known here,
            // and the other values are left unset or false.
            BrowserProfile profile(profileDirectory_, profileName_, std::nullopt, std::nullopt, false, std::nullopt,
                                   std::nullopt, false);
            // Loaded once into a local, so the null test and the call see the same pointer even if
            // useLaunchers runs in between.
            auto* manager = profileManager.load();
            co_await (manager ? *manager : BrowserProfileManager::shared()).launchBrowser(browserPath, profile);
        } else {
            auto* lite = liteLauncher.load();
            co_await (lite ? *lite : BrowserProfileLauncherLite::shared())
                .launchBrowser(browserPath, profileDirectory_, std::nullopt);
        }
    } catch (const std::exception& e) {
        // Failures of either launcher reach the caller as one error type, with the original text
        // kept after the prefix.
        throw ActionExecutionError::executionFailed(std::string("Failed to launch browser with profile: ") + e.what());
    }
}

} // namespace tarnwick::core
