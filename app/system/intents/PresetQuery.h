#pragma once
// The App Entity that stands for a preset and its query. Entities carry the preset's UUID (upper
// case) or, for a preset without one, its object URI; never its name.
#include "platform/appintents/AppIntents.h"
#include "platform/log/Logger.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

class DockPreset;
class DockPresetManager;

struct PresetEntity {
    static constexpr const char* kTypeName = "PresetEntity";
    static constexpr const char* kDisplayName = "Preset";
    static constexpr const char* kUnnamed = "Unnamed Preset";

    std::string id;
    std::string name;

    static PresetEntity from(const DockPreset& preset);
    platform::AppEntity appEntity() const { return {id, name}; }
    friend bool operator==(const PresetEntity&, const PresetEntity&) = default;
};

// Main thread: it reads stored presets. Without a manager it uses DockPresetManager::shared().
class PresetQuery {
public:
    explicit PresetQuery(DockPresetManager* presets = nullptr) : presets_(presets) {}

    // Every preset in fetch order, the first of each id only; names that look broken are kept
    // and only counted in the log line.
    std::vector<PresetEntity> suggestedEntities() const;
    // The entities of the identifiers that resolve (by UUID or object URI), in their order.
    std::vector<PresetEntity> entities(const std::vector<std::string>& identifiers) const;
    std::vector<PresetEntity> results() const { return suggestedEntities(); }
    std::optional<PresetEntity> defaultResult() const { return std::nullopt; }

    static const platform::Logger& logger();

private:
    DockPresetManager& presets() const;
    DockPresetManager* presets_;
};

} // namespace tarnwick
