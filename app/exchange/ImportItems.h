#pragma once
// The import wizard's model of what it read: one ImportPresetItem per transfer record, one
// ImportAppItem per application entry and one ImportFolderStackItem per Dock item, with the
// user's choices (selection, name) and what the existence checks found. The records inside stay
// as parsed; identifiers are new random UUIDs that never reach the store.
#include <optional>
#include <string>
#include <vector>

#include "app/exchange/TransferRecord.h"
#include "platform/foundation/Uuid.h"

namespace tarnwick {

enum class ImportStep { fileSelection = 0, preview = 1, confirmation = 2 };

inline constexpr ImportStep kAllImportSteps[] = {ImportStep::fileSelection, ImportStep::preview,
                                                  ImportStep::confirmation};
// The step of a raw value; none outside 0...2.
std::optional<ImportStep> importStepFromRaw(int raw);
// "File", "Preview", "Import".
const char* importStepTitle(ImportStep step);

struct ImportAppItem {
    enum class SpacerType { regular, small };

    platform::Uuid id;
    std::string originalURL;
    std::string displayName;
    std::string filePath;
    bool isSelected = false;
    bool existsOnSystem = false;
    bool isSafariWebApp = false;
    std::optional<SafariWebAppMetadata> safariWebAppMetadata;
    bool isSpacer = false;
    std::optional<SpacerType> spacerType;
};

struct ImportFolderStackItem {
    platform::Uuid id;
    DockFolderStackDTO originalStack;
    bool isSelected = true;
    bool existsOnSystem = true;
};

struct ImportPresetItem {
    platform::Uuid id;
    DockPresetDTO originalDTO;
    bool isSelected = true;
    std::string importName;
    std::vector<ImportAppItem> apps;
    std::vector<ImportFolderStackItem> folderStacks;

    // Counts the preview row shows.
    int missingAppsCount() const;
    int safariWebAppsNeedingSetupCount() const;
    int missingFoldersCount() const;
    int selectedAppsCount() const;
    int selectedFolderStacksCount() const;
};

// Builders: one item per record, with the quick existence tests.
ImportPresetItem makeImportPresetItem(const DockPresetDTO& record);
ImportAppItem makeImportAppItem(const std::string& entry, const std::optional<SafariWebAppMetadata>& metadata);

} // namespace tarnwick
