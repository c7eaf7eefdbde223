#pragma once
// The apply engine behind DockManager's apply operations: the one coordinator of Dock
// mutations, the pipeline of one apply (cooldown, skip-if-same, Pelloray-only presets, auto-save
// snapshot, writer choice), the record of the applied preset with its notifications, the
// post-apply work, the auto-save into the preset being left, and the closing of applications
// that are not in the preset.
//
// An apply runs on the thread that found the coordinator idle, the main thread or any other, or
// for startApply on the shared pool.
// It resolves its preset once, on the main thread, into an AppliedPresetSnapshot that every later
// step uses, so a rename or delete during the apply never gives it two presets. The storing of
// the auto-save hops synchronously to the main thread too (inline when already there); the main
// thread is never made to wait for an apply.
#include "app/apply/ApplyServices.h"
#include "app/dock/ApplyOutcome.h"
#include "app/dock/ApplyRequest.h"
#include "app/dock/CurrentDockSnapshot.h"
#include "app/dock/DockApplyCoordinator.h"
#include "app/appsettings/AppSettingsServices.h"
#include "core/model/DockTransaction.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Uuid.h"
#include "platform/workspace/RunningApplication.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

namespace platform {
class SerialQueue;
class UserNotificationCenter;
}

class AppNoteManager;
class AppSettings;
class DockPresetManager;

// The preset one apply works on, as it stood when the apply started.
struct AppliedPresetSnapshot {
    // A stored preset answered the request; without one only the name is known.
    bool found = false;
    std::optional<platform::Uuid> id;
    std::string name;
    // What this apply writes.
    std::vector<std::string> apps;
    std::vector<DockItemDescriptor> items;
    bool pellorayOnly = false;
    std::optional<PellorayConfiguration> pelloray;
    // The stored per-application actions (JSON), as the action log reads them.
    std::optional<std::string> appActions;
};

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
    // The shared runner (PresetActionRunner::shared(), over `presets` when that is given) when
    // absent; tests that want no actions pass a double.
    std::shared_ptr<AppActionRunner> actions;
    // Without one, the companion-dock visibility is only printed.
    std::shared_ptr<PellorayIntegration> pelloray;
    // The shared Lock Dock monitor when absent.
    std::shared_ptr<LockDockControl> lockDock;
    // The cooldown and the closing grace periods; Clock::shared() when absent.
    std::shared_ptr<platform::Clock> clock;
    // Where a failed write is told to the user; UserNotificationCenter::current() when absent.
    platform::UserNotificationCenter* notices = nullptr;
};

// The callers waiting for one request's outcome, shared by every request merged into it. Each
// completion runs once, on the main queue; one added after the outcome is known gets it at once.
class ApplyWaiters {
public:
    void add(ApplyCompletion completion);
    void finish(const ApplyOutcome& outcome);

private:
    std::mutex mutex_;
    std::vector<ApplyCompletion> completions_;
    std::optional<ApplyOutcome> outcome_;
};

// A request as the coordinator holds it: equal requests are merged whoever waits on them.
struct QueuedApply {
    ApplyRequest request;
    std::shared_ptr<ApplyWaiters> waiters = std::make_shared<ApplyWaiters>();
    friend bool operator==(const QueuedApply& a, const QueuedApply& b) { return a.request == b.request; }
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

