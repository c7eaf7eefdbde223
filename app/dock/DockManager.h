#pragma once
// The Dock engine: runs the external programs that drive the Dock, reads the live Dock and writes
// a preset into it through `defaults import` or dockutil. DockManager has no instances; every
// operation is static and synchronous on the caller's thread, and failures are reported as
// console lines and log entries ending in a false, empty or absent result.
//
// Waits and sleeps follow platform::Clock::shared(), so tests can run the time limits virtually.
#include "app/dock/ApplyOutcome.h"
#include "app/dock/ApplyRequest.h"
#include "app/dock/CurrentDockSnapshot.h"
#include "app/dock/DockCommandResult.h"
#include "app/dock/DockReadError.h"
#include "core/docktiles/DockWritePlan.h"
#include "core/model/DockItemDescriptor.h"
#include "platform/foundation/Expected.h"
#include "platform/log/Logger.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class DockFolderStack;

class DockManager {
public:
    DockManager() = delete;

    // The engine's unified-log category ("DockManager"); its arguments are public.
    static const platform::Logger& logger();

    // ---- Running programs ------------------------------------------------------------------

    // Raw outcome of runProcess.
    struct ProcessResult {
        std::string standardOutput;
        std::string standardError;
        // The termination status; -1 when the program could not be started or was stopped at
        // the time limit.
        std::int32_t exitStatus = -1;
    };

    // How long runProcess lets a program run: a hung export or login profile must not block
    // every later apply.
    static constexpr std::chrono::seconds kProcessTimeLimit{10};
    // The limit of every Dock-changing command.
    static constexpr double kDockCommandTimeout = 5.0;
    // How long a writer waits after restarting the Dock, so it is back before anyone reads it.
    static constexpr std::chrono::seconds kRestartSettleTime{1};

    // Runs `executable` with `arguments` (no shell), reading both output streams together, and
    // returns the raw output. A launch failure gives status -1 and "Failed to launch <path>: <why>"
    // in standardError; a program past kProcessTimeLimit is stopped and gives status -1 with
    // "Timed out after 10 seconds: <path>" after whatever it wrote to standard error.
    static ProcessResult runProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

    // Runs `command` (shell text: callers quote every value they interpolate) as
    // /bin/zsh -c "exec <command>". Past `timeoutSeconds` the program gets SIGTERM, then SIGINT a
    // second later, and is killed a further second later if it still runs (its status is then
    // absent). Logs the run to the engine's category.
    static DockCommandResult runShellCommand(const std::string& command, double timeoutSeconds);

    // Runs `command` with kDockCommandTimeout; true when it ended by itself with status 0.
    // Otherwise prints "Dock command failed: <command> — <reason>", logs it and returns false.
    static bool runDockCommand(const std::string& command);

    // `killall Dock` after a write, so the Dock reads its preferences again. True also when no
    // Dock was running: the one the system starts next reads the preferences as written (after
    // a line saying so). Any other failure is that of runDockCommand.
    static bool killallDockAfterWrite();

    // ---- Reading the live Dock -------------------------------------------------------------

    // Exports the domain "com.apple.dock" with /usr/bin/defaults and reads its two tile arrays.
    static Expected<CurrentDockSnapshot, DockReadError> readCurrentDock();
    // The `apps` of a fresh read; empty (after a warning line) when the Dock cannot be read.
    static std::vector<std::string> getDockApps();
    // The `items` of a fresh read; empty (after a warning line) when the Dock cannot be read.
    static std::vector<DockItem> getDockItems();
    // Every item as a descriptor; throws the DockReadError of the first item that cannot be one.
    // Links of every scheme are kept as the Dock holds them.
    static std::vector<DockItemDescriptor> dockItemDescriptors(const std::vector<DockItem>& items);
    // The same conversion, leaving out the tiles no preset can hold (a recent-items stack, a tile
    // without the URL string its kind needs); their tile types ("nil" without one) go to
    // `unusable`.
    static std::vector<DockItemDescriptor> presetItemsFromDock(const std::vector<DockItem>& items,
                                                               std::vector<std::string>* unusable = nullptr);
    // "directory-tile", "file-tile" and "url-tile": the tile types a preset holds.
    static bool isPresetTileType(std::string_view tileType);

    // ---- Writing the Dock ------------------------------------------------------------------

    // A writer only writes the Dock's preferences; the Dock's restart after it is a step of its
    // own, which the Dock write's transaction runs once every command succeeded.

    // Builds both tile arrays and imports them with `defaults import com.apple.dock` from two
    // files in the private temporary folder. True when both imports succeeded.
    static bool writePresetUsingDefaults(const std::vector<std::string>& apps,
                                         const std::vector<DockItemDescriptor>& dockItems,
                                         const std::string& presetName);

