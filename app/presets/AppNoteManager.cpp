/*
 * Stores users' notes about applications in two places: one global map in the user defaults, and
 * one map per preset, kept as JSON text in the preset itself. Each operation loads a whole map,
 * changes it and writes it back whole, with nothing cached between calls. Lookups accept an
 * entry's current key or its older form, while new notes go under the current key only. A global
 * note takes precedence over a preset's note, and setting one removes the application's entries
 * from the presets.
 */
#include "app/presets/AppNoteManager.h"

#include "app/presets/JsonText.h"
#include "core/actions/AppKey.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"

#include <set>

namespace tarnwick {

using namespace platform;

namespace {

// The key and, where there is one, the older form of the same entry's key.
std::vector<std::string> keyForms(std::string_view appURL)
{
    // The current key must stay first: the setters and the export write under forms.front().
    std::vector<std::string> forms{AppNoteManager::normalizedAppKey(appURL)};
    if (auto older = AppNoteManager::olderAppKey(appURL))
        forms.push_back(*older);
    return forms;
}

// The entry's note in `notes` (under its key, else under the older form), trimmed; none when
// absent or blank.
std::optional<std::string> noteIn(const NoteMap& notes, std::string_view appURL)
{
    for (const auto& key : keyForms(appURL)) {
        // A blank note does not end the search. With "  " under the current key and "Mail" under
        // the older one, the result is "Mail".
        if (auto it = notes.find(key); it != notes.end()) {
            std::string note = trimmed(it->second);
            if (!note.empty())
                return note;
        }
    }
    return std::nullopt;
}

// Removes every form of the entry's key; true when one was there.
bool eraseForms(NoteMap& notes, const std::vector<std::string>& forms)
{
    // Goes through all the forms without stopping at the first hit, so that an old entry cannot
    // reappear once the current one is gone.
    bool erased = false;
    for (const auto& key : forms)
        erased |= notes.erase(key) > 0;
    return erased;
}

std::string encodeNotes(const NoteMap& notes)
{
    json::Value object = json::Value::object();
    for (const auto& [key, note] : notes)
        object[key] = note;
    auto text = encodeJsonText(object);
    if (!text)
        throw AppNoteError(3, "The notes could not be encoded: " + text.error());
    return *text;
}

NoteMap decodeNotes(std::string_view text)
{
    // Text that does not decode gives an empty map, so readers see no notes instead of an error.
    auto decoded = json::decodeAs<NoteMap>(text);
    return decoded ? std::move(*decoded) : NoteMap{};
}

} // namespace

AppNoteManager& AppNoteManager::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<AppNoteManager> instance;
    return *instance;
}

std::string AppNoteManager::normalizedAppKey(std::string_view appURL) { return core::normalizedAppKey(appURL); }

std::optional<std::string> AppNoteManager::olderAppKey(std::string_view appURL) { return core::olderAppKey(appURL); }

