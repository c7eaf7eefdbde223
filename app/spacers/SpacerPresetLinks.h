#pragma once
// Presets that hold a spacer follow it when it is renamed: the rebuilt bundle lives under the new
// name and the old one is gone, so every stored entry of the old bundle is rewritten.
#include <string>
#include <vector>

namespace tarnwick {
class DockPresetManager;
}

namespace tarnwick::spacers {

// Replaces every application-list entry equal to one of `oldEntries` by `newEntry`, in every
// preset, in one save of the store; then posts "DockPresetManager.PresetsDidChangeNotification"
// once. Gives the number of presets changed (0 when nothing matched or the save failed, which
// is printed and rolled back).
int replaceSpacerInPresets(DockPresetManager& presets, const std::vector<std::string>& oldEntries,
                           const std::string& newEntry);
// The same over the application's preset store (DockPresetManager::shared()).
void replaceSpacerInSharedPresets(const std::vector<std::string>& oldEntries, const std::string& newEntry);

} // namespace tarnwick::spacers
