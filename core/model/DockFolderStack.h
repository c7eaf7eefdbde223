#pragma once
// One stored right-half Dock item of a preset: a folder stack, a file or a web link.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"

namespace tarnwick {

class DockPreset;

class DockFolderStack : public platform::ManagedObject {
public:
    static constexpr const char* kEntityName = "DockFolderStack";

    // Every item, no predicate, no sort.
    static platform::FetchRequest fetchRequest();

    // File URL text as the Dock records it, or a plain path typed by the user.
    std::optional<std::string> path() const { return stringAt(kPath); }
    void setPath(const std::optional<std::string>& v) { setAttributeAt(kPath, optionalValue(v)); }
    // Kept in the schema only; nothing reads or writes it.
    std::optional<std::string> displayType() const { return stringAt(kDisplayType); }
    void setDisplayType(const std::optional<std::string>& v) { setAttributeAt(kDisplayType, optionalValue(v)); }
    std::optional<std::string> sortOrder() const { return stringAt(kSortOrder); }
    void setSortOrder(const std::optional<std::string>& v) { setAttributeAt(kSortOrder, optionalValue(v)); }
    std::optional<std::string> displayAs() const { return stringAt(kDisplayAs); }
    void setDisplayAs(const std::optional<std::string>& v) { setAttributeAt(kDisplayAs, optionalValue(v)); }
    std::optional<std::string> showAs() const { return stringAt(kShowAs); }
    void setShowAs(const std::optional<std::string>& v) { setAttributeAt(kShowAs, optionalValue(v)); }
    std::int16_t order() const { return static_cast<std::int16_t>(integerAt(kOrder)); }
    void setOrder(std::int16_t v) { setAttributeAt(kOrder, std::int64_t{v}); }
    // "folder", "file" or "url"; absent means "folder".
    std::optional<std::string> itemType() const { return stringAt(kItemType); }
    void setItemType(const std::optional<std::string>& v) { setAttributeAt(kItemType, optionalValue(v)); }
    std::optional<std::string> url() const { return stringAt(kUrl); }
    void setUrl(const std::optional<std::string>& v) { setAttributeAt(kUrl, optionalValue(v)); }
    std::optional<std::string> label() const { return stringAt(kLabel); }
    void setLabel(const std::optional<std::string>& v) { setAttributeAt(kLabel, optionalValue(v)); }

    // The owning preset; setting it also updates the presets' folderStacks.
    std::shared_ptr<DockPreset> preset() const;
    void setPreset(const std::shared_ptr<DockPreset>& preset);

    // itemType, or "folder" when absent.
    std::string effectiveType() const;
    // The label, else the last component of path (or url) with "%20" shown as blanks, else
    // "Unknown".
    std::string effectiveLabel() const;
    // Exact, case-sensitive comparisons of itemType.
    bool isFolder() const;
    bool isFile() const;
    bool isURL() const;

private:
    enum Attribute : std::size_t {
        kPath,
        kDisplayType,
        kSortOrder,
        kDisplayAs,
        kShowAs,
        kOrder,
        kItemType,
        kUrl,
        kLabel,
    };
    static constexpr std::size_t kPreset = 0;
};

} // namespace tarnwick
