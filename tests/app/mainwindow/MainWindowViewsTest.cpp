// The widgets over the models, offscreen: the rows show their texts and marks, "Add Preset" and
// the sheet create a preset, the editor shows its sections and add bar, drops of file URLs land
// in the lists, and the picker lists bundles with their own icons. Pictures for review go to
// build/screenshots/mainwindow/.
#include "app/appsettings/AppSettings.h"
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
#include "tests/support/TextContrast.h"
#include "tests/support/ThemedApplication.h"

#include <QAccessible>
#include <QBuffer>
#include <QCheckBox>
#include <QDialog>
#include <QMessageBox>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QLineEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>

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

void clickAt(PresetListView* list, const QRect& rect)
{
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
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
    auto* list = view.list();
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->rowValues(0).name, "Work");
    EXPECT_FALSE(view.welcome()->isVisible());
    EXPECT_FALSE(view.splitter()->childrenCollapsible());
    auto row = list->rowLayout(0);
    EXPECT_EQ(row.shownName, "Work");
    EXPECT_EQ(row.shownShortcut, "⌘ ⇧ K");
    EXPECT_FALSE(row.lastApplied.isEmpty());
    EXPECT_TRUE(list->rowLayout(1).shownName.endsWith(QChar(0x2026)));
    EXPECT_FALSE(list->rowValues(0).isInCooldown);
    // The contrast between the lightest and darkest pixel of row 1's Apply button as drawn.
    auto applyContrast = [&] {
        const QImage shown = list->viewport()->grab(list->rowLayout(1).apply).toImage();
        int lightest = 0, darkest = 255;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const int grey = qGray(shown.pixel(x, y));
                lightest = std::max(lightest, grey);
                darkest = std::min(darkest, grey);
            }
        return lightest - darkest;
    };
    const int enabledContrast = applyContrast();

    clickAt(list, row.apply);
    w.advance(1.0);
    ASSERT_EQ(w.applies.size(), 1u);
    EXPECT_TRUE(list->rowValues(0).isInCooldown);
    EXPECT_TRUE(list->rowValues(1).isInCooldown);
    // Held back, Apply is drawn faded: it reads as unavailable.
    EXPECT_LT(applyContrast(), enabledContrast * 3 / 4) << enabledContrast;
    // A click on the faded Apply during the cooldown does nothing.
    clickAt(list, list->rowLayout(1).apply);
    w.settle();
    EXPECT_EQ(w.applies.size(), 1u);
    ASSERT_TRUE(view.editor());
    EXPECT_EQ(view.editor()->model().preset(), work);
    w.advance(3.0);
    EXPECT_FALSE(list->rowValues(0).isInCooldown);
    screenshot(&view, "main-window");

    // Duplicate from the row: the copy comes last.
    clickAt(list, list->rowLayout(0).duplicate);
    w.settle();
    ASSERT_EQ(list->rowCount(), 3);
    EXPECT_EQ(list->rowValues(2).name, "Work Copy");

    // Delete and Backspace ask the same question as the row's delete button.
    std::vector<QString> asked;
    bool answer = false;
    view.setDeleteConfirmation([&](const QString& message) {
        asked.push_back(message);
        return answer;
    });
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Backspace);
    w.advance(0.35);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Are you sure you want to delete 'Work'? This action cannot be undone.");
    EXPECT_EQ(list->rowCount(), 3) << "Cancel keeps the preset";
    answer = true;
    QTest::keyClick(list, Qt::Key_Delete);
    w.advance(0.35);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(list->rowCount(), 2);
    EXPECT_FALSE(view.editor());
    clickAt(list, list->rowLayout(1).remove);
    w.advance(0.35);
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(list->rowCount(), 1);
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
    ASSERT_EQ(view.list()->rowCount(), 1);
    EXPECT_EQ(view.list()->rowValues(0).name, "Focus");
    EXPECT_FALSE(view.welcome()->isVisible());
    EXPECT_EQ(view.model().list().presets()[0]->apps(), std::optional<std::string>("[]"));
}

// Return creates from whichever control of the sheet has the focus, as its default button would;
// with no name it does nothing and the sheet stays.
TEST(MainWindowViews, ReturnInTheSheetCreatesFromAnyControl)
{
    MainWindowWorld w;
    ContentView view(w.context(), w.services());
    view.resize(900, 600);
    view.show();
    w.settle();
    auto* sheet = view.createSheet();
    const std::vector<std::pair<const char*, std::function<QWidget*()>>> focused{
        {"the name field", [&] { return static_cast<QWidget*>(sheet->nameField()); }},
        {"Set from current Dock", [&] { return static_cast<QWidget*>(sheet->fromDockOption()); }},
        {"Create Preset", [&] { return static_cast<QWidget*>(sheet->createButton()); }},
    };
    int created = 0;
    for (const auto& [what, control] : focused) {
        view.model().showCreateSheet();
        w.settle();
        ASSERT_TRUE(sheet->isVisible()) << what;
        QTest::keyClick(control(), Qt::Key_Return);
        w.settle();
        EXPECT_TRUE(sheet->isVisible()) << what << ": nothing to create without a name";
        QTest::keyClicks(sheet->nameField(), QString("Preset %1").arg(created));
        control()->setFocus();
        QTest::keyClick(control(), Qt::Key_Return);
        w.settle();
        EXPECT_FALSE(sheet->isVisible()) << what;
        ++created;
        EXPECT_EQ(view.list()->rowCount(), created) << what;
    }
}

