#pragma once
// The Dock's tile dictionaries, as they are stored in the two arrays of the domain
// "com.apple.dock": built here, and read here, by everything that writes or reads the Dock
// (the defaults and dockutil writers, the live Dock reader, the stand-in Dock, dockutil and
// `defaults`), so every party agrees on one shape.
//
//   file-tile (application)  {"GUID": n, "tile-type": "file-tile", "tile-data": {
//                              "file-data": {"_CFURLString": "file:///Applications/Safari.app/",
//                                            "_CFURLStringType": 15},
//                              "file-label": "Safari", "file-type": 41,
//                              "bundle-identifier": "com.apple.Safari", "dock-extra": 0}}
//   directory-tile           tile-data: file-data, file-label, "displayas", "showas",
//                              "arrangement" (integers)
//   file-tile (document)     tile-data: file-data, file-label, "file-type": 40
//   url-tile                 tile-data: "label", "url": {"_CFURLString": ..., "_CFURLStringType": 15}
//   spacer-tile              {"tile-type": "spacer-tile"}
//   small-spacer-tile        {"tile-type": "small-spacer-tile"}
#include "platform/plist/PlistValue.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::docktiles {

using platform::PlistValue;

inline constexpr std::string_view kDockDomain = "com.apple.dock";
inline constexpr std::string_view kPersistentApps = "persistent-apps";
inline constexpr std::string_view kPersistentOthers = "persistent-others";
inline constexpr std::string_view kOrientation = "orientation";

// The "_CFURLStringType" of every URL dictionary the Dock writes: an absolute URL string.
inline constexpr std::int64_t kURLStringTypeAbsolute = 15;
// "file-type" of an application tile and of a document tile.
inline constexpr std::int64_t kFileTypeApplication = 41;
inline constexpr std::int64_t kFileTypeDocument = 40;

enum class TileKind {
    File,        // "file-tile": an application, or a document in the other half
    Directory,   // "directory-tile": a folder stack
    Url,         // "url-tile": a link
    Spacer,      // "spacer-tile"
    SmallSpacer, // "small-spacer-tile"
    Other,       // any other type (recent-items stacks and the like), or none
};

// "file-tile", "directory-tile", "url-tile", "spacer-tile", "small-spacer-tile"; empty for Other.
std::string_view tileTypeName(TileKind kind);
// The kind named by a "tile-type" value; Other for anything not listed above.
TileKind tileKindFromType(std::string_view tileType);

// The Dock's URL string of a file or folder: "file://" + the absolute, percent-encoded path, with
// a closing "/" for a folder (application bundles are folders).
std::string fileURLString(const std::filesystem::path& path, bool isDirectory);
// The same, asking the file system whether the path is a folder (a missing path is a file).
std::string fileURLString(const std::filesystem::path& path);

// {"_CFURLString": urlString, "_CFURLStringType": 15}
PlistValue urlDictionary(std::string urlString);

// A fresh "GUID" for a tile: the hash of a newly generated UUID's text, different on every call.
std::int64_t newTileGUID();

// An application tile. `bundleIdentifier` is written as given (the empty text when unknown);
// "GUID" is written only when given.
PlistValue applicationTile(std::string urlString, std::string label, std::string bundleIdentifier,
                           std::optional<std::int64_t> guid);
// The reduced application tile written for an application whose bundle is missing: its
// tile-data holds only "file-data" and "file-label".
PlistValue reducedApplicationTile(std::string urlString, std::string label);
// A document tile of the other half ("file-type" 40).
PlistValue documentTile(std::string urlString, std::string label);
// A folder stack with its numeric view codes (see FolderView.h).
PlistValue directoryTile(std::string urlString, std::string label, std::int64_t displayAs, std::int64_t showAs,
                         std::int64_t arrangement);
// A link: tile-data {"label": label, "url": URL dictionary}; without a label the Dock shows the
// link's address.
PlistValue urlTile(std::string url, std::optional<std::string> label);
// {"tile-type": "spacer-tile"} or {"tile-type": "small-spacer-tile"}; `kind` must be Spacer or
// SmallSpacer.
PlistValue spacerTile(TileKind kind);

} // namespace tarnwick::docktiles
