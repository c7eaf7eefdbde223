// Closing the ordinary applications that are not in the applied preset: the program itself,
// background and menu-bar applications, excluded applications and Apple applications outside
// a fixed list are never touched. Quitting is polite first and forced after a grace period.
#include "app/apply/DockApplyEngine.h"

#include "app/appsettings/AppSettings.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/Url.h"
#include "platform/log/Console.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspace/Workspace.h"

#include <algorithm>
#include <memory>

namespace tarnwick {

namespace {

void print(const std::string& line) { platform::console(line, platform::ConsoleStream::standardOutput); }

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

const std::set<std::string>& DockApplyEngine::closableAppleBundleIDs()
{
    static const std::set<std::string> ids{
        "com.apple.QuickTimePlayerX", "com.apple.iCal",      "com.apple.iWork.Numbers", "com.apple.AppStore",
        "com.apple.TextEdit",         "com.apple.Safari",    "com.apple.MobileSMS",     "com.apple.Mail",
        "com.apple.iWork.Pages",      "com.apple.Calendar",  "com.apple.Passwords",     "com.apple.Contacts",
        "com.apple.Preview",          "com.apple.Reminders", "com.apple.Notes",         "com.apple.Photos",
        "com.apple.Pages",            "com.apple.Music",     "com.apple.Numbers",       "com.apple.Podcasts",
        "com.apple.Keynote",          "com.apple.TV",        "com.apple.clock",         "com.apple.iBooks",
        "com.apple.Maps",             "com.apple.iBooksX",
    };
    return ids;
}

const std::vector<std::string>& DockApplyEngine::browserBundleIDs()
{
    static const std::vector<std::string> ids{"com.google.Chrome",   "com.microsoft.edgemac",      "com.brave.Browser",
                                              "com.vivaldi.Vivaldi", "company.thebrowser.Browser", "org.mozilla.firefox",
                                              "com.operasoftware.Opera"};
    return ids;
}

bool DockApplyEngine::shouldCloseOtherApps(const std::optional<platform::Uuid>& leavingPresetId)
{
    if (!leavingPresetId)
        return true;
    auto defaults = platform::UserDefaults::standard();
    defaults.synchronize();
    const auto excluded = defaults.stringArrayForKey("excludedPresetIds").value_or(std::vector<std::string>{});
    return !contains(excluded, leavingPresetId->string());
}

bool DockApplyEngine::isCloseCandidate(const platform::RunningApplication& app,
                                       const std::optional<std::string>& ownBundleIdentifier,
                                       const std::vector<std::string>& excludedApps)
{
    const auto identifier = app.bundleIdentifier();
    const bool regular = app.activationPolicy() == platform::ActivationPolicy::Regular;
    if (identifier && startsWith(*identifier, "com.apple.") && regular)
        print("Apple app: " + *identifier);
    if (!identifier)
        return false;
    if (ownBundleIdentifier && *ownBundleIdentifier == *identifier)
        return false;
    if (startsWith(*identifier, "com.apple.") && !startsWith(*identifier, "com.apple.Safari.WebApp")
        && !closableAppleBundleIDs().contains(*identifier))
        return false;
    if (!regular)
        return false;
    const std::string bundlePath = app.bundleURL().path();
    if (bundlePath.empty())
        return false;
    return !contains(excludedApps, bundlePath);
}

void DockApplyEngine::closeAppsNotInPreset(const std::vector<std::string>& apps)
{
    std::vector<std::string> presetBundlePaths;
    for (const auto& entry : apps) {
        if (entry.find("tarnwick-spacer") != std::string::npos
            || entry.find("tarnwick-small-spacer") != std::string::npos)
            continue;
        if (auto url = platform::Url::parse(entry))
            presetBundlePaths.push_back(url->path());
    }
    // A preset whose list is empty or unreadable names no application; closing against it would
    // quit everything the user has open.
    if (presetBundlePaths.empty()) {
        print("Skipping app closure - the preset lists no applications");
        return;
    }

    const auto excludedApps = settings().excludedApps();
    const auto ownIdentifier = platform::Bundle::main().bundleIdentifier();
    std::vector<platform::RunningApplication> candidates;
    for (auto& app : platform::Workspace::shared().runningApplications()) {
        if (isCloseCandidate(app, ownIdentifier, excludedApps))
            candidates.push_back(std::move(app));
    }

    // Each closer runs on its own pool thread, so the grace periods overlap. Nobody waits for
    // them; the engine outlives every apply.
    for (auto& app : candidates) {
        std::string bundlePath = app.bundleURL().path();
        if (bundlePath.empty() || contains(presetBundlePaths, bundlePath))
            continue;
        platform::ThreadPool::shared().post(
            [this, app = std::move(app), bundlePath] { closeRunningApp(app, bundlePath); });
    }
}

bool DockApplyEngine::closeRunningApp(const platform::RunningApplication& app, const std::string& bundlePath)
{
    std::string name = app.localizedName();
    if (name.empty())
        name = bundlePath;
    const std::string identifier = app.bundleIdentifier().value_or("");
    const bool isBrowser = contains(browserBundleIDs(), identifier);
    print("Closing app: " + name + (isBrowser ? " [Browser]" : ""));

    // The last resort for a browser that survives the forced quit. Only while it still runs: the
    // pid of an ended process may already belong to another one.
    auto killBrowser = [&] {
        if (app.isTerminated())
            return;
        platform::ProcessRequest request;
        request.program = platform::paths::systemProgram("/bin/kill");
        request.args = {"-9", std::to_string(app.processIdentifier())};
        platform::ProcessRunner().run(request);
        print("Force killed browser process: " + name);
    };

    const bool accepted = app.terminate();
    if (isBrowser) {
        if (accepted) {
            clock()->sleepFor(kBrowserGracePeriod);
            if (app.isTerminated())
                return true;
            print("Force terminating browser: " + name);
        } else {
            print("Browser refused to terminate, force terminating: " + name);
        }
        if (!app.forceTerminate())
            killBrowser();
        return true;
    }
    if (accepted) {
        clock()->sleepFor(kAppGracePeriod);
        if (!app.isTerminated()) {
            print("Force terminating hung app: " + name);
            app.forceTerminate();
        }
    } else {
        print("App refused to terminate, force terminating: " + name);
        app.forceTerminate();
    }
    return true;
}

} // namespace tarnwick