// At the window's smallest usual size, 800 by 600, nothing is cut: every add-bar label is whole
// and inside the window (the bar wraps instead), and every sidebar name is whole unless it is
// longer than its row, then it ends in an ellipsis. Also after the splitter moved.
TEST(MainWindowViews, NothingIsCutAt800By600)
{
    MainWindowWorld w;
    auto music = w.preset("Music", 0, R"(["tarnwick-spacer-0"])");
    w.preset("Work", 1);
    w.preset("A preset with a very long name that does not fit into the sidebar at all", 2);
    ContentView view(w.context(), w.services());
    view.resize(800, 600);
    view.show();
    view.model().selectPreset(*music);
    w.advance(0.3);
    auto* editor = view.editor();
    ASSERT_TRUE(editor);

    const std::map<QString, QString> labels = {
        {"Add application to preset", "+  App"}, {"Add spacer to preset", "␣  Large Spacer"},
        {"Add small spacer to preset", "−  Small Spacer"}, {"Add custom spacer app to preset", "◆  Custom Spacer"},
        {"Add folder to preset", "▣  Folder"}, {"Add file to preset", "▤  File"}, {"Add URL to preset", "⚭  URL"},
        {"Set preset from current dock", "↻  Set From Current Dock"}};
    auto checkBar = [&](const std::vector<QString>& shown) {
        for (const auto& name : shown) {
            SCOPED_TRACE(name.toStdString());
            auto* button = editor->addBarButton(name);
            ASSERT_TRUE(button && button->isVisible());
            EXPECT_EQ(button->text(), labels.at(name));
            // The whole label fits the button, and the button lies inside the window.
            EXPECT_GE(button->width(), button->sizeHint().width());
            const QRect inWindow(button->mapTo(&view, QPoint(0, 0)), button->size());
            EXPECT_TRUE(view.rect().contains(inWindow)) << inWindow.x() << "," << inWindow.y();
        }
    };
    auto checkNames = [&] {
        auto* list = view.list();
        for (int row = 0; row < list->rowCount(); ++row) {
            const auto layout = list->rowLayout(row);
            const QString name = QString::fromStdString(list->rowValues(row).name);
            SCOPED_TRACE(name.toStdString());
            // The room between the row's leading padding and its Apply button.
            const int room = layout.apply.left() - PresetRowStyle::kSpacing - layout.name.left() + 1;
            const bool fits = QFontMetrics(list->rowStyle().nameFont()).horizontalAdvance(name) <= room;
            if (fits)
                EXPECT_EQ(layout.shownName, name);
            else
                EXPECT_TRUE(layout.shownName.endsWith(QChar(0x2026))) << layout.shownName.toStdString();
            EXPECT_LE(layout.name.width(), room);
            EXPECT_LT(layout.name.right(), layout.apply.left());
            EXPECT_TRUE(layout.row.contains(layout.remove));
            EXPECT_LE(layout.row.right(), list->viewport()->width());
        }
        EXPECT_EQ(list->rowLayout(0).shownName, "Music");
        EXPECT_EQ(list->rowLayout(1).shownName, "Work");
        EXPECT_TRUE(list->rowLayout(2).shownName.endsWith(QChar(0x2026)));
    };
    checkBar({"Add application to preset", "Add spacer to preset", "Add small spacer to preset",
              "Add custom spacer app to preset", "Set preset from current dock"});
    checkNames();
    screenshot(&view, "add-bar-800");
    editor->model().setSelectedSection(PresetSection::dockItems);
    w.settle();
    checkBar({"Add folder to preset", "Add file to preset", "Add URL to preset", "Set preset from current dock"});

    // The splitter gives the sidebar more room, then less: names follow at once.
    editor->model().setSelectedSection(PresetSection::apps);
    view.splitter()->setSizes({500, 300});
    w.settle();
    checkNames();
    checkBar({"Add application to preset", "Add spacer to preset", "Add small spacer to preset",
              "Add custom spacer app to preset", "Set preset from current dock"});
    view.splitter()->setSizes({320, 480});
    w.settle();
    checkNames();
}

// The first accessible under `root` (depth first) with this role whose name starts with `name`.
QAccessibleInterface* findAccessible(QAccessibleInterface* root, QAccessible::Role role, const QString& name)
{
    if (!root)
        return nullptr;
    if (root->role() == role && root->text(QAccessible::Name).startsWith(name))
        return root;
    for (int i = 0; i < root->childCount(); ++i)
        if (auto* found = findAccessible(root->child(i), role, name))
            return found;
    return nullptr;
}

// Presses an accessible as a screen reader does: its action named "Press".
void pressAccessible(QAccessibleInterface* control)
{
    ASSERT_TRUE(control);
    auto* actions = control->actionInterface();
    ASSERT_TRUE(actions);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        << actions->actionNames().join(",").toStdString();
    actions->doAction(QAccessibleActionInterface::pressAction());
}

