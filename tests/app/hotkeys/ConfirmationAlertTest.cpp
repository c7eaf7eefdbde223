// The switch confirmation as the user meets it: a Qt message box (offscreen) answered from the
// keyboard.
#include "app/hotkeys/ShortcutManager.h"
#include "app/hotkeys/views/PresetSwitchConfirmation.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnwick {
namespace {

QApplication& application()
{
    static int argc = 1;
    static char name[] = "tw_tests_app_hotkeys";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Another test of this binary may have made it first.
    static QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance())
        ? qobject_cast<QApplication*>(QCoreApplication::instance())
        : new QApplication(argc, argv);
    return *app;
}

// Runs the alert and answers it with `key` once it is up; gives what the alert saw and said.
struct Seen {
    bool answered = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title, text, informative, defaultButton, escapeButton, accessibleNames;
};

bool answer(Qt::Key key, Seen& seen, const std::string& presetName = "Work")
{
    application();
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen.answered = true;
        seen.icon = box->icon();
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.informative = box->informativeText();
        seen.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        seen.escapeButton = box->escapeButton() ? box->escapeButton()->text() : QString();
        for (QAbstractButton* b : box->buttons())
            seen.accessibleNames += b->accessibleName() + ";";
        QApplication::postEvent(box, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
    });
    return runPresetSwitchConfirmation(HotkeyPresetSwitchConfirmationContent(presetName));
}

TEST(PresetSwitchConfirmation, ReturnSwitchesAndEscapeCancels)
{
    Seen seen;
    EXPECT_FALSE(answer(Qt::Key_Escape, seen));
    ASSERT_TRUE(seen.answered);
    EXPECT_EQ(seen.icon, QMessageBox::Information);
    EXPECT_EQ(seen.text.toStdString(), "Switch to Work?");
    EXPECT_EQ(seen.informative.toStdString(), "This hotkey will apply the \"Work\" preset and update your Dock.");
    EXPECT_EQ(seen.defaultButton.toStdString(), "Switch");
    EXPECT_EQ(seen.escapeButton.toStdString(), "Cancel");
    EXPECT_TRUE(seen.accessibleNames.contains("Switch;") && seen.accessibleNames.contains("Cancel;"));

    Seen again;
    EXPECT_TRUE(answer(Qt::Key_Return, again));
    EXPECT_TRUE(again.answered);
}

// The question names the preset as the list shows it: a reordering mark written out (else
// "Report <U+202E>fdp.exe" reads "Report exe.pdf?"), markup as typed.
TEST(PresetSwitchConfirmation, NamesThePresetWithItsMarksWrittenOut)
{
    Seen seen;
    EXPECT_FALSE(answer(Qt::Key_Escape, seen, "Report \u202Efdp.exe <b>"));
    ASSERT_TRUE(seen.answered);
    EXPECT_EQ(seen.title.toStdString(), "Switch to Report \\u202Efdp.exe <b>?");
    EXPECT_EQ(seen.text.toStdString(), "Switch to Report \\u202Efdp.exe <b>?");
    EXPECT_EQ(seen.informative.toStdString(),
              "This hotkey will apply the \"Report \\u202Efdp.exe <b>\" preset and update your Dock.");
}

} // namespace
} // namespace tarnwick
