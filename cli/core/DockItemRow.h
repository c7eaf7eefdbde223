#pragma once
// One right-half Dock item of a preset (a folder stack, a file or a link) as the command-line
// tool reads it from the store file.
#include <optional>
#include <string>

namespace tarnwick {

struct DockItemRow {
    std::string itemType;  // "folder", "file" or "url"
    std::string path;      // the stored location: a file URL string or a path; may be ""
    std::string displayAs; // "stack" or "folder" ("folder" when the store holds none)
    std::string showAs;    // "auto", "fan", "grid" or "list" ("grid" when none)
    std::string sortOrder; // "name", "date added", ... ("name" when none)
    std::optional<std::string> url;   // the link of a "url" item
    std::optional<std::string> label;

    bool operator==(const DockItemRow&) const = default;
};

} // namespace tarnwick