// What a screen reader walks from the window down: the editor's section buttons press like a
// click, each list row holds its texts and buttons, and the preset row's Delete asks first.
TEST(MainWindowViews, ScreenReadersReachAndPressEveryRowControl)
{
    MainWindowWorld w;
    fs::create_directories(w.home.path() / "Downloads");
    auto work = w.preset("Work", 0, R"(["tarnwick-spacer-0"])");
    w.presets.addFolderItem(*work, platform::Url::fileURL(w.home.path() / "Downloads", true).string(), "folder", "grid",
                            "name");
    ContentView view(w.context(), w.services());
    std::vector<QString> asked;
    view.setDeleteConfirmation([&](const QString& message) {
        asked.push_back(message);
        return false;
    });
    view.resize(1000, 700);
    view.show();
    w.settle();
    auto* window = QAccessible::queryAccessibleInterface(&view);

    auto* presetRow = findAccessible(window, QAccessible::ListItem, "Work");
    ASSERT_TRUE(presetRow);
    pressAccessible(presetRow);
    w.advance(0.3);
    ASSERT_TRUE(view.editor());
    auto* editor = view.editor();

    pressAccessible(findAccessible(window, QAccessible::Button, "Dock Items (1)"));
    w.settle();
    EXPECT_EQ(editor->model().selectedSection(), PresetSection::dockItems);
    auto* folderRow = findAccessible(window, QAccessible::ListItem, "Downloads");
    ASSERT_TRUE(folderRow);
    EXPECT_TRUE(findAccessible(folderRow, QAccessible::StaticText, "Folder \u2022 Grid \u2022 Name"));
    auto* remove = findAccessible(folderRow, QAccessible::Button, "Remove Downloads");
    pressAccessible(remove);
    // Qt's press of a push button is an animated click: it lands a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        w.settle();
        return work->folderStacksArray().empty();
    }));

    pressAccessible(findAccessible(window, QAccessible::Button, "Apps (1)"));
    w.settle();
    EXPECT_EQ(editor->model().selectedSection(), PresetSection::apps);
    // Row names load in the background.
    QAccessibleInterface* spacerRow = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        w.settle();
        return (spacerRow = findAccessible(window, QAccessible::ListItem, "Spacer")) != nullptr;
    }));
    ASSERT_TRUE(spacerRow);
    EXPECT_TRUE(findAccessible(spacerRow, QAccessible::Button, "Remove Spacer"));

    pressAccessible(findAccessible(presetRow, QAccessible::Button, "Delete " + presetRow->text(QAccessible::Name)));
    w.settle();
    ASSERT_EQ(asked.size(), 1u) << "the same question as a click";
    EXPECT_TRUE(asked[0].contains("Work"));
    EXPECT_EQ(view.list()->rowCount(), 1);
}

// The list from the keyboard: Down and Up select, Return and Space apply the selected row as its
// Apply does (the cooldown holds both back), Tab walks into the row's buttons and on out of the
// list, the Left and Right keys move between them, and a focused button presses on Return. The
// focused part is drawn with the focus mark and told to screen readers.
TEST(MainWindowViews, TheListAppliesAndReachesItsButtonsFromTheKeyboard)
{
    MainWindowWorld w;
    auto music = w.preset("Music", 0, R"(["tarnwick-spacer-0"])");
    auto work = w.preset("Work", 1, R"(["tarnwick-spacer-0", "tarnwick-small-spacer-1"])");
    ContentView view(w.context(), w.services());
    std::vector<QString> asked;
    view.setDeleteConfirmation([&](const QString& message) {
        asked.push_back(message);
        return false;
    });
    view.resize(900, 600);
    view.show();
    w.settle();
    auto* list = view.list();
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(list->hasFocus());
    const QImage unfocused = list->viewport()->grab().toImage();

    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    w.settle();
    ASSERT_TRUE(view.model().selectedPresetID());
    EXPECT_EQ(*view.model().selectedPresetID(), work->objectID());
    EXPECT_TRUE(list->rowValues(1).rowFocused);
    EXPECT_FALSE(list->rowValues(0).rowFocused);

    QTest::keyClick(list, Qt::Key_Return);
    w.settle();
    ASSERT_EQ(w.applies.size(), 1u) << "Return applies the selected row";
    EXPECT_EQ(w.applies[0].presetName, "Work");
    EXPECT_EQ(w.applies[0].presetId, work->id());
    EXPECT_EQ(w.applies[0].apps.size(), 2u);
    EXPECT_FALSE(w.applies[0].bypassCooldown);
    w.advance(1.0);
    ASSERT_TRUE(list->rowValues(1).isInCooldown);
    QTest::keyClick(list, Qt::Key_Space);
    QTest::keyClick(list, Qt::Key_Return);
    w.settle();
    EXPECT_EQ(w.applies.size(), 1u) << "held back by the cooldown, as the row's Apply is";
    w.advance(3.0);
    ASSERT_FALSE(list->rowValues(1).isInCooldown);
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Space);
    w.settle();
    ASSERT_EQ(w.applies.size(), 2u) << "Space applies as Return does";
    EXPECT_EQ(w.applies[1].presetName, "Music");
    w.advance(4.0);

    // Tab: the row's Apply, Duplicate and Delete, each drawn with the mark and focused for
    // screen readers, then out of the list; Shift+Tab comes back to Delete.
    auto* rowAccessible = QAccessible::queryAccessibleInterface(list)->child(0);
    ASSERT_TRUE(rowAccessible);
    EXPECT_TRUE(rowAccessible->state().focused);
    const std::vector<std::pair<PresetRowPart, const char*>> buttons{
        {PresetRowPart::apply, "Apply"}, {PresetRowPart::duplicate, "Duplicate"}, {PresetRowPart::remove, "Delete"}};
    for (const auto& [part, name] : buttons) {
        SCOPED_TRACE(name);
        QTest::keyClick(list, Qt::Key_Tab);
        ASSERT_TRUE(list->hasFocus());
        EXPECT_EQ(list->focusedPart(), part);
        EXPECT_EQ(list->rowValues(0).focused, part);
        EXPECT_FALSE(list->rowValues(0).rowFocused);
        auto* button = findAccessible(rowAccessible, QAccessible::Button, name);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(QAccessible::Name), name + (" " + rowAccessible->text(QAccessible::Name)))
            << "named by the row it acts on";
        EXPECT_TRUE(button->state().focusable);
        EXPECT_TRUE(button->state().focused);
        EXPECT_FALSE(rowAccessible->state().focused);
        const QRect mark = list->rowLayout(0).rectOf(part).adjusted(-2, -2, 2, 2);
        EXPECT_NE(list->viewport()->grab(mark).toImage(), unfocused.copy(mark)) << "no focus mark";
    }
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_FALSE(list->hasFocus()) << "Tab leaves the list after the row's last button";
    EXPECT_EQ(list->focusedPart(), PresetRowPart::none);
    QApplication::focusWidget()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_TRUE(list->hasFocus());
    EXPECT_EQ(list->focusedPart(), PresetRowPart::remove);
    QTest::keyClick(list, Qt::Key_Return);
    w.advance(0.35);
    ASSERT_EQ(asked.size(), 1u) << "Return presses the focused Delete";
    EXPECT_EQ(asked[0], "Are you sure you want to delete 'Music'? This action cannot be undone.");
    QTest::keyClick(list, Qt::Key_Left);
    EXPECT_EQ(list->focusedPart(), PresetRowPart::duplicate);
    QTest::keyClick(list, Qt::Key_Return);
    w.settle();
    ASSERT_EQ(list->rowCount(), 3) << "Return presses the focused Duplicate";
    EXPECT_EQ(list->rowValues(2).name, "Music Copy");
    QTest::keyClick(list, Qt::Key_Left);
    QTest::keyClick(list, Qt::Key_Left);
    EXPECT_EQ(list->focusedPart(), PresetRowPart::none);
    EXPECT_TRUE(list->rowValues(0).rowFocused);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->focusedPart(), PresetRowPart::none) << "a new row starts at the row";
    EXPECT_EQ(w.applies.size(), 2u);
}

