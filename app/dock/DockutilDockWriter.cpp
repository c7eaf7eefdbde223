// Writing a preset with dockutil, one command per tile, and finding an installed dockutil.
#include "app/dock/DockManager.h"
#include "app/dock/DockWriteFailure.h"

#include "core/model/DockWrite.h"
#include "core/docktiles/DockWritePlan.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Text.h"
#include "platform/log/Console.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"

#include <unistd.h>

namespace tarnwick {

namespace {

using platform::console;

// A command for one preset entry or item failed: noted for the user's notice.
bool failed(const std::string& item)
{
    DockWriteFailure::noteItem(item);
    return false;
}

bool isExecutableFile(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Runs one step's command, if it has one, and says what it added.
bool runStep(const std::optional<docktiles::DockutilCommand>& command)
{
    if (!command)
        return true;
    if (!DockManager::runDockCommand(command->commandLine))
        return false;
    console(command->doneLine);
    return true;
}

bool addApplications(const std::string& dockutil, const docktiles::DockWritePlan& plan)
{
    for (const auto& step : plan.apps) {
        if (step.action == docktiles::AppStep::Action::unreadable) {
            console("WARNING: Could not parse app URL: " + step.entry);
        } else if (step.action == docktiles::AppStep::Action::unpassable) {
            console(docktiles::unpassableLine(step.entry, false));
            return failed(step.entry);
        } else if (!runStep(docktiles::dockutilCommand(step, dockutil))) {
            return failed(step.entry);
        }
    }
    return true;
}

bool addItems(const std::string& dockutil, const docktiles::DockWritePlan& plan,
              const std::vector<DockItemDescriptor>& dockItems)
{
    using Action = docktiles::ItemStep::Action;
    for (const auto& step : plan.items) {
        const DockItemDescriptor& item = dockItems[step.index];
        const std::string stored = item.path.value_or(item.url.value_or(""));
        switch (step.action) {
        case Action::noLocation:
            console((item.itemType == "folder" ? "Skipping folder stack with invalid path: "
                                               : "Skipping file with invalid path: ")
                    + item.path.value_or("nil"));
            break;
        case Action::noAddress:
            DockWriteFailure::noteLinkWithoutAddress(step.label);
            break;
        case Action::unknownType:
            console("Unknown item type: " + item.itemType + ", skipping");
            break;
        case Action::unpassable:
            console(docktiles::unpassableLine(stored, item.itemType == "url"));
            return failed(stored);
        case Action::heldLink:
            console("Holding back URL for dockutil, to be written with defaults: " + step.location);
            break;
        case Action::folder:
        case Action::file:
        case Action::link:
            if (!runStep(docktiles::dockutilCommand(step, dockutil)))
                return failed(stored);
            break;
        }
    }
    return true;
}

// Writes the held links into the Dock's preferences, each in its place among the tiles dockutil
// added. Links that cannot be written this way are left out of this apply and noted for the
// user; the rest of the preset stays written.
void writeHeldLinks(const std::vector<docktiles::HeldLink>& held)
{
    const auto why = docktiles::writeHeldLinks(held, &DockManager::exportDockPreferences,
                                               &DockManager::restoreDockPreferences);
    for (const auto& link : held) {
        if (why) {
            console("Left out of this apply: URL " + link.url + " — " + *why);
            DockWriteFailure::noteLeftOut(link.url);
        } else {
            console("Added URL with defaults: " + link.url
                    + (link.label ? " with label: " + *link.label : std::string(" without a label")));
        }
    }
    if (why)
        DockManager::logger().error("dockutil apply: {} link(s) left out: {}", held.size(), *why);
}

} // namespace

bool DockManager::applyPresetUsingDockutil(const std::vector<std::string>& apps,
                                           const std::vector<DockItemDescriptor>& dockItems,
                                           const std::string& presetName, const std::string& dockutilPath)
{
    const auto plan = docktiles::planDockWrite(apps, docktiles::planItems(dockItems), docktiles::WriteMethod::dockutil,
                                               docktiles::PlanRules::application);

    console("Applying preset using dockutil: " + presetName);
    console("Clearing existing persistent apps and folders via dockutil...");
    // The program's own path is quoted like every other value: a bundle may sit in any folder.
    if (!runDockCommand(platform::shellQuote(dockutilPath) + " --remove all --no-restart"))
        return false;

    console("Adding apps and spacers via dockutil...");
    if (!addApplications(dockutilPath, plan))
        return false;

    console("Adding dock items via dockutil...");
    if (!addItems(dockutilPath, plan, dockItems))
        return false;
    writeHeldLinks(plan.heldLinks());
    DockWrite::stepWritten();

    console("Restarting Dock via killall...");
    DockWrite::restartingDock();
    if (!restartDockAfterWrite())
        return false;
    platform::Clock::shared()->sleepFor(kRestartSettleTime);
    console("applyPresetUsingDockutil finished for preset: " + presetName);
    return true;
}

std::optional<std::string> DockManager::bundledDockutil()
{
    auto resource = platform::paths::mainBundle() / "Contents" / "Resources" / "dockutil";
    std::error_code error;
    if (!std::filesystem::exists(resource, error))
        return std::nullopt;
    return resource.string();
}

std::optional<std::string> DockManager::locateDockutil()
{
    for (const char* fixed : {"/opt/homebrew/bin/dockutil", "/usr/local/bin/dockutil"}) {
        auto candidate = platform::paths::systemPath(fixed);
        if (isExecutableFile(candidate)) {
            console("dockutil found via direct path: " + candidate.string());
            return candidate.string();
        }
    }

    console("dockutil not found in common paths, checking PATH using 'command -v'...");
    auto lookup = runProcess(platform::paths::systemProgram("/bin/zsh"), {"-l", "-c", "command -v dockutil"});
    std::string found = platform::isValidUtf8(lookup.standardOutput) ? platform::trimmed(lookup.standardOutput)
                                                                     : std::string();
    if (lookup.exitStatus == 0 && !found.empty() && isExecutableFile(found)) {
        console("dockutil found via PATH ('command -v'): " + found);
        return found;
    }
    console("dockutil check via PATH failed or path not executable: '" + found + "'");
    return std::nullopt;
}

} // namespace tarnwick
