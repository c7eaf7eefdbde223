// Auto-save: the live Dock as the user leaves it is stored into the preset applied before, once
// the new preset has been written.
#include "app/apply/DockApplyEngine.h"

#include "app/dock/DockManager.h"
#include "app/presets/AppNoteManager.h"
#include "app/presets/DockPresetManager.h"
#include "core/model/PresetApplyState.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Console.h"

#include <exception>

namespace tarnwick {

using platform::console;

std::optional<PendingDockAutoSave> DockApplyEngine::prepareAutoSave(const std::optional<std::string>& previousName,
                                                                    const std::optional<platform::Uuid>& previousId,
                                                                    const std::string& newPresetName,
                                                                    const std::optional<platform::Uuid>& newPresetId)
{
    if (!previousName) {
        console("Auto-save: No last applied preset to save to");
        return std::nullopt;
    }
    // Names are not unique: with both ids known, leaving one preset for its namesake stores the
    // Dock into the one left.
    const bool samePreset = previousId && newPresetId ? *previousId == *newPresetId : *previousName == newPresetName;
    if (samePreset) {
        console("Auto-save: Skipping - switching to the same preset (" + newPresetName + ")");
        return std::nullopt;
    }
    if (dockPreferencesUnsettled_) {
        // They hold what a failed write left, not what the user left on the Dock.
        console("Auto-save: Skipping - the Dock's preferences still hold a failed write; preset '" + *previousName
                + "' was not changed");
        DockManager::logger().error("Auto-save SKIPPED for '{}': Dock preferences not restored after a failed write",
                                    *previousName);
        return std::nullopt;
    }
    if (auto unfinished = PresetApplyState(platform::UserDefaults::standard()).applyInProgress()) {
        // Its writer stopped midway (or writes now): the Dock may hold that preset, not the one
        // the record names.
        console("Auto-save: Skipping - the apply of '" + unfinished->name + "' did not finish; preset '"
                + *previousName + "' was not changed");
        DockManager::logger().error("Auto-save SKIPPED for '{}': the apply of '{}' did not finish", *previousName,
                                    unfinished->name);
        return std::nullopt;
    }
    if (lastApplyUnrecorded_) {
        console("Auto-save: Skipping - the last apply could not be recorded; preset '" + *previousName
                + "' was not changed");
        DockManager::logger().error("Auto-save SKIPPED for '{}': the last apply was not recorded", *previousName);
        return std::nullopt;
    }
    auto snapshot = dock().readCurrentDock();
    if (!snapshot) {
        const std::string why = snapshot.error().message();
        console("Auto-save: Dock snapshot failed; preset was not changed. " + why);
        DockManager::logger().error("Auto-save snapshot FAILED for '{}': {}", *previousName, why);
        return std::nullopt;
    }
    return PendingDockAutoSave{*previousName, previousId, std::move(*snapshot)};
}

void DockApplyEngine::persistAutoSaveOnMain(const PendingDockAutoSave& pending, const std::string& newPresetName)
{
    platform::MainQueue::shared().runSync([&] { persistAutoSave(pending, newPresetName); });
}

void DockApplyEngine::persistAutoSave(const PendingDockAutoSave& pending, const std::string& newPresetName)
{
    DockPresetManager& manager = presets();
    // A recorded id is the preset's identity: when it is gone, a preset that has since taken the
    // old name is someone else's and must not be overwritten.
    std::shared_ptr<DockPreset> target = pending.previousPresetId
                                             ? manager.fetchPresetByID(*pending.previousPresetId)
                                             : manager.fetchPresetByName(pending.previousPresetName);
    if (!target) {
        console("Auto-save: Could not find last applied preset: " + pending.previousPresetName);
        return;
    }
    if (target->pellorayOnlyMode()) {
        // It never wrote the Dock, so the Dock holds another preset's contents, not its own.
        console("Auto-save: Skipping - '" + pending.previousPresetName
                + "' is a Pelloray-only preset; its contents were not changed");
        return;
    }
    try {
        auto descriptors = DockManager::dockItemDescriptors(pending.snapshot.items);
        console("Auto-save: Saving current dock state to preset '" + pending.previousPresetName
                + "' before switching to '" + newPresetName + "'");
        manager.updatePresetContents(*target, pending.snapshot.apps, descriptors);
    } catch (const std::exception& error) {
        manager.context().rollback();
        console(std::string("Auto-save: Snapshot was not persisted: ") + error.what());
        DockManager::logger().error("Auto-save persistence FAILED for '{}': {}", pending.previousPresetName,
                                    std::string(error.what()));
        return;
    }
    try {
        notes().cleanupOrphanedNotes(*target, pending.snapshot.apps, manager.context());
    } catch (const std::exception& error) {
        console(std::string("Auto-save: Failed to clean up orphaned app notes: ") + error.what());
    }
    console("Auto-save: Successfully saved current dock state to preset '" + pending.previousPresetName + "'");
}

} // namespace tarnwick
