// The editor's model over a real store: the working copy and its debounced save (one save for a
// burst, a failed save kept pending, a pending save flushed when the editor goes), the labels,
// the banner, normalisation, the adders and the drops.
#include "app/mainwindow/EditPresetModel.h"
#include "app/appsettings/AppSettings.h"
#include "core/pelloray/PresetPellorayConfiguration.h"
#include "core/pelloray/SharedConstants.h"
#include "tests/app/mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// Exercises EditPresetModel by opening a preset, editing it and moving the world's clock by hand
// past the model's delays. EditorWorld adds to MainWindowWorld a log of context saves, a maker of
// .app folders and a factory that builds and loads an editor. Results are checked in the working
// copy, in the toasts and, through storedApps(), in the store as a second stack sees it. Tests
// that need changed services or hooks build the model themselves and must call loadPresetData()
// before using it. AppSettings is shared by the whole process, so tests that change it put it
// back.
struct EditorWorld : MainWindowWorld {
    std::vector<std::string> saves;
    // One entry is added for each save, and only their number matters. The token is declared after
    // the vector, so it is destroyed first and the callback cannot outlive the log it writes to.
    // The callback holds this, so a world must stay where it was built.
    platform::ObserverToken token = context().observeDidSave([this](const platform::ContextChanges&) {
        saves.push_back("save");
    });
    // Creates just the folder and its Contents, with no Info.plist, so a name shown for such an
    // app can only come from the folder's name.
    fs::path makeApp(const std::string& name)
    {
        auto path = home.path() / "Apps" / (name + ".app");
        fs::create_directories(path / "Contents");
        return path;
    }
    // Building the model and loading it are two steps. The delay before the counts appear is
    // measured from this load.
    std::unique_ptr<EditPresetModel> editor(std::shared_ptr<DockPreset> preset)
    {
        auto model = std::make_unique<EditPresetModel>(std::move(preset), context(), services());
        model->loadPresetData();
        return model;
    }
};

// Gives nullopt both when no preset has this name and when the preset holds no app list. The new
// StoreStack keeps unsaved changes of the world's context out of the answer.
std::optional<std::string> storedApps(EditorWorld& w, const std::string& name)
{
    StoreStack reread;
    auto preset = DockPresetManager(reread.context(), false, w.hotkeys.onPresetDeleted()).fetchPresetByName(name);
    return preset ? preset->apps() : std::nullopt;
}

TEST(EditPresetModel, LoadsWithoutSavingAndShowsCountsAfterADelay)
{
    EditorWorld w;
    auto nameless = w.preset("x", 0, R"(["a","b","c"])");
    nameless->setName(std::nullopt);
    ASSERT_TRUE(w.context().save());
    // Preparing the nameless preset saves too, so the log is emptied to leave only what the editor
    // does.
    w.saves.clear();
    auto editor = w.editor(nameless);
    EXPECT_EQ(editor->displayName(), "Untitled Preset");
    EXPECT_EQ(editor->sectionLabel(PresetSection::apps), "Apps");
    // Counts join the labels 0.3 seconds after the load: the bare label at 0.29, "Apps (3)" at
    // 0.30.
    w.advance(0.29);
    EXPECT_EQ(editor->sectionLabel(PresetSection::apps), "Apps");
    w.advance(0.01);
    EXPECT_EQ(editor->sectionLabel(PresetSection::apps), "Apps (3)");
    EXPECT_EQ(editor->sectionLabel(PresetSection::dockItems), "Dock Items (0)");
    EXPECT_EQ(editor->filterLabel(DockItemFilter::urls), "URLs (0)");
    // One more second is well past the half-second save delay, so an empty log shows that loading
    // is not taken for an edit.
    w.advance(1.0);
    EXPECT_TRUE(w.saves.empty());
    EXPECT_FALSE(editor->toast().showing);
}

