// The widgets over the models, offscreen: the rows show their texts and marks, "Add Preset" and
// the sheet create a preset, the editor shows its sections and add bar, drops of file URLs land
// in the lists, and the picker lists bundles with their own icons. Pictures for review go to
// build/screenshots/mainwindow/.
#include "app/mainwindow/AppPickerDialog.h"
#include "app/mainwindow/ContentView.h"
#include "app/mainwindow/CreatePresetSheet.h"
#include "app/mainwindow/EditPresetView.h"
#include "app/mainwindow/IconLoader.h"
#include "app/mainwindow/PresetListView.h"
#include "app/mainwindow/ToastView.h"
#include "macstubs/icns/Icns.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/hotkeys/KeyCodes.h"
#include "tests/app/mainwindow/MainWindowTestSupport.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDialog>
#include <QMessageBox>
#include <QImageReader>
#include <QMimeData>
#include <QLineEdit>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

void screenshot(QWidget* view, const std::string& name)
{
    const char* build = std::getenv("TARNWICK_BUILD_DIR");
    fs::path folder = fs::path(build ? build : fs::temp_directory_path().string()) / "screenshots" / "mainwindow";
    fs::create_directories(folder);
    view->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
}

TEST(MainWindowViews, RowsShowTheirTextsAndMarks)
{
    MainWindowWorld w;
    auto work = w.preset("Work", 0, R"(["tarnwick-spacer-0"])");
    w.preset("A preset with a very long name that does not fit into the sidebar at all", 1);
    namespace flags = platform::modifier_flags;
    w.hotkeys.shortcuts.setPresetShortcut(*work->id(), 40, flags::kCommand | flags::kShift);
    w.lastAppliedName = "Work";
    ContentView view(w.context(), w.services());
    view.resize(900, 600);
    view.show();
    w.settle();
    auto rows = view.list()->rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->accessibleName(), "Work");
    EXPECT_FALSE(view.welcome()->isVisible());
    EXPECT_FALSE(view.splitter()->childrenCollapsible());
    auto labels = rows[0]->findChildren<QLabel*>();
    QStringList shown;
    for (auto* label : labels)
        if (label->isVisible())
            shown << label->text();
    EXPECT_TRUE(shown.contains("⌘ ⇧ K")) << shown.join("|").toStdString();
    EXPECT_TRUE(shown.contains("✓ Last applied")) << shown.join("|").toStdString();
    EXPECT_TRUE(rows[0]->applyButton()->isEnabled());

    QTest::mouseClick(rows[0]->applyButton(), Qt::LeftButton);
    w.advance(1.0);
    for (auto* row : view.list()->rows())
        EXPECT_FALSE(row->applyButton()->isEnabled());
    ASSERT_TRUE(view.editor());
    EXPECT_EQ(view.editor()->model().preset(), work);
    w.advance(3.0);
    for (auto* row : view.list()->rows())
        EXPECT_TRUE(row->applyButton()->isEnabled());
    screenshot(&view, "main-window");

    // Delete with the keyboard: the selected row goes 0.35 s later.
    view.list()->setFocus();
    QTest::keyClick(view.list(), Qt::Key_Backspace);
    w.advance(0.35);
    EXPECT_EQ(view.list()->rows().size(), 1);
    EXPECT_FALSE(view.editor());
}

TEST(MainWindowViews, AddPresetOpensTheSheetThatCreates)
{
    MainWindowWorld w;
    ContentView view(w.context(), w.services());
    view.resize(900, 600);
    view.show();
    w.settle();
    EXPECT_TRUE(view.welcome()->isVisible());
    QTest::mouseClick(view.addPresetButton(), Qt::LeftButton);
    w.settle();
    auto* sheet = view.createSheet();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->createButton()->isEnabled());
    EXPECT_EQ(sheet->nameField()->accessibleName(), "Preset Name");
    QTest::keyClicks(sheet->nameField(), "Focus");
    EXPECT_TRUE(sheet->createButton()->isEnabled());
    sheet->fromDockOption()->setChecked(true);
    w.settle();
    EXPECT_TRUE(sheet->notice()->isVisible());
    screenshot(sheet, "create-sheet");
    sheet->fromDockOption()->setChecked(false);
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    w.settle();
    EXPECT_FALSE(sheet->isVisible());
    ASSERT_EQ(view.list()->rows().size(), 1);
    EXPECT_EQ(view.list()->rows()[0]->accessibleName(), "Focus");
    EXPECT_FALSE(view.welcome()->isVisible());
    EXPECT_EQ(view.model().list().presets()[0]->apps(), std::optional<std::string>("[]"));
}