    // Clears the Dock with dockutil and adds every entry and item with one command each. Stops
    // at the first failing command, returning false.
    static bool writePresetUsingDockutil(const std::vector<std::string>& apps,
                                         const std::vector<DockItemDescriptor>& dockItems,
                                         const std::string& presetName, const std::string& dockutilPath);

    // `killall Dock` after a write with `method` (a Dock command: the quit stops it), then the
    // pause while the Dock starts again. True when the Dock was restarted, or when none ran (the
    // next to start reads the preferences as written).
    static bool restartDockAfterWrite(docktiles::WriteMethod method, const std::string& presetName);

    // The Dock's preferences as `defaults export com.apple.dock -` prints them; none when they
    // cannot be exported. Taken before a write, so a failed write can be undone.
    static std::optional<std::string> exportDockPreferences();
    // Imports preferences taken by exportDockPreferences back into the Dock's domain, without
    // restarting the Dock; false when the import failed.
    static bool restoreDockPreferences(const std::string& exported);

    // The dockutil shipped inside the application bundle (Contents/Resources/dockutil), when
    // the bundle has one. Whether it is executable is left to the run.
    static std::optional<std::string> bundledDockutil();
    // An installed, executable dockutil: /opt/homebrew/bin, /usr/local/bin, then the user's
    // login shell's PATH.
    static std::optional<std::string> locateDockutil();

    // ---- Applying presets ------------------------------------------------------------------
    // Every way of switching presets ends here. These operations are built by the apply engine
    // (app/apply, target tw_app_apply), which also reaches the preset store; link it to call them.

    // Posted on the apply's thread, no object, user info "presetName".
    static constexpr char presetDidApplyNotification[] = "DockManager.presetDidApplyNotification";
    // How long after a completed apply another one is held back (unless it bypasses).
    static constexpr double kApplyCooldownSeconds = 4.0;

    // Time of the last completed apply; before the first, 2001-01-01 00:00:00 UTC, so readers can
    // subtract it from any date. Readable from any thread. The cooldown itself is measured on the
    // steady clock, so setting the wall clock back never blocks switching.
    static std::chrono::system_clock::time_point lastApplyTime();
    // Seconds from the last completed apply to now on the engine's clock (decades before the first).
    static double secondsSinceLastApply();
    // This process's last apply could not be recorded (its mark or its record failed to write):
    // the record may name another preset than the Dock shows.
    static bool lastApplyUnrecorded();

    // Submits one Dock mutation. True when it ran now, was queued or was merged with an identical
    // one; false only when force is false and expectedRevision is no longer current. When it runs
    // now, the call returns after it and everything queued meanwhile have run. The result says
    // the request was accepted, not that the Dock changed; `completion`, when given, learns what
    // became of it (once, on the main queue). A merged request shares the outcome of the one it
    // joined.
    static bool applyPreset(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>& dockItems,
                            const std::string& presetName, bool bypassCooldown, std::uint64_t expectedRevision = 0,
                            bool force = true, std::optional<platform::Uuid> presetId = std::nullopt,
                            ApplyCompletion completion = {});
    // The same submission for callers on the main thread: an apply it starts runs on the shared
    // pool, so the call returns at once even while another program holds the Dock-write lock.
    static bool startApply(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>& dockItems,
                           const std::string& presetName, bool bypassCooldown,
                           std::optional<platform::Uuid> presetId = std::nullopt, ApplyCompletion completion = {});
    // Applies the stored preset of that name. An unknown name is refused (false) and logged, so
    // it never writes an empty Dock.
    static bool applyPresetByName(const std::string& name, bool bypassCooldown);
    // The same, applying on the shared pool as startApply does.
    static bool startApplyByName(const std::string& name, bool bypassCooldown);
    // Applies the stored preset with that id, whatever its name; an unknown id is refused.
    static bool applyPresetByID(const platform::Uuid& id, bool bypassCooldown);
    static bool applyPresetWithFolderStacks(const std::vector<std::string>& apps,
                                            const std::vector<std::shared_ptr<DockFolderStack>>& folderStacks,
                                            const std::string& presetName, bool bypassCooldown);
    // Counts accepted submissions.
    static std::uint64_t currentApplyRevision();
    static DockItemDescriptor makeDockItemDescriptor(const DockFolderStack& stack);

    // Shows and hides the companion application's docks as the preset says.
    static void applyPellorayIntegration(const std::string& presetName);
    static void reapplyPellorayForLastAppliedPreset();
};

} // namespace tarnwick