// A key held on the row's focused Duplicate presses it once, however the repeats arrive: X sends
// each repeat as a release and a press of the same time (Qt marks them only when both are queued
// together, which a busy application often misses), other platforms as presses marked repeated.
// Two taps are two presses.
TEST(MainWindowViews, AHeldKeyPressesTheFocusedButtonOnce)
{
    MainWindowWorld w;
    w.preset("Music", 0, R"(["tarnwick-spacer-0"])");
    ContentView view(w.context(), w.services());
    view.resize(900, 600);
    view.show();
    w.settle();
    auto* list = view.list();
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Tab);
    QTest::keyClick(list, Qt::Key_Tab);
    ASSERT_EQ(list->focusedPart(), PresetRowPart::duplicate);

    struct Key {
        bool press;
        quint64 at; // ms, as X gives them
        bool markedRepeat = false;
    };
    struct Case {
        const char* what;
        std::vector<Key> keys;
        int presses;
    };
    const Case cases[] = {
        {"held: X's release and press of one time", {{true, 1000}, {false, 1500}, {true, 1500}, {false, 1540},
                                                     {true, 1540}, {false, 1580}, {true, 1580}, {false, 1900}}, 1},
        {"held: presses marked as repeats", {{true, 3000}, {true, 3500, true}, {true, 3540, true}, {false, 3900}}, 1},
        {"two taps", {{true, 5000}, {false, 5080}, {true, 5300}, {false, 5380}}, 2},
    };
    for (const int keyCode : {Qt::Key_Return, Qt::Key_Space}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (keyCode == Qt::Key_Return ? ", Return" : ", Space"));
            const int rows = list->rowCount();
            for (const Key& key : c.keys) {
                QKeyEvent event(key.press ? QEvent::KeyPress : QEvent::KeyRelease, keyCode, Qt::NoModifier,
                                keyCode == Qt::Key_Space ? " " : "\r", key.markedRepeat);
                event.setTimestamp(key.at + (keyCode == Qt::Key_Space ? 10000 : 0));
                QApplication::sendEvent(list, &event);
            }
            w.settle();
            EXPECT_EQ(list->rowCount() - rows, c.presses) << "duplicates made";
            ASSERT_EQ(list->focusedPart(), PresetRowPart::duplicate);
        }
    }
}

// Rows scrolled out of the list's view, and their parts, are not on screen for screen readers;
// scrolled in, they are.
TEST(MainWindowViews, RowsOutOfViewAreOffscreenForScreenReaders)
{
    MainWindowWorld w;
    for (int i = 0; i < 30; ++i)
        w.preset("Preset " + std::to_string(i), i);
    ContentView view(w.context(), w.services());
    view.resize(900, 600);
    view.show();
    w.settle();
    auto* list = view.list();
    auto* accessible = QAccessible::queryAccessibleInterface(list);
    auto offscreen = [&](int row) {
        auto* r = accessible->child(row);
        return std::pair<bool, bool>(r->state().offscreen, findAccessible(r, QAccessible::Button, "Apply")->state().offscreen);
    };
    EXPECT_EQ(offscreen(0), std::pair(false, false));
    EXPECT_EQ(offscreen(29), std::pair(true, true));
    list->scrollToBottom();
    w.settle();
    EXPECT_EQ(offscreen(0), std::pair(true, true));
    EXPECT_EQ(offscreen(29), std::pair(false, false));
    EXPECT_FALSE(accessible->child(29)->state().invisible);
}

