#include "core/docktiles/DockTiles.h"

#include "platform/foundation/Url.h"
#include "platform/foundation/Uuid.h"

#include <bit>
#include <functional>
#include <system_error>
#include <utility>

namespace tarnwick::docktiles {

using platform::PlistDictionary;

std::string_view tileTypeName(TileKind kind)
{
    switch (kind) {
    case TileKind::File: return "file-tile";
    case TileKind::Directory: return "directory-tile";
    case TileKind::Url: return "url-tile";
    case TileKind::Spacer: return "spacer-tile";
    case TileKind::SmallSpacer: return "small-spacer-tile";
    case TileKind::Other: break;
    }
    return {};
}

TileKind tileKindFromType(std::string_view tileType)
{
    for (TileKind kind : {TileKind::File, TileKind::Directory, TileKind::Url, TileKind::Spacer, TileKind::SmallSpacer})
        if (tileTypeName(kind) == tileType)
            return kind;
    return TileKind::Other;
}

std::string fileURLString(const std::filesystem::path& path, bool isDirectory)
{
    return platform::Url::fileURL(path, isDirectory).string();
}

std::string fileURLString(const std::filesystem::path& path)
{
    std::error_code ec;
    return fileURLString(path, std::filesystem::is_directory(path, ec));
}

PlistValue urlDictionary(std::string urlString)
{
    return PlistDictionary{{"_CFURLString", std::move(urlString)}, {"_CFURLStringType", kURLStringTypeAbsolute}};
}

std::int64_t newTileGUID()
{
    return std::bit_cast<std::int64_t>(
        static_cast<std::uint64_t>(std::hash<std::string>{}(platform::Uuid::generate().string())));
}

static PlistValue tile(TileKind kind, PlistDictionary tileData)
{
    return PlistDictionary{{"tile-type", std::string(tileTypeName(kind))}, {"tile-data", std::move(tileData)}};
}

PlistValue applicationTile(std::string urlString, std::string label, std::string bundleIdentifier,
                           std::optional<std::int64_t> guid)
{
    PlistValue result = tile(TileKind::File, PlistDictionary{
                                                 {"file-data", urlDictionary(std::move(urlString))},
                                                 {"file-label", std::move(label)},
                                                 {"file-type", kFileTypeApplication},
                                                 {"bundle-identifier", std::move(bundleIdentifier)},
                                                 {"dock-extra", 0},
                                             });
    if (guid)
        (*result.dictionary())["GUID"] = *guid;
    return result;
}

PlistValue reducedApplicationTile(std::string urlString, std::string label)
{
    return tile(TileKind::File,
                PlistDictionary{{"file-data", urlDictionary(std::move(urlString))}, {"file-label", std::move(label)}});
}

PlistValue documentTile(std::string urlString, std::string label)
{
    return tile(TileKind::File, PlistDictionary{
                                    {"file-data", urlDictionary(std::move(urlString))},
                                    {"file-label", std::move(label)},
                                    {"file-type", kFileTypeDocument},
                                });
}

PlistValue directoryTile(std::string urlString, std::string label, std::int64_t displayAs, std::int64_t showAs,
                         std::int64_t arrangement)
{
    return tile(TileKind::Directory, PlistDictionary{
                                         {"file-data", urlDictionary(std::move(urlString))},
                                         {"file-label", std::move(label)},
                                         {"displayas", displayAs},
                                         {"showas", showAs},
                                         {"arrangement", arrangement},
                                     });
}

PlistValue urlTile(std::string url, std::optional<std::string> label)
{
    PlistDictionary data{{"url", urlDictionary(std::move(url))}};
    if (label)
        data.emplace("label", std::move(*label));
    return tile(TileKind::Url, std::move(data));
}

PlistValue spacerTile(TileKind kind)
{
    return PlistDictionary{{"tile-type", std::string(tileTypeName(kind))}};
}

} // namespace tarnwick::docktiles
