#include "app/exchange/ExportDocument.h"

#include "app/exchange/PresetManager.h"
#include "app/exchange/UserPaths.h"
#include "core/model/DockPreset.h"

namespace tarnwick {

std::vector<DockPresetDTO> ExportDocument::records() const
{
    std::optional<std::map<std::string, SafariWebAppMetadata>> metadata;
    if (appMetadata)
        metadata = anonymizeUserPaths(*appMetadata);
    std::vector<DockPresetDTO> out;
    for (const auto& item : presets) {
        DockPresetDTO record = DockPresetDTO::fromPreset(*item.preset);
        record.idString.reset();
        record.name = item.exportName;
        record.apps = anonymizeUserPathsInText(record.apps);
        std::vector<DockFolderStackDTO> stacks;
        for (auto stack : record.folderStacks) {
            if (!includeFolders && stack.itemType == "folder")
                continue;
            stack.path = anonymizeUserPathsInText(stack.path);
            stack.url = anonymizeUserPathsInText(stack.url);
            stacks.push_back(std::move(stack));
        }
        record.folderStacks = std::move(stacks);
        // The stored notes travel as they are, but their keys are paths too.
        record.appNotes = PresetManager::anonymizeNotesJSON(record.appNotes);
        record.appMetadata = metadata;
        out.push_back(std::move(record));
    }
    return out;
}

std::string ExportDocument::fileContents() const { return encodeTransferFile(records()); }

} // namespace tarnwick
