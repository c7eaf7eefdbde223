// Global and per-preset application notes: storage, precedence, the export form, keys and the
// clean-up of notes whose application left the preset.
#include "tests/app/presets/PresetTestSupport.h"

#include "app/presets/AppNoteManager.h"
#include "platform/foundation/Url.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

using Opt = std::optional<std::string>;

// Both constants end in "/" and keep their percent escapes, the form in which notes are filed, so
// the same text serves as the argument and as the expected key.
const std::string kSafari = "file:///Applications/Safari.app/";
const std::string kMail = "file:///Applications/Mail.app/";
const std::string kMyApp = "file:///Applications/My%20App.app/";

// Fixture for notes kept in a real store. A test changes notes through the shared manager and the
// fixture's context, then reads them back through storedNotes or storedGlobalNotesText, so a
// change that was never saved shows up as a difference.
class AppNotes : public ::testing::Test {
protected:
    // Saves at once, because storedNotes looks the preset up by its object ID from a second stack,
    // which can find only what has reached the store.
    std::shared_ptr<DockPreset> addPreset(const std::string& name)
    {
        auto preset = stack.context().insertNewObject<DockPreset>();
        preset->setName(name);
        EXPECT_TRUE(stack.context().save());
        return preset;
    }
    // The preset's notes as the next start reads them from the store file.
    NoteMap storedNotes(const DockPreset& preset)
    {
        // A second stack has its own context, so pending changes in the fixture's context can't
        // leak into the answer. It ends with this function, which is why the notes are returned by
        // value and not the preset.
        StoreStack fresh;
        auto found = fresh.context().existingObject(preset.objectID());
        EXPECT_TRUE(found);
        return notes.getAllNotes(*std::static_pointer_cast<DockPreset>(*found));
    }
    std::optional<std::string> storedGlobalNotesText()
    {
        // Keeps an absent key apart from a stored empty value: no data gives nullopt, while data
        // of zero length would give an empty string.
        auto data = platform::UserDefaults::standard().dataForKey(AppNoteManager::kGlobalNotesKey);
        return data ? Opt(std::string(data->begin(), data->end())) : std::nullopt;
    }

    // Members are built in this order and destroyed in reverse, so the home is there before the
    // stack is built and outlasts it.
    TestHome home;
    StoreStack stack;
    // The manager is shared by the whole process and not rebuilt for each test, so the notes a
    // test sees must come from the preset or from the user defaults.
    AppNoteManager& notes = AppNoteManager::shared();
};

TEST_F(AppNotes, PresetNotesAreTrimmedStoredAndCleared)
{
    auto work = addPreset("Work");
    // Trimming takes the two leading spaces and the final newline but leaves the spaces between
    // words.
    notes.setNote(*work, kSafari, "  Check the tabs\n", stack.context());
    notes.setNote(*work, kMail, "Inbox zero", stack.context());
    EXPECT_EQ(notes.getNote(*work, kSafari), Opt("Check the tabs"));
    EXPECT_TRUE(notes.hasNote(*work, kMail));
    EXPECT_EQ(storedNotes(*work), (NoteMap{{kSafari, "Check the tabs"}, {kMail, "Inbox zero"}}));
    // The stored text is JSON with "/" written as "\/" and keys in sorted order: Mail comes first
    // although Safari's note was set first.
    EXPECT_EQ(work->appNotes(),
              Opt(R"({"file:\/\/\/Applications\/Mail.app\/":"Inbox zero","file:\/\/\/Applications\/Safari.app\/":"Check the tabs"})"));

    // Trimming leaves nothing of this text, so the call acts as a removal and doesn't store an
    // empty note.
    notes.setNote(*work, kSafari, " \n\t ", stack.context());
    EXPECT_FALSE(notes.hasNote(*work, kSafari)) << "a blank note clears";
    notes.removeNote(*work, kMail, stack.context());
    EXPECT_EQ(work->appNotes(), Opt("")) << "the last note leaves the empty text";
    EXPECT_TRUE(storedNotes(*work).empty());

    // Stored values that are blank or unreadable are no notes.
    work->setAppNotes(std::string(R"({"file:\/\/\/Applications\/Safari.app\/":"   "})"));
    // The key is present but its value is three spaces, so reading applies the blank rule too and
    // doesn't rely on setNote having applied it.
    EXPECT_FALSE(notes.getNote(*work, kSafari));
    work->setAppNotes(std::string("not json"));
    EXPECT_TRUE(notes.getAllNotes(*work).empty());

    // The error code tells the two setters apart: 1 here, 2 for the global note.
    try {
        notes.setNote(*work, "", "note", stack.context());
        FAIL() << "an empty entry is refused";
    } catch (const AppNoteError& e) {
        EXPECT_EQ(e.domain(), "AppNoteManager");
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.localizedDescription(), "Cannot set note for empty app URL");
    }
}

