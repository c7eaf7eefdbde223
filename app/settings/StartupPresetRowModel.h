#pragma once
// What the startup preset row shows, from the presets (in fetch order), the stored choice and
// the startup coordinator's message. Plain logic.
#include "platform/foundation/Uuid.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::settings {

struct StartupPresetEntry {
    std::optional<platform::Uuid> id;
    std::optional<std::string> name;
};

struct StartupPresetChoice {
    std::string label;
    std::string value; // "" for None, else the preset's id in upper case
    bool operator==(const StartupPresetChoice&) const = default;
};

struct StartupPresetRowState {
    std::vector<StartupPresetChoice> choices;
    // The choice whose value is the stored id.
    std::size_t selected = 0;
    bool isStartupPresetUnavailable = false;
    // The note under the row: the warning, else the coordinator's message, else none.
    std::optional<std::string> note;
};

inline constexpr const char* kUnavailablePresetWarning =
    "This preset is no longer available. Choose another preset or None. Your current layout will be kept at startup.";

StartupPresetRowState startupPresetRowState(const std::vector<StartupPresetEntry>& presets,
                                            const std::string& startupPresetID,
                                            const std::optional<std::string>& coordinatorMessage);

} // namespace tarnwick::settings
