// The walk over "App Settings", opened from an application row of the preset editor: nothing
// chosen; the browser's profile card before detection, with its profiles listed and with one
// chosen; a note for this preset and for every preset; an editor's project row and the project
// chooser; the "Error" alert of a failed save. Each in every stock theme, light and dark, on an
// 800 × 600 screen, where the sheet keeps its buttons on screen.
#include "app/actions/views/ActionOptionCard.h"
#include "app/actions/views/ActionSettingsView.h"
#include "app/actions/views/BrowserProfileSelectionView.h"
#include "app/mainwindow/AppRow.h"
#include "app/mainwindow/ContentView.h"
#include "app/mainwindow/EditPresetView.h"
#include "app/mainwindow/PresetListView.h"
#include "app/mainwindow/PresetRow.h"
#include "tests/app/mainwindow/MainWindowTestSupport.h"
#include "tests/app/walk/WalkSupport.h"
#include "tests/support/ThemedApplication.h"

#include <QAbstractAnimation>
#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// A Chrome data folder with the corpus "Local State" (its profile "Default" is named "Dzintara")
// and a second profile.
void fakeChrome(const fs::path& home)
{
    // The browser's own folder layout below the given home, which has to be the test's temporary
    // one, since files are written here.
    const fs::path base = home / "Library/Application Support/Google/Chrome";
    fs::create_directories(base);
    std::ifstream in(corpusDir() / "browser-profiles" / "Borodin-Atamanov__chromium-default-settings__Local_State.json");
    std::stringstream state;
    state << in.rdbuf();
    std::ofstream(base / "Local State") << state.str();
    // A profile is a folder with a Preferences file in it. An empty JSON object is enough for this
    // walk.
    for (const char* folder : {"Default", "Profile 1"}) {
        fs::create_directories(base / folder);
        std::ofstream(base / folder / "Preferences") << "{}";
    }
}

// Finds a card by its accessible name, or gives nullptr. The walk clicks the result unchecked, so
// the name has to match exactly.
ActionOptionCard* card(ActionSettingsView* sheet, const QString& name)
{
    for (auto* c : sheet->cards())
        if (c->accessibleName() == name)
            return c;
    return nullptr;
}

// Runs events until the sheet's fades are done, so it is measured whole.
void untilStill(QWidget* sheet)
{
    // The animations are looked up anew at each poll, since fades can start or be deleted while
    // the events run. After five seconds the expectation fails, but the walk goes on.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const auto running = sheet->findChildren<QAbstractAnimation*>();
        return std::none_of(running.begin(), running.end(),
                            [](QAbstractAnimation* a) { return a->state() == QAbstractAnimation::Running; });
    }, 5000));
    settleWindows();
}

