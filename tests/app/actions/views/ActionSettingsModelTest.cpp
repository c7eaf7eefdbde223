// The sheet's rules without a screen, over the real store file and defaults of a private HOME:
// what loads, which cards an application gets, the card toggle, and what Save stores (read back
// from the store file and the defaults) or which alert it shows, including failing writes.
#include "tests/app/actions/views/SheetTestSupport.h"

#include "app/actions/views/ActionSettingsModel.h"
#include "core/actions/ActionRegistry.h"
#include "core/actions/AppActions.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using Kinds = std::set<std::string>;

class SheetModel : public ::testing::Test {
protected:
    // Each call builds a new model over the same preset and context and loads it, so it knows
    // nothing of an earlier model except what reached the store. The fixture's store has to
    // outlive the returned model.
    std::unique_ptr<ActionSettingsModel> open(const std::string& appURL, const std::string& appName)
    {
        auto model = std::make_unique<ActionSettingsModel>(store.preset, appURL, appName, store.context());
        model->load();
        return model;
    }
    // Gives the path alone; the folder exists only in tests that create something below it.
    std::string projects() const { return (store.home.path() / "Projects").string(); }

    SheetStore store;
    ConsoleCapture console;
};

TEST_F(SheetModel, LoadsWhatIsStored)
{
    const fs::path project = makeFolder(store.home.path() / "Projects" / "site");
    // One row per stored state. The arrange function runs inside the loop, after the reset, and
    // not while the table is built; it may therefore refer to the locals of the test.
    struct Case {
        const char* label;
        std::function<void()> arrange;
        std::string appURL;
        std::string appName;
        Kinds enabled;
        bool configuration;
        std::string projectPath, directory, name, note;
        bool global;
    };
    // The project path is pasted into the JSON unescaped, so it must not contain quotes or
    // backslashes.
    const std::string ideJson = R"({"id":"A6D7C1C8-9E38-4C4B-8E43-0C1E2A2F8B11","projectPath":")" + project.string() + "\"}";
    // Note the difference between nothing stored, which selects no kind, and a member that cannot
    // be used, which selects "open_app". In both the configuration part stays hidden and the
    // fields stay empty.
    const std::vector<Case> cases{
        {"nothing stored", [] {}, kCode, "Visual Studio Code", {}, false, "", "", "", "", false},
        {"an IDE action", [&] { store.storeAction(kCode, "open_in_ide", ideJson); }, kCode, "Visual Studio Code",
         {"open_in_ide"}, true, project.string(), "", "", "", false},
        {"a browser action",
         [&] {
             store.storeAction(kChrome, "open_browser_profile",
                               R"({"id":"A6D7C1C8-9E38-4C4B-8E43-0C1E2A2F8B12","profileDirectory":"Profile 1","profileName":"Work","usePermissionFree":true})");
         },
         kChrome, "Google Chrome", {"open_browser_profile"}, true, "", "Profile 1", "Work", "", false},
        {"a member that does not decode", [&] { store.storeAction(kCode, "open_in_ide", "not json"); }, kCode,
         "Visual Studio Code", {"open_app"}, false, "", "", "", "", false},
        {"a member of an unknown kind", [&] { store.storeAction(kCode, "open_in_vim", "{}"); }, kCode,
         "Visual Studio Code", {"open_app"}, false, "", "", "", "", false},
        {"a global note beside a preset note",
         [&] {
             // Both notes are stored for the same application: the global one wins and is trimmed,
             // so "  global text \n" loads as "global text" and the switch is on.
             AppNoteManager::shared().setNote(*store.preset, kCode, "preset text", store.context());
             NoteMap global{{core::normalizedAppKey(kCode), "  global text \n"}};
             AppNoteManager::shared().saveGlobalNotes(global);
         },
         kCode, "Visual Studio Code", {}, false, "", "", "", "global text", true},
        {"only a preset note", [&] { AppNoteManager::shared().setNote(*store.preset, kCode, "mine", store.context()); },
         kCode, "Visual Studio Code", {}, false, "", "", "", "mine", false},
    };
    for (const auto& c : cases) {
        // Clears the actions, the global notes and the preset's note, since all rows share one
        // store. Removing the note for kCode is enough, as no row writes a note for another
        // application.
        store.storeActionsText("");
        AppNoteManager::shared().saveGlobalNotes({});
        AppNoteManager::shared().removeNote(*store.preset, kCode, store.context());
        c.arrange();
        auto model = open(c.appURL, c.appName);
        const auto& s = model->state();
        EXPECT_EQ(s.enabledActions, c.enabled) << c.label;
        EXPECT_EQ(model->showsConfiguration(), c.configuration) << c.label;
        EXPECT_EQ(s.projectPath, c.projectPath) << c.label;
        EXPECT_EQ(s.browserProfileDirectory, c.directory) << c.label;
        EXPECT_EQ(s.browserProfileName, c.name) << c.label;
        // Even with a stored directory and name, loading does not pick an entry as the selected
        // profile; the two text fields alone carry it.
        EXPECT_FALSE(s.selectedBrowserProfile) << c.label;
        EXPECT_EQ(s.appNote, c.note) << c.label;
        EXPECT_EQ(s.isGlobalNote, c.global) << c.label;
        EXPECT_FALSE(s.showingErrorAlert) << c.label;
    }
}