// Rows of a long list stay where the user meets them through its edits: a click lands on the row
// drawn under it, the keyboard's row is scrolled into view, and the scroll range holds every row.
TEST(MainWindowViews, ALongListKeepsClicksKeysAndScrollingOnTheirRowsThroughItsEdits)
{
    MainWindowWorld w;
    std::vector<std::shared_ptr<DockPreset>> presets;
    for (int i = 0; i < 60; ++i)
        presets.push_back(w.preset("Preset " + std::to_string(i), 10 * i));
    ContentView view(w.context(), w.services());
    view.resize(900, 600);
    view.show();
    w.settle();
    auto* list = view.list();
    auto* bar = list->verticalScrollBar();
    const int rowHeight = list->rowStyle().rowHeight();
    const QRect viewport = list->viewport()->rect();
    auto rowRect = [&](int row) { return list->visualRect(list->model()->index(row, 0)); };
    auto selectedRow = [&] {
        const auto& id = list->contentModel().selectedPresetID();
        return id ? list->contentModel().list().rowOf(*id) : -1;
    };
    auto keysWalk = [&](Qt::Key key, int to) {
        SCOPED_TRACE(key == Qt::Key_Down ? "down" : "up");
        while (selectedRow() != to) {
            const int before = selectedRow();
            QTest::keyClick(list, key);
            ASSERT_NE(selectedRow(), before);
            ASSERT_TRUE(viewport.contains(rowRect(selectedRow()))) << "row " << selectedRow() << " shown whole";
        }
    };
    auto clicksFindTheirRows = [&] {
        int clicked = 0;
        for (int row = 0; row < list->rowCount(); ++row) {
            if (!viewport.contains(rowRect(row)))
                continue;
            clickAt(list, list->rowLayout(row).name);
            EXPECT_EQ(selectedRow(), row) << "clicked at " << rowRect(row).y();
            ++clicked;
        }
        EXPECT_GE(clicked, viewport.height() / rowHeight - 1);
    };
    ASSERT_GT(list->rowCount() * rowHeight, viewport.height() * 2);
    EXPECT_EQ(bar->maximum(), list->rowCount() * rowHeight - viewport.height());

    list->setFocus();
    keysWalk(Qt::Key_Down, 59);
    EXPECT_EQ(bar->value(), bar->maximum());
    clicksFindTheirRows();

    // Rows leave above what is shown and come in above and below it.
    for (int i : {3, 4, 5})
        w.context().deleteObject(*presets[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(w.context().save());
    w.preset("Late", 1000);
    w.preset("Early", 1);
    w.settle();
    ASSERT_EQ(list->rowCount(), 59);
    EXPECT_EQ(bar->maximum(), list->rowCount() * rowHeight - viewport.height());
    clicksFindTheirRows();
    keysWalk(Qt::Key_Down, 58);
    EXPECT_EQ(list->rowValues(58).name, "Late");
    keysWalk(Qt::Key_Up, 0);
    EXPECT_EQ(bar->value(), 0);
    clicksFindTheirRows();
}

// Every key that moves through the list moves the selection with it: the row shown selected is
// the one Return applies and Delete asks about, and it is shown whole.
TEST(MainWindowViews, EveryKeyThatMovesTheListMovesItsSelection)
{
    MainWindowWorld w;
    std::vector<std::string> names;
    for (int i = 0; i < 34; ++i)
        names.push_back(i == 5 ? "Work" : i == 20 ? "Mail" : "P" + std::to_string(100 + i));
    for (std::size_t i = 0; i < names.size(); ++i)
        w.preset(names[i], static_cast<int>(10 * i));
    ContentView view(w.context(), w.services());
    std::vector<QString> asked;
    view.setDeleteConfirmation([&](const QString& message) {
        asked.push_back(message);
        return false;
    });
    view.resize(900, 600);
    view.show();
    w.settle();
    auto* list = view.list();
    const QRect viewport = list->viewport()->rect();
    auto selectedRow = [&] {
        const auto& id = list->contentModel().selectedPresetID();
        return id ? list->contentModel().list().rowOf(*id) : -1;
    };
    clickAt(list, list->rowLayout(5).name);
    ASSERT_EQ(selectedRow(), 5);
    list->setFocus(Qt::TabFocusReason);
    const int page = viewport.height() / list->rowStyle().rowHeight();
    ASSERT_GT(34, 2 * page) << "the list is longer than two pages";

    const std::vector<std::pair<std::string, std::function<void()>>> moves{
        {"mai", [&] { QTest::keyClicks(list, "mai"); }},
        {"End", [&] { QTest::keyClick(list, Qt::Key_End); }},
        {"Home", [&] { QTest::keyClick(list, Qt::Key_Home); }},
        {"PageDown", [&] { QTest::keyClick(list, Qt::Key_PageDown); }},
        {"PageDown", [&] { QTest::keyClick(list, Qt::Key_PageDown); }},
        {"PageUp", [&] { QTest::keyClick(list, Qt::Key_PageUp); }},
        {"Down", [&] { QTest::keyClick(list, Qt::Key_Down); }},
    };
    const std::vector<int> rows{20, 33, 0, page, 2 * page, page, page + 1};
    for (std::size_t i = 0; i < moves.size(); ++i) {
        SCOPED_TRACE(moves[i].first);
        moves[i].second();
        w.settle();
        const int row = rows[i];
        EXPECT_EQ(selectedRow(), row);
        if (selectedRow() != row)
            continue;
        EXPECT_TRUE(list->rowValues(row).isSelected);
        EXPECT_TRUE(viewport.contains(list->visualRect(list->model()->index(row, 0)))) << "shown whole";
        QTest::keyClick(list, Qt::Key_Return);
        w.settle();
        ASSERT_FALSE(w.applies.empty());
        EXPECT_EQ(w.applies.back().presetName, names[static_cast<std::size_t>(row)]) << "Return applies the row shown";
        w.advance(4.0);
        QTest::keyClick(list, Qt::Key_Delete);
        w.advance(0.35);
        ASSERT_FALSE(asked.empty());
        EXPECT_NE(asked.back().indexOf("'" + QString::fromStdString(names[static_cast<std::size_t>(row)]) + "'"), -1)
            << "Delete asks about the row shown: " << asked.back().toStdString();
    }
}

// The toast hides what lies beneath it: its inside, clear of the rounded corners, draws the same
// over the editor and over the window with the editor gone.
TEST(MainWindowViews, TheToastHidesWhatLiesBeneath)
{
    MainWindowWorld w;
    auto work = w.preset("Work", 0, R"(["tarnwick-spacer-0"])");
    ContentView view(w.context(), w.services());
    view.resize(900, 600);
    view.show();
    view.model().selectPreset(*work);
    w.advance(0.3);
    ASSERT_TRUE(view.editor());
    view.model().showCreatePresetToast("The Dock could not be changed, so 'Work' was not applied.", false);
    w.settle();
    auto* toast = view.toast();
    ASSERT_TRUE(toast->isVisible());
    screenshot(&view, "toast");
    const QRect inside(toast->mapTo(&view, QPoint(10, 10)), toast->size() - QSize(20, 20));
    const QImage over = view.grab(inside).toImage();
    view.editor()->hide();
    w.settle();
    ASSERT_TRUE(toast->isVisible());
    EXPECT_EQ(view.grab(inside).toImage(), over) << "the editor shows through the toast";
}

// Either toast, the window's (an apply that failed) or the editor's (a share), leaves the editor's
// title, its Share button, the section picker and the add bar uncovered, in a wide window and a
// narrow one, with a short message and one long enough to wrap.
TEST(MainWindowViews, TheToastsLeaveTheTitleAndShareUncovered)
{
    MainWindowWorld w;
    auto work = w.preset("Work", 0, R"(["tarnwick-spacer-0"])");
    ContentView view(w.context(), w.services());
    view.show();
    view.model().selectPreset(*work);
    w.advance(0.3);
    auto* editor = view.editor();
    ASSERT_TRUE(editor);
    QWidget* share = nullptr;
    for (auto* b : editor->findChildren<QAbstractButton*>())
        if (b->accessibleName() == "Share" && b->isVisibleTo(editor))
            share = b;
    ASSERT_TRUE(share);
    QWidget* title = nullptr;
    for (auto* l : editor->findChildren<QLabel*>())
        if (l->accessibleName() == "Work" && l->isVisibleTo(editor))
            title = l;
    ASSERT_TRUE(title);
    auto inView = [&](QWidget* widget) { return QRect(widget->mapTo(&view, QPoint(0, 0)), widget->size()); };
    const std::string longMessage =
        "The Dock could not be changed, so 'Work' was not applied. Check that the Dock is running and try again.";
    for (QSize size : {QSize(1200, 700), QSize(800, 540)})
        for (const std::string& message : {std::string("Preset 'Work' saved"), longMessage}) {
            SCOPED_TRACE(message + " at " + std::to_string(size.width()));
            view.resize(size);
            w.settle();
            view.model().showCreatePresetToast(message, false);
            editor->model().showToastMessage(message, true);
            w.settle();
            const std::vector<std::pair<const char*, QWidget*>> uncovered{
                {"Share", share},
                {"the title", title},
                {"the Apps section", editor->sectionButton(PresetSection::apps)},
                {"the Dock Items section", editor->sectionButton(PresetSection::dockItems)},
                {"the add bar", editor->addBarButton("Add application to preset")},
                {"Set From Current Dock", editor->addBarButton("Set preset from current dock")}};
            for (ToastView* toast : {view.toast(), editor->toast()}) {
                ASSERT_TRUE(toast->isVisible());
                for (const auto& [what, widget] : uncovered) {
                    ASSERT_TRUE(widget) << what;
                    EXPECT_FALSE(inView(toast).intersects(inView(widget))) << "the toast covers " << what;
                }
                EXPECT_TRUE(view.rect().contains(inView(toast)));
            }
            screenshot(&view, "toasts-" + std::to_string(size.width()));
            view.model().dismissToast();
            editor->model().dismissToast();
            w.settle();
        }
}

// The Pelloray banner in the editor of a window on an 800 by 600 screen (the menu bar and the
// window's own bar take some of its height): its text wraps whole and its buttons lie below it
// inside the banner at their full size, also when a section (here the Pelloray section, as tall
// as the real one) asks for more height than is left: the section gives way, its lists scroll.
TEST(MainWindowViews, ThePelloraysBannerWrapsWithItsButtonsBelowOnASmallScreen)
{
    MainWindowWorld w;
    w.pellorayInstalled = true;
    auto work = w.preset("Work", 0, R"(["tarnwick-spacer-0"])");
    auto services = w.services();
    services.makePelloraySection = [](std::shared_ptr<DockPreset>, std::function<void(const std::string&)>) {
        auto* section = new QWidget;
        section->setMinimumHeight(260);
        return section;
    };
    ContentView view(w.context(), services);
    view.resize(1100, 700);
    view.show();
    view.model().selectPreset(*work);
    w.advance(0.3);
    auto* editor = view.editor();
    ASSERT_TRUE(editor);
    // Fitted into the screen after it was laid out larger, as a window is, the sidebar at its
    // widest.
    view.resize(800, 540);
    view.splitter()->setSizes({400, 400});
    w.settle();
    QWidget* banner = editor->banner();
    ASSERT_TRUE(banner->isVisible());
    const QRect bannerRect(banner->mapTo(&view, QPoint(0, 0)), banner->size());
    QLabel* text = nullptr;
    for (auto* label : banner->findChildren<QLabel*>())
        if (label->text().startsWith("Enable Pelloray integration"))
            text = label;
    ASSERT_TRUE(text);
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "the text's second line is cut";
    const int textBottom = text->mapTo(&view, QPoint(0, text->height())).y();
    for (const char* name : {"Watch Guide", "Enable"}) {
        SCOPED_TRACE(name);
        QPushButton* button = nullptr;
        for (auto* b : banner->findChildren<QPushButton*>())
            if (b->accessibleName() == name)
                button = b;
        ASSERT_TRUE(button);
        const QRect inView(button->mapTo(&view, QPoint(0, 0)), button->size());
        EXPECT_TRUE(bannerRect.contains(inView));
        EXPECT_GE(inView.top(), textBottom) << "below the text";
        EXPECT_GE(button->height(), button->minimumSizeHint().height()) << "clipped";
        EXPECT_GE(button->width(), button->sizeHint().width()) << "clipped";
    }
    // The section and the add bar below it keep to the window.
    for (QWidget* below : std::vector<QWidget*>{editor->appsList(), editor->addBarButton("Set preset from current dock")}) {
        ASSERT_TRUE(below);
        const QRect inView(below->mapTo(&view, QPoint(0, 0)), below->size());
        EXPECT_TRUE(view.rect().contains(inView)) << below->accessibleName().toStdString();
        EXPECT_GT(below->height(), 0);
    }
    screenshot(&view, "banner-800");
}

// An editor left open follows Pelloray being connected elsewhere (the settings' Integrations
// page): the banner offering to enable it goes and the Pelloray section joins the picker; turned
// off again, both are as a newly opened editor shows them.
TEST(MainWindowViews, TheEditorFollowsAPellorayConnectWhileOpen)
{
    MainWindowWorld w;
    w.pellorayInstalled = true;
    auto work = w.preset("Work", 0, R"(["tarnwick-spacer-0"])");
    ContentView view(w.context(), w.services());
    view.resize(1000, 700);
    view.show();
    view.model().selectPreset(*work);
    w.advance(0.3);
    auto* editor = view.editor();
    ASSERT_TRUE(editor);
    auto pellorayTab = [&]() -> QWidget* {
        for (auto* b : editor->findChildren<QPushButton*>())
            if (b->text().startsWith("Pelloray (") && b->isVisibleTo(editor))
                return b;
        return nullptr;
    };
    ASSERT_TRUE(editor->banner()->isVisible());
    EXPECT_FALSE(pellorayTab());

    auto& settings = AppSettings::shared();
    struct Reset {
        ~Reset() { AppSettings::shared().setPellorayWyrloEnabled(false); }
    } reset;
    settings.setPellorayWyrloEnabled(true);
    w.advance(0.5);
    EXPECT_EQ(view.editor(), editor) << "the same editor, still open";
    EXPECT_FALSE(editor->banner()->isVisible()) << "the banner still offers to enable Pelloray";
    EXPECT_TRUE(pellorayTab());

    settings.setPellorayWyrloEnabled(false);
    w.advance(0.5);
    EXPECT_TRUE(editor->banner()->isVisible());
    EXPECT_FALSE(pellorayTab());
}

// The row that is already selected, reached again while the editor's list has the keyboard
// focus, takes the focus to the preset list as reaching any row does, by a click or by an
// assistive technology's press: Return then applies that row instead of going to the editor.
TEST(MainWindowViews, ReachingTheSelectedRowAgainTakesTheKeyboardToTheList)
{
    const std::vector<std::pair<const char*, std::function<void(PresetListView*)>>> ways{
        {"a click",
         [](PresetListView* list) {
             const QRect row = list->rowLayout(0).row;
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 12, row.center().y()));
         }},
        {"an assistive press",
         [](PresetListView* list) {
             auto* row = QAccessible::queryAccessibleInterface(list)->child(0);
             ASSERT_TRUE(row && row->actionInterface());
             row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
         }},
    };
    for (const auto& [how, reach] : ways) {
        SCOPED_TRACE(how);
        MainWindowWorld w;
        auto work = w.preset("Work", 0, R"(["tarnwick-spacer-0", "tarnwick-spacer-1"])");
        ContentView view(w.context(), w.services());
        view.resize(1000, 700);
        view.show();
        view.activateWindow();
        w.settle();
        auto* list = view.list();
        reach(list);
        w.advance(0.3);
        ASSERT_TRUE(view.editor());
        ASSERT_TRUE(list->hasFocus());
        QListWidget* apps = view.editor()->appsList();
        QTest::mouseClick(apps->viewport(), Qt::LeftButton, {}, apps->visualItemRect(apps->item(0)).center());
        w.settle();
        ASSERT_TRUE(apps->hasFocus());

        reach(list);
        w.advance(0.3);
        EXPECT_TRUE(list->hasFocus()) << "the focus stayed in the editor's list";
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        w.settle();
        ASSERT_EQ(w.applies.size(), 1u) << "Return did not apply the row";
        EXPECT_EQ(w.applies[0].presetName, "Work");
    }
}

