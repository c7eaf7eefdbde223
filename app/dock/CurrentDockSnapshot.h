#pragma once
// The live Dock as the reader returns it. DockItem and its parts mirror the Dock's own tile
// dictionaries of the "persistent-others" half, with the folder view codes already named
// ("stack", "grid", "date added", ...). They encode to JSON under their field names, each field
// written only when present.
#include "core/model/DockItemDescriptor.h"
#include "platform/foundation/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// A tile's "file-data" dictionary.
struct FileData {
    std::optional<std::string> CFURLString;     // "_CFURLString"
    std::optional<std::int64_t> CFURLStringType; // "_CFURLStringType"

    bool operator==(const FileData&) const = default;
    platform::json::Value toJson() const;
    static FileData fromJson(const platform::json::Value& value, const std::string& path = {});
};

// A link tile's "url" dictionary: the same shape as FileData, kept a type of its own.
struct URLData {
    std::optional<std::string> CFURLString;
    std::optional<std::int64_t> CFURLStringType;

    bool operator==(const URLData&) const = default;
    platform::json::Value toJson() const;
    static URLData fromJson(const platform::json::Value& value, const std::string& path = {});
};

struct DockTileData {
    std::optional<std::string> fileLabel;   // "file-label"
    std::optional<FileData> fileData;       // "file-data"
    std::optional<std::string> displayAs;   // "stack" or "folder"
    std::optional<std::string> showAs;      // "auto", "fan", "grid" or "list"
    std::optional<std::string> arrangement; // "name", "date added", "date modified", "date created", "kind"
    std::optional<URLData> url;             // "url"
    std::optional<std::string> label;       // "label"

    bool operator==(const DockTileData&) const = default;
    platform::json::Value toJson() const;
    static DockTileData fromJson(const platform::json::Value& value, const std::string& path = {});
};

// One tile of the Dock's other half.
struct DockItem {
    std::optional<DockTileData> tileData;
    std::optional<std::string> tileType; // "directory-tile", "file-tile", "url-tile", ...

    // "folder", "file", "url", or "unknown" for any other or no tile type.
    std::string itemKind() const;
    // The preset form of the tile. Throws DockReadError::unexpectedFormat() for an unknown kind
    // or when the tile lacks the URL string its kind needs.
    DockItemDescriptor makeDescriptor() const;

    bool operator==(const DockItem&) const = default;
    platform::json::Value toJson() const;
    static DockItem fromJson(const platform::json::Value& value, const std::string& path = {});
};

struct CurrentDockSnapshot {
    // The application half in Dock order: each application's URL string exactly as the Dock
    // stores it, and "tarnwick-spacer-<n>" / "tarnwick-small-spacer-<n>" for spacers, numbered
    // from 1 per kind.
    std::vector<std::string> apps;
    // The other half in Dock order.
    std::vector<DockItem> items;

    bool operator==(const CurrentDockSnapshot&) const = default;
};

} // namespace tarnwick