TEST_F(SheetModel, AnEmptyEntryOrNameLoadsTheResetStateAndCannotSave)
{
    // Gives the reset state something to differ from: the empty note below shows that this one was
    // not loaded, and the last check that the refused Save left it in place.
    AppNoteManager::shared().setNote(*store.preset, kCode, "kept", store.context());
    // Either value being empty is enough, so each is tried with the other one valid.
    for (auto [url, name] : {std::pair<std::string, std::string>{"", "Visual Studio Code"}, {kCode, ""}}) {
        // Drops the output of the round before, so the warning must come from this one.
        console.clear();
        auto model = open(url, name);
        EXPECT_TRUE(console.contains("WARNING: ActionSettingsView opened with empty app URL or name - cannot load actions"));
        EXPECT_TRUE(model->state().enabledActions.empty());
        EXPECT_EQ(model->state().appNote, "");
        // Selects a kind that needs no configuration, so the refusal can be due to nothing but the
        // empty URL or name.
        model->toggleAction("open_app");
        EXPECT_FALSE(model->save());
        EXPECT_TRUE(model->state().showingErrorAlert);
        EXPECT_EQ(model->state().errorMessage, "Invalid app selection. Cannot save action for empty app.");
    }
    EXPECT_EQ(store.storedAction(kCode), std::nullopt);
    EXPECT_EQ(store.storedPresetNotes(), (NoteMap{{core::normalizedAppKey(kCode), "kept"}}));
}

TEST_F(SheetModel, CardsFollowTheApplicationName)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"Visual Studio Code", {"open_app", "open_in_ide"}},
        {"Google Chrome", {"open_app", "open_browser_profile"}},
        {"Safari", {"open_app"}},
        {"Archive Utility", {"open_app"}},
    };
    // The URL is the same in each case and just the name changes, which shows that the name
    // decides the cards. Safari gets no profile card, although Chrome does.
    for (const auto& [name, kinds] : cases)
        EXPECT_EQ(open(kCode, name)->availableActionTypes(), kinds) << name;
}

TEST_F(SheetModel, TheCardToggleKeepsAtMostOneKindAndTheOtherKindsFields)
{
    auto model = open(kCode, "Visual Studio Code");
    model->toggleAction("open_in_ide");
    EXPECT_EQ(model->selectedKind(), "open_in_ide");
    EXPECT_TRUE(model->showsConfiguration());
    // Set while the IDE card is selected and then left behind by the switch to another card, to
    // show that switching does not clear it.
    model->setProjectPath("/somewhere/site");
    model->toggleAction("open_app");
    EXPECT_EQ(model->state().enabledActions, Kinds{"open_app"}) << "another card replaces the selection";
    EXPECT_FALSE(model->showsConfiguration()) << "open-app has nothing to configure";
    EXPECT_EQ(model->state().projectPath, "/somewhere/site") << "the other kind's field stays";
    model->toggleAction("open_app");
    EXPECT_EQ(model->selectedKind(), std::nullopt) << "the selected card deselects";
}