// Goes through the states in one fixed order for each theme, as later ones build on earlier ones:
// profiles can be chosen once detected, and the failed save happens on a sheet already filled in.
// The world comes first because it provides the home folder that the browser data and the preset
// go into. A failing ASSERT leaves this function, and with it the rest of the walk.
void walkAppSettings(ColorScheme scheme)
{
    MainWindowWorld w;
    ThemedApplication themes;
    AppSettings settings{platform::UserDefaults("com.ovrin.Tarnwick")};
    fakeChrome(w.home.path());
    fs::create_directories(w.home.path() / "Projects/site");
    // Two applications in a fixed order: row 0 is the browser with its profile card, row 1 the
    // code editor with its project card. open(0) and open(1) below count on it.
    w.preset("Work", 0,
             R"(["file:///Applications/Google%20Chrome.app/", "file:///Applications/Visual%20Studio%20Code.app/"])");
    // Set by the shell's factory when it builds the main window's content, so it is read after
    // showMain() and not kept across closeAll().
    ContentView* content = nullptr;
    WalkShell shell(settings, w.context(), {[&]() -> QWidget* {
                                                 content = new ContentView(w.context(), w.services());
                                                 return content;
                                             },
                                             nullptr, nullptr});
    ScreenWalk walk(std::string("App Settings, ") + schemeName(scheme));
    for (const ThemePair& pair : everyThemePair(scheme)) {
        walk.use(themes, pair);
        shell.closeAll();
        QMainWindow* window = shell.showMain();
        ASSERT_TRUE(window);
        w.settle();
        PresetListView* list = content->list();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->rowLayout(0).name.center());
        w.advance(0.6);
        EditPresetView* editor = content->editor();
        ASSERT_TRUE(editor);
        // Both rows have to be there before open() indexes them, as it does no range check.
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor->appRows().size() == 2; }, 5000));
        // Opens the settings of the row, counted from 0, and gives the sheet or nullptr. It uses
        // EXPECT because a gtest ASSERT cannot stand in a function that returns a value; the
        // callers assert on the result.
        auto open = [&](int row) {
            QTest::mouseClick(editor->appRows()[static_cast<std::size_t>(row)]->settingsButton(), Qt::LeftButton);
            w.settle();
            auto* sheet = dynamic_cast<ActionSettingsView*>(shownWindow("App Settings"));
            EXPECT_TRUE(sheet);
            if (sheet)
                untilStill(sheet);
            return sheet;
        };

        ActionSettingsView* sheet = open(0);
        ASSERT_TRUE(sheet);
        walk.visitDialog(sheet, "App Settings", "browser, nothing chosen");
        QTest::mouseClick(card(sheet, "Open with Profile"), Qt::LeftButton);
        untilStill(sheet);
        walk.visitDialog(sheet, "App Settings", "profile card, not detected");
        QTest::mouseClick(part<QPushButton>(sheet, "Detect Profiles"), Qt::LeftButton);
        // Settling inside the condition lets the detection's result arrive while waiting; the
        // picker has finished once its model is no longer loading.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            w.settle();
            return !sheet->profilePicker()->model().isLoading();
        }, 10000));
        untilStill(sheet);
        walk.visitDialog(sheet, "App Settings", "profiles listed");
        QComboBox* profiles = sheet->profilePicker()->profileMenu();
        ASSERT_TRUE(profiles);
        // Takes the second entry straight from the combo box, without opening its popup.
        profiles->setCurrentIndex(1);
        untilStill(sheet);
        walk.visitDialog(sheet, "App Settings", "profile chosen");
        QTest::keyClicks(sheet->noteEditor(), "Log in to the staging account first");
        QTest::mouseClick(sheet->globalNoteSwitch(), Qt::LeftButton);
        untilStill(sheet);
        walk.visitDialog(sheet, "App Settings", "note for every preset");
        {
            // Saving fails: the sheet stays and says so.
            FailingSaves failing("ZDOCKPRESET");
            // Saves fail until the enclosing block ends, so the alert is visited and closed within
            // it. The sheet survives the failure and is cancelled after the block.
            part<QPushButton>(sheet, "Save")->click();
            w.settle();
            ASSERT_TRUE(sheet->errorAlert());
            walk.visitDialog(sheet->errorAlert(), "App Settings error alert", "save failed");
            sheet->errorAlert()->accept();
            w.settle();
        }
        sheet->cancel();
        w.settle();

        // A new sheet for the second row; the first one was cancelled and is not used again.
        sheet = open(1);
        ASSERT_TRUE(sheet);
        QTest::mouseClick(card(sheet, "Open with Project"), Qt::LeftButton);
        untilStill(sheet);
        walk.visitDialog(sheet, "App Settings", "project card, empty");
        part<QPushButton>(sheet, "Browse")->click();
        QWidget* chooser = shownWindow("Choose a Project");
        ASSERT_TRUE(chooser);
        walk.visitDialog(chooser, "project chooser", "open");
        // Closed without a choice, and the sheet is then cancelled. As the one attempt to save was
        // made to fail, the next theme starts from the same preset.
        chooser->close();
        w.settle();
        sheet->cancel();
        w.settle();
    }
    walk.finish();
}

TEST(ScreenWalk, AppSettingsInEachOfItsStatesInTheLightAppearance)
{
    walkAppSettings(ColorScheme::light);
}

TEST(ScreenWalk, AppSettingsInEachOfItsStatesInTheDarkAppearance)
{
    walkAppSettings(ColorScheme::dark);
}

} // namespace
} // namespace tarnwick::testing
