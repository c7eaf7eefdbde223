// The walk over the preset editor, opened from the main window's list: its Apps rows and empty
// state, a rename in progress, the Pelloray banner, the Dock Items section under each filter,
// the toast, and what its buttons open (the application picker, the URL and item-settings sheets,
// the custom spacer's and the current Dock's alerts). Each in every stock theme, light and dark,
// on an 800 × 600 screen.
#include "app/exchange/TarnwickAPIClient.h"
#include "app/exchange/views/ShareOptionsView.h"
#include "app/mainwindow/AppRow.h"
#include "app/mainwindow/ContentView.h"
#include "app/mainwindow/EditPresetView.h"
#include "app/mainwindow/ItemRow.h"
#include "app/mainwindow/PresetListView.h"
#include "app/mainwindow/PresetRow.h"
#include "tests/app/mainwindow/MainWindowTestSupport.h"
#include "tests/app/walk/WalkSupport.h"
#include "tests/support/ThemedApplication.h"

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

void makeApp(const fs::path& path)
{
    fs::create_directories(path / "Contents/Resources");
    std::ofstream(path / "Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>CFBundleName</key><string>" << path.stem().string() << "</string></dict></plist>\n";
}

TEST(ScreenWalk, ThePresetEditorWithItsSheetsAndAlerts)
{
    MainWindowWorld w;
    ThemedApplication themes;
    AppSettings settings{platform::UserDefaults("com.ovrin.Tarnwick")};
    // Every name a user gave (presets, the spacer, the folder, a file) carries markup and a
    // reordering mark.
    const fs::path spacer =
        w.home.path() / "Library/Application Support/Tarnwick/CustomSpaces" / (walkFileNameText(3) + ".app");
    makeApp(spacer);
    const fs::path folder = w.home.path() / walkFileNameText(2);
    fs::create_directories(folder);
    std::ofstream(w.home.path() / (walkFileNameText(0) + ".pdf")) << "x";
    auto work = w.preset(walkNameText(0), 0, R"(["Safari", "tarnwick-spacer-0", "tarnwick-small-spacer-1"])");
    w.preset(walkNameText(1), 1);
    w.preset(walkNameText(2), 2, R"(["Safari"])");
    w.presets.addFolderItem(*work, platform::Url::fileURL(folder, true).string(), "folder", "grid", "name");
    w.pellorayInstalled = true;
    // Quenlo where nothing answers: an upload fails at once.
    ScopedEnv quenlo(TarnwickAPIClient::kBaseURLVariable, "https://127.0.0.1:9");

    ContentView* content = nullptr;
    WalkShell shell(settings, w.context(), {[&]() -> QWidget* {
                                                 auto services = w.services();
                                                 content = new ContentView(w.context(), std::move(services));
                                                 return content;
                                             },
                                             nullptr, nullptr});
    ScreenWalk walk("the preset editor");
    walk.addCheck(toastEdges());
    bool spacerAdded = false;
    for (const ThemePair& pair : everyThemePair()) {
        walk.use(themes, pair);
        shell.closeAll();
        QMainWindow* window = shell.showMain();
        ASSERT_TRUE(window);
        w.settle();
        PresetListView* list = content->list();
        auto select = [&](int row) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->rowLayout(row).name.center());
            w.advance(0.6);
        };

        select(1);
        walk.visit(window, "editor", "no apps");
        select(0);
        EditPresetView* editor = content->editor();
        ASSERT_TRUE(editor);
        if (!spacerAdded) {
            editor->model().handleCustomSpaceResult(platform::Url::fileURL(spacer, true), {});
            w.advance(0.6);
            spacerAdded = true;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (auto* row : editor->appRows())
                if (!row->model().isLoaded())
                    return false;
            return !editor->appRows().empty();
        }, 10000));
        walk.visit(window, "editor", "apps with the Pelloray banner");

        QTest::mouseClick(part<QPushButton>(editor, "Rename preset"), Qt::LeftButton);
        w.settle();
        walk.visit(window, "editor", "renaming");
        QTest::keyClick(part<QLineEdit>(editor, "Preset name"), Qt::Key_Escape);
        editor->model().cancelRename();
        w.settle();

        editor->model().showToastMessage("Dock Saved", true);
        w.settle();
        walk.visit(window, "editor", "success toast");
        editor->model().showToastMessage("Could not save the preset", false);
        w.settle();
        walk.visit(window, "editor", "failure toast");
        editor->model().dismissToast();
        w.settle();

        // Share: the sheet, and a failed upload (the service cannot be reached).
        QTest::mouseClick(part<QAbstractButton>(editor, "Share"), Qt::LeftButton);
        w.settle();
        // The button reads the web apps' metadata first, off the main thread.
        ShareOptionsView* share = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            w.settle();
            share = dynamic_cast<ShareOptionsView*>(QApplication::activeModalWidget());
            return share != nullptr;
        }, 10000));
        walk.visitDialog(share, "share sheet", "options");
        part<QPushButton>(share, "Upload to Quenlo")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            w.settle();
            return share->showingErrorView();
        }, 20000));
        walk.visitDialog(share, "share sheet", "upload failed");
        // Ctrl+W closes it and the keyboard is back in the main window.
        expectClosesByKeyboard(share, nullptr, false, window);
        w.settle();

        // The custom spacer row's delete asks first.
        auto rows = editor->appRows();
        QTest::mouseClick(rows.back()->deleteButton(), Qt::LeftButton);
        w.settle();
        ASSERT_TRUE(editor->customSpaceAlert());
        walk.visitDialog(editor->customSpaceAlert(), "custom spacer alert", "asking");
        editor->customSpaceAlert()->reject();
        w.settle();

        duringModal([&] { QTest::mouseClick(editor->addBarButton("Add application to preset"), Qt::LeftButton); },
                    [&](QWidget* picker) { walk.visitDialog(picker, "application picker", "listing"); });
        w.settle();

        QTest::mouseClick(editor->addBarButton("Set preset from current dock"), Qt::LeftButton);
        w.settle();
        ASSERT_TRUE(editor->updateAlert());
        walk.visitDialog(editor->updateAlert(), "update alert", "asking");
        editor->updateAlert()->reject();
        w.settle();

        // Dock Items: every filter, then a sheet for each of its dialogs.
        QTest::mouseClick(editor->sectionButton(PresetSection::dockItems), Qt::LeftButton);
        w.advance(0.6);
        walk.visit(window, "editor", "dock items, all");
        QTest::mouseClick(editor->filterButton(DockItemFilter::folders), Qt::LeftButton);
        w.settle();
        walk.visit(window, "editor", "dock items, folders");
        QTest::mouseClick(editor->filterButton(DockItemFilter::urls), Qt::LeftButton);
        w.settle();
        walk.visit(window, "editor", "dock items, none shown");
        QTest::mouseClick(editor->filterButton(DockItemFilter::all), Qt::LeftButton);
        w.settle();

        QTest::mouseClick(editor->addBarButton("Add URL to preset"), Qt::LeftButton);
        w.settle();
        ASSERT_TRUE(editor->urlDialog());
        walk.visitDialog(editor->urlDialog(), "URL sheet", "empty");
        for (auto* field : editor->urlDialog()->findChildren<QLineEdit*>())
            if (field->accessibleName() == "URL")
                QTest::keyClicks(field, "example.com");
            else
                commitText(field, walkName(1));
        w.settle();
        walk.visitDialog(editor->urlDialog(), "URL sheet", "filled");
        // An address that is no URL is refused: the sheet stays, the editor says why.
        for (auto* field : editor->urlDialog()->findChildren<QLineEdit*>())
            if (field->accessibleName() == "URL") {
                field->selectAll();
                QTest::keyClicks(field, "http://exa mple .com/ <b>");
            }
        part<QPushButton>(editor->urlDialog(), "Add")->click();
        w.settle();
        ASSERT_TRUE(editor->urlDialog() && editor->urlDialog()->isVisible());
        walk.visitDialog(editor->urlDialog(), "URL sheet", "address refused");
        walk.visit(window, "editor", "invalid URL toast");
        editor->urlDialog()->reject();
        w.settle();

        ASSERT_FALSE(editor->itemRows().empty());
        QTest::mouseClick(editor->itemRows()[0]->settingsButton(), Qt::LeftButton);
        w.settle();
        ASSERT_TRUE(editor->itemSettingsSheet());
        walk.visitDialog(editor->itemSettingsSheet(), "dock item settings", "folder");
        editor->itemSettingsSheet()->reject();
        w.settle();
        QTest::mouseClick(editor->sectionButton(PresetSection::apps), Qt::LeftButton);
        w.settle();
    }
    walk.finish();
}

} // namespace
} // namespace tarnwick::testing
