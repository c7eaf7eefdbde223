// Reading the live Dock: export the Dock's domain and turn its two tile arrays into the forms
// presets use.
#include "app/dock/DockManager.h"

#include "core/docktiles/DockTiles.h"
#include "core/docktiles/FolderView.h"
#include "core/docktiles/TileReader.h"
#include "platform/foundation/Text.h"
#include "platform/log/Console.h"
#include "platform/paths/Paths.h"
#include "platform/plist/Plist.h"

namespace tarnwick {

namespace {

using platform::PlistValue;

std::string trimmedText(const std::string& bytes)
{
    return platform::isValidUtf8(bytes) ? platform::trimmed(bytes) : std::string();
}

std::vector<std::string> readApps(const PlistValue& domain)
{
    std::vector<std::string> apps;
    int spacers = 0;
    int smallSpacers = 0;
    for (const auto& tile : docktiles::tilesOf(domain, docktiles::kPersistentApps)) {
        auto fields = docktiles::readTile(tile);
        if (fields.tileType == "spacer-tile")
            apps.push_back("tarnwick-spacer-" + std::to_string(++spacers));
        else if (fields.tileType == "small-spacer-tile")
            apps.push_back("tarnwick-small-spacer-" + std::to_string(++smallSpacers));
        else if (fields.fileURL)
            apps.push_back(*fields.fileURL); // as stored: escapes and closing "/" kept
    }
    return apps;
}

std::vector<DockItem> readItems(const PlistValue& domain)
{
    std::vector<DockItem> items;
    for (const auto& tile : docktiles::tilesOf(domain, docktiles::kPersistentOthers)) {
        auto fields = docktiles::readTile(tile);
        if (!fields.tileType)
            continue;
        DockTileData data;
        data.fileLabel = fields.fileLabel;
        if (fields.fileURL)
            data.fileData = FileData{fields.fileURL, fields.fileURLType};
        data.displayAs = docktiles::displayAsName(fields.displayAs);
        data.showAs = docktiles::showAsName(fields.showAs);
        data.arrangement = docktiles::arrangementName(fields.arrangement);
        if (fields.link)
            data.url = URLData{fields.link, fields.linkType};
        data.label = fields.label;
        items.push_back(DockItem{std::move(data), fields.tileType});
    }
    return items;
}

Expected<CurrentDockSnapshot, DockReadError> snapshotFromExport(const DockManager::ProcessResult& exported)
{
    if (exported.exitStatus != 0) {
        std::string said = trimmedText(exported.standardError);
        if (said.empty())
            said = trimmedText(exported.standardOutput);
        return makeUnexpected(DockReadError::commandFailed(said));
    }
    auto parsed = platform::Plist::parse(exported.standardOutput);
    if (!parsed)
        return makeUnexpected(DockReadError::parseFailed(parsed.error().message()));
    if (!parsed->isDictionary())
        return makeUnexpected(DockReadError::unexpectedFormat());
    return CurrentDockSnapshot{readApps(*parsed), readItems(*parsed)};
}

} // namespace

Expected<CurrentDockSnapshot, DockReadError> DockManager::readCurrentDock()
{
    try {
        auto exported = runProcess(platform::paths::systemProgram("/usr/bin/defaults"),
                                   {"export", std::string(docktiles::kDockDomain), "-"});
        return snapshotFromExport(exported);
    } catch (const std::exception& e) {
        return makeUnexpected(DockReadError::parseFailed(e.what()));
    }
}

std::vector<std::string> DockManager::getDockApps()
{
    auto snapshot = readCurrentDock();
    if (!snapshot) {
        platform::console("Warning: getDockApps failed. " + snapshot.error().message());
        return {};
    }
    return std::move(snapshot->apps);
}

std::vector<DockItem> DockManager::getDockItems()
{
    auto snapshot = readCurrentDock();
    if (!snapshot) {
        platform::console("Warning: getDockItems failed. " + snapshot.error().message());
        return {};
    }
    return std::move(snapshot->items);
}

// Every capture of the live Dock turns its tiles into a preset's items here, each tile as
// DockItem::makeDescriptor makes it: links, whatever their scheme, and labels as the Dock holds them.
std::vector<DockItemDescriptor> DockManager::dockItemDescriptors(const std::vector<DockItem>& items)
{
    std::vector<DockItemDescriptor> descriptors;
    descriptors.reserve(items.size());
    for (const auto& item : items)
        descriptors.push_back(item.makeDescriptor());
    return descriptors;
}

std::vector<DockItemDescriptor> DockManager::presetItemsFromDock(const std::vector<DockItem>& items,
                                                                 std::vector<std::string>* unusable)
{
    std::vector<DockItemDescriptor> descriptors;
    descriptors.reserve(items.size());
    for (const auto& item : items) {
        try {
            descriptors.push_back(item.makeDescriptor());
        } catch (const DockReadError&) {
            if (unusable)
                unusable->push_back(item.tileType.value_or("nil"));
        }
    }
    return descriptors;
}

bool DockManager::isPresetTileType(std::string_view tileType)
{
    return tileType == "directory-tile" || tileType == "file-tile" || tileType == "url-tile";
}

} // namespace tarnwick
