// Writing a preset with `defaults import`: the two tile arrays are built here, stored as two
// property-list files and imported into the Dock's domain; and the Dock's restart after a write.
#include "app/dock/DockManager.h"
#include "app/dock/DockWriteFailure.h"

#include "core/docktiles/DockTiles.h"
#include "core/docktiles/DockWritePlan.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Uuid.h"
#include "platform/log/Console.h"
#include "platform/paths/Paths.h"
#include "platform/plist/Plist.h"
#include "platform/process/ProcessRunner.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace tarnwick {

namespace {

using platform::console;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

// Writes a new file at `file`, never through a link someone left there: the old file is
// removed and the new one created exclusively.
void writeNewFile(const std::filesystem::path& file, const std::string& contents)
{
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        throw std::system_error(errno, std::generic_category(), "Could not replace " + file.string());
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "Could not create " + file.string());
    std::size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "Could not write " + file.string());
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        throw std::system_error(errno, std::generic_category(), "Could not write " + file.string());
}

} // namespace

bool DockManager::writePresetUsingDefaults(const std::vector<std::string>& apps,
                                           const std::vector<DockItemDescriptor>& dockItems,
                                           const std::string& presetName)
{
    console("Applying preset using defaults: " + presetName);
    console("Applying " + std::to_string(apps.size()) + " apps to Dock (defaults method):");
    for (std::size_t i = 0; i < apps.size(); ++i)
        console("[" + std::to_string(i) + "] " + apps[i]);
    const auto plan = docktiles::planDockWrite(apps, docktiles::planItems(dockItems),
                                               docktiles::WriteMethod::defaultsImport, docktiles::PlanRules::application);
    const auto say = [](const std::string& line) { console(line); };
    PlistArray appTiles = docktiles::defaultsAppTiles(plan, say);

    console("Processing " + std::to_string(dockItems.size()) + " dock items (defaults method)");
    PlistArray itemTiles = docktiles::defaultsOtherTiles(plan, say, [&](const docktiles::ItemStep& step) {
        const DockItemDescriptor& item = dockItems[step.index];
        switch (step.action) {
        case docktiles::ItemStep::Action::noLocation:
            console(item.itemType == "folder" ? "Skipping folder stack with no path" : "Skipping file with no path");
            break;
        case docktiles::ItemStep::Action::noAddress:
            DockWriteFailure::noteLinkWithoutAddress(step.label);
            break;
        default:
            console("WARNING: Unknown item type: " + item.itemType + ", skipping");
            break;
        }
    });

    std::filesystem::path appsFile;
    std::filesystem::path itemsFile;
    try {
        auto folder = platform::paths::privateTempDir();
        appsFile = folder / "dockApps.plist";
        itemsFile = folder / "dockFolderStacks.plist";
        writeNewFile(appsFile, platform::Plist::toXML(
                                   PlistDictionary{{std::string(docktiles::kPersistentApps), std::move(appTiles)}}));
        writeNewFile(itemsFile, platform::Plist::toXML(
                                    PlistDictionary{{std::string(docktiles::kPersistentOthers), std::move(itemTiles)}}));
    } catch (const std::exception& e) {
        console(std::string("Error applying preset using defaults: ") + e.what());
        logger().error("defaults apply FAILED for '{}': {}", presetName, e.what());
        return false;
    }
    console("Wrote apps to " + appsFile.string() + " (defaults method)");
    console("Wrote folder stacks to " + itemsFile.string() + " (defaults method)");

    std::string import = "defaults import " + std::string(docktiles::kDockDomain) + " ";
    if (!runDockCommand(import + platform::shellQuote(appsFile.string())))
        return false;
    if (!runDockCommand(import + platform::shellQuote(itemsFile.string())))
        return false;
    console("Import apps result: (defaults method)");
    console("Import folder stacks result: (defaults method)");
    return true;
}

bool DockManager::restartDockAfterWrite(docktiles::WriteMethod method, const std::string& presetName)
{
    if (method == docktiles::WriteMethod::dockutil)
        console("Restarting Dock via killall...");
    if (!killallDockAfterWrite())
        return false;
    platform::Clock::shared()->sleepFor(kRestartSettleTime);
    if (method == docktiles::WriteMethod::dockutil)
        console("applyPresetUsingDockutil finished for preset: " + presetName);
    else
        console("Kill result: (defaults method)");
    return true;
}

std::optional<std::string> DockManager::exportDockPreferences()
{
    auto exported = runProcess(platform::paths::systemProgram("/usr/bin/defaults"),
                               {"export", std::string(docktiles::kDockDomain), "-"});
    if (exported.exitStatus != 0)
        return std::nullopt;
    return std::move(exported.standardOutput);
}

bool DockManager::restoreDockPreferences(const std::string& exported)
{
    std::filesystem::path file;
    try {
        file = platform::paths::privateTempDir() / ("dockRestore-" + platform::Uuid::generate().string() + ".plist");
        writeNewFile(file, exported);
    } catch (const std::exception& e) {
        logger().error("Dock preferences restore FAILED: {}", e.what());
        return false;
    }
    auto imported = runProcess(platform::paths::systemProgram("/usr/bin/defaults"),
                               {"import", std::string(docktiles::kDockDomain), file.string()});
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (imported.exitStatus != 0) {
        logger().error("Dock preferences restore FAILED: defaults import ended with {}", imported.exitStatus);
        return false;
    }
    return true;
}

} // namespace tarnwick
