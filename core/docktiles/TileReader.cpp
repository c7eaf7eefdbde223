#include "core/docktiles/TileReader.h"

#include "core/docktiles/FolderView.h"

#include <algorithm>

namespace tarnwick::docktiles {

using platform::PlistArray;

static std::optional<std::string> textAt(const PlistValue& dict, std::string_view key)
{
    const PlistValue* v = dict.find(key);
    if (const std::string* s = v ? v->string() : nullptr)
        return *s;
    return std::nullopt;
}

static std::optional<std::int64_t> integerAt(const PlistValue& dict, std::string_view key)
{
    const PlistValue* v = dict.find(key);
    return v ? v->integer() : std::nullopt;
}

// "_CFURLString" and "_CFURLStringType" of the URL dictionary under `key`.
static void readURLDictionary(const PlistValue& tileData, std::string_view key, std::optional<std::string>& url,
                              std::optional<std::int64_t>& type)
{
    const PlistValue* dict = tileData.find(key);
    if (!dict || !dict->isDictionary())
        return;
    url = textAt(*dict, "_CFURLString");
    type = integerAt(*dict, "_CFURLStringType");
}

TileFields readTile(const PlistValue& tile)
{
    TileFields fields;
    if (!tile.isDictionary())
        return fields;
    fields.tileType = textAt(tile, "tile-type");
    if (fields.tileType)
        fields.kind = tileKindFromType(*fields.tileType);
    const PlistValue* data = tile.find("tile-data");
    if (!data || !data->isDictionary())
        return fields;
    fields.hasTileData = true;
    readURLDictionary(*data, "file-data", fields.fileURL, fields.fileURLType);
    readURLDictionary(*data, "url", fields.link, fields.linkType);
    fields.fileLabel = textAt(*data, "file-label");
    fields.label = textAt(*data, "label");
    fields.bundleIdentifier = textAt(*data, "bundle-identifier");
    fields.displayAs = viewCodeText(data->find("displayas"));
    fields.showAs = viewCodeText(data->find("showas"));
    fields.arrangement = viewCodeText(data->find("arrangement"));
    return fields;
}

PlistArray tilesOf(const PlistValue& domain, std::string_view key)
{
    const PlistValue* value = domain.find(key);
    const PlistArray* tiles = value ? value->array() : nullptr;
    if (!tiles || !std::all_of(tiles->begin(), tiles->end(), [](const PlistValue& t) { return t.isDictionary(); }))
        return {};
    return *tiles;
}

} // namespace tarnwick::docktiles
