// The main window read as the user sees it, in every stock theme, light and dark: the preset list's
// names, shortcuts, marks and Apply buttons (also faded during the cooldown), the editor with each
// section, the create sheet and the toast, each text measured against the pixels behind it.
#include "app/mainwindow/ContentView.h"
#include "app/mainwindow/CreatePresetSheet.h"
#include "app/mainwindow/EditPresetView.h"
#include "app/mainwindow/MainWindowStyle.h"
#include "app/mainwindow/PresetListView.h"
#include "platform/hotkeys/KeyCodes.h"
#include "app/ui/PressStyle.h"
#include "tests/app/mainwindow/MainWindowTestSupport.h"
#include "tests/support/FocusMarks.h"
#include "tests/support/TextContrast.h"
#include "tests/support/ThemedApplication.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

void contrastScreenshot(QWidget* view, const std::string& name)
{
    const char* build = std::getenv("TARNWICK_BUILD_DIR");
    fs::path folder = fs::path(build ? build : fs::temp_directory_path().string()) / "screenshots" / "mainwindow";
    fs::create_directories(folder);
    view->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
}

// The contrast of what the list draws in `area` of its viewport, on the window as it is shown
// (the list itself is transparent over the sidebar).
double listContrast(PresetListView* list, const QRect& area)
{
    QWidget* window = list->window();
    const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return measuredContrast(shot, area.translated(list->viewport()->mapTo(window, QPoint(0, 0))));
}

struct Schemes {
    const char* theme;
    ColorScheme scheme;
};

std::vector<Schemes> everyThemeAndAppearance()
{
    std::vector<Schemes> all;
    for (const char* theme : ThemedApplication::kThemes)
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark})
            all.push_back({theme, scheme});
    return all;
}

std::string schemesLabel(const Schemes& s)
{
    return std::string(s.theme).substr(9) + " " + schemeName(s.scheme);
}

TEST(MainWindowContrast, PresetListReadsInEveryThemeAndAppearance)
{
    MainWindowWorld w;
    ThemedApplication themes;
    auto work = w.preset("Work", 0);
    w.preset("Travel", 1);
    namespace flags = platform::modifier_flags;
    w.hotkeys.shortcuts.setPresetShortcut(*work->id(), 40, flags::kCommand | flags::kShift);
    w.lastAppliedName = "Work";
    for (const Schemes& s : everyThemeAndAppearance()) {
        SCOPED_TRACE(schemesLabel(s));
        themes.use(s.theme, s.scheme);
        ContentView view(w.context(), w.services());
        view.resize(900, 600);
        view.show();
        w.settle();
        PresetListView* list = view.list();
        ASSERT_EQ(list->rowCount(), 2);
        const PresetRowLayout row = list->rowLayout(1);
        const PresetRowLayout marked = list->rowLayout(0);
        // The names are body text of 16 pt, medium weight: 4.5:1.
        EXPECT_GE(listContrast(list, row.name), 4.5) << "the preset name";
        EXPECT_GE(listContrast(list, marked.name), 4.5) << "the last-applied preset's name";
        EXPECT_GE(listContrast(list, marked.shortcut), 4.5) << "the shortcut";
        // "✓ Last applied" is small text: 4.5:1, on the bare list and on a selected row's wash.
        EXPECT_GE(listContrast(list, marked.lastApplied), 4.5) << "the last-applied mark";
        const double apply = listContrast(list, row.apply.adjusted(4, 4, -4, -4));
        EXPECT_GE(apply, 4.5) << "the Apply label";
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, marked.name.center());
        w.settle();
        ASSERT_TRUE(list->rowValues(0).isSelected);
        EXPECT_GE(listContrast(list, list->rowLayout(0).name), 4.5) << "the selected preset's name";
        EXPECT_GE(listContrast(list, list->rowLayout(0).lastApplied), 4.5) << "the selected row's last-applied mark";
        if (std::string(s.theme) == "tarnwick-default")
            contrastScreenshot(&view, std::string("list-") + schemeName(s.scheme));

        // Held back, Apply is visibly faded: still there, but reads as unavailable.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.apply.center());
        w.advance(1.0);
        ASSERT_TRUE(list->rowValues(1).isInCooldown);
        const double faded = listContrast(list, list->rowLayout(1).apply.adjusted(4, 4, -4, -4));
        EXPECT_GE(faded, 2.0) << "the faded Apply label is still seen";
        EXPECT_LT(faded, apply * 0.8) << "the Apply label reads as unavailable";
        w.advance(3.0);
        w.lastApply.reset();
    }
}

