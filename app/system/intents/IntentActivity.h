#pragma once
// The user activities the application advertises for the system's search (list the presets, run
// a preset) and the handler of the activities handed back to it.
#include "app/ports/WyrloRouting.h"
#include "platform/appintents/AppIntents.h"

#include <optional>

namespace tarnwick {

class DockPresetManager;

namespace activity_types {
inline constexpr const char* kListPresets = "com.ovrin.tarnwick.list-presets";
inline constexpr const char* kRunPreset = "com.ovrin.tarnwick.run-preset";
inline constexpr const char* kRunSpecificPreset = "com.ovrin.tarnwick.run-specific-preset";
inline constexpr const char* kPresetNameKey = "presetName";
} // namespace activity_types

class IntentActivity {
public:
    // Made on first use over the application's intents host; registers at once.
    static IntentActivity& shared();
    explicit IntentActivity(platform::AppIntentsHost& host);

    std::optional<platform::UserActivityRecord> listPresetsActivity;
    std::optional<platform::UserActivityRecord> runPresetActivity;

    // Builds both activities anew and makes them current, the list activity first.
    void registerActivities();

private:
    platform::AppIntentsHost& host_;
};

// The activity as the delegate receives it: string values of its user information only (the
// handler reads nothing else), and whether it had user information at all.
UserActivity userActivityFrom(const platform::UserActivityRecord& record);

// Lists the presets on the standard output or applies the preset an activity names; ignores
// everything else. Without a manager it uses DockPresetManager::shared().
void handleIntentUserActivity(const UserActivity& activity, DockPresetManager* presets = nullptr);

} // namespace tarnwick