TEST_F(SheetModel, SaveStoresTheSelectedKindOrSaysWhatIsMissing)
{
    const fs::path folder = makeFolder(store.home.path() / "Projects" / "site");
    // The extension is in capitals to show that project bundles are recognized whatever the case
    // of the letters.
    const fs::path xcode = makeFolder(store.home.path() / "Projects" / "App.XCODEPROJ");
    // A file and not a folder: the workspace extension makes it acceptable, while notes.txt below
    // is refused.
    const fs::path workspace = makeFile(store.home.path() / "Projects" / "team.code-workspace");
    const fs::path text = makeFile(store.home.path() / "Projects" / "notes.txt");
    // This is a folder too, yet it must be refused, so being an existing folder is not enough for
    // a project.
    const fs::path bundle = makeFolder(store.home.path() / "Applications" / "Tool.app");
    struct Case {
        const char* label;
        std::string appURL, appName;
        // No value means that no card is selected when Save is called, which is a valid state and
        // removes the stored action.
        std::optional<std::string> kind;
        std::string project, directory, name;
        // Expected: the stored member (type and field) or the alert.
        std::optional<std::string> storedType;
        std::string field, value;
        std::string alert;
    };
    // A row with an alert expects a refused Save. A row without alert and without stored type
    // expects the removal of the member. A profile needs both parts: "Profile 1" with an empty
    // name is refused like no profile at all.
    const std::vector<Case> cases{
        {"no kind removes", kCode, "Visual Studio Code", std::nullopt, "", "", "", std::nullopt, "", "", ""},
        {"open app", kCode, "Visual Studio Code", "open_app", "", "", "", "open_app", "", "", ""},
        {"a plain folder", kCode, "Visual Studio Code", "open_in_ide", folder.string(), "", "", "open_in_ide",
         "projectPath", folder.string(), ""},
        {"a project bundle in capitals", kCode, "Visual Studio Code", "open_in_ide", xcode.string(), "", "",
         "open_in_ide", "projectPath", xcode.string(), ""},
        {"a VS Code workspace", kCode, "Visual Studio Code", "open_in_ide", workspace.string(), "", "", "open_in_ide",
         "projectPath", workspace.string(), ""},
        {"no project", kCode, "Visual Studio Code", "open_in_ide", "", "", "", std::nullopt, "", "", "Please select a valid project path."},
        {"a plain file", kCode, "Visual Studio Code", "open_in_ide", text.string(), "", "", std::nullopt, "", "",
         "Please select a valid project path."},
        {"an application bundle", kCode, "Visual Studio Code", "open_in_ide", bundle.string(), "", "", std::nullopt,
         "", "", "Please select a valid project path."},
        {"a missing project", kCode, "Visual Studio Code", "open_in_ide", projects() + "/gone", "", "", std::nullopt,
         "", "", "Please select a valid project path."},
        {"a profile", kChrome, "Google Chrome", "open_browser_profile", "", "Profile 1", "Work", "open_browser_profile",
         "profileDirectory", "Profile 1", ""},
        {"a profile without a name", kChrome, "Google Chrome", "open_browser_profile", "", "Profile 1", "",
         std::nullopt, "", "", "Please select a browser profile."},
        {"no profile", kChrome, "Google Chrome", "open_browser_profile", "", "", "", std::nullopt, "", "",
         "Please select a browser profile."},
        {"an unknown kind", kCode, "Visual Studio Code", "open_in_vim", "", "", "", std::nullopt, "", "",
         "Invalid action selected"},
    };
    for (const auto& c : cases) {
        // Each case starts from an open-app member that a refused Save must leave alone.
        store.storeAction(c.appURL, "open_app", R"({"id":"A6D7C1C8-9E38-4C4B-8E43-0C1E2A2F8B13"})");
        auto model = open(c.appURL, c.appName);
        // The model loads with "open_app" selected, so this first toggle deselects it. The next
        // one then selects the row's kind from an empty selection. For the "open app" row the same
        // card goes off and on again, and for the "no kind" row it stays off.
        model->toggleAction("open_app");
        if (c.kind)
            model->toggleAction(*c.kind);
        // The fields are set whatever the kind, so a row can hold nothing that its kind does not
        // use.
        model->setProjectPath(c.project);
        model->setBrowserProfileDirectory(c.directory);
        model->setBrowserProfileName(c.name);
        const bool saved = model->save();
        EXPECT_EQ(saved, c.alert.empty()) << c.label;
        EXPECT_EQ(model->state().showingErrorAlert, !c.alert.empty()) << c.label;
        EXPECT_EQ(model->state().errorMessage, c.alert) << c.label;
        // Read from the store and not from the model, so the check covers what was really written.
        auto stored = store.storedAction(c.appURL);
        if (!c.alert.empty()) {
            ASSERT_TRUE(stored) << c.label;
            EXPECT_EQ(stored->actionType, "open_app") << c.label << ": a refused Save writes nothing";
            continue;
        }
        // Save succeeded without a kind: the open-app member stored at the start of the round must
        // be gone.
        if (!c.storedType) {
            EXPECT_EQ(stored, std::nullopt) << c.label;
            continue;
        }
        ASSERT_TRUE(stored) << c.label;
        EXPECT_EQ(stored->actionType, *c.storedType) << c.label;
        // Open-app rows name no field, as that action has nothing to configure beyond its type.
        if (!c.field.empty())
            EXPECT_EQ(stored->configuration.value(c.field, ""), c.value) << c.label;
        if (*c.storedType == "open_browser_profile") {
            EXPECT_EQ(stored->configuration.value("profileName", ""), c.name) << c.label;
            // The test never sets this flag, so it is Save that writes it as true for a profile.
            EXPECT_EQ(stored->configuration.value("usePermissionFree", false), true) << c.label;
        }
    }
}