    // `completion` (optional) learns what became of the request, on the main queue.
    bool applyPreset(ApplyRequest request, std::uint64_t expectedRevision, bool force,
                     ApplyCompletion completion = {});
    // The same request, but an apply it starts runs on the shared pool: the call returns once the
    // request is accepted, queued or refused, so the main thread never waits for another
    // program's Dock write. `completion` tells the outcome as with applyPreset.
    bool startApply(ApplyRequest request, std::uint64_t expectedRevision, bool force, ApplyCompletion completion = {});
    // False (after a console and a log line) when no preset has the name.
    bool applyPresetByName(const std::string& name, bool bypassCooldown);
    // The same, applying on the shared pool as startApply does.
    bool startApplyByName(const std::string& name, bool bypassCooldown);
    // The same for the preset with that id.
    bool applyPresetByID(const platform::Uuid& id, bool bypassCooldown);
    // The last apply's mark or record could not be written: the record may name another preset
    // than the Dock shows, so nothing may be stored into the preset it names.
    bool lastApplyUnrecorded() const { return lastApplyUnrecorded_; }
    std::uint64_t currentRevision() const { return coordinator_.currentRevision(); }
    // 2001-01-01 before the first apply.
    std::chrono::system_clock::time_point lastApplyTime() const;
    // Since the last completed apply on the clock's steady time (from the reference date before
    // the first).
    double secondsSinceLastApply() const;

    // The process's engine replaced by a new one that knows no earlier apply (tests: each world
    // starts from a fresh engine). Only while no apply runs.
    static void resetShared(DockApplyEnvironment environment = {});

    // ---- Quitting ----------------------------------------------------------------------------

    // Main thread, before the process ends: refuses every later request and runs the main queue
    // until no apply and no post-apply action run is under way, or `limit` has passed. An apply
    // cut off by the process's end leaves the Dock half-written, and one still running while the
    // static objects go reaches what is gone. True when nothing is left running.
    bool finishBeforeQuit(platform::Clock::Duration limit);

    // Runs `request`, then every request that became pending meanwhile, as follow-ups.
    void drainApplyQueue(QueuedApply request);

    // ---- One apply ---------------------------------------------------------------------------

    ApplyOutcome performApply(const ApplyRequest& request, bool isFollowUp);
    // Main thread (hops there): the preset the request names, by id when it carries one.
    AppliedPresetSnapshot resolvePreset(const ApplyRequest& request);

    // ---- After the Dock was written ----------------------------------------------------------

    // For an apply that leaves the Dock alone: sets the last apply time, records id and name,
    // posts presetDidApplyNotification on this thread. A Dock write records its preset itself,
    // when it is committed.
    void recordAppliedPreset(const AppliedPresetSnapshot& preset);

    // At the start: a Dock write whose writer is gone (killed midway) is put back, or recorded
    // past the Dock's restart, and the user told by a notice.
    void recoverInterruptedWrite();
    // Logs the app actions, queues their run behind earlier applies' runs (the context
    // notification follows it on the main queue), applies the Pelloray visibility and asks Lock
    // Dock to relocate.
    void runPostApplyWork(const AppliedPresetSnapshot& preset, const LastContextSwitchInfo& context);
    void logAppActions(const AppliedPresetSnapshot& preset);
    // Main thread.
    static void postPresetSwitchContextRequest(const LastContextSwitchInfo& context);
    // Looks the preset up (on the main thread) and applies its companion-dock visibility.
    void applyPellorayIntegration(const std::string& presetName);
    void applyPellorayIntegration(const AppliedPresetSnapshot& preset);
    // Main thread.
    std::optional<PellorayConfiguration> pellorayConfigurationForPreset(const std::string& presetName);
    void reapplyPellorayForLastAppliedPreset();

    // ---- Auto-save ---------------------------------------------------------------------------

    // Nothing when the preset left is the one entered: the same id, or without both ids the same
    // name.
    std::optional<PendingDockAutoSave> prepareAutoSave(const std::optional<std::string>& previousName,
                                                       const std::optional<platform::Uuid>& previousId,
                                                       const std::string& newPresetName,
                                                       const std::optional<platform::Uuid>& newPresetId);
    void persistAutoSaveOnMain(const PendingDockAutoSave& pending, const std::string& newPresetName);
    // Main thread. With a recorded id only that preset is a target: a preset that has since
    // taken the old name is never overwritten.
    void persistAutoSave(const PendingDockAutoSave& pending, const std::string& newPresetName);

