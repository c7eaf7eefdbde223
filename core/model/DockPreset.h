#pragma once
// A stored preset: its identity, name, application list (JSON text), settings kept as JSON
// text for other parts, and its right-half Dock items (folder stacks, files and links).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Uuid.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObject.h"

namespace tarnwick {

class DockFolderStack;

class DockPreset : public platform::ManagedObject {
public:
    static constexpr const char* kEntityName = "DockPreset";

    // Every preset, no predicate, no sort.
    static platform::FetchRequest fetchRequest();

    std::optional<platform::Uuid> id() const { return uuidAt(kId); }
    void setId(const std::optional<platform::Uuid>& v) { setAttributeAt(kId, optionalValue(v)); }
    std::optional<std::string> name() const { return stringAt(kName); }
    void setName(const std::optional<std::string>& v) { setAttributeAt(kName, optionalValue(v)); }
    std::optional<std::string> appActions() const { return stringAt(kAppActions); }
    void setAppActions(const std::optional<std::string>& v) { setAttributeAt(kAppActions, optionalValue(v)); }
    std::optional<std::string> appNotes() const { return stringAt(kAppNotes); }
    void setAppNotes(const std::optional<std::string>& v) { setAttributeAt(kAppNotes, optionalValue(v)); }
    // JSON array text of application entries and spacer entries, in Dock order.
    std::optional<std::string> apps() const { return stringAt(kApps); }
    void setApps(const std::optional<std::string>& v) { setAttributeAt(kApps, optionalValue(v)); }
    std::optional<platform::Date> createdAt() const { return dateAt(kCreatedAt); }
    void setCreatedAt(const std::optional<platform::Date>& v) { setAttributeAt(kCreatedAt, optionalValue(v)); }
    std::int16_t order() const { return static_cast<std::int16_t>(integerAt(kOrder)); }
    void setOrder(std::int16_t v) { setAttributeAt(kOrder, std::int64_t{v}); }
    std::optional<std::string> pellorayConfig() const { return stringAt(kPellorayConfig); }
    void setPellorayConfig(const std::optional<std::string>& v) { setAttributeAt(kPellorayConfig, optionalValue(v)); }
    bool pellorayOnlyMode() const { return boolAt(kPellorayOnlyMode); }
    void setPellorayOnlyMode(bool v) { setAttributeAt(kPellorayOnlyMode, v); }
    std::optional<std::string> lastContextStatus() const { return stringAt(kLastContextStatus); }
    void setLastContextStatus(const std::optional<std::string>& v) { setAttributeAt(kLastContextStatus, optionalValue(v)); }
    std::optional<std::string> lastContextNextSteps() const { return stringAt(kLastContextNextSteps); }
    void setLastContextNextSteps(const std::optional<std::string>& v) { setAttributeAt(kLastContextNextSteps, optionalValue(v)); }
    std::optional<platform::Date> lastContextUpdatedAt() const { return dateAt(kLastContextUpdatedAt); }
    void setLastContextUpdatedAt(const std::optional<platform::Date>& v) { setAttributeAt(kLastContextUpdatedAt, optionalValue(v)); }

    // The items as an unordered set; the other end of DockFolderStack::preset.
    std::vector<std::shared_ptr<DockFolderStack>> folderStacks() const;
    void addToFolderStacks(const std::shared_ptr<DockFolderStack>& item);
    void removeFromFolderStacks(const std::shared_ptr<DockFolderStack>& item);

    // The items in display order: by `order`, ties broken by the items' texts and, last, by
    // their object URIs, so the result never depends on the set's order.
    std::vector<std::shared_ptr<DockFolderStack>> folderStacksArray() const;

    // In-memory storage that lives and dies with this object and is never saved: the companion-
    // dock bridge keeps its decoded copy of `pellorayConfig` here (core/pelloray).
    std::shared_ptr<void>& pellorayConfigurationCache() const { return pellorayConfigurationCache_; }

private:
    mutable std::shared_ptr<void> pellorayConfigurationCache_;

    enum Attribute : std::size_t {
        kId,
        kName,
        kAppActions,
        kAppNotes,
        kApps,
        kCreatedAt,
        kOrder,
        kPellorayConfig,
        kPellorayOnlyMode,
        kLastContextStatus,
        kLastContextNextSteps,
        kLastContextUpdatedAt,
    };
    static constexpr std::size_t kFolderStacks = 0;
};

} // namespace tarnwick
