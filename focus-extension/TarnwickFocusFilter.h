#pragma once
// The Focus filter "Apply a Tarnwick Preset": its one parameter names a preset. When the Focus
// turns on, perform looks the name up in the snapshot the application publishes, leaves a request
// for that preset's id in the shared folder and posts the distributed notification; the
// application does the rest. Nothing is kept between runs.
//
// A failure goes back to the system as the operation's error and is not logged; every case with
// nothing to do ends successfully with one log line (subsystem "com.ovrin.Tarnwick.FocusIntents").
#include "core/focus/FocusModeSharedStore.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Logger.h"
#include "platform/notify/DistributedNotificationCenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

inline constexpr const char* kFocusIntentsSubsystem = "com.ovrin.Tarnwick.FocusIntents";

// What the filter and the options provider reach outside themselves.
struct FocusExtensionEnvironment {
    std::function<Expected<FocusModeSharedStore, FocusModeSharedStoreError>()> storeProvider =
        [] { return FocusModeSharedStore::make(); };
    std::shared_ptr<platform::DistributedNotificationCenter> notificationCenter;
    std::shared_ptr<platform::Clock> clock = platform::Clock::shared();
};

// The filter's texts, as the Focus settings show them.
struct FocusFilterDisplayRepresentation {
    std::string title;
    std::string subtitle;
};

struct TarnwickFocusFilter {
    static constexpr const char* title = "Apply a Tarnwick Preset";
    static constexpr const char* parameterTitle = "Dock Preset";
    static constexpr const char* parameterDescription = "The Tarnwick preset to apply when this Focus turns on";

    // Absent while the filter has no preset (and when the system performs it to turn a Focus off).
    std::optional<std::string> presetName;

    // "Apply <name>" / "Tarnwick preset", or "Choose a Tarnwick preset" / "No preset selected".
    FocusFilterDisplayRepresentation displayRepresentation() const;
    // Queues a request for the named preset; the error is the store's.
    Expected<void, FocusModeSharedStoreError> perform(const FocusExtensionEnvironment& environment) const;

    static const platform::Logger& logger();
};

struct PresetNameOptionsProvider {
    // The published names in file order, each spelling once regardless of case (the first wins);
    // empty when no snapshot of the current version exists.
    Expected<std::vector<std::string>, FocusModeSharedStoreError> results(const FocusExtensionEnvironment& environment) const;

    static const platform::Logger& logger();
};

} // namespace tarnwick
