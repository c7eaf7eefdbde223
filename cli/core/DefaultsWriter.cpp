// Writing the Dock without dockutil: both tile arrays built here, each imported from an XML
// property-list file with `defaults import com.apple.dock`.
#include "cli/core/TarnwickCoreBridge.h"

#include "cli/core/DockEntryText.h"
#include "core/docktiles/DockTiles.h"
#include "core/docktiles/DockWritePlan.h"
#include "platform/foundation/Uuid.h"
#include "platform/paths/Paths.h"
#include "platform/plist/Plist.h"
#include "platform/process/ProcessRunner.h"

#include <filesystem>

namespace tarnwick {

namespace fs = std::filesystem;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// The temporary folder goes away on every path once it was made, and with it the private
// folder this process made to hold it.
struct TemporaryFolder {
    fs::path path;
    ~TemporaryFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
        platform::paths::releasePrivateTempDir();
    }
};

} // namespace

bool TarnwickCoreBridge::writeWithDefaults(const std::vector<std::string>& applications,
                                           const std::vector<DockItemRow>& items) const
{
    say("Applying " + std::to_string(applications.size()) + " apps to Dock (defaults method):");
    for (std::size_t i = 0; i < applications.size(); ++i)
        say("[" + std::to_string(i) + "] " + applications[i]);

    const auto plan = docktiles::planDockWrite(applications, docktiles::planItems(items),
                                               docktiles::WriteMethod::defaultsImport, docktiles::PlanRules::tool);
    const auto sayLine = [this](const std::string& line) { say(line); };
    PlistArray appTiles = docktiles::defaultsAppTiles(plan, sayLine);

    say("Processing " + std::to_string(items.size()) + " dock items (defaults method)");
    PlistArray otherTiles = docktiles::defaultsOtherTiles(plan, sayLine, [&](const docktiles::ItemStep& step) {
        // A folder or file without a location is passed over without a word, as the tool does;
        // a link never is.
        if (step.action == docktiles::ItemStep::Action::noAddress)
            say(cli::noAddressLine(step.label));
        else if (step.action == docktiles::ItemStep::Action::unknownType)
            say("WARNING: Unknown item type: " + items[step.index].itemType + ", skipping");
    });
    TemporaryFolder folder;
    try {
        fs::path path = platform::paths::privateTempDir() / platform::Uuid::generate().string();
        fs::create_directories(path);
        folder.path = path;
    } catch (const std::exception& e) {
        say(std::string("❌ Failed to apply preset: ") + e.what());
        return false;
    }
    const fs::path appsFile = folder.path / "dockApps.plist";
    const fs::path othersFile = folder.path / "dockFolderStacks.plist";
    for (const auto& [file, key, tiles] : {std::tuple{appsFile, docktiles::kPersistentApps, &appTiles},
                                           std::tuple{othersFile, docktiles::kPersistentOthers, &otherTiles}}) {
        auto written = platform::Plist::writeFile(file, PlistValue(PlistDictionary{{std::string(key), *tiles}}),
                                                  platform::PlistFormat::XML);
        if (!written) {
            say("❌ Failed to apply preset: " + written.error().message());
            return false;
        }
    }
    say("Wrote apps to " + appsFile.string() + " (defaults method)");
    say("Wrote folder stacks to " + othersFile.string() + " (defaults method)");

    const std::string importCommand =
        platform::shellQuote(platform::paths::systemProgram("/usr/bin/defaults").string()) + " import com.apple.dock ";
    if (!runDockCommand(importCommand + platform::shellQuote(appsFile.string())))
        return false;
    return runDockCommand(importCommand + platform::shellQuote(othersFile.string()));
}

} // namespace tarnwick