// The texts of the main window allowed below WCAG's floor, each by its widget and why: none.
const std::vector<AllowedText> kAllowedMainWindowTexts{};

TEST(MainWindowContrast, EveryWindowReadsInEveryThemeAndAppearance)
{
    MainWindowWorld w;
    ThemedApplication themes;
    w.preset("Work", 0, R"(["Safari", "tarnwick-spacer-0"])");
    w.preset("Travel", 1);
    ContrastTable table;
    for (const Schemes& s : everyThemeAndAppearance()) {
        SCOPED_TRACE(schemesLabel(s));
        themes.use(s.theme, s.scheme);
        ContentView view(w.context(), w.services());
        view.resize(1000, 700);
        view.show();
        w.settle();
        auto measure = [&](QWidget* window, const std::string& name) {
            auto texts = measureTexts(window, [](const QString& text) {
                // The empty states' picture, a decoration.
                return text == "▭";
            });
            texts = withoutAllowed(std::move(texts), kAllowedMainWindowTexts);
            table.add(name + " " + schemesLabel(s), texts);
            for (const auto& text : poorTexts(texts))
                ADD_FAILURE() << name << ": hard to read: " << text;
        };
        measure(&view, "main window list");
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          view.list()->rowLayout(0).name.center());
        w.settle();
        ASSERT_TRUE(view.editor());
        // Each section of the editor, as its tab shows it.
        for (auto* tab : view.editor()->findChildren<QAbstractButton*>()) {
            if (!tab->isCheckable() || !tab->isVisible() || tab->text().isEmpty())
                continue;
            tab->click();
            w.settle();
            measure(&view, "editor " + tab->text().section(' ', 0, 0).toStdString());
        }
        if (std::string(s.theme) != "tarnwick-ocean")
            contrastScreenshot(&view, std::string(s.theme).substr(9) + "-editor-" + schemeName(s.scheme));

        view.addPresetButton()->click();
        w.settle();
        ASSERT_TRUE(view.createSheet()->isVisible());
        measure(view.createSheet(), "create sheet");
        QTest::keyClicks(view.createSheet()->findChild<QLineEdit*>(), "Evening");
        w.settle();
        measure(view.createSheet(), "create sheet named");
        if (std::string(s.theme) != "tarnwick-ocean")
            contrastScreenshot(view.createSheet(), std::string(s.theme).substr(9) + "-create-sheet-" + schemeName(s.scheme));
        view.createSheet()->reject();
        w.settle();

        // Alerts take the application's palette.
        QMessageBox alert(QMessageBox::Warning, "Delete Preset", "Delete Preset", QMessageBox::NoButton, &view);
        alert.setInformativeText("Are you sure you want to delete 'Work'? This action cannot be undone.");
        alert.addButton("Cancel", QMessageBox::RejectRole);
        alert.addButton("Delete", QMessageBox::DestructiveRole);
        alert.show();
        w.settle();
        measure(&alert, "alert");
        if (std::string(s.theme) == "tarnwick-default")
            contrastScreenshot(&alert, std::string("alert-") + schemeName(s.scheme));
    }
    std::printf("%s", table.text().c_str());
}

