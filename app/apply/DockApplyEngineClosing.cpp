// Closing the ordinary applications that are not in the applied preset, by the rules of
// AppClosingPolicy. Quitting is polite first and forced after a grace period.
#include "app/apply/DockApplyEngine.h"

#include "app/appsettings/AppSettings.h"
#include "core/closing/AppClosingPolicy.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/NoDestructor.h"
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

const std::vector<std::string>& DockApplyEngine::browserBundleIDs()
{
    static const platform::NoDestructor<std::vector<std::string>> ids(std::vector<std::string>{"com.google.Chrome",   "com.microsoft.edgemac",      "com.brave.Browser",
                                              "com.vivaldi.Vivaldi", "company.thebrowser.Browser", "org.mozilla.firefox",
                                              "com.operasoftware.Opera"});
    return *ids;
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

void DockApplyEngine::closeAppsNotInPreset(const std::vector<std::string>& apps)
{
    // The application's rules are the policy's defaults.
    const AppClosingPolicy policy(apps, settings().excludedApps(), platform::Bundle::main().bundleIdentifier(),
                                  AppClosingPolicy::Options{});
    if (!policy.namesApplications()) {
        print(std::string(AppClosingPolicy::kNothingToCompareLine));
        return;
    }

    std::vector<platform::RunningApplication> toClose;
    for (auto& app : platform::Workspace::shared().runningApplications()) {
        const auto identifier = app.bundleIdentifier();
        if (identifier && startsWith(*identifier, "com.apple.")
            && app.activationPolicy() == platform::ActivationPolicy::Regular)
            print("Apple app: " + *identifier);
        if (policy.verdict(app) == AppClosingPolicy::Verdict::close)
            toClose.push_back(std::move(app));
    }

    // Each closer runs on its own pool thread, so the grace periods overlap. Nobody waits for
    // them but a quit, which lets them end first.
    for (auto& app : toClose) {
        std::string bundlePath = policy.bundlePath(app);
        platform::ThreadPool::shared().post(
            [this, app = std::move(app), bundlePath, underWay = beginActivity(true)] { closeRunningApp(app, bundlePath); });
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
