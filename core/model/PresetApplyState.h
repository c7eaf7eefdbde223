#pragma once
// The record of the last applied preset, shared by the application and the command-line tool
// through the application's defaults domain, and the rule that skips applying a preset that is
// already on the Dock.
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Uuid.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct PresetApplyState {
    static constexpr char applicationBundleIdentifier[] = "com.ovrin.Tarnwick";
    static constexpr char lastAppliedIDKey[] = "Tarnwick.lastAppliedPresetId";
    static constexpr char lastAppliedNameKey[] = "Tarnwick.lastAppliedPresetName";
    static constexpr char skipIfSamePresetKey[] = "skipApplyIfSamePreset";
    // The apply that is writing the Dock right now, or that ended without finishing (a process
    // killed mid-write): {"name": String, "id": String (absent without one), "token": String}.
    static constexpr char applyInProgressKey[] = "Tarnwick.applyInProgress";

    // The store holding the record: the standard defaults inside the application itself, the
    // application's domain opened as a suite from any other process (the command-line tool
    // passes its own bundle identifier), the standard defaults if that suite cannot be opened.
    static platform::UserDefaults sharedDefaults(const std::optional<std::string>& bundleIdentifier);

    explicit PresetApplyState(platform::UserDefaults defaults) : defaults(std::move(defaults)) {}

    // Synchronises first, so a record written by the other process is seen. Text that is not a
    // UUID reads as no id.
    std::optional<platform::Uuid> lastAppliedID() const;
    std::optional<std::string> lastAppliedName() const;

    // Without an id the id key is removed, so a stale id never pairs with the new name.
    void recordSuccessfulApply(const std::optional<platform::Uuid>& id, const std::string& name) const;

    // An apply that has begun writing the Dock and not ended. While one is marked, the Dock may
    // hold another preset than the record names (its writer may have been killed midway).
    struct ApplyInProgress {
        std::optional<platform::Uuid> id;
        std::string name;
        std::string token; // tells this apply's mark from a later one's
    };
    // Marks an apply of this preset as begun; called before the Dock is written. Gives the mark's
    // token, none when the mark could not be written.
    std::optional<std::string> beginApply(const std::optional<platform::Uuid>& id, const std::string& name) const;
    // Records the preset as applied and, in the same write, removes the mark `token` (a later
    // apply's mark stays), so no moment exists where the Dock is recorded but still marked, or
    // unmarked but not yet recorded. False when the write failed.
    bool recordSuccessfulApply(const std::optional<platform::Uuid>& id, const std::string& name,
                               const std::string& token) const;
    // Removes the mark `token`: the apply ended and the Dock is as it was before it.
    void endApply(const std::string& token) const;
    // Removes the mark `token` and, in the same write, the record: the apply ended midway and the
    // Dock was left as someone since arranged it, so it shows neither preset, and nothing may be
    // stored into the one the record named as if it did.
    void abandonApply(const std::string& token) const;
    // Synchronises first. The marked apply, if its writer still holds the Dock-write lock: a mark
    // left by a writer that is gone (killed midway) is no apply under way (DockWrite puts it back).
    std::optional<ApplyInProgress> applyInProgress() const;

    using CurrentAppsReader = std::function<std::optional<std::vector<std::string>>()>;
    // True when applying presetID again may be skipped: skipping is asked for (skipIfActive or the
    // "skipApplyIfSamePreset" setting), presetID is the last applied preset, and the live Dock
    // (readCurrentApps, called at most once; none = unreadable) shows the expected apps.
    bool shouldSkip(const std::optional<platform::Uuid>& presetID, bool skipIfActive,
                    const std::vector<std::string>& expectedApps, const CurrentAppsReader& readCurrentApps) const;

    // Same entries in the same order, after normalising each entry: any spacer matches any spacer of
    // its kind whatever its number; other entries compare percent-decoded, without trailing "/",
    // under Unicode canonical equivalence.
    static bool appsMatch(const std::vector<std::string>& a, const std::vector<std::string>& b);

    platform::UserDefaults defaults;
};

} // namespace tarnwick
