// The walk over the main window as the shell opens it: the preset list empty, filled, hovered,
// selected and held back after an apply; the create sheet empty, named, with its warning and its
// error; the delete question; the toasts of success and failure. Each in every stock theme,
// light and dark, on an 800 × 600 screen.
#include "app/mainwindow/ContentView.h"
#include "app/mainwindow/CreatePresetSheet.h"
#include "app/mainwindow/PresetListView.h"
#include "app/mainwindow/PresetRow.h"
#include "app/mainwindow/ToastView.h"
#include "platform/hotkeys/KeyCodes.h"
#include "tests/app/mainwindow/MainWindowTestSupport.h"
#include "tests/app/walk/WalkSupport.h"
#include "tests/support/ThemedApplication.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

// The parts the preset list paints itself, measured where its rows draw them: the names and
// marks as text, the row's icon buttons as marks.
WalkCheck presetRows(PresetListView*& list)
{
    return [&list](const WalkStop& stop, WalkReport& report) {
        if (!list || list->window() != stop.root->window() || !list->isVisible())
            return;
        const QImage shot = grabWindow(list->window());
        const QPoint origin = list->viewport()->mapTo(list->window(), QPoint(0, 0));
        for (int row = 0; row < list->rowCount(); ++row) {
            const PresetRowLayout layout = list->rowLayout(row);
            const std::string name = "row " + std::to_string(row + 1) + " ";
            auto text = [&](const QRect& area, const std::string& what) {
                if (!area.isEmpty())
                    report.measured(stop, "text", name + what, drawnContrast(shot, area.translated(origin)), 4.5);
            };
            text(layout.name, "name");
            text(layout.shortcut, "shortcut");
            text(layout.lastApplied, "\"✓ Last applied\"");
            // Held back after an apply, "Apply" is faded: unavailable, which WCAG asks nothing of.
            if (!list->rowValues(row).isInCooldown)
                text(layout.apply.adjusted(4, 4, -4, -4), "\"Apply\"");
            for (const auto& [area, what] : {std::pair{layout.duplicate, "duplicate"}, std::pair{layout.remove, "delete"}})
                if (!area.isEmpty())
                    report.measured(stop, "marks", name + what + " icon", drawnContrast(shot, area.translated(origin)),
                                    3.0);
        }
    };
}

