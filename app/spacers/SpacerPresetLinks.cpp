/*
 * Rewrites renamed spacer entries in the stored presets as one unit: all edits are made in the
 * store's context first, then saved once, and a failure at any point rolls all of them back.
 */
#include "app/spacers/SpacerPresetLinks.h"

#include "app/presets/DockPresetManager.h"
#include "app/presets/JsonText.h"
#include "platform/log/Console.h"
#include "platform/notify/NotificationCenter.h"

#include <algorithm>

namespace tarnwick::spacers {

int replaceSpacerInPresets(DockPresetManager& presets, const std::vector<std::string>& oldEntries,
                           const std::string& newEntry)
{
    int changed = 0;
    for (const auto& preset : presets.fetchAllPresets()) {
        if (!preset->apps())
            continue;
        std::vector<std::string> apps = presets.decodeApps(*preset);
        bool hit = false;
        for (auto& entry : apps) {
            // An entry that already equals the new one is no change, so a preset is not counted or
            // saved for it. Every match is replaced: A, B, A with A renamed to C becomes C, B, C
            // and counts as one preset.
            if (entry != newEntry && std::find(oldEntries.begin(), oldEntries.end(), entry) != oldEntries.end()) {
                entry = newEntry;
                hit = true;
            }
        }
        if (!hit)
            continue;
        auto text = encodeJsonText(platform::json::Value(apps));
        if (!text) {
            platform::console("❌ Failed to update presets for the renamed spacer: " + text.error());
            // This also discards the edits already made to earlier presets in the loop, hence the
            // result 0.
            presets.context().rollback();
            return 0;
        }
        preset->setApps(*text);
        ++changed;
    }
    if (changed == 0)
        return 0;
    if (auto saved = presets.context().save(); !saved) {
        platform::console("❌ Failed to update presets for the renamed spacer: " + saved.error().description());
        presets.context().rollback();
        return 0;
    }
    // Posted only after a successful save, so observers never hear of edits that were rolled back.
    platform::NotificationCenter::defaultCenter().post(DockPresetManager::kPresetsDidChangeNotification);
    return changed;
}

void replaceSpacerInSharedPresets(const std::vector<std::string>& oldEntries, const std::string& newEntry)
{
    replaceSpacerInPresets(DockPresetManager::shared(), oldEntries, newEntry);
}

} // namespace tarnwick::spacers