TEST_F(SheetModel, AStoredMemberThatDoesNotDecodeIsRewrittenBySave)
{
    // The kind is known but its configuration is unreadable. Loading falls back to "open_app", and
    // a Save without any change by the user replaces the stored IDE member with that fallback.
    store.storeAction(kCode, "open_in_ide", "not json");
    auto model = open(kCode, "Visual Studio Code");
    ASSERT_EQ(model->selectedKind(), "open_app");
    ASSERT_TRUE(model->save());
    auto stored = store.storedAction(kCode);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->actionType, "open_app");
    // The rewritten member has an id of its own, which the unreadable text could not have
    // supplied.
    EXPECT_TRUE(stored->configuration.contains("id"));
}

TEST_F(SheetModel, AProjectDeletedAfterItWasChosenIsRefused)
{
    const fs::path project = makeFolder(store.home.path() / "Projects" / "site");
    auto model = open(kCode, "Visual Studio Code");
    model->toggleAction("open_in_ide");
    model->setProjectPath(project.string());
    // The path was valid when it was entered, so the refusal shows that Save looks at the disk
    // again and does not rely on an earlier check.
    fs::remove_all(project);
    EXPECT_FALSE(model->save());
    EXPECT_EQ(model->state().errorMessage, "Please select a valid project path.");
    EXPECT_EQ(model->state().projectPath, project.string()) << "the sheet keeps what the user entered";
    // Dismissing takes the alert away; the next Save checks afresh.
    model->dismissError();
    EXPECT_FALSE(model->state().showingErrorAlert);
}

TEST_F(SheetModel, SaveStoresTheNoteAsTheSwitchSays)
{
    const std::string key = core::normalizedAppKey(kCode);
    struct Case {
        const char* label;
        bool global;
        std::string text;
        NoteMap globalNotes, presetNotes;
    };
    // Before each case: a global note, and this preset's and another preset's note.
    const std::vector<Case> cases{
        {"global with text", true, " new global \n", {{key, "new global"}}, {}},
        {"global emptied", true, " \n ", {}, {{key, "preset before"}}},
        {"preset with text", false, "mine\n", {}, {{key, "mine"}}},
        {"preset emptied", false, "   ", {}, {}},
    };
    // A second preset shows how far a Save reaches. It is saved first so that it exists in the
    // store before notes are set on it.
    auto other = store.context().insertNewObject<DockPreset>();
    other->setName("Other");
    ASSERT_TRUE(store.context().save());
    for (const auto& c : cases) {
        // All three notes are written anew for each row, because the Save of the row before has
        // changed or removed some of them.
        AppNoteManager::shared().saveGlobalNotes({{key, "global before"}});
        AppNoteManager::shared().setNote(*store.preset, kCode, "preset before", store.context());
        AppNoteManager::shared().setNote(*other, kCode, "other before", store.context());
        auto model = open(kCode, "Visual Studio Code");
        // The model has loaded with the global note, so the switch and the text are both set here
        // to match the row.
        model->setIsGlobalNote(c.global);
        model->setAppNote(c.text);
        ASSERT_TRUE(model->save()) << c.label;
        EXPECT_EQ(store.storedGlobalNotes(), c.globalNotes) << c.label;
        EXPECT_EQ(store.storedPresetNotes(), c.presetNotes) << c.label;
        // The other preset loses its note in one row alone: "global with text", where one global
        // note is left. In "global emptied" the map has size 0, so the expression is true and the
        // note stays, as it does in both preset rows.
        const bool otherKeeps = !(c.global && c.globalNotes.size() == 1);
        EXPECT_EQ(AppNoteManager::shared().getAllNotes(*other).contains(key), otherKeeps)
            << c.label << ": a global note replaces every preset's note";
    }
}