// Right after Pelloray is connected its docks arrive: the editor's Pelloray section counts them
// at once, without being opened first, and follows them as they change.
TEST(MainWindowViews, ThePelloraySectionCountsTheDocksAsTheyArrive)
{
    MainWindowWorld w;
    auto work = w.preset("Work", 0, R"(["tarnwick-spacer-0"])");
    ContentView view(w.context(), w.services());
    view.resize(1000, 700);
    view.show();
    view.model().selectPreset(*work);
    w.advance(0.5);
    auto* editor = view.editor();
    ASSERT_TRUE(editor);
    auto pellorayTab = [&]() -> QString {
        for (auto* b : editor->findChildren<QPushButton*>())
            if (b->text().startsWith("Pelloray") && b->isVisibleTo(editor))
                return b->text();
        return {};
    };
    struct Reset {
        ~Reset() { AppSettings::shared().setPellorayWyrloEnabled(false); }
    } reset;
    AppSettings::shared().setPellorayWyrloEnabled(true);
    w.advance(0.5);
    EXPECT_EQ(pellorayTab(), "Pelloray (0)") << "connected, no docks reported yet";

    w.pellorayDocks = {"dock-1", "dock-2", "dock-3"};
    w.pellorayChanges.post("availableDocks");
    w.settle();
    w.advance(0.5);
    EXPECT_EQ(pellorayTab(), "Pelloray (3)") << "every dock shows while the preset chose none";
    EXPECT_EQ(editor->model().selectedSection(), PresetSection::apps) << "counted without opening the section";

    w.pellorayDocks = {"dock-1"};
    w.pellorayChanges.post("availableDocks");
    w.settle();
    w.advance(0.5);
    EXPECT_EQ(pellorayTab(), "Pelloray (1)");
}