// The Pelloray section saves the preset's dock choice itself; the section's count follows each
// such save, not only the next opening of the preset.
TEST(EditPresetModel, PellorayCountFollowsTheSectionsSaves)
{
    EditorWorld w;
    auto preset = w.preset("Work", 0);
    auto editor = w.editor(preset);
    w.advance(0.3);
    EXPECT_EQ(editor->sectionLabel(PresetSection::pelloray), "Pelloray (0)");
    // The count goes from 3 to 1 to 0, so it must follow a shrinking choice too. An empty stored
    // choice means no docks, not a return to counting all of them.
    const std::vector<std::vector<std::string>> visible{{"A", "B", "C"}, {"B"}, {}};
    for (const auto& ids : visible) {
        // The choice is written to the preset directly, past the editor, which has to notice the
        // context's save to refresh its label.
        setPellorayConfiguration(*preset, PellorayConfiguration(ids, {}));
        ASSERT_TRUE(w.context().save());
        w.advance(0.3);
        EXPECT_EQ(editor->sectionLabel(PresetSection::pelloray), "Pelloray (" + std::to_string(ids.size()) + ")");
    }
}

// Before the section is first opened the tab counts what the section will show: every dock
// Pelloray reports while the preset stores no choice, else the stored choice among those docks.
TEST(EditPresetModel, PellorayCountIsRightBeforeTheSectionOpens)
{
    struct Case {
        const char* what;
        std::optional<PellorayConfiguration> stored;
        std::vector<std::string> current;
        int count;
    };
    // In the third case "Gone" is not among A, B, C, so only "A" counts and the result is 1. In
    // the fourth there are no current docks to compare with, so both stored ids count and the
    // result is 2. The second list, "B", does not count in either.
    const Case cases[] = {
        {"nothing stored: every current dock", std::nullopt, {"A", "B", "C"}, 3},
        {"nothing stored, Pelloray not connected", std::nullopt, {}, 0},
        {"a stored choice among the current docks", PellorayConfiguration({"A", "Gone"}, {"B"}), {"A", "B", "C"}, 1},
        {"a stored choice while not connected", PellorayConfiguration({"A", "Gone"}, {"B"}), {}, 2},
    };
    for (const auto& c : cases) {
        EditorWorld w;
        auto preset = w.preset("Work", 0);
        if (c.stored) {
            setPellorayConfiguration(*preset, *c.stored);
            ASSERT_TRUE(w.context().save());
        }
        auto services = w.services();
        // Set before the model is built, since the model is given this copy of the services. The
        // lambda keeps its own copy of the ids.
        services.pellorayDockIds = [ids = c.current] { return ids; };
        EditPresetModel editor(preset, w.context(), services);
        editor.loadPresetData();
        w.advance(0.3);
        EXPECT_EQ(editor.sectionLabel(PresetSection::pelloray), "Pelloray (" + std::to_string(c.count) + ")") << c.what;
    }
}

TEST(EditPresetModel, RenameIsSavedHalfASecondLater)
{
    EditorWorld w;
    auto work = w.preset("Work", 0);
    auto editor = w.editor(work);
    w.advance(0.2);
    editor->startRename();
    editor->commitRename(""); // ends rename mode, keeps the name
    EXPECT_FALSE(editor->isRenaming());
    editor->startRename();
    editor->commitRename("Deep Work");
    EXPECT_EQ(editor->displayName(), "Deep Work");
    // displayName() reads the working copy and changes at once, while the preset keeps "Work"
    // until the delay ends: unchanged at 0.49 seconds, renamed at 0.50.
    w.advance(0.49);
    EXPECT_EQ(work->name(), std::optional<std::string>("Work"));
    w.advance(0.01);
    EXPECT_EQ(work->name(), std::optional<std::string>("Deep Work"));
    EXPECT_EQ(editor->toast().message, "Dock Saved");
}

