// Writing the Dock without dockutil: both tile arrays built here, each imported from an XML
// property-list file with `defaults import com.apple.dock`, then the Dock restarted.
#include "cli/core/TarnwickCoreBridge.h"

#include "cli/core/DockEntryText.h"
#include "core/docktiles/DockTiles.h"
#include "core/docktiles/FolderView.h"
#include "platform/foundation/Url.h"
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

std::string itemLabel(const DockItemRow& item)
{
    return item.label ? *item.label : cli::lastPathComponent(item.path);
}

} // namespace

bool TarnwickCoreBridge::applyWithDefaults(const std::vector<std::string>& applications,
                                           const std::vector<DockItemRow>& items) const
{
    say("Applying " + std::to_string(applications.size()) + " apps to Dock (defaults method):");
    for (std::size_t i = 0; i < applications.size(); ++i)
        say("[" + std::to_string(i) + "] " + applications[i]);

    PlistArray appTiles;
    for (std::size_t i = 0; i < applications.size(); ++i) {
        const std::string& entry = applications[i];
        const std::string index = std::to_string(i);
        switch (cli::entryKind(entry)) {
        case cli::EntryKind::spacer:
            appTiles.push_back(docktiles::spacerTile(docktiles::TileKind::Spacer));
            say("Added spacer at index " + index);
            continue;
        case cli::EntryKind::smallSpacer:
            appTiles.push_back(docktiles::spacerTile(docktiles::TileKind::SmallSpacer));
            say("Added small spacer at index " + index);
            continue;
        case cli::EntryKind::application:
            break;
        }
        auto path = cli::decodedPathOrOnce(entry);
        if (!path) {
            say("WARNING: Could not create URL from: " + entry);
            continue;
        }
        const std::string label = cli::withoutAppSuffixes(cli::lastPathComponent(*path));
        std::error_code error;
        if (fs::exists(*path, error)) {
            appTiles.push_back(docktiles::applicationTile(entry, label, "", docktiles::newTileGUID()));
            say("Added app: " + label + " at index " + index + " with URL: " + entry);
        } else {
            // Still written: the Dock shows a placeholder the user can remove.
            say("WARNING: App does not exist at path: " + *path);
            appTiles.push_back(docktiles::reducedApplicationTile(entry, label));
        }
    }

    say("Processing " + std::to_string(items.size()) + " dock items (defaults method)");
    PlistArray otherTiles;
    for (const auto& item : items) {
        if (item.itemType == "folder") {
            say("Processing folder stack: " + item.path);
            if (auto note = docktiles::unknownFolderViewNote(item.path, item.displayAs, item.showAs, item.sortOrder))
                say(*note);
            otherTiles.push_back(docktiles::directoryTile(item.path, itemLabel(item),
                                                          docktiles::displayAsCode(item.displayAs),
                                                          docktiles::showAsCode(item.showAs),
                                                          docktiles::arrangementCode(item.sortOrder)));
            say("Added folder stack to array: " + item.path);
        } else if (item.itemType == "file") {
            say("Processing file item: " + item.path);
            otherTiles.push_back(docktiles::documentTile(item.path, itemLabel(item)));
            say("Added file to array: " + item.path);
        } else if (item.itemType == "url") {
            if (!item.url || !item.label)
                continue;
            say("Processing URL item: " + *item.url + " with label: " + *item.label);
            otherTiles.push_back(docktiles::urlTile(*item.url, *item.label));
            say("Added URL to array: " + *item.url);
        } else {
            say("WARNING: Unknown item type: " + item.itemType + ", skipping");
        }
    }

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
    if (!runDockCommand(importCommand + platform::shellQuote(othersFile.string())))
        return false;
    if (!restartDock())
        return false;
    waitForDock();
    say("Preset applied successfully.");
    return true;
}

} // namespace tarnwick