NoteMap AppNoteManager::loadGlobalNotes() const
{
    auto data = UserDefaults::standard().dataForKey(globalNotesKey);
    if (!data)
        return {};
    return decodeNotes(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

// Throws AppNoteError 3 when encoding fails, before the defaults are touched, and 4 when the write
// fails.
void AppNoteManager::saveGlobalNotes(const NoteMap& notes) const
{
    auto defaults = UserDefaults::standard();
    bool written = false;
    // No notes means no stored key, which loadGlobalNotes reads back as an empty map.
    if (notes.empty()) {
        written = defaults.removeObject(globalNotesKey);
    } else {
        std::string text = encodeNotes(notes);
        written = defaults.set(globalNotesKey, PlistData(text.begin(), text.end()));
    }
    if (!written)
        throw AppNoteError(4, "The global notes could not be written: "
                                  + (defaults.error() ? defaults.error()->message() : std::string("unknown failure")));
}

void AppNoteManager::saveGlobalNotesIgnoringFailure(const NoteMap& notes) const
{
    try {
        saveGlobalNotes(notes);
    } catch (const AppNoteError&) {
        // Clearing a note is best effort: the stale note stays until the next write.
    }
}

NoteMap AppNoteManager::getAllNotes(const DockPreset& preset) const
{
    auto text = preset.appNotes();
    if (!text || text->empty())
        return {};
    return decodeNotes(*text);
}

void AppNoteManager::savePresetNotes(DockPreset& preset, const NoteMap& notes, ManagedObjectContext& context) const
{
    // An empty map is stored as empty text, which getAllNotes reads as no notes. Encoding comes
    // before the preset is changed, so a failure there leaves its old text in place.
    std::string text = notes.empty() ? std::string() : encodeNotes(notes);
    preset.setAppNotes(text);
    // Views showing the preset's notes follow this announcement even when the text was unchanged.
    preset.willChangeValue("appNotes");
    preset.didChangeValue("appNotes");
    if (auto saved = context.save(); !saved)
        throw saved.error();
}

// Takes finished key forms, not application URLs: they are compared as they stand. Each changed
// preset is saved on its own, so an error part way leaves the earlier presets already saved.
void AppNoteManager::removeAppFromAllPresetNotes(const std::vector<std::string>& keys,
                                                 ManagedObjectContext& context) const
{
    auto presets = context.fetch<DockPreset>(FetchRequest(DockPreset::kEntityName));
    if (!presets)
        throw presets.error();
    for (auto& preset : *presets) {
        NoteMap notes = getAllNotes(*preset);
        if (eraseForms(notes, keys))
            savePresetNotes(*preset, notes, context);
    }
}

std::optional<std::string> AppNoteManager::getGlobalNote(const std::string& appURL) const
{
    return noteIn(loadGlobalNotes(), appURL);
}

bool AppNoteManager::hasGlobalNote(const std::string& appURL) const
{
    return getGlobalNote(appURL).has_value();
}

std::optional<std::string> AppNoteManager::getNote(const DockPreset& preset, const std::string& appURL) const
{
    return noteIn(getAllNotes(preset), appURL);
}

bool AppNoteManager::hasNote(const DockPreset& preset, const std::string& appURL) const
{
    return getNote(preset, appURL).has_value();
}

// The global note is tried first; a blank one counts as absent and lets the preset's note through.
std::optional<std::string> AppNoteManager::getEffectiveNote(const DockPreset& preset, const std::string& appURL) const
{
    if (auto global = getGlobalNote(appURL))
        return global;
    return getNote(preset, appURL);
}

NoteMap AppNoteManager::getExportableNotes(const DockPreset& preset, const std::vector<std::string>& appURLs) const
{
    // Starts from the preset's whole map, so notes for applications outside appURLs are exported
    // too.
    NoteMap result = getAllNotes(preset);
    for (const auto& appURL : appURLs) {
        auto global = getGlobalNote(appURL);
        if (!global)
            continue;
        auto forms = keyForms(appURL);
        // Both forms go before the global note is added. Otherwise a preset note under the older
        // key would be exported beside the global one for the same application.
        eraseForms(result, forms);
        result[forms.front()] = *global;
    }
    return result;
}

// A blank note acts as a removal. The note is stored even when a global one exists, but
// getEffectiveNote keeps returning the global one.
void AppNoteManager::setNote(DockPreset& preset, const std::string& appURL, const std::string& note,
                             ManagedObjectContext& context) const
{
    if (appURL.empty())
        throw AppNoteError(1, "Cannot set note for empty app URL");
    const std::string text = trimmed(note);
    const auto forms = keyForms(appURL);
    NoteMap notes = getAllNotes(preset);
    // Erasing first also moves an entry from the older key to the current one when the new text is
    // added below.
    const bool hadNote = eraseForms(notes, forms);
    // Nothing to store and nothing removed, so the save and its change announcement are skipped.
    if (text.empty() && !hadNote)
        return;
    if (!text.empty())
        notes[forms.front()] = text;
    savePresetNotes(preset, notes, context);
}

void AppNoteManager::removeNote(DockPreset& preset, const std::string& appURL, ManagedObjectContext& context) const
{
    NoteMap notes = getAllNotes(preset);
    if (eraseForms(notes, keyForms(appURL)))
        savePresetNotes(preset, notes, context);
}

void AppNoteManager::setGlobalNote(const std::string& appURL, const std::string& note,
                                   ManagedObjectContext& context) const
{
    if (appURL.empty())
        throw AppNoteError(2, "Cannot set global note for empty app URL");
    const std::string text = trimmed(note);
    const auto forms = keyForms(appURL);
    NoteMap notes = loadGlobalNotes();
    const bool hadNote = eraseForms(notes, forms);
    // Clearing leaves the presets alone and swallows a failed write, unlike setting a note, which
    // reports it.
    if (text.empty()) {
        if (hadNote)
            saveGlobalNotesIgnoringFailure(notes);
        return;
    }
    notes[forms.front()] = text;
    // Written before the presets are touched: if this throws, their notes are still there.
    saveGlobalNotes(notes);
    // A global note replaces the application's note in every preset.
    removeAppFromAllPresetNotes(forms, context);
}

void AppNoteManager::removeGlobalNote(const std::string& appURL) const
{
    NoteMap notes = loadGlobalNotes();
    if (eraseForms(notes, keyForms(appURL)))
        saveGlobalNotesIgnoringFailure(notes);
}

void AppNoteManager::cleanupOrphanedNotes(DockPreset& preset, const std::vector<std::string>& validAppURLs,
                                          ManagedObjectContext& context) const
{
    // Holds both forms of each URL's key, so a note still stored under the older form is not taken
    // for an orphan. An empty list of URLs removes all the preset's notes.
    std::set<std::string> valid;
    for (const auto& appURL : validAppURLs)
        for (auto& key : keyForms(appURL))
            valid.insert(std::move(key));
    NoteMap notes = getAllNotes(preset);
    bool orphaned = false;
    for (auto it = notes.begin(); it != notes.end();) {
        if (valid.contains(it->first)) {
            ++it;
        } else {
            // Erasing invalidates the iterator, so the loop continues from the one returned and
            // advances by itself only past kept entries.
            it = notes.erase(it);
            orphaned = true;
        }
    }
    if (orphaned)
        savePresetNotes(preset, notes, context);
}

} // namespace tarnwick
