// DockManager's apply operations, served by the process's apply engine.
#include "app/apply/DockApplyEngine.h"
#include "app/dock/DockManager.h"
#include "core/model/DockFolderStack.h"

namespace tarnwick {

std::chrono::system_clock::time_point DockManager::lastApplyTime() { return DockApplyEngine::shared().lastApplyTime(); }

double DockManager::secondsSinceLastApply() { return DockApplyEngine::shared().secondsSinceLastApply(); }

// While the engine's lastApplyUnrecorded_ is set, DockApplyEngine::prepareAutoSave refuses to
// store the Dock into the previous preset, because the recorded name may not be the preset the
// Dock was last given.
bool DockManager::lastApplyUnrecorded() { return DockApplyEngine::shared().lastApplyUnrecorded(); }

// The apps, items, name, cooldown flag and id are packed into one request; expectedRevision, force
// and completion travel beside it. The id matters where names repeat: prepareAutoSave compares ids
// when both are known and falls back to names otherwise.
bool DockManager::applyPreset(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>& dockItems,
                              const std::string& presetName, bool bypassCooldown, std::uint64_t expectedRevision,
                              bool force, std::optional<platform::Uuid> presetId, ApplyCompletion completion)
{
    return DockApplyEngine::shared().applyPreset({apps, dockItems, presetName, bypassCooldown, std::move(presetId)},
                                                 expectedRevision, force, std::move(completion));
}

bool DockManager::startApply(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>& dockItems,
                             const std::string& presetName, bool bypassCooldown, std::optional<platform::Uuid> presetId,
                             ApplyCompletion completion)
{
    // 0 and true stand where applyPreset passes expectedRevision and force, so a caller of
    // startApply has no say in either.
    return DockApplyEngine::shared().startApply({apps, dockItems, presetName, bypassCooldown, std::move(presetId)}, 0,
                                                true, std::move(completion));
}

bool DockManager::applyPresetByName(const std::string& name, bool bypassCooldown)
{
    return DockApplyEngine::shared().applyPresetByName(name, bypassCooldown);
}

bool DockManager::startApplyByName(const std::string& name, bool bypassCooldown)
{
    return DockApplyEngine::shared().startApplyByName(name, bypassCooldown);
}

bool DockManager::applyPresetByID(const platform::Uuid& id, bool bypassCooldown)
{
    return DockApplyEngine::shared().applyPresetByID(id, bypassCooldown);
}

// Builds one descriptor per stack, in the order given, then takes the same path as applyPreset. An
// empty list simply gives no items. Each pointer must be non-null, since it is dereferenced
// unchecked.
bool DockManager::applyPresetWithFolderStacks(const std::vector<std::string>& apps,
                                              const std::vector<std::shared_ptr<DockFolderStack>>& folderStacks,
                                              const std::string& presetName, bool bypassCooldown)
{
    std::vector<DockItemDescriptor> items;
    items.reserve(folderStacks.size());
    for (const auto& stack : folderStacks)
        items.push_back(makeDockItemDescriptor(*stack));
    // The preset id and the completion are left to their default arguments; 0 and true are the
    // same pair that startApply uses.
    return applyPreset(apps, items, presetName, bypassCooldown, 0, true);
}

std::uint64_t DockManager::currentApplyRevision() { return DockApplyEngine::shared().currentRevision(); }

DockItemDescriptor DockManager::makeDockItemDescriptor(const DockFolderStack& stack)
{
    return DockItemDescriptor::fromStoredItem(stack);
}

void DockManager::applyPellorayIntegration(const std::string& presetName)
{
    DockApplyEngine::shared().applyPellorayIntegration(presetName);
}

void DockManager::reapplyPellorayForLastAppliedPreset() { DockApplyEngine::shared().reapplyPellorayForLastAppliedPreset(); }

} // namespace tarnwick
