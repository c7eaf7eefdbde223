#pragma once
// The value form of one right-half Dock item (folder stack, file or link) that the apply
// engine, the Dock writers and the live Dock reader pass around instead of stored objects.
#include <optional>
#include <string>

namespace tarnwick {

class DockFolderStack;

struct DockItemDescriptor {
    std::optional<std::string> path;
    std::string itemType;
    std::optional<std::string> url;
    std::optional<std::string> label;
    std::string displayAs;
    std::string showAs;
    std::string sortOrder;

    DockItemDescriptor(std::optional<std::string> path, std::string itemType, std::optional<std::string> url,
                       std::optional<std::string> label, std::string displayAs, std::string showAs,
                       std::string sortOrder);

    // path, url and label as stored (absent stays absent); the others with "folder",
    // "folder", "grid" and "name" in place of an absent value.
    static DockItemDescriptor fromStoredItem(const DockFolderStack& item);

    // Field by field; texts compare as canonically equivalent Unicode, and an absent value
    // equals only an absent value (never the empty text).
    bool operator==(const DockItemDescriptor& other) const;
};

} // namespace tarnwick
