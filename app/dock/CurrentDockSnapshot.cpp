#include "app/dock/CurrentDockSnapshot.h"

#include "app/dock/DockReadError.h"

namespace tarnwick {

namespace json = platform::json;

namespace {

template<class T>
void put(json::Value& object, const char* key, const std::optional<T>& value)
{
    if (!value)
        return;
    if constexpr (requires { value->toJson(); })
        object[key] = value->toJson();
    else
        object[key] = *value;
}

json::Value urlRecordJson(const std::optional<std::string>& string, const std::optional<std::int64_t>& type)
{
    json::Value object = json::Value::object();
    put(object, "CFURLString", string);
    put(object, "CFURLStringType", type);
    return object;
}

} // namespace

json::Value FileData::toJson() const
{
    return urlRecordJson(CFURLString, CFURLStringType);
}

FileData FileData::fromJson(const json::Value& value, const std::string& path)
{
    return {json::optional<std::string>(value, "CFURLString", path),
            json::optional<std::int64_t>(value, "CFURLStringType", path)};
}

json::Value URLData::toJson() const
{
    return urlRecordJson(CFURLString, CFURLStringType);
}

URLData URLData::fromJson(const json::Value& value, const std::string& path)
{
    return {json::optional<std::string>(value, "CFURLString", path),
            json::optional<std::int64_t>(value, "CFURLStringType", path)};
}

json::Value DockTileData::toJson() const
{
    json::Value object = json::Value::object();
    put(object, "fileLabel", fileLabel);
    put(object, "fileData", fileData);
    put(object, "displayAs", displayAs);
    put(object, "showAs", showAs);
    put(object, "arrangement", arrangement);
    put(object, "url", url);
    put(object, "label", label);
    return object;
}

DockTileData DockTileData::fromJson(const json::Value& value, const std::string& path)
{
    return {json::optional<std::string>(value, "fileLabel", path),
            json::optional<FileData>(value, "fileData", path),
            json::optional<std::string>(value, "displayAs", path),
            json::optional<std::string>(value, "showAs", path),
            json::optional<std::string>(value, "arrangement", path),
            json::optional<URLData>(value, "url", path),
            json::optional<std::string>(value, "label", path)};
}

json::Value DockItem::toJson() const
{
    json::Value object = json::Value::object();
    put(object, "tileData", tileData);
    put(object, "tileType", tileType);
    return object;
}

DockItem DockItem::fromJson(const json::Value& value, const std::string& path)
{
    return {json::optional<DockTileData>(value, "tileData", path),
            json::optional<std::string>(value, "tileType", path)};
}

std::string DockItem::itemKind() const
{
    if (tileType == "directory-tile")
        return "folder";
    if (tileType == "file-tile")
        return "file";
    if (tileType == "url-tile")
        return "url";
    return "unknown";
}

DockItemDescriptor DockItem::makeDescriptor() const
{
    std::string kind = itemKind();
    if (kind == "unknown" || !tileData)
        throw DockReadError::unexpectedFormat();
    const DockTileData& data = *tileData;
    if (kind == "url") {
        if (!data.url || !data.url->CFURLString)
            throw DockReadError::unexpectedFormat();
        return DockItemDescriptor(std::nullopt, "url", data.url->CFURLString, data.label, "folder", "grid", "name");
    }
    if (!data.fileData || !data.fileData->CFURLString)
        throw DockReadError::unexpectedFormat();
    const std::string& location = *data.fileData->CFURLString;
    if (kind == "file")
        return DockItemDescriptor(location, "file", location, data.fileLabel, "folder", "grid", "name");
    return DockItemDescriptor(location, "folder", location, data.fileLabel, data.displayAs.value_or("folder"),
                              data.showAs.value_or("grid"), data.arrangement.value_or("name"));
}

} // namespace tarnwick