// At the window's default width the add bar is too narrow for every label: a label shrinks to at
// most 85 % and is then cut short, never drawn past its button.
TEST(MainWindowViews, AddBarLabelsShrinkThenShortenToFit)
{
    MainWindowWorld w;
    auto work = w.preset("Work", 0, R"(["tarnwick-spacer-0"])");
    ContentView view(w.context(), w.services());
    view.resize(800, 600);
    view.show();
    view.model().selectPreset(*work);
    w.advance(0.3);
    auto* editor = view.editor();
    ASSERT_TRUE(editor);
    bool anyShortened = false;
    for (const char* label : {"Add application to preset", "Add spacer to preset", "Add small spacer to preset",
                              "Add custom spacer app to preset", "Set preset from current dock"}) {
        SCOPED_TRACE(label);
        auto* button = editor->addBarButton(label);
        ASSERT_TRUE(button && button->isVisible());
        EXPECT_GE(button->font().pixelSize(), 11);
        EXPECT_LE(QFontMetrics(button->font()).horizontalAdvance(button->text()), button->width() - 20);
        EXPECT_EQ(button->accessibleName(), label);
        anyShortened = anyShortened || button->text().endsWith(QChar(0x2026));
    }
    EXPECT_TRUE(anyShortened) << "the bar is expected to be too narrow at 800 points";
    // Given room, every label is whole again and at full size.
    view.resize(1600, 600);
    w.settle();
    for (const char* label : {"Add spacer to preset", "Set preset from current dock"}) {
        auto* button = editor->addBarButton(label);
        EXPECT_FALSE(button->text().endsWith(QChar(0x2026))) << label;
        EXPECT_EQ(button->font().pixelSize(), 13) << label;
    }
}

TEST(MainWindowViews, EditorShowsSectionsAddBarAndTakesDrops)
{
    MainWindowWorld w;
    auto work = w.preset("Work", 0, R"(["tarnwick-spacer-0","file:\/\/\/Applications\/Safari.app\/"])");
    ContentView view(w.context(), w.services());
    view.resize(1000, 640);
    view.show();
    view.model().selectPreset(*work);
    w.advance(0.3);
    auto* editor = view.editor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->sectionButton(PresetSection::apps)->text(), "Apps (2)");
    EXPECT_FALSE(editor->sectionButton(PresetSection::pelloray)->isVisible());
    for (const char* label : {"Add application to preset", "Add spacer to preset", "Add small spacer to preset",
                              "Add custom spacer app to preset", "Set preset from current dock"})
        EXPECT_TRUE(editor->addBarButton(label)->isVisible()) << label;
    EXPECT_FALSE(editor->addBarButton("Add folder to preset")->isVisible());
    EXPECT_EQ(editor->appRows()[0]->model().shownName(), "Spacer");
    screenshot(&view, "editor-apps");

    QTest::mouseClick(editor->addBarButton("Add spacer to preset"), Qt::LeftButton);
    w.advance(0.5);
    EXPECT_EQ(work->apps(), std::optional<std::string>(
                                R"(["tarnwick-spacer-0","file:\/\/\/Applications\/Safari.app\/","tarnwick-spacer-1"])"));
    EXPECT_EQ(editor->toast()->message(), "Dock Saved");
    EXPECT_TRUE(editor->toast()->isVisible());

    // A folder dropped on the Dock Items list.
    QTest::mouseClick(editor->sectionButton(PresetSection::dockItems), Qt::LeftButton);
    w.settle();
    EXPECT_TRUE(editor->addBarButton("Add folder to preset")->isVisible());
    fs::create_directories(w.home.path() / "Projects");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((w.home.path() / "Projects").string())),
                  QUrl("https://example.com/")});
    auto* viewport = editor->dockItemsList()->viewport();
    // Qt delivers a drop to the widget that accepted the drag's entry.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    w.settle();
    ASSERT_EQ(editor->itemRows().size(), 1u);
    EXPECT_EQ(editor->itemRows()[0]->titleLabel()->text(), "Projects");
    screenshot(&view, "editor-dock-items");
    QTest::mouseClick(editor->sectionButton(PresetSection::apps), Qt::LeftButton);
    w.settle();
}

