#pragma once
// Short text notes on applications: global notes, which hold for an application in every
// preset, kept in the standard user defaults under "globalAppNotes" (a JSON object as data), and
// per-preset notes, kept in the preset's appNotes attribute (a JSON object as text). Both map a
// normalised application key to the note. Notes are stored trimmed and never empty; a value
// that is empty after trimming is no note.
//
// Used on the main thread, where the presets and their context live. Nothing is cached: every
// operation reads the defaults afresh. The writing operations throw AppNoteError for an empty
// application entry and for notes that cannot be encoded or written, and
// platform::ObjectStoreError when the context's save fails.
#include "core/model/DockPreset.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

using NoteMap = std::map<std::string, std::string>;

// An NSError of the domain "AppNoteManager".
class AppNoteError : public std::runtime_error {
public:
    static constexpr const char* kDomain = "AppNoteManager";

    AppNoteError(long code, const std::string& localizedDescription)
        : std::runtime_error(localizedDescription), code_(code)
    {
    }
    // 1: empty entry for a per-preset note, 2: for a global note, 3: notes that cannot be
    // encoded, 4: the global notes could not be written.
    long code() const { return code_; }
    std::string domain() const { return kDomain; }
    std::string localizedDescription() const { return what(); }

private:
    long code_;
};

class AppNoteManager {
public:
    static constexpr const char* kGlobalNotesKey = "globalAppNotes";

    static AppNoteManager& shared();

    const std::string globalNotesKey = kGlobalNotesKey;

    // The key a note of the application entry is filed under, the same as its actions' key
    // (core::normalizedAppKey): spacer entries of both kinds and text that is not a URL are their
    // own key; otherwise the file URL of the entry's path, doubly percent-decoded, ending in "/"
    // exactly when the entry's path does. The key does not depend on whether the application is
    // on disk.
    static std::string normalizedAppKey(std::string_view appURL);
    // The key earlier versions may have filed the entry's note under (they added or dropped the
    // final "/" by whether the path named a folder on disk); none for entries without one.
    static std::optional<std::string> olderAppKey(std::string_view appURL);

    std::optional<std::string> getGlobalNote(const std::string& appURL) const;
    bool hasGlobalNote(const std::string& appURL) const;
    std::optional<std::string> getNote(const DockPreset& preset, const std::string& appURL) const;
    bool hasNote(const DockPreset& preset, const std::string& appURL) const;
    // The global note when there is one, else the preset's.
    std::optional<std::string> getEffectiveNote(const DockPreset& preset, const std::string& appURL) const;
    // The preset's notes as stored.
    NoteMap getAllNotes(const DockPreset& preset) const;
    // The preset's notes with the global notes of the listed entries laid over them. Writes
    // nothing.
    NoteMap getExportableNotes(const DockPreset& preset, const std::vector<std::string>& appURLs) const;

    // Sets the preset's note of the entry (a note that trims to empty clears it) and saves.
    void setNote(DockPreset& preset, const std::string& appURL, const std::string& note,
                 platform::ManagedObjectContext& context) const;
    void removeNote(DockPreset& preset, const std::string& appURL, platform::ManagedObjectContext& context) const;
    // Sets the entry's global note, which then replaces its note in every preset; a note that
    // trims to empty clears the global note only.
    void setGlobalNote(const std::string& appURL, const std::string& note,
                       platform::ManagedObjectContext& context) const;
    // Removes the entry's global note; a failed write is ignored.
    void removeGlobalNote(const std::string& appURL) const;
    // Removes the preset's notes of applications that are not among `validAppURLs`.
    void cleanupOrphanedNotes(DockPreset& preset, const std::vector<std::string>& validAppURLs,
                              platform::ManagedObjectContext& context) const;

    // Lower-level steps.
    NoteMap loadGlobalNotes() const;
    // An empty map removes the defaults key.
    void saveGlobalNotes(const NoteMap& notes) const;
    // Stores the map in appNotes (the empty text for none), announces the change and saves.
    void savePresetNotes(DockPreset& preset, const NoteMap& notes, platform::ManagedObjectContext& context) const;
    // Removes the keys from the notes of every preset that has them, saving each such preset.
    void removeAppFromAllPresetNotes(const std::vector<std::string>& keys, platform::ManagedObjectContext& context) const;

private:
    void saveGlobalNotesIgnoringFailure(const NoteMap& notes) const;
};

} // namespace tarnwick
