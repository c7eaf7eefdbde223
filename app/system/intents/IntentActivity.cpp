/*
 * Advertises two activities to the intents host, one for listing presets and one for running a
 * preset, and acts on activities that come back. Constructing the object is enough to register
 * them. For the way back, a platform record is first reduced to its type and its string pairs, and
 * the handler then chooses by type: listing prints the names, running starts an apply by name.
 */
#include "app/system/intents/IntentActivity.h"

#include "app/dock/DockManager.h"
#include "app/presets/DockPresetManager.h"
#include "app/system/intents/SystemIntents.h"
#include "app/system/intents/TarnwickAppIntentProvider.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/log/Console.h"

namespace tarnwick {

using namespace activity_types;

IntentActivity& IntentActivity::shared()
{
    static platform::NoDestructor<IntentActivity> activity(SystemIntents::host());
    return *activity;
}

IntentActivity::IntentActivity(platform::AppIntentsHost& host) : host_(host) { registerActivities(); }

void IntentActivity::registerActivities()
{
    platform::UserActivityRecord list;
    list.activityType = kListPresets;
    list.title = "List Tarnwick Presets";
    list.eligibleForSearch = true;
    list.eligibleForHandoff = false;
    list.keywords = {"dock", "preset", "list", "tarnwick", "mac"};
    list.userInfo = {{"action", "list"}};
    listPresetsActivity = list;

    platform::UserActivityRecord run;
    run.activityType = kRunPreset;
    run.title = "Run Tarnwick Preset";
    run.eligibleForSearch = true;
    run.eligibleForHandoff = false;
    run.keywords = {"dock", "preset", "run", "apply", "tarnwick", "mac"};
    run.userInfo = {{"action", "run"}};
    runPresetActivity = run;

    // Both optionals were filled just above, so dereferencing them here is valid; a second call
    // replaces the stored records and announces them again.
    host_.becomeCurrent(*listPresetsActivity);
    host_.becomeCurrent(*runPresetActivity);
}

UserActivity userActivityFrom(const platform::UserActivityRecord& record)
{
    UserActivity activity;
    activity.activityType = record.activityType;
    // An empty object still counts as user information, while null or an array does not. With
    // {"presetName": 5} the flag is true but the list stays empty, because only strings are
    // copied.
    activity.hasUserInfo = record.userInfo.is_object();
    if (activity.hasUserInfo)
        for (const auto& [key, value] : record.userInfo.items())
            if (value.is_string())
                activity.userInfo.emplace_back(key, value.get<std::string>());
    return activity;
}

void handleIntentUserActivity(const UserActivity& activity, DockPresetManager* presets)
{
    // Checked before the store is chosen, so an activity without user information never reaches
    // the shared manager.
    if (!activity.hasUserInfo)
        return;
    DockPresetManager& store = presets ? *presets : DockPresetManager::shared();
    if (activity.activityType == kListPresets) {
        std::vector<std::string> names;
        for (const auto& preset : store.fetchAllPresets())
            names.push_back(preset->name().value_or("Unnamed"));
        platform::console("Available presets: " + textualList(names));
        return;
    }
    if (activity.activityType == kRunPreset || activity.activityType == kRunSpecificPreset) {
        // Points into the activity's own list, so nothing is copied; if the key occurs more than
        // once, the last value wins.
        const std::string* name = nullptr;
        for (const auto& [key, value] : activity.userInfo)
            if (key == kPresetNameKey)
                name = &value;
        // A missing name and a name the store does not know both end here, before any apply
        // starts.
        if (!name || !store.fetchPresetByName(*name))
            return;
        DockManager::startApplyByName(*name, false);
    }
}

} // namespace tarnwick
