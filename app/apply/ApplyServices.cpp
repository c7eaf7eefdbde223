/*
 * Carries the live Dock's reads, writes, preference backups and restarts to the Dock engine's
 * static functions. DockBackend keeps no state, and its virtual methods let a substitute replace
 * single steps. restartAfterWrite() belongs after a writer that succeeded, and exportPreferences()
 * supplies the text that restorePreferences() takes back after a failed write.
 */
#include "app/apply/ApplyServices.h"

#include "app/dock/DockManager.h"
#include "core/model/DockWrite.h"

namespace tarnwick {

Expected<CurrentDockSnapshot, DockReadError> DockBackend::readCurrentDock() { return DockManager::readCurrentDock(); }

std::optional<std::string> DockBackend::bundledDockutil() { return DockManager::bundledDockutil(); }

std::optional<std::string> DockBackend::locateDockutil() { return DockManager::locateDockutil(); }

bool DockBackend::writeUsingDockutil(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>& items,
                                     const std::string& presetName, const std::string& dockutilPath)
{
    return DockManager::writePresetUsingDockutil(apps, items, presetName, dockutilPath);
}

bool DockBackend::writeUsingDefaults(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>& items,
                                     const std::string& presetName)
{
    return DockManager::writePresetUsingDefaults(apps, items, presetName);
}

bool DockBackend::restartAfterWrite(docktiles::WriteMethod method, const std::string& presetName)
{
    return DockManager::restartDockAfterWrite(method, presetName);
}

std::optional<std::string> DockBackend::exportPreferences() { return DockManager::exportDockPreferences(); }

bool DockBackend::restorePreferences(const std::string& exported) { return DockManager::restoreDockPreferences(exported); }

// Goes through DockWrite's system hooks, unlike restartAfterWrite(), which goes through
// DockManager and needs the write method and preset name.
bool DockBackend::restartDock() { return DockWrite::systemHooks().restartDock(); }

} // namespace tarnwick
