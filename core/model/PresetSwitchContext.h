#pragma once
// The in-process notification that announces a preset switch, so that the poster (the apply
// engine) and the observer (the Last Context window) agree on its name and user-info keys.
#include <string>

namespace tarnwick {

namespace NotificationNames {
// Posted on the main thread, with no object, once per completed apply.
inline const std::string& tarnwickPresetSwitchContextRequested = *new const std::string("tarnwickPresetSwitchContextRequested");
} // namespace NotificationNames

// User-info keys of tarnwickPresetSwitchContextRequested. Ids travel as platform::Uuid values,
// names as std::string; an absent value leaves its key out.
struct LastContextNotificationKeys {
    LastContextNotificationKeys() = delete;

    // Present when a preset id was recorded before the switch.
    static inline const std::string& previousPresetID = *new const std::string("previousPresetID");
    // Present when a preset name was recorded before the switch.
    static inline const std::string& previousPresetName = *new const std::string("previousPresetName");
    // Present when the preset switched to has an id.
    static inline const std::string& newPresetID = *new const std::string("newPresetID");
    // Always present.
    static inline const std::string& newPresetName = *new const std::string("newPresetName");
};

} // namespace tarnwick