TEST(ScreenWalk, TheMainWindowWithItsSheetsAlertAndToasts)
{
    MainWindowWorld w;
    ThemedApplication themes;
    AppSettings settings{platform::UserDefaults("com.ovrin.Tarnwick")};
    ContentView* content = nullptr;
    WalkShell shell(settings, w.context(), {[&]() -> QWidget* {
                                                 content = new ContentView(w.context(), w.services());
                                                 return content;
                                             },
                                             nullptr, nullptr});
    ScreenWalk walk("the main window");
    PresetListView* list = nullptr;
    walk.addCheck(presetRows(list));
    // The keyboard on a row of the preset list, or on one of its buttons, which the list paints.
    addKeyboardPartName([](QWidget* focused) -> std::optional<QString> {
        auto* presets = qobject_cast<PresetListView*>(focused);
        if (!presets)
            return std::nullopt;
        int row = -1;
        for (int r = 0; r < presets->rowCount(); ++r)
            if (presets->rowValues(r).isSelected)
                row = r;
        if (row < 0)
            return std::nullopt;
        const QString name = QString::fromStdString(presets->rowValues(row).name);
        switch (presets->focusedPart()) {
        case PresetRowPart::apply: return "Apply " + name;
        case PresetRowPart::duplicate: return "Duplicate " + name;
        case PresetRowPart::remove: return "Delete " + name;
        default: return name;
        }
    });
    // The preset list selects through its model: the row it shows selected.
    addShownSelection([](QAbstractItemView* view) -> std::optional<int> {
        auto* presets = qobject_cast<PresetListView*>(view);
        if (!presets)
            return std::nullopt;
        for (int r = 0; r < presets->rowCount(); ++r)
            if (presets->rowValues(r).isSelected)
                return r;
        return -1;
    });
    walk.addCheck(toastEdges());

    auto open = [&] {
        shell.closeAll();
        QMainWindow* window = shell.showMain();
        EXPECT_TRUE(window);
        w.settle();
        list = content->list();
        return window;
    };

    // Before the first preset: the welcome and the empty list.
    for (const ThemePair& pair : everyThemePair()) {
        walk.use(themes, pair);
        walk.visit(open(), "main window", "empty");
    }

    auto work = w.preset(walkNameText(0), 0, R"(["Safari", "tarnwick-spacer-0"])");
    w.preset(walkNameText(1), 1);
    w.preset(walkNameText(2), 2);
    namespace flags = platform::modifier_flags;
    w.hotkeys.shortcuts.setPresetShortcut(*work->id(), 40, flags::kCommand | flags::kShift);
    w.lastAppliedName = walkNameText(0);
    w.lastAppliedID = work->id();
    for (const ThemePair& pair : everyThemePair()) {
        walk.use(themes, pair);
        QMainWindow* window = open();
        ASSERT_EQ(list->rowCount(), 3);
        walk.visit(window, "main window", "filled");

        QTest::mouseMove(list->viewport(), list->rowLayout(1).name.center());
        w.settle();
        walk.visit(window, "main window", "row hovered");

        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->rowLayout(0).name.center());
        w.settle();
        ASSERT_TRUE(content->editor());
        walk.visit(window, "main window", "last applied row selected");

        // Apply on another row: its button is held back for the cooldown.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->rowLayout(2).apply.center());
        w.advance(1.0);
        walk.visit(window, "main window", "apply held back");
        w.advance(4.0);

        content->model().showCreatePresetToast("Preset 'Evening' created", true);
        w.settle();
        walk.visit(window, "main window", "success toast");
        content->model().dismissToast();
        content->model().showCreatePresetToast("Failed to create preset: the disk is full", false);
        w.settle();
        walk.visit(window, "main window", "failure toast");
        content->model().dismissToast();
        w.settle();

        // "Add Preset" opens the sheet.
        QTest::mouseClick(content->addPresetButton(), Qt::LeftButton);
        w.settle();
        CreatePresetSheet* sheet = content->createSheet();
        ASSERT_TRUE(sheet->isVisible());
        walk.visitDialog(sheet, "create sheet", "empty");
        QTest::keyClicks(sheet->nameField(), "Evening ");
        commitText(sheet->nameField(), walkName(3));
        w.settle();
        walk.visitDialog(sheet, "create sheet", "named");
        // From the current Dock: a Dock without pinned items warns, one that cannot be read errs.
        sheet->fromDockOption()->click();
        w.settle();
        ASSERT_TRUE(sheet->notice()->isVisible());
        walk.visitDialog(sheet, "create sheet", "warning");
        sheet->fromDockOption()->click();
        w.readDock = [] {
            return Expected<CurrentDockSnapshot, DockReadError>(makeUnexpected(DockReadError::commandFailed("defaults: Domain com.apple.dock does not exist")));
        };
        sheet->fromDockOption()->click();
        w.settle();
        walk.visitDialog(sheet, "create sheet", "error");
        w.readDock = [] { return Expected<CurrentDockSnapshot, DockReadError>(CurrentDockSnapshot{}); };
        sheet->fromDockOption()->click();
        sheet->reject();
        w.settle();

        // Delete on the selected row asks first.
        list->setFocus();
        duringModal([&] {
            QTest::keyClick(list, Qt::Key_Delete);
            w.settle();
        },
                    [&](QWidget* alert) { walk.visitDialog(alert, "delete alert", "asking"); });
        w.settle();
        ASSERT_EQ(list->rowCount(), 3) << "the question was cancelled";

        // The sheet closes from the keyboard, and the window itself does.
        QTest::mouseClick(content->addPresetButton(), Qt::LeftButton);
        w.settle();
        expectClosesByKeyboard(
            content->createSheet(),
            [&]() -> QWidget* {
                QTest::mouseClick(content->addPresetButton(), Qt::LeftButton);
                w.settle();
                return content->createSheet();
            },
            true, window);
        expectClosesByKeyboard(window, nullptr, false);
    }
    walk.finish();
}

} // namespace
} // namespace tarnwick::testing