// The list's focus mark stands 3:1 apart from what lies on either side of it, in every stock
// theme and appearance: around the focused row (on its selection wash and on the list) and
// around the focused Apply button.
TEST(MainWindowViews, TheListsFocusMarkStandsOutInEveryThemeAndAppearance)
{
    MainWindowWorld w;
    ThemedApplication themes;
    auto work = w.preset("Work", 0, R"(["tarnwick-spacer-0"])");
    for (const char* theme : ThemedApplication::kThemes)
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            SCOPED_TRACE(std::string(theme) + " " + schemeName(scheme));
            themes.use(theme, scheme);
            ContentView view(w.context(), w.services());
            view.resize(900, 600);
            view.show();
            view.model().selectPreset(*work);
            w.advance(0.3);
            auto* list = view.list();
            // As after a press of Tab: the window shows focus marks from now on.
            view.setAttribute(Qt::WA_KeyboardFocusChange);
            list->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(list->hasFocus());
            // Two points of the list's viewport as the window draws them (the list itself is clear).
            auto contrastAt = [&](const QPoint& a, const QPoint& b) {
                const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
                const QWidget* port = list->viewport();
                return contrastRatio(shot.pixel(port->mapTo(&view, a)), shot.pixel(port->mapTo(&view, b)));
            };
            const QRect row = list->rowLayout(0).row;
            const int middle = row.center().y();
            // The 2-point mark lies along the row's edge.
            EXPECT_GE(contrastAt({row.left() + 1, middle}, {row.left() + 6, middle}), 3.0) << "against the row";
            EXPECT_GE(contrastAt({row.left() + 1, middle}, {row.left() - 3, middle}), 3.0) << "against the list";
            const std::string shot = std::string(theme) + "-" + schemeName(scheme);
            screenshot(&view, "focus-row-" + shot);
            QTest::keyClick(list, Qt::Key_Tab);
            ASSERT_EQ(list->focusedPart(), PresetRowPart::apply);
            const QRect apply = list->rowLayout(0).apply;
            EXPECT_GE(contrastAt({apply.left() - 1, apply.center().y()}, {apply.left() - 5, apply.center().y()}), 3.0)
                << "around Apply";
            QTest::keyClick(list, Qt::Key_Tab);
            screenshot(&view, "focus-duplicate-" + shot);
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
    // The item handed in (an element of the model's own list) is the one that left the store.
    std::vector<std::string> stored;
    for (const auto& item : view.model().preset()->folderStacksArray())
        stored.push_back(item->itemType().value_or(""));
    EXPECT_EQ(stored, (std::vector<std::string>{"folder", "folder", "file"}));
}

