// Closing the running applications that are not in the applied preset, when the user asked for
// it in the application's settings.
#include "cli/core/TarnwickCoreBridge.h"

#include "cli/core/DockEntryText.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Url.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspace/Workspace.h"

#include <algorithm>

namespace tarnwick {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string bundlePathOf(const platform::RunningApplication& application)
{
    return platform::standardizedPath(application.bundleURL().path());
}

} // namespace

const std::vector<std::string>& TarnwickCoreBridge::closableAppleBundleIDs()
{
    static const std::vector<std::string> ids = {
        "com.apple.QuickTimePlayerX", "com.apple.iWork.Numbers", "com.apple.TextEdit", "com.apple.MobileSMS",
        "com.apple.iWork.Pages",      "com.apple.Passwords",     "com.apple.Preview",  "com.apple.Notes",
        "com.apple.Pages",            "com.apple.Numbers",       "com.apple.Keynote",  "com.apple.clock",
        "com.apple.Maps",             "com.apple.iCal",          "com.apple.AppStore", "com.apple.Safari",
        "com.apple.Mail",             "com.apple.Calendar",      "com.apple.Contacts", "com.apple.Reminders",
        "com.apple.Photos",           "com.apple.Music",         "com.apple.Podcasts", "com.apple.TV",
        "com.apple.iBooks",           "com.apple.iBooksX",
    };
    return ids;
}

void TarnwickCoreBridge::closeAppsNotInPreset(const std::vector<std::string>& applications) const
{
    if (!platform::UserDefaults::standard().boolForKey("closeOtherApps"))
        return;
    closeAppsNotInPreset(applications, platform::Workspace::shared().runningApplications());
}

void TarnwickCoreBridge::closeAppsNotInPreset(const std::vector<std::string>& applications,
                                              const std::vector<platform::RunningApplication>& running) const
{
    const auto defaults = platform::UserDefaults::standard();
    if (!defaults.boolForKey("closeOtherApps"))
        return;
    say("\nClosing applications not in preset...");

    std::vector<std::string> presetPaths;
    for (const auto& entry : applications) {
        if (cli::entryKind(entry) != cli::EntryKind::application)
            continue;
        if (auto path = cli::decodedPathOrOnce(entry))
            presetPaths.push_back(platform::standardizedPath(*path));
    }
    std::vector<std::string> excludedPaths;
    for (const auto& path : defaults.stringArrayForKey("excludedApps").value_or(std::vector<std::string>{}))
        excludedPaths.push_back(platform::standardizedPath(path));

    const auto ownIdentifier = platform::Bundle::main().bundleIdentifier();
    // Every application is judged (and every "Keeping" line printed) before the first is closed.
    std::vector<const platform::RunningApplication*> toClose;
    for (const auto& application : running) {
        if (!shouldCloseApplication(application, ownIdentifier, closableAppleBundleIDs(), excludedPaths))
            continue;
        if (!contains(presetPaths, bundlePathOf(application)))
            toClose.push_back(&application);
    }
    int closed = 0;
    for (const auto* candidate : toClose) {
        const platform::RunningApplication& application = *candidate;
        const std::string path = bundlePathOf(application);
        const std::string name = application.localizedName();
        say("  - Closing '" + (name.empty() ? path : name) + "'");
        // A polite request: the application may refuse or ask the user first.
        application.terminate();
        ++closed;
    }
    if (closed > 0)
        say("Closed " + std::to_string(closed) + " application(s).");
    else
        say("No applications needed to be closed.");
}

bool TarnwickCoreBridge::shouldCloseApplication(const platform::RunningApplication& application,
                                                const std::optional<std::string>& ownIdentifier,
                                                const std::vector<std::string>& appleList,
                                                const std::vector<std::string>& excludedPaths) const
{
    const auto identifier = application.bundleIdentifier();
    if (!identifier)
        return false;
    if (identifier == ownIdentifier)
        return false;
    if (identifier->find("Tarnwick") != std::string::npos)
        return false;
    if (application.activationPolicy() != platform::ActivationPolicy::Regular)
        return false;
    // Safari web applications are the user's own, and are treated like any other application.
    if (identifier->starts_with("com.apple.") && !identifier->starts_with("com.apple.Safari.WebApp")
        && !contains(appleList, *identifier))
        return false;
    if (contains(excludedPaths, bundlePathOf(application))) {
        const std::string name = application.localizedName();
        say("  - Keeping '" + (name.empty() ? std::string("unknown") : name) + "' (in exclusion list)");
        return false;
    }
    return true;
}

} // namespace tarnwick