    // ---- Closing applications outside the preset --------------------------------------------

    // False when the preset being left is listed in "excludedPresetIds".
    bool shouldCloseOtherApps(const std::optional<platform::Uuid>& leavingPresetId);
    // Judges the running applications on this thread (AppClosingPolicy) and closes those to be
    // closed in the background; returns at once. Closes nothing when `apps` names no
    // application, so an empty or unreadable list never closes everything.
    void closeAppsNotInPreset(const std::vector<std::string>& apps);
    // Polite quit, forced after the grace period; blocks the calling thread meanwhile.
    bool closeRunningApp(const platform::RunningApplication& app, const std::string& bundlePath);

    static const std::vector<std::string>& browserBundleIDs();

private:
    bool submit(ApplyRequest request, std::uint64_t expectedRevision, bool force, ApplyCompletion completion,
                bool onWorker);
    bool submitByName(const std::string& name, bool bypassCooldown, bool onWorker);
    // Counts an apply or an action run as under way until the token goes; empty once the engine
    // finishes before quitting, unless the work belongs to an apply already under way.
    std::shared_ptr<void> beginActivity(bool partOfApplyUnderWay = false);

    DockPresetManager& presets() const;
    AppNoteManager& notes() const;
    AppSettings& settings() const;
    DockBackend& dock() const;
    std::shared_ptr<platform::Clock> clock() const;
    // The chosen writer of the preset, for the Dock write's transaction: a write stopped by the
    // quit before the Dock's restart is put back, one stopped during it is seen through.
    DockWriter dockWriter(const AppliedPresetSnapshot& preset);
    // Tells how the Dock was left after a failed write.
    void reportRolledBackWrite(const AppliedPresetSnapshot& preset, DockWrite::Undo undo);
    // The last apply time, set before the record names the preset.
    void stampApplyTime();
    DockWrite::Hooks dockWriteHooks() const;
    // A signal or the session's end asked the process to quit.
    static bool quitRequested();
    void reportFailedWrite(const std::string& name, const std::optional<std::string>& item);
    void reportRecovery(const DockWrite::Recovery& recovery);
    void reportRefusedWrite(const std::string& name, const DockWrite::Refusal& refusal);
    void reportUnrecordedApply(const std::string& name);
    // The desktop's notice.
    void postNotice(const std::string& identifierPrefix, const std::string& title, const std::string& body);
    // A write that succeeded without `items` (links it could not put on the Dock).
    void reportLeftOut(const std::string& name, const std::vector<std::string>& items);
    // The companion-dock steps once the configuration is known.
    void sendPelloray(const std::string& presetName, const std::optional<PellorayConfiguration>& configuration);

    DockApplyEnvironment environment_;
    DockApplyCoordinator<QueuedApply> coordinator_;
    // The post-apply action runs, one at a time in apply order: a slow run never closes or
    // starts an application after a newer run did.
    std::shared_ptr<platform::SerialQueue> actionRuns_;
    // A failed write whose preferences could not be put back: the Dock's preferences hold a
    // half-written preset that no one chose, so the next auto-save must not store them. Cleared
    // by the next successful write.
    std::atomic<bool> dockPreferencesUnsettled_{false};
    // The last apply's mark or record could not be written: the record may name another preset
    // than the Dock shows.
    std::atomic<bool> lastApplyUnrecorded_{false};
    // Wall time of the last completed apply in system-clock ticks (min: never).
    std::atomic<std::int64_t> lastApplyWall_;
    // Steady time of the same moment, on the engine's clock (min: never).
    std::atomic<std::int64_t> lastApplySteady_;
    // Applies and action runs under way, and whether new ones are refused (the process quits).
    struct Activity {
        std::mutex mutex;
        std::size_t running = 0;
        bool closed = false;
    };
    std::shared_ptr<Activity> activity_ = std::make_shared<Activity>();
};

} // namespace tarnwick