// A bundle with an icon in its resources: a PNG inside an ICNS container, or a plain PNG.
void makeBundle(const fs::path& path, const std::string& iconFile, const QImage& image, bool icns)
{
    fs::create_directories(path / "Contents/Resources");
    std::ofstream(path / "Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>CFBundleName</key><string>" << path.stem().string() << "</string>"
        << "<key>CFBundleIconFile</key><string>" << iconFile << "</string></dict></plist>\n";
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    std::ofstream out(path / "Contents/Resources" / (iconFile + (icns ? ".icns" : ".png")), std::ios::binary);
    out << (icns ? icns::writeIcns({{"ic07", png.toStdString()}}) : png.toStdString());
}

TEST(MainWindowViews, PickerListsBundlesWithTheirOwnIcons)
{
    MainWindowWorld w;
    TempDir root("tarnwick-root");
    ScopedEnv env("TARNWICK_ROOT", root.path().string());
    QImage red(128, 128, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QImage blue(128, 128, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    makeBundle(root.path() / "Applications/Alpha.app", "AppIcon", red, true);
    makeBundle(root.path() / "Applications/Utilities/Beta.app", "AppIcon", blue, false);
    fs::create_directories(root.path() / "Applications/Gamma.app/Contents"); // no Info.plist, no icon
    fs::create_directories(w.home.path() / "Applications/Delta.app");

    const QImage alpha = IconLoader::bundleIcon(root.path() / "Applications/Alpha.app");
    const QImage beta = IconLoader::bundleIcon(root.path() / "Applications/Utilities/Beta.app");
    if (QImageReader::supportedImageFormats().contains("icns")) {
        ASSERT_FALSE(alpha.isNull());
        EXPECT_EQ(alpha.pixelColor(16, 16), QColor(Qt::red));
    }
    ASSERT_FALSE(beta.isNull());
    EXPECT_EQ(beta.pixelColor(16, 16), QColor(Qt::blue));
    EXPECT_TRUE(IconLoader::bundleIcon(root.path() / "Applications/Gamma.app").isNull());

    AppPickerDialog picker;
    QStringList names;
    for (int i = 0; i < picker.list()->count(); ++i)
        names << picker.list()->item(i)->text();
    EXPECT_EQ(names, (QStringList{"Alpha", "Beta", "Delta", "Gamma"}));
    picker.searchField()->setText("ta");
    EXPECT_TRUE(picker.list()->item(0)->isHidden());
    EXPECT_FALSE(picker.list()->item(1)->isHidden());
    picker.list()->item(1)->setSelected(true);
    picker.list()->item(2)->setSelected(true);
    EXPECT_EQ(picker.selectedApplications(),
              (std::vector<fs::path>{root.path() / "Applications/Utilities/Beta.app", w.home.path() / "Applications/Delta.app"}));
    picker.searchField()->clear();
    picker.show();
    for (int i = 0; i < 50 && picker.isVisible(); ++i) {
        platform::ThreadPool::shared();
        QTest::qWait(10);
    }
    screenshot(&picker, "app-picker");
}

// Both list sections with every kind of row, their empty states and drops, the custom spacer
// alert and the URL dialog, through the widgets.
TEST(MainWindowViews, EditorSectionsShowRowsAlertsAndDialogs)
{
    MainWindowWorld w;
    const fs::path apps = w.home.path() / "Applications";
    const QImage red = [] {
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(Qt::red);
        return image;
    }();
    makeBundle(apps / "Sample Editor.app", "AppIcon", red, false);
    const fs::path spacer = w.home.path() / "Library/Application Support/Tarnwick/CustomSpaces/Gap.app";
    makeBundle(spacer, "AppIcon", red, false);
    auto work = w.preset("Work", 0, "[]");
    EditPresetView view(work, w.context(), w.services());
    view.resize(900, 700);
    view.show();
    w.advance(0.3);

    // Empty: "No Apps Added", and a drop on it adds the application.
    EXPECT_TRUE(view.appsEmptyState()->isVisible());
    EXPECT_EQ(view.appsEmptyState()->accessibleName(), "No Apps Added");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString((apps / "Sample Editor.app").string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.appsEmptyState(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.appsEmptyState(), &drop);
    w.settle();
    ASSERT_EQ(view.appRows().size(), 1u);
    EXPECT_FALSE(view.appsEmptyState()->isVisible());

    view.model().addSpacer();
    view.model().addSmallSpacer();
    view.model().handleCustomSpaceResult(platform::Url::fileURL(spacer, true), {});
    w.advance(0.6);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (auto* row : view.appRows())
            if (!row->model().isLoaded())
                return false;
        return true;
    }, 10000));
    auto rows = view.appRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]->nameLabel()->text(), "Sample Editor");
    EXPECT_EQ(rows[0]->settingsButton()->accessibleName(), "Configure Sample Editor");
    EXPECT_EQ(rows[0]->deleteButton()->accessibleName(), "Remove Sample Editor");
    EXPECT_FALSE(rows[1]->settingsButton()->isVisibleTo(rows[1]));
    EXPECT_TRUE(rows[3]->editButton()->isVisibleTo(rows[3]));
    EXPECT_EQ(rows[3]->editButton()->toolTip(), "Edit custom spacer");
    screenshot(&view, "editor-apps-rows");

    // The row's delete on the custom spacer asks with three buttons; Cancel keeps everything.
    QTest::mouseClick(rows[3]->deleteButton(), Qt::LeftButton);
    w.settle();
    auto* alert = view.customSpaceAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowTitle(), "Delete Custom Spacer");
    QStringList buttons;
    for (auto* button : alert->buttons())
        buttons << button->text();
    EXPECT_TRUE(buttons.contains("Remove from Preset Only") && buttons.contains("Delete App File Too")
                && buttons.contains("Cancel"));
    for (auto* button : alert->buttons())
        if (button->text() == "Cancel")
            QTest::mouseClick(button, Qt::LeftButton);
    w.settle();
    EXPECT_FALSE(view.customSpaceAlert());
    EXPECT_EQ(view.model().appURLs().size(), 4u);
    EXPECT_TRUE(fs::exists(spacer));

    // Dock items: empty, then a link through the URL dialog, then folders and a file.
    view.model().setSelectedSection(PresetSection::dockItems);
    w.settle();
    EXPECT_TRUE(view.dockItemsEmptyState()->isVisible());
    EXPECT_FALSE(view.dockItemsHeader()->isVisible());
    QTest::mouseClick(view.addBarButton("Add URL to preset"), Qt::LeftButton);
    w.settle();
    auto* dialog = view.urlDialog();
    ASSERT_TRUE(dialog);
    auto fields = dialog->findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 2);
    QPushButton* add = nullptr;
    for (auto* button : dialog->findChildren<QPushButton*>())
        if (button->text() == "Add")
            add = button;
    ASSERT_TRUE(add);
    EXPECT_FALSE(add->isEnabled());
    for (auto* field : fields)
        QTest::keyClicks(field, field->accessibleName() == "URL" ? "https://example.com/" : "Example");
    EXPECT_TRUE(add->isEnabled());
    QTest::mouseClick(add, Qt::LeftButton);
    w.settle();
    EXPECT_FALSE(view.urlDialog());
    for (const char* folder : {"Downloads", "Archive/Downloads"})
        fs::create_directories(w.home.path() / folder);
    std::ofstream(w.home.path() / "Report.pdf") << "x";
    view.model().addFolder(platform::Url::fileURL(w.home.path() / "Downloads", true));
    view.model().addFolder(platform::Url::fileURL(w.home.path() / "Archive/Downloads", true));
    view.model().addFile(platform::Url::fileURL(w.home.path() / "Report.pdf", false));
    w.advance(0.6);
    EXPECT_TRUE(view.dockItemsHeader()->isVisible());
    std::vector<std::string> titles;
    for (auto* row : view.itemRows())
        titles.push_back(row->titleLabel()->text().toStdString());
    const std::string parent = w.home.path().filename().string();
    EXPECT_EQ(titles, (std::vector<std::string>{"Example", "Downloads (" + parent + ")", "Downloads (Archive)",
                                                "Report.pdf"}));
    EXPECT_EQ(view.itemRows()[1]->settingsButton()->accessibleName(), QString::fromStdString("Settings for Downloads (" + parent + ")"));
    EXPECT_FALSE(view.itemRows()[0]->settingsButton()->isVisibleTo(view.itemRows()[0]));
    screenshot(&view, "editor-dock-items-rows");

    // A filter that matches nothing keeps the header over the empty state.
    QTest::mouseClick(view.filterButton(DockItemFilter::urls), Qt::LeftButton);
    w.settle();
    EXPECT_EQ(view.itemRows().size(), 1u);
    view.model().setDockItemFilter(DockItemFilter::all);
    view.model().removeDockItem(view.model().dockItems()[0]);
    view.model().setDockItemFilter(DockItemFilter::urls);
    w.settle();
    EXPECT_TRUE(view.dockItemsHeader()->isVisible());
    EXPECT_TRUE(view.dockItemsEmptyState()->isVisible());
}