// The add bar's Custom Spacer opens the wizard for a new spacer, a custom spacer row's edit button
// opens it on that entry, and the wizard's bundle comes back into the list.
// The dialog stores the link as typed: a bare host keeps no scheme put before it, in the field or
// in the store.
TEST(MainWindowViews, URLDialogStoresTheLinkAsTyped)
{
    MainWindowWorld w;
    auto work = w.preset("Work", 0, "[]");
    EditPresetView view(work, w.context(), w.services());
    view.resize(900, 700);
    view.show();
    w.advance(0.3);
    view.model().setSelectedSection(PresetSection::dockItems);
    w.settle();
    QTest::mouseClick(view.addBarButton("Add URL to preset"), Qt::LeftButton);
    w.settle();
    auto* dialog = view.urlDialog();
    ASSERT_TRUE(dialog);
    QLineEdit* url = nullptr;
    QLineEdit* label = nullptr;
    for (auto* field : dialog->findChildren<QLineEdit*>())
        (field->accessibleName() == "URL" ? url : label) = field;
    ASSERT_TRUE(url && label);
    QTest::keyClicks(url, "news.example.org/path?q=1");
    Q_EMIT url->editingFinished();
    EXPECT_EQ(url->text(), "news.example.org/path?q=1");
    QTest::keyClicks(label, "News");
    QPushButton* add = nullptr;
    for (auto* button : dialog->findChildren<QPushButton*>())
        if (button->text() == "Add")
            add = button;
    ASSERT_TRUE(add);
    QTest::mouseClick(add, Qt::LeftButton);
    w.settle();
    EXPECT_FALSE(view.urlDialog());
    ASSERT_EQ(view.model().dockItems().size(), 1u);
    EXPECT_EQ(view.model().dockItems()[0]->url(), std::optional<std::string>("news.example.org/path?q=1"));
    EXPECT_EQ(view.model().toast().message, "News added successfully");
}

// Large Spacer numbers its entry by the count of its kind, so Work holds "tarnwick-spacer-1" twice;
// after a restart the last row's Remove takes the last entry, not the spacer after Safari.
TEST(MainWindowViews, RemoveOnTheLastSpacerRowRemovesThatRow)
{
    MainWindowWorld w;
    const std::string original =
        R"(["file:///Applications/Safari.app/","tarnwick-spacer-1","file:///Applications/Slack.app/","file:///Applications/Visual%20Studio%20Code.app/","tarnwick-small-spacer-1"])";
    auto work = w.preset("Work", 0, original);
    {
        EditPresetView view(work, w.context(), w.services());
        view.show();
        w.advance(0.3);
        QTest::mouseClick(view.addBarButton("Add spacer to preset"), Qt::LeftButton);
        w.advance(0.6);
        ASSERT_EQ(view.model().appURLs().back(), "tarnwick-spacer-1");
    }
    EditPresetView view(work, w.context(), w.services());
    view.resize(900, 700);
    view.show();
    w.advance(0.3);
    auto rows = view.appRows();
    ASSERT_EQ(rows.size(), 6u);
    QTest::mouseClick(rows.back()->deleteButton(), Qt::LeftButton);
    w.settle();
    w.advance(0.6);
    EXPECT_EQ(w.presets.decodeApps(*work),
              (std::vector<std::string>{"file:///Applications/Safari.app/", "tarnwick-spacer-1", "file:///Applications/Slack.app/",
                                        "file:///Applications/Visual%20Studio%20Code.app/", "tarnwick-small-spacer-1"}));
    ASSERT_EQ(view.appRows().size(), 5u);
    EXPECT_EQ(view.appRows()[1]->model().shownName(), "Spacer");
}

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
