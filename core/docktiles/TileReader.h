#pragma once
// Reading the Dock's tile dictionaries. A value of another type than the Dock writes counts as
// absent, so hand-edited or foreign domains never make a reader fail: it simply sees less.
#include "core/docktiles/DockTiles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::docktiles {

// What one tile dictionary holds, each field taken only when it has the type the Dock writes.
struct TileFields {
    std::optional<std::string> tileType{};          // "tile-type" (text)
    TileKind kind = TileKind::Other;                // from tileType
    bool hasTileData = false;                       // "tile-data" is a dictionary
    std::optional<std::string> fileURL{};           // tile-data / "file-data" / "_CFURLString"
    std::optional<std::int64_t> fileURLType{};      // tile-data / "file-data" / "_CFURLStringType"
    std::optional<std::string> fileLabel{};         // tile-data / "file-label"
    std::optional<std::string> link{};              // tile-data / "url" / "_CFURLString"
    std::optional<std::int64_t> linkType{};         // tile-data / "url" / "_CFURLStringType"
    std::optional<std::string> label{};             // tile-data / "label"
    std::optional<std::string> bundleIdentifier{};  // tile-data / "bundle-identifier"
    // View codes as text (see viewCodeText in FolderView.h).
    std::optional<std::string> displayAs{};         // tile-data / "displayas"
    std::optional<std::string> showAs{};            // tile-data / "showas"
    std::optional<std::string> arrangement{};       // tile-data / "arrangement"
};

// Reads one tile; a value that is not a dictionary gives empty fields (kind Other).
TileFields readTile(const PlistValue& tile);

// The tiles stored under `key` ("persistent-apps" or "persistent-others") of a domain
// dictionary: the array when it is an array of dictionaries, else none. One element that is not
// a dictionary makes the whole array unreadable, as a missing key does.
platform::PlistArray tilesOf(const PlistValue& domain, std::string_view key);

} // namespace tarnwick::docktiles