TEST(EditPresetModel, TwoSpacersInHalfASecondSaveOnce)
{
    EditorWorld w;
    auto work = w.preset("Work", 0);
    auto editor = w.editor(work);
    w.advance(0.2);
    w.saves.clear();
    std::vector<std::string> toasts;
    // The signal is also followed by states with no toast showing; the check keeps those out of
    // the list.
    QObject::connect(editor.get(), &EditPresetModel::toastChanged, [&] {
        if (editor->toast().showing)
            toasts.push_back(editor->toast().message);
    });
    editor->addSpacer();
    w.advance(0.2);
    editor->addSpacer();
    editor->addSmallSpacer();
    // This is 0.5 seconds after the first spacer but only 0.3 after the later two. The save is due
    // now, so later edits join the waiting save and do not push it back. Restarting the delay at
    // each edit would move it to 0.7 and fail the count.
    w.advance(0.3);
    EXPECT_EQ(w.saves.size(), 1u);
    EXPECT_EQ(toasts, std::vector<std::string>{"Dock Saved"});
    // The two kinds of spacer are numbered separately, each from 0, so the small one is 0 although
    // two full spacers exist.
    EXPECT_EQ(storedApps(w, "Work"),
              std::optional<std::string>(R"(["tarnwick-spacer-0","tarnwick-spacer-1","tarnwick-small-spacer-0"])"));
    // Looks for a second save that the later edits might have scheduled on their own.
    w.advance(1.0);
    EXPECT_EQ(w.saves.size(), 1u);
}

TEST(EditPresetModel, AFailedSaveIsShownAndStaysPendingAndAPendingSaveIsFlushed)
{
    EditorWorld w;
    auto work = w.preset("Work", 0);
    {
        auto editor = w.editor(work);
        w.advance(0.2);
        {
            // Covers both the edit and the timer that tries to save it. The failure is lifted at
            // the end of the block, so the later flush can succeed.
            FailingSaves failing("ZDOCKPRESET");
            editor->addSpacer();
            w.advance(0.5);
        }
        EXPECT_FALSE(editor->toast().isSuccess);
        EXPECT_TRUE(editor->toast().message.starts_with("Failed to save changes: ")) << editor->toast().message;
        // The spacer stays in the working copy and is still marked unsaved, while the store keeps
        // "[]". Clearing the mark after a failure would lose the edit when the editor closes.
        EXPECT_TRUE(editor->hasUnsavedChanges());
        EXPECT_EQ(storedApps(w, "Work"), std::optional<std::string>("[]"));
        // Another preset is selected before the next timer: the editor goes and writes its change.
    }
    // No time has passed since the failure, so this value can only have been written as the editor
    // was destroyed at the end of the block.
    EXPECT_EQ(storedApps(w, "Work"), std::optional<std::string>(R"(["tarnwick-spacer-0"])"));

    auto editor = w.editor(work);
    w.advance(0.2);
    editor->addSmallSpacer();
    // Only 0.1 of the 0.5 seconds has gone by, so the timer has not fired and reset() itself must
    // write the small spacer.
    w.advance(0.1);
    editor.reset();
    EXPECT_EQ(storedApps(w, "Work"), std::optional<std::string>(R"(["tarnwick-spacer-0","tarnwick-small-spacer-0"])"));
}

