// Closing the running applications that are not in the applied preset, when the user asked for
// it in the application's settings, by the rules of AppClosingPolicy with the tool's own options.
#include "cli/core/TarnwickCoreBridge.h"

#include "core/closing/AppClosingPolicy.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspace/Workspace.h"

namespace tarnwick {

namespace {

// The tool's own rules: entries may be stored encoded twice and paths written with a closing "/",
// and no application of the product is ever closed, not only the tool's own.
AppClosingPolicy::Options closingOptions()
{
    return {.paths = AppClosingPolicy::PathMatching::standardized, .neverCloseIdentifiersContaining = "Tarnwick"};
}

} // namespace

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
    const AppClosingPolicy policy(applications,
                                  defaults.stringArrayForKey("excludedApps").value_or(std::vector<std::string>{}),
                                  platform::Bundle::main().bundleIdentifier(), closingOptions());
    if (!policy.namesApplications()) {
        say("\n" + std::string(AppClosingPolicy::kNothingToCompareLine));
        return;
    }
    say("\nClosing applications not in preset...");

    // Every application is judged (and every "Keeping" line printed) before the first is closed.
    std::vector<const platform::RunningApplication*> toClose;
    for (const auto& application : running) {
        switch (policy.verdict(application)) {
        case AppClosingPolicy::Verdict::keptOpen: {
            const std::string name = application.localizedName();
            say("  - Keeping '" + (name.empty() ? std::string("unknown") : name) + "' (in exclusion list)");
            break;
        }
        case AppClosingPolicy::Verdict::close:
            toClose.push_back(&application);
            break;
        case AppClosingPolicy::Verdict::inPreset:
        case AppClosingPolicy::Verdict::neverClosed:
            break;
        }
    }
    for (const auto* application : toClose) {
        const std::string name = application->localizedName();
        say("  - Closing '" + (name.empty() ? policy.bundlePath(*application) : name) + "'");
        // A polite request: the application may refuse or ask the user first.
        application->terminate();
    }
    if (!toClose.empty())
        say("Closed " + std::to_string(toClose.size()) + " application(s).");
    else
        say("No applications needed to be closed.");
}

} // namespace tarnwick