// The add bar's Custom Spacer opens the wizard for a new spacer, a custom spacer row's edit button
// opens it on that entry, and the wizard's bundle comes back into the list.
TEST(MainWindowViews, CustomSpacerWizardOpensFromTheAddBarAndTheRow)
{
    MainWindowWorld w;
    const fs::path spacer = w.home.path() / "Library/Application Support/Tarnwick/CustomSpaces/Gap.app";
    const fs::path other = w.home.path() / "Library/Application Support/Tarnwick/CustomSpaces/Wide.app";
    fs::create_directories(spacer / "Contents");
    fs::create_directories(other / "Contents");
    struct Call {
        std::vector<std::string> apps;
        std::optional<std::string> editing;
        std::function<void(const platform::Url&)> done;
    };
    std::vector<Call> calls;
    auto services = w.services();
    services.presentCustomSpaceWizard = [&](QWidget*, const std::vector<std::string>& apps,
                                            const std::optional<std::string>& editing,
                                            std::function<void(const platform::Url&)> done) {
        calls.push_back({apps, editing, std::move(done)});
    };
    auto work = w.preset("Work", 0, R"(["file:///Applications/Safari.app/"])");
    EditPresetView view(work, w.context(), services);
    view.resize(900, 700);
    view.show();
    w.advance(0.3);

    QTest::mouseClick(view.addBarButton("Add custom spacer app to preset"), Qt::LeftButton);
    w.settle();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].apps, (std::vector<std::string>{"file:///Applications/Safari.app/"}));
    EXPECT_FALSE(calls[0].editing);
    calls[0].done(platform::Url::fileURL(spacer, true));
    w.advance(0.6);
    const std::string gap = platform::Url::fileURL(spacer, true).string();
    EXPECT_EQ(view.model().appURLs(), (std::vector<std::string>{"file:///Applications/Safari.app/", gap}));

    ASSERT_EQ(view.appRows().size(), 2u);
    QTest::mouseClick(view.appRows()[1]->editButton(), Qt::LeftButton);
    w.settle();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].editing, gap);
    calls[1].done(platform::Url::fileURL(other, true));
    w.advance(0.6);
    EXPECT_EQ(view.model().appURLs(),
              (std::vector<std::string>{"file:///Applications/Safari.app/", platform::Url::fileURL(other, true).string()}));
}

} // namespace
} // namespace tarnwick::testing
