#pragma once
// The apply engine behind DockManager's apply operations: the one coordinator of Dock
// mutations, the pipeline of one apply (cooldown, skip-if-same, Pelloray-only presets, auto-save
// snapshot, writer choice), the record of the applied preset with its notifications, the
// post-apply work, the auto-save into the preset being left, and the closing of applications
// that are not in the preset.
//
// An apply runs on the thread that found the coordinator idle, the main thread or any other.
// Every read of a stored preset and the storing of the auto-save hop synchronously to the main
// thread (inline when already there); the main thread is never made to wait for an apply.
#include "app/apply/ApplyServices.h"
#include "app/dock/ApplyRequest.h"
#include "app/dock/CurrentDockSnapshot.h"
#include "app/dock/DockApplyCoordinator.h"
#include "app/shell/AppSettingsServices.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Uuid.h"
#include "platform/workspace/RunningApplication.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnwick {

class AppNoteManager;
class AppSettings;
class DockPresetManager;

// The preset being left and the preset being entered, built before the Dock is written.
struct LastContextSwitchInfo {
    std::optional<std::string> previousPresetName;
    std::optional<platform::Uuid> previousPresetId;
    std::string newPresetName;
    std::optional<platform::Uuid> newPresetId;
};

// The live Dock as the user leaves it, waiting to be stored into the preset it belongs to.
struct PendingDockAutoSave {
    std::string previousPresetName;
    std::optional<platform::Uuid> previousPresetId;
    CurrentDockSnapshot snapshot;
};

// What the engine works with; an absent member means the process's shared one. Set it before
// applying, not while an apply runs.
struct DockApplyEnvironment {
    DockPresetManager* presets = nullptr;
    AppNoteManager* notes = nullptr;
    AppSettings* settings = nullptr;
    // The Dock engine's reader and writers.
    std::shared_ptr<DockBackend> dock;
    // Without one, a preset has no actions to run.
    std::shared_ptr<AppActionRunner> actions;
    // Without one, the companion-dock visibility is only printed.
    std::shared_ptr<PellorayIntegration> pelloray;
    // The shared Lock Dock monitor when absent.
    std::shared_ptr<LockDockControl> lockDock;
    // The cooldown and the closing grace periods; Clock::shared() when absent.
    std::shared_ptr<platform::Clock> clock;
};

class DockApplyEngine {
public:
    static constexpr std::chrono::seconds kCooldown{4};
    static constexpr std::chrono::milliseconds kBrowserGracePeriod{1000};
    static constexpr std::chrono::milliseconds kAppGracePeriod{2000};

    static DockApplyEngine& shared();
    explicit DockApplyEngine(DockApplyEnvironment environment = {});
    DockApplyEngine(const DockApplyEngine&) = delete;
    DockApplyEngine& operator=(const DockApplyEngine&) = delete;

    void setEnvironment(DockApplyEnvironment environment);

    // ---- Entry and coordinator ---------------------------------------------------------------

    bool applyPreset(ApplyRequest request, std::uint64_t expectedRevision, bool force);
    // False (after a console and a log line) when no preset has the name.
    bool applyPresetByName(const std::string& name, bool bypassCooldown);
    std::uint64_t currentRevision() const { return coordinator_.currentRevision(); }
    std::chrono::system_clock::time_point lastApplyTime() const;

    // Runs `request`, then every request that became pending meanwhile, as follow-ups.
    void drainApplyQueue(ApplyRequest request);

    // ---- One apply ---------------------------------------------------------------------------

    void performApply(const ApplyRequest& request, bool isFollowUp);
    bool isPellorayOnlyPreset(const std::string& presetName);

    // ---- After the Dock was written ----------------------------------------------------------

    // Sets the last apply time, records id and name, posts presetDidApplyNotification on this
    // thread.
    void recordAppliedPreset(const std::string& presetName);
    // Logs the app actions, starts them in a task of their own (the context notification follows
    // them on the main queue), applies the Pelloray visibility and asks Lock Dock to relocate.
    void runPostApplyWork(const std::string& presetName, const std::vector<std::string>& apps,
                          const LastContextSwitchInfo& context);
    void logAppActions(const std::string& presetName, const std::vector<std::string>& apps);
    // Main thread.
    static void postPresetSwitchContextRequest(const LastContextSwitchInfo& context);
    void applyPellorayIntegration(const std::string& presetName);
    // Main thread.
    std::optional<PellorayConfiguration> pellorayConfigurationForPreset(const std::string& presetName);
    void reapplyPellorayForLastAppliedPreset();

    // ---- Auto-save ---------------------------------------------------------------------------

    std::optional<PendingDockAutoSave> prepareAutoSave(const std::optional<std::string>& previousName,
                                                       const std::optional<platform::Uuid>& previousId,
                                                       const std::string& newPresetName);
    void persistAutoSaveOnMain(const PendingDockAutoSave& pending, const std::string& newPresetName);
    // Main thread. With a recorded id only that preset is a target: a preset that has since
    // taken the old name is never overwritten.
    void persistAutoSave(const PendingDockAutoSave& pending, const std::string& newPresetName);

    // ---- Closing applications outside the preset --------------------------------------------

    // False when the preset being left is listed in "excludedPresetIds".
    bool shouldCloseOtherApps(const std::optional<platform::Uuid>& leavingPresetId);
    // Picks the candidates on this thread and closes those not in the preset in the
    // background; returns at once. Closes nothing when `apps` names no application, so an
    // empty or unreadable list never closes everything.
    void closeAppsNotInPreset(const std::vector<std::string>& apps);
    static bool isCloseCandidate(const platform::RunningApplication& app,
                                 const std::optional<std::string>& ownBundleIdentifier,
                                 const std::vector<std::string>& excludedApps);
    // Polite quit, forced after the grace period; blocks the calling thread meanwhile.
    bool closeRunningApp(const platform::RunningApplication& app, const std::string& bundlePath);

    static const std::set<std::string>& closableAppleBundleIDs();
    static const std::vector<std::string>& browserBundleIDs();

private:
    DockPresetManager& presets() const;
    AppNoteManager& notes() const;
    AppSettings& settings() const;
    DockBackend& dock() const;
    std::shared_ptr<platform::Clock> clock() const;
    std::optional<platform::Uuid> presetIdOnMain(const std::string& presetName);

    DockApplyEnvironment environment_;
    DockApplyCoordinator<ApplyRequest> coordinator_;
    // Wall time of the last completed apply in system-clock ticks (min: never).
    std::atomic<std::int64_t> lastApplyWall_;
    // Steady time of the same moment, on the engine's clock (min: never).
    std::atomic<std::int64_t> lastApplySteady_;
};

} // namespace tarnwick