TEST_F(AppNotes, SavingNotesAnnouncesTheChangeToThePresetsObservers)
{
    auto work = addPreset("Work");
    notes.setNote(*work, kSafari, "First", stack.context());
    std::vector<std::string> heard;
    auto will = work->observeWillChange([&](std::string_view key) { heard.push_back("will " + std::string(key)); });
    // The suffix records whether the context still had pending changes when the observer ran,
    // which shows where the notice falls relative to the save.
    auto did = work->observe([&](std::string_view key) {
        heard.push_back("did " + std::string(key) + (work->managedObjectContext()->hasChanges() ? " unsaved" : ""));
    });
    int saves = 0;
    // Adds one for a save that lists this preset among its updated objects, and nothing for a save
    // that doesn't.
    auto saved = stack.context().observeDidSave([&](const platform::ContextChanges& c) {
        saves += std::count(c.updatedIDs.begin(), c.updatedIDs.end(), work->objectID()) > 0;
    });

    // The same text again: no stored change, but the announcement still comes, before the save.
    notes.setNote(*work, kSafari, "First", stack.context());
    // No " unsaved" here: writing the same text left the context without changes, so there was
    // nothing to save either.
    EXPECT_EQ(heard, (std::vector<std::string>{"will appNotes", "did appNotes"}));
    EXPECT_EQ(saves, 0);

    heard.clear();
    notes.setNote(*work, kSafari, "Second", stack.context());
    // Two pairs this time: one from the changed attribute and one from the announcement that also
    // came for the unchanged text. Both still see pending changes, so both precede the save.
    EXPECT_EQ(heard, (std::vector<std::string>{"will appNotes", "did appNotes unsaved", "will appNotes",
                                               "did appNotes unsaved"}));
    EXPECT_EQ(saves, 1);
}

TEST_F(AppNotes, AGlobalNoteReplacesEveryPresetsNoteAndWinsInExports)
{
    auto work = addPreset("Work");
    // In this test the name home means a preset and hides the fixture's TestHome member.
    auto home = addPreset("Home");
    notes.setNote(*work, kSafari, "work tabs", stack.context());
    notes.setNote(*home, kSafari, "home tabs", stack.context());
    notes.setNote(*home, kMail, "home mail", stack.context());

    // Setting a global note removes that application's note from the presets that have one. Work
    // loses its sole note and Home keeps its Mail note.
    notes.setGlobalNote(kSafari, " everywhere ", stack.context());
    EXPECT_EQ(notes.getGlobalNote(kSafari), Opt("everywhere"));
    EXPECT_EQ(storedNotes(*work), NoteMap{});
    EXPECT_EQ(storedNotes(*home), (NoteMap{{kMail, "home mail"}}));
    EXPECT_EQ(storedGlobalNotesText(), Opt(R"({"file:\/\/\/Applications\/Safari.app\/":"everywhere"})"));

    // Precedence and the export form.
    notes.setNote(*home, kSafari, "local again", stack.context());
    // A preset may get its own note again while a global one exists. It is stored, but the global
    // note wins when the effective note is asked for.
    EXPECT_EQ(notes.getEffectiveNote(*home, kSafari), Opt("everywhere"));
    EXPECT_EQ(notes.getEffectiveNote(*home, kMail), Opt("home mail"));
    EXPECT_EQ(notes.getExportableNotes(*home, {kSafari, kMail}),
              (NoteMap{{kSafari, "everywhere"}, {kMail, "home mail"}}));
    // The list limits which global notes are merged in, not which preset notes are exported.
    // Safari isn't listed, so its global text stays out and Home's own "local again" appears.
    EXPECT_EQ(notes.getExportableNotes(*home, {kMail}), (NoteMap{{kSafari, "local again"}, {kMail, "home mail"}}));
    EXPECT_EQ(notes.getAllNotes(*home), (NoteMap{{kSafari, "local again"}, {kMail, "home mail"}})) << "export writes nothing";

    // Clearing the global note brings nothing back and leaves preset notes alone.
    notes.setGlobalNote(kSafari, "", stack.context());
    EXPECT_FALSE(notes.hasGlobalNote(kSafari));
    // Differs from a preset, whose last removed note leaves an empty text.
    EXPECT_EQ(storedGlobalNotesText(), std::nullopt) << "no notes: the key is removed";
    EXPECT_FALSE(notes.hasNote(*work, kSafari));
    EXPECT_EQ(notes.getNote(*home, kSafari), Opt("local again"));

    // Removing a global note that does not exist writes nothing.
    notes.setGlobalNote(kMail, "mail", stack.context());
    // The Mail note ensures that there is something stored to compare. Both time and contents are
    // checked, since rewriting identical contents would change only the time.
    const auto before = std::filesystem::last_write_time(platform::UserDefaults::standard().file());
    const auto contents = readFile(platform::UserDefaults::standard().file());
    notes.removeGlobalNote(kSafari);
    EXPECT_EQ(std::filesystem::last_write_time(platform::UserDefaults::standard().file()), before);
    EXPECT_EQ(readFile(platform::UserDefaults::standard().file()), contents);
    notes.removeGlobalNote(kMail);
    EXPECT_EQ(storedGlobalNotesText(), std::nullopt);

    try {
        notes.setGlobalNote("", "note", stack.context());
        FAIL() << "an empty entry is refused";
    } catch (const AppNoteError& e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_EQ(e.localizedDescription(), "Cannot set global note for empty app URL");
    }
}

