#include "DockContents.h"

#include "core/docktiles/FolderView.h"
#include "core/docktiles/TileReader.h"
#include "platform/foundation/Url.h"

namespace tarnwick::dockkit {

using namespace tarnwick::docktiles;

static std::string kindName(TileKind kind, bool appsHalf)
{
    switch (kind) {
    case TileKind::File: return appsHalf ? "application" : "file";
    case TileKind::Directory: return "folder";
    case TileKind::Url: return "url";
    case TileKind::Spacer: return "spacer";
    case TileKind::SmallSpacer: return "small-spacer";
    case TileKind::Other: break;
    }
    return "other";
}

// The name the Dock shows for a file tile without a label: the file's name, without ".app".
static std::optional<std::string> nameFromURL(const std::optional<std::string>& url)
{
    if (!url)
        return std::nullopt;
    auto parsed = platform::Url::parse(*url);
    if (!parsed)
        return std::nullopt;
    std::string name = parsed->lastPathComponent();
    if (name.size() > 4 && name.ends_with(".app"))
        name.resize(name.size() - 4);
    return name;
}

static DockStateTile stateTile(const platform::PlistValue& tile, bool appsHalf)
{
    TileFields fields = readTile(tile);
    DockStateTile out;
    out.section = appsHalf ? "apps" : "others";
    out.kind = kindName(fields.kind, appsHalf);
    out.tileType = fields.tileType.value_or("");
    switch (fields.kind) {
    case TileKind::File:
    case TileKind::Directory:
        out.url = fields.fileURL;
        out.label = fields.fileLabel ? fields.fileLabel : nameFromURL(fields.fileURL);
        if (fields.bundleIdentifier && !fields.bundleIdentifier->empty())
            out.bundleIdentifier = fields.bundleIdentifier;
        if (fields.kind == TileKind::Directory) {
            out.displayAs = displayAsName(fields.displayAs);
            out.showAs = showAsName(fields.showAs);
            out.arrangement = arrangementName(fields.arrangement);
        }
        break;
    case TileKind::Url:
        out.url = fields.link;
        out.label = fields.label;
        break;
    case TileKind::Spacer:
    case TileKind::SmallSpacer:
        break;
    case TileKind::Other:
        out.url = fields.fileURL ? fields.fileURL : fields.link;
        out.label = fields.fileLabel ? fields.fileLabel : fields.label;
        break;
    }
    return out;
}

DockState dockContents(const platform::PlistValue& domain)
{
    DockState state;
    if (const platform::PlistValue* orientation = domain.find(kOrientation); orientation && orientation->string())
        state.orientation = *orientation->string();
    for (const auto& tile : tilesOf(domain, kPersistentApps))
        state.tiles.push_back(stateTile(tile, true));
    for (const auto& tile : tilesOf(domain, kPersistentOthers))
        state.tiles.push_back(stateTile(tile, false));
    return state;
}

} // namespace tarnwick::dockkit
