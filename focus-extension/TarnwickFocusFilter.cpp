#include "focus-extension/TarnwickFocusFilter.h"

#include "platform/collation/Collation.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Text.h"

#include <unordered_set>

namespace tarnwick {

const platform::Logger& TarnwickFocusFilter::logger()
{
    static const platform::NoDestructor<platform::Logger> log(kFocusIntentsSubsystem, "FocusFilter",
                                                              platform::LogPrivacy::publicValues);
    return *log;
}

const platform::Logger& PresetNameOptionsProvider::logger()
{
    static const platform::NoDestructor<platform::Logger> log(kFocusIntentsSubsystem, "PresetNameOptions",
                                                              platform::LogPrivacy::publicValues);
    return *log;
}

FocusFilterDisplayRepresentation TarnwickFocusFilter::displayRepresentation() const
{
    if (presetName && !presetName->empty())
        return {"Apply " + *presetName, "Tarnwick preset"};
    return {"Choose a Tarnwick preset", "No preset selected"};
}

Expected<void, FocusModeSharedStoreError> TarnwickFocusFilter::perform(const FocusExtensionEnvironment& environment) const
{
    // A blank name is a name: only an absent or empty one means "nothing to apply".
    if (!presetName || presetName->empty()) {
        logger().debug("Ignoring Focus deactivation with no preset");
        return {};
    }
    auto store = environment.storeProvider();
    if (!store)
        return makeUnexpected(store.error());
    auto snapshot = store->readJSON<FocusPresetSnapshot>(store->presetsFileURL());
    if (!snapshot)
        return makeUnexpected(snapshot.error());

    // The version is not examined here: any readable snapshot names presets.
    const FocusPresetDescriptor* match = nullptr;
    if (*snapshot) {
        for (const auto& descriptor : (*snapshot)->presets) {
            if (platform::localizedCaseInsensitiveCompare(descriptor.name, *presetName) == 0) {
                match = &descriptor;
                break;
            }
        }
    }
    if (!match) {
        logger().error("No preset named '{}' in the current snapshot; skipping", *presetName);
        return {};
    }

    FocusApplyRequest request;
    request.id = platform::Uuid::generate();
    request.presetID = match->id;
    request.createdAt = environment.clock->wallNow();
    auto written = store->writeJSON(request, store->requestFileURL());
    if (!written)
        return makeUnexpected(written.error());
    // Only after the write, so an observer that reacts finds the new request in place.
    if (environment.notificationCenter)
        environment.notificationCenter->post(std::string(FocusModeSharedStore::requestNotificationName), request.id.string());
    logger().info("Queued Focus preset request id={} presetID={}", request.id.string(), request.presetID.string());
    return {};
}

Expected<std::vector<std::string>, FocusModeSharedStoreError>
PresetNameOptionsProvider::results(const FocusExtensionEnvironment& environment) const
{
    auto store = environment.storeProvider();
    if (!store)
        return makeUnexpected(store.error());
    auto snapshot = store->readJSON<FocusPresetSnapshot>(store->presetsFileURL());
    if (!snapshot)
        return makeUnexpected(snapshot.error());
    if (!*snapshot || (*snapshot)->version != FocusPresetSnapshot::currentVersion) {
        logger().log("No compatible Focus preset snapshot is available");
        return std::vector<std::string>{};
    }
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const auto& descriptor : (*snapshot)->presets) {
        if (seen.insert(platform::lowercased(descriptor.name)).second)
            names.push_back(descriptor.name);
    }
    return names;
}

} // namespace tarnwick
