#pragma once
// The small steps the writers and the import share: the application list of a preset, the notes
// that travel with it, and the user-folder rule on note keys.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/exchange/TransferRecord.h"
#include "platform/foundation/Expected.h"

namespace tarnwick {

class DockPreset;

class PresetManager {
public:
    // The preset's notes with the global notes of its applications laid over them, as compact
    // JSON; none when there are none.
    static std::optional<std::string> exportableNotesJSON(const DockPreset& preset, std::string_view appsText);
    // The user-folder rule on every key of a notes JSON text; notes unchanged. Text that is not a
    // JSON object of texts is returned unchanged.
    static std::optional<std::string> anonymizeNotesJSON(const std::optional<std::string>& notes);
    // The reverse rule on every key, as an import restores application entries.
    static std::optional<std::string> restoreNotesJSON(const std::optional<std::string>& notes);

    // Writes the preset as a transfer file of one record: no identifier, the global notes of its
    // applications merged into its notes, the user-folder rule on entries, paths, note keys and
    // metadata keys, and "appMetadata" always present. The file is replaced in one step, so a
    // failed export leaves an existing file as it was. Run where the preset may be read.
    static Expected<void, std::string> exportPresetToFile(const DockPreset& preset, const std::filesystem::path& destination,
                                                          const std::map<std::string, SafariWebAppMetadata>& metadata);
};

} // namespace tarnwick