TEST_F(SheetModel, AFailingActionSaveKeepsTheSheetAndWritesNoNote)
{
    auto model = open(kCode, "Visual Studio Code");
    model->toggleAction("open_app");
    model->setAppNote("remember");
    // Refuses just those updates that change the actions column. IS NOT also catches a change from
    // NULL to text, where <> would give NULL and let it pass. The trigger is made after open(),
    // since loading may itself write to that column.
    execSql("CREATE TRIGGER refuse BEFORE UPDATE ON ZDOCKPRESET WHEN NEW.ZAPPACTIONS IS NOT OLD.ZAPPACTIONS BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_FALSE(model->save());
    EXPECT_TRUE(model->state().showingErrorAlert);
    // rfind with position 0 tests for a prefix; the rest of the message comes from the failed
    // write and is not fixed here.
    EXPECT_EQ(model->state().errorMessage.rfind("Failed to save action configuration: ", 0), 0u)
        << model->state().errorMessage;
    EXPECT_EQ(model->state().appNote, "remember");
    // Dropped before the store is read, so that no later write meets it.
    execSql("DROP TRIGGER refuse;");
    EXPECT_EQ(store.storedAction(kCode), std::nullopt);
    // The trigger does not refuse notes, so their absence shows that the action is saved first and
    // that a failure there stops the Save.
    EXPECT_EQ(store.storedPresetNotes(), NoteMap{});
}

TEST_F(SheetModel, AFailingNoteSaveKeepsTheStoredAction)
{
    auto model = open(kCode, "Visual Studio Code");
    model->toggleAction("open_app");
    model->setAppNote("remember");
    // This time the notes column is guarded, so the action's write goes through and the note's
    // write fails after it.
    execSql("CREATE TRIGGER refuse BEFORE UPDATE ON ZDOCKPRESET WHEN NEW.ZAPPNOTES IS NOT OLD.ZAPPNOTES BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_FALSE(model->save());
    EXPECT_EQ(model->state().errorMessage.rfind("Failed to save action configuration: ", 0), 0u)
        << model->state().errorMessage;
    execSql("DROP TRIGGER refuse;");
    // Save returned false, yet the action is in the store: the two writes are separate, and the
    // first is not undone when the second fails.
    auto stored = store.storedAction(kCode);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->actionType, "open_app");
    EXPECT_EQ(store.storedPresetNotes(), NoteMap{});
}

TEST_F(SheetModel, LoadingDropsCorruptedEntriesOnly)
{
    // The two entries differ in nothing but their keys, so the blank key alone decides which one
    // is dropped.
    store.storeActionsText(R"({" ":{"actionType":"open_app","configuration":"e30="},")" + core::normalizedAppKey(kCode)
                           + R"(":{"actionType":"open_app","configuration":"e30="}})");
    auto model = open(kCode, "Visual Studio Code");
    EXPECT_EQ(model->selectedKind(), "open_app");
    // No Save has been called: the cleaned table is already in the store because loading writes it
    // back.
    auto text = store.reread()->appActions();
    ASSERT_TRUE(text);
    auto map = core::decodeAppActions(*text);
    ASSERT_TRUE(map) << *text;
    EXPECT_EQ(map->size(), 1u) << *text;
    EXPECT_TRUE(map->contains(core::normalizedAppKey(kCode))) << *text;
}

TEST_F(SheetModel, AStoredKindTheApplicationNoLongerOffersStaysSelected)
{
    const fs::path project = makeFolder(store.home.path() / "Projects" / "site");
    store.storeAction(kCode, "open_in_ide",
                      R"({"id":"A6D7C1C8-9E38-4C4B-8E43-0C1E2A2F8B14","projectPath":")" + project.string() + "\"}");
    // The URL is the one the action was stored under, so it is found, while the name decides which
    // cards are offered.
    auto model = open(kCode, "Renamed Editor"); // no IDE card for this name
    EXPECT_EQ(model->availableActionTypes(), std::vector<std::string>{"open_app"});
    EXPECT_EQ(model->selectedKind(), "open_in_ide");
    EXPECT_TRUE(model->showsConfiguration());
    // Saving without a change must keep the IDE action, although its card cannot be seen. The
    // project folder has to exist, as Save checks it here too.
    ASSERT_TRUE(model->save());
    ASSERT_TRUE(store.storedAction(kCode));
    EXPECT_EQ(store.storedAction(kCode)->actionType, "open_in_ide");
    model->toggleAction("open_app");
    EXPECT_EQ(model->selectedKind(), "open_app") << "any card replaces it";
}

} // namespace
} // namespace tarnwick::testing
