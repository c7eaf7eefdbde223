#pragma once
// The in-process notification that announces a preset switch, so that the poster (the apply
// engine) and the observer (the Last Context window) agree on its name and user-info keys.
#include <string>

namespace tarnwick {

namespace NotificationNames {
// Posted on the main thread, with no object, once per completed apply.
inline constexpr char tarnwickPresetSwitchContextRequested[] = "tarnwickPresetSwitchContextRequested";
} // namespace NotificationNames

// User-info keys of tarnwickPresetSwitchContextRequested. Ids travel as platform::Uuid values,
// names as std::string; an absent value leaves its key out.
struct LastContextNotificationKeys {
    LastContextNotificationKeys() = delete;

    // Present when a preset id was recorded before the switch.
    static constexpr char previousPresetID[] = "previousPresetID";
    // Present when a preset name was recorded before the switch.
    static constexpr char previousPresetName[] = "previousPresetName";
    // Present when the preset switched to has an id.
    static constexpr char newPresetID[] = "newPresetID";
    // Always present.
    static constexpr char newPresetName[] = "newPresetName";
};

} // namespace tarnwick
