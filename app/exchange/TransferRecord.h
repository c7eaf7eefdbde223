#pragma once
// The transfer record of a preset: how presets travel in export files, Quenlo uploads and preset
// links. Writers produce pretty-printed JSON with ISO 8601 UTC dates in whole seconds and leave
// absent optional fields out; the reader is strict (types, required keys, the date form) and
// refuses hostile input whole before anything is built from it (see TransferDecoding.h).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Json.h"
#include "platform/objectstore/ManagedObjectContext.h"

namespace tarnwick {

class DockPreset;
class DockFolderStack;

struct SafariWebAppMetadata {
    enum class AppType { safari, regular };

    std::string appName;
    AppType appType = AppType::regular;
    std::optional<std::string> appUrl;
    std::optional<std::string> appIcon;
    std::optional<std::string> bundleIdentifier;

    bool operator==(const SafariWebAppMetadata&) const = default;
};

struct DockFolderStackDTO {
    std::string path;
    std::string displayAs;
    std::string showAs;
    std::string sortOrder;
    std::int64_t order = 0;
    std::string itemType;
    std::string url;
    std::string label;

    bool operator==(const DockFolderStackDTO&) const = default;

    static DockFolderStackDTO fromStack(const DockFolderStack& stack);
};

struct DockPresetDTO {
    std::optional<std::string> idString;
    std::string name;
    platform::Date createdAt;
    std::string apps;
    std::optional<std::string> appNotes;
    std::vector<DockFolderStackDTO> folderStacks;
    std::optional<std::map<std::string, SafariWebAppMetadata>> appMetadata;
    std::optional<std::string> lastContextStatus;
    std::optional<std::string> lastContextNextSteps;
    std::optional<platform::Date> lastContextUpdatedAt;

    bool operator==(const DockPresetDTO&) const = default;

    // The record of a stored preset; read where the preset's context may be read.
    static DockPresetDTO fromPreset(const DockPreset& preset);
    // Inserts a new preset and its items into `context` without saving it. The item orders must
    // already fit 16 bits (the reader refuses records whose orders do not).
    std::shared_ptr<DockPreset> makePreset(platform::ManagedObjectContext& context) const;
};

// ISO 8601 internet date-time in UTC with whole seconds: "2024-05-01T09:30:00Z".
std::string iso8601String(platform::Date date);
// Only that form; nullopt for anything else.
std::optional<platform::Date> parseISO8601(std::string_view text);

// JSON values of the records (absent optional fields left out).
platform::json::Value toJson(const SafariWebAppMetadata& metadata);
platform::json::Value toJson(const DockFolderStackDTO& stack);
platform::json::Value toJson(const DockPresetDTO& preset);

// The transfer file: a pretty-printed JSON array of records, UTF-8.
std::string encodeTransferFile(const std::vector<DockPresetDTO>& presets);
// One record object alone (the upload body's preset text).
std::string encodeTransferRecord(const DockPresetDTO& preset);

} // namespace tarnwick
