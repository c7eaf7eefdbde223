#pragma once
// The backup file of the export wizard ("DockPresets.json"): one record per chosen preset, under
// the name the user typed, without identifiers, with the user-folder rule on entries, paths and
// note keys, folder items only when asked for, and the same metadata map in every record.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/exchange/TransferRecord.h"

namespace tarnwick {

class DockPreset;

struct ExportDocument {
    struct Item {
        std::shared_ptr<DockPreset> preset;
        std::string exportName;
    };

    static constexpr const char* kDefaultFileName = "DockPresets.json";

    std::vector<Item> presets;
    bool includeFolders = false;
    std::optional<std::map<std::string, SafariWebAppMetadata>> appMetadata;

    // The records the file holds, in the order of `presets`. Read where the presets may be read.
    std::vector<DockPresetDTO> records() const;
    // The file's bytes.
    std::string fileContents() const;
};

} // namespace tarnwick