TEST(AppNoteKeys, KeysComeFromTheEntryAlone)
{
    // Pairs of entry and expected key. "%20" stays as it is, "%2525" becomes "%25", a path without
    // a final "/" doesn't gain one, and text that is no file URL passes through unchanged.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"file:///Applications/Safari.app/", "file:///Applications/Safari.app/"},
        {"file:///Applications/My%20App.app/", "file:///Applications/My%20App.app/"},
        {"file:///Applications/100%2525.app/", "file:///Applications/100%25.app/"},
        {"file:///Applications/Tool", "file:///Applications/Tool"},
        {"tarnwick-spacer-3", "tarnwick-spacer-3"},
        {"tarnwick-small-spacer-1", "tarnwick-small-spacer-1"},
        {"not a url", "not a url"},
    };
    for (const auto& [entry, key] : cases)
        EXPECT_EQ(AppNoteManager::normalizedAppKey(entry), key) << entry;

    // The same entry gives the same key whether or not its application is on disk.
    TempDir dir;
    // The space in the name makes the entry carry an escape, so escaping is covered as well as the
    // final "/".
    const auto bundle = dir.path() / "My App.app";
    std::filesystem::create_directories(bundle);
    const std::string entry = platform::Url::fileURL(bundle, true).string();
    const std::string installed = AppNoteManager::normalizedAppKey(entry);
    std::filesystem::remove_all(bundle);
    EXPECT_EQ(AppNoteManager::normalizedAppKey(entry), installed);
    // Ties the key to the entry itself; the line before would also hold if both calls gave the
    // same wrong key.
    EXPECT_EQ(installed, entry);
}

TEST_F(AppNotes, NotesFiledUnderTheOlderKeyAreFoundAndSurviveTheCleanUp)
{
    // Written by a version that filed the note of an application briefly absent from disk
    // without the final "/".
    auto work = addPreset("Work");
    // Written straight into the attribute, because setNote would file the note under the current
    // key, with the final "/".
    work->setAppNotes(std::string(R"({"file:\/\/\/Applications\/My%20App.app":"bring the charger"})"));
    ASSERT_TRUE(stack.context().save());

    EXPECT_EQ(notes.getNote(*work, kMyApp), Opt("bring the charger"));
    // The preset lists the application with the final "/" while the note's key lacks it. The
    // clean-up has to match the two, or it would drop the note of an application still present. It
    // keeps the old key as it is.
    notes.cleanupOrphanedNotes(*work, {kMyApp, kSafari}, stack.context());
    EXPECT_EQ(storedNotes(*work), (NoteMap{{"file:///Applications/My%20App.app", "bring the charger"}}));

    // Setting a note replaces the entry under the older key, so one application never ends up here
    // with two notes.
    notes.setNote(*work, kMyApp, "charger and cable", stack.context());
    EXPECT_EQ(storedNotes(*work), (NoteMap{{kMyApp, "charger and cable"}})) << "rewritten under the current key";
}

TEST_F(AppNotes, CleanUpRemovesNotesOfApplicationsThatLeftThePreset)
{
    auto work = addPreset("Work");
    const std::string kTerminal = "file:///System/Applications/Utilities/Terminal.app/";
    notes.setNote(*work, kSafari, "a", stack.context());
    notes.setNote(*work, kMail, "b", stack.context());
    notes.setNote(*work, kTerminal, "c", stack.context());

    // The list names what is still in the preset. Mail is missing from it, so its note goes; the
    // spacer has no note and changes nothing.
    notes.cleanupOrphanedNotes(*work, {kSafari, "file:///System/Applications/Utilities/Terminal.app/", "tarnwick-spacer-1"},
                               stack.context());
    EXPECT_EQ(storedNotes(*work), (NoteMap{{kSafari, "a"}, {kTerminal, "c"}}));

    // With no entries left, each remaining note is an orphan, and the attribute ends as the empty
    // text, just as after removing the last note by hand.
    notes.cleanupOrphanedNotes(*work, {}, stack.context());
    EXPECT_EQ(work->appNotes(), Opt(""));
    EXPECT_TRUE(storedNotes(*work).empty());
}

} // namespace
} // namespace tarnwick::testing
