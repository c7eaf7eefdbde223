#include "app/settings/StartupPresetRowModel.h"

namespace tarnwick::settings {

StartupPresetRowState startupPresetRowState(const std::vector<StartupPresetEntry>& presets,
                                            const std::string& startupPresetID,
                                            const std::optional<std::string>& coordinatorMessage)
{
    StartupPresetRowState state;
    state.choices.reserve(presets.size() + 2);
    state.choices.push_back({"None", ""});
    bool found = false;
    for (const auto& preset : presets) {
        if (!preset.id)
            continue;
        // Exact text: a stored id in another case names no preset.
        std::string value = preset.id->string();
        if (value == startupPresetID && !startupPresetID.empty()) {
            found = true;
            // Taken before the push, the size is the index this choice will get: "None" is 0, so a
            // match on the first preset gives 1.
            state.selected = state.choices.size();
        }
        state.choices.push_back({preset.name.value_or("Unnamed Preset"), std::move(value)});
    }
    // An empty stored id means "None", which keeps selected at 0 and raises no warning.
    state.isStartupPresetUnavailable = !startupPresetID.empty() && !found;
    if (state.isStartupPresetUnavailable) {
        state.selected = state.choices.size();
        state.choices.push_back({"Unavailable preset", startupPresetID});
        state.note = kUnavailablePresetWarning;
    } else if (coordinatorMessage) {
        state.note = coordinatorMessage;
    }
    return state;
}

} // namespace tarnwick::settings