TEST(EditPresetModel, NormalisesOnlyExistingAbsolutePathsAndFileURLs)
{
    EditorWorld w;
    auto app = w.makeApp("My App");
    const std::string url = platform::Url::fileURL(app, true).string();
    // A folder with the same name as a spacer entry, placed in what becomes the working directory.
    // If entries were looked up as relative paths, the spacer would be found and turned into a
    // file URL. "Apps", made by makeApp, sets the same trap for a plain word.
    fs::create_directories(w.home.path() / "tarnwick-spacer-1");
    fs::current_path(w.home.path()); // a relative entry must not be looked up here
    struct Case {
        std::string entry, stored;
    };
    // The first four entries are spellings of one existing bundle: a path, its URL, that URL
    // without the closing slash, and a path with a "." step. All must become the same URL, or one
    // app could be listed twice. The others name nothing that exists or are not absolute, so they
    // stay exactly as given.
    const Case cases[] = {
        {app.string(), url},
        {url, url},
        {url.substr(0, url.size() - 1), url},
        {(app.parent_path() / "." / "My App.app").string(), url},
        {"/nowhere/Gone.app", "/nowhere/Gone.app"},
        {"file:///nowhere/Gone.app/", "file:///nowhere/Gone.app/"},
        {"tarnwick-spacer-1", "tarnwick-spacer-1"},
        {"tarnwick-small-spacer-2", "tarnwick-small-spacer-2"},
        {"Apps", "Apps"},
        {"not a url", "not a url"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EditPresetModel::normalizedEntry(c.entry), c.stored) << c.entry;
}

TEST(EditPresetModel, BannerShowsOnlyWhenInstalledAndNothingIsOn)
{
    struct Case {
        bool installed, integrate, wyrlo, hidden, shown;
    };
    // The first row is the one combination that shows the banner. Each other row changes a single
    // flag from it, so every condition is shown to hide the banner by itself.
    const Case cases[] = {
        {true, false, false, false, true},  {false, false, false, false, false}, {true, true, false, false, false},
        {true, false, true, false, false},  {true, false, false, true, false},
    };
    for (const auto& c : cases) {
        EditorWorld w;
        w.pellorayInstalled = c.installed;
        auto& settings = AppSettings::shared();
        settings.setIntegrateWithPelloray(c.integrate);
        settings.setPellorayWyrloEnabled(c.wyrlo);
        settings.setHidePellorayCTA(c.hidden);
        auto editor = w.editor(w.preset("Work", 0));
        EXPECT_EQ(editor->showPellorayPromotion(), c.shown)
            << c.installed << c.integrate << c.wyrlo << c.hidden;
        // The settings object outlives this pass, so its flags are cleared for the next row and
        // for later tests.
        settings.setIntegrateWithPelloray(false);
        settings.setPellorayWyrloEnabled(false);
        settings.setHidePellorayCTA(false);
    }
}

TEST(EditPresetModel, EnableAsksForTheIntegrationsPageAfterTheDismiss)
{
    EditorWorld w;
    w.pellorayInstalled = true;
    std::vector<std::string> events;
    EditPresetModel::Hooks hooks;
    hooks.dismiss = [&] { events.push_back("dismiss"); };
    EditPresetModel editor(w.preset("Work", 0), w.context(), w.services(), hooks);
    editor.loadPresetData();
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        SharedConstants::openPelloraySettingsNotification, [&](const platform::Notification& n) {
            // The pointer form of any_cast gives null for any other payload type, so a changed
            // payload fails the assertion and does not throw inside the observer.
            const auto* object = std::any_cast<std::map<std::string, std::string>>(&n.object);
            ASSERT_TRUE(object);
            events.push_back("tab=" + object->at("tab"));
        });
    editor.openPelloraySettings();
    // The sheet is dismissed at once and the request follows 0.2 seconds later: absent at 0.19,
    // posted at 0.20.
    w.advance(0.19);
    EXPECT_EQ(events, std::vector<std::string>{"dismiss"});
    w.advance(0.01);
    EXPECT_EQ(events, (std::vector<std::string>{"dismiss", "tab=Integrations"}));
    // Dismissing the banner writes to the shared settings, so it applies beyond this editor, and
    // the last line has to undo it.
    editor.dismissPellorayPromotion();
    EXPECT_TRUE(AppSettings::shared().hidePellorayCTA());
    EXPECT_FALSE(editor.showPellorayPromotion());
    AppSettings::shared().setHidePellorayCTA(false);
}