// Focused from the keyboard, the preset list and every button of the main window (with the editor
// open on its apps: "+ App", the add bar, "Configure Safari") and of the create sheet show a mark
// that stands out by 3:1 from what was there, in every theme and appearance.
TEST(MainWindowContrast, FocusMarksStandOutInEveryThemeAndAppearance)
{
    MainWindowWorld w;
    ThemedApplication themes;
    w.preset("Work", 0, R"(["Safari", "tarnwick-spacer-0"])");
    w.preset("Travel", 1);
    ContrastTable table("lowest focus-mark contrast per window");
    auto isButton = [](QWidget* control) { return qobject_cast<QAbstractButton*>(control) != nullptr; };
    for (const Schemes& s : everyThemeAndAppearance()) {
        SCOPED_TRACE(schemesLabel(s));
        themes.use(s.theme, s.scheme);
        ContentView view(w.context(), w.services());
        view.resize(1000, 700);
        view.show();
        w.settle();
        auto check = [&](const std::string& window, QWidget* control, const std::string& name, QSize marked = {}) {
            const double ratio = focusMarkContrast(control, {}, marked);
            table.add(window + " " + schemesLabel(s),
                      {{name, control->metaObject()->className(), control->objectName().toStdString(), ratio,
                        kFocusMarkContrast}});
            EXPECT_GE(ratio, kFocusMarkContrast) << window << ": the focus mark of " << name;
        };
        PresetListView* list = view.list();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->rowLayout(0).name.center());
        w.settle();
        ASSERT_TRUE(view.editor());
        // The list marks its selected row.
        check("main window", list, "Presets", list->rowLayout(0).row.size());
        const auto controls = keyboardControls(&view, isButton);
        ASSERT_FALSE(controls.empty());
        for (const auto& [control, name] : controls)
            check("main window", control, name);

        view.addPresetButton()->click();
        w.settle();
        QTest::keyClicks(view.createSheet()->findChild<QLineEdit*>(), "Evening");
        w.settle();
        for (const auto& [control, name] : keyboardControls(view.createSheet(), isButton))
            check("create sheet", control, name);
        view.createSheet()->reject();
        w.settle();
    }
    std::printf("%s", table.text().c_str());
}

// Held down, the preset row's buttons and the editor's add bar shrink to 95 % and fade to 80 %,
// easing there and back over 0.1 s; a release ends at rest.
TEST(MainWindowContrast, PressedButtonsShrinkAndFade)
{
    MainWindowWorld w;
    w.preset("Work", 0);
    ContentView view(w.context(), w.services());
    view.resize(900, 600);
    view.show();
    w.settle();
    PresetListView* list = view.list();
    const QPoint duplicate = list->rowLayout(0).duplicate.center();
    QTest::mousePress(list->viewport(), Qt::LeftButton, Qt::NoModifier, duplicate);
    QTRY_COMPARE(list->rowValues(0).pressAmount, 1.0);
    EXPECT_EQ(list->rowValues(0).pressed, PresetRowPart::duplicate);
    EXPECT_DOUBLE_EQ(PressStyle::scaleAt(1.0), 0.95);
    EXPECT_DOUBLE_EQ(PressStyle::opacityAt(1.0), 0.8);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, Qt::NoModifier, duplicate);
    EXPECT_GT(list->rowValues(0).pressAmount, 0.0) << "the release eases back rather than jumping";
    QTRY_COMPARE(list->rowValues(0).pressAmount, 0.0);
    w.settle();

    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->rowLayout(0).name.center());
    w.settle();
    ASSERT_TRUE(view.editor());
    QAbstractButton* add = nullptr;
    for (auto* button : view.editor()->findChildren<QAbstractButton*>())
        if (button->accessibleName() == "Add application to preset")
            add = button;
    ASSERT_TRUE(add);
    PressEffect* effect = pressEffectOf(add);
    ASSERT_TRUE(effect) << "the add bar's buttons have the press style";
    Q_EMIT add->pressed();
    QTRY_COMPARE(effect->amount(), 1.0);
    Q_EMIT add->released();
    QTRY_COMPARE(effect->amount(), 0.0);
}

} // namespace
} // namespace tarnwick::testing
