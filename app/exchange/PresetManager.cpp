/*
 * Turns a preset into a transfer file and prepares the notes that go with it. The export builds a
 * record, gathers notes while the application entries still hold their real paths, then applies
 * the user-folder rule to each text that carries a path and writes the result in one step. The two
 * note-key conversions share one helper and differ only in the direction of the rule they pass to
 * it.
 */
#include "app/exchange/PresetManager.h"

#include <functional>
#include <map>

#include "app/exchange/UserPaths.h"
#include "app/presets/AppNoteManager.h"
#include "app/presets/JsonText.h"
#include "app/presets/PresetAppList.h"
#include "core/model/DockPreset.h"
#include "platform/foundation/Json.h"
#include "platform/plist/AtomicFile.h"

namespace tarnwick {

namespace {

// Builds a second object under the converted keys and gives it back only if at least one key
// changed. Absent or empty text, text that does not parse and a value that is not an object all
// come back as they were given.
std::optional<std::string> rewriteKeys(const std::optional<std::string>& notes,
                                       const std::function<std::string(std::string_view)>& rule)
{
    if (!notes || notes->empty())
        return notes;
    auto parsed = platform::json::parse(*notes);
    if (!parsed || !parsed->is_object())
        return notes;
    platform::json::Value out = platform::json::Value::object();
    bool changed = false;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
        // One value that is not a string rejects the whole text, so the result is never half
        // converted.
        if (!it.value().is_string())
            return notes;
        std::string key = rule(it.key());
        changed = changed || key != it.key();
        out[key] = it.value();
    }
    // Keys the rule leaves alone keep the text as it was written.
    if (!changed)
        return notes;
    auto text = encodeJsonText(out);
    return text ? std::optional<std::string>(*text) : notes;
}

} // namespace

std::optional<std::string> PresetManager::exportableNotesJSON(const DockPreset& preset, std::string_view appsText)
{
    // Notes are looked up by the decoded application entries, so the text passed in must still
    // hold the paths as the preset stores them.
    auto notes = AppNoteManager::shared().getExportableNotes(preset, decodePresetAppList(appsText).apps);
    if (notes.empty())
        return std::nullopt;
    platform::json::Value value = platform::json::Value::object();
    for (const auto& [key, note] : notes)
        value[key] = note;
    auto text = encodeJsonText(value);
    if (!text)
        return std::nullopt;
    return *text;
}

std::optional<std::string> PresetManager::anonymizeNotesJSON(const std::optional<std::string>& notes)
{
    return rewriteKeys(notes, [](std::string_view key) { return anonymizeUserPathsInText(key); });
}

std::optional<std::string> PresetManager::restoreNotesJSON(const std::optional<std::string>& notes)
{
    return rewriteKeys(notes, [](std::string_view key) { return restoreUserPathsInText(key); });
}

Expected<void, std::string> PresetManager::exportPresetToFile(const DockPreset& preset,
                                                              const std::filesystem::path& destination,
                                                              const std::map<std::string, SafariWebAppMetadata>& metadata)
{
    DockPresetDTO record = DockPresetDTO::fromPreset(preset);
    record.idString.reset();
    // Must run before the next line rewrites record.apps, because the lookup needs the real
    // entries. The merged notes replace whatever fromPreset put into the record, and their keys
    // are anonymised separately below.
    auto notes = exportableNotesJSON(preset, record.apps);
    record.apps = anonymizeUserPathsInText(record.apps);
    record.appNotes = anonymizeNotesJSON(notes);
    for (auto& stack : record.folderStacks) {
        stack.path = anonymizeUserPathsInText(stack.path);
        stack.url = anonymizeUserPathsInText(stack.url);
    }
    record.appMetadata = anonymizeUserPaths(metadata);
    return platform::writeFileAtomically(destination, encodeTransferFile({record}));
}

} // namespace tarnwick