TEST(EditPresetModel, DropsInsertAppsAndFoldersWhereTheyLand)
{
    EditorWorld w;
    auto work = w.preset("Work", 0, R"(["tarnwick-spacer-0","tarnwick-spacer-1","tarnwick-spacer-2"])");
    auto editor = w.editor(work);
    w.advance(0.2);
    std::vector<std::string> toasts;
    QObject::connect(editor.get(), &EditPresetModel::toastChanged, [&] {
        if (editor->toast().showing)
            toasts.push_back(editor->toast().message);
    });
    std::vector<std::string> dropped;
    for (const char* name : {"One", "Two", "Three"})
        dropped.push_back(platform::Url::fileURL(w.makeApp(name), true).string());
    dropped.push_back("https://example.com/");
    // Each app goes in at the same index 2, pushing the earlier ones on, so One, Two, Three end up
    // as Three, Two, One before the last spacer. The toasts still come in the order of the drop.
    // The web link is passed over without a toast.
    editor->handleAppDrop(2, dropped);
    std::vector<std::string> expected{"tarnwick-spacer-0", "tarnwick-spacer-1", dropped[2], dropped[1], dropped[0],
                                      "tarnwick-spacer-2"};
    EXPECT_EQ(editor->appURLs(), expected);
    EXPECT_EQ(toasts, (std::vector<std::string>{"One added successfully", "Two added successfully",
                                                "Three added successfully"}));
    toasts.clear();
    // This app is already in the list, so the drop is refused with a toast.
    editor->handleAppDrop(0, {dropped[0]});
    // The file really exists, so the refusal is due to its kind and not to a bad path.
    auto text = w.home.path() / "notes.txt";
    std::ofstream(text) << "x";
    editor->handleAppDrop(0, {platform::Url::fileURL(text, false).string()});
    EXPECT_EQ(toasts, (std::vector<std::string>{"This application is already in the preset",
                                                "Only applications (.app) can be added here."}));
    editor->dismissToast(); // a failure would hold the next success back

    // Dock items: three, then a folder between the first and the second.
    for (const char* name : {"a", "b", "c"}) {
        fs::create_directories(w.home.path() / name);
        editor->addFolder(platform::Url::fileURL(w.home.path() / name, true));
    }
    fs::create_directories(w.home.path() / "New Folder");
    toasts.clear();
    // One drop with three outcomes: the folder is added at index 1, the path that does not exist
    // gets a failure toast, and the web link gets none.
    editor->handleDockItemsDrop(1, {platform::Url::fileURL(w.home.path() / "New Folder", true).string(),
                                    "file:///nowhere/at/all", "https://example.com/"});
    EXPECT_EQ(toasts, (std::vector<std::string>{"New Folder added successfully", "Item does not exist"}));
    std::vector<std::string> labels;
    std::vector<int> orders;
    for (const auto& item : editor->dockItems()) {
        labels.push_back(item->effectiveLabel());
        orders.push_back(item->order());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"a", "New Folder", "b", "c"}));
    // Inserting renumbers what follows: "b" moves from 1 to 2 and "c" from 2 to 3, which keeps the
    // orders free of gaps and duplicates.
    EXPECT_EQ(orders, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(editor->dockItems()[1]->path(),
              std::optional<std::string>(platform::Url::fileURL(w.home.path() / "New Folder", true).string()));
    EXPECT_EQ(editor->dockItems()[1]->showAs(), std::optional<std::string>("grid"));
    // The clock has not moved since the drop, so dock items are saved as they are added, unlike
    // app edits, which wait for the delay.
    EXPECT_FALSE(w.context().hasChanges());

    // A folder whose save fails is announced as a failure and not added.
    toasts.clear();
    fs::create_directories(w.home.path() / "d");
    {
        FailingSaves failing("ZDOCKFOLDERSTACK", "INSERT");
        editor->addFolder(platform::Url::fileURL(w.home.path() / "d", true));
    }
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_TRUE(toasts[0].starts_with("Failed to add d: ")) << toasts[0];
    // Both lists are checked because the new item must leave the editor's copy and the preset's
    // own relation. Left in the relation, it would come back with the next successful save.
    EXPECT_EQ(editor->dockItems().size(), 4u);
    EXPECT_EQ(work->folderStacksArray().size(), 4u);
}

// Spacer entries lose their number. An app URL gives its last part without ".app" and with escapes
// decoded, so "Google%20Chrome.app" reads "Google Chrome". Text that is not a URL comes back
// unchanged.
TEST(EditPresetModel, AppNames)
{
    EXPECT_EQ(EditPresetModel::appName("tarnwick-spacer-3"), "Spacer");
    EXPECT_EQ(EditPresetModel::appName("tarnwick-small-spacer-0"), "Small Spacer");
    EXPECT_EQ(EditPresetModel::appName("file:///Applications/Google%20Chrome.app/"), "Google Chrome");
    EXPECT_EQ(EditPresetModel::appName("not a url"), "not a url");
}

} // namespace
} // namespace tarnwick::testing
