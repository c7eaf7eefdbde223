/*
 * Opens the Last Context popup with real Qt widgets and checks what a user would see and do:
 * texts, accessible names, the countdown, keys, saving, closing, failures and legibility in each
 * theme. Apart from one test that builds the view straight over a view model, a test makes its own
 * QtLastContextWorld, adds presets and calls switchTo(to, from) to open a popup. settle() then
 * comes between an action and the widget checks that depend on it. Closing the prompt leads on to
 * the entered preset's note if it has one, and otherwise leaves no popup. The tests share a single
 * QApplication.
 */
#include "tests/app/lastcontext/LastContextViewTestSupport.h"
#include "app/ui/WindowKeys.h"
#include "tests/support/HostileNames.h"
#include "tests/support/PlainTextLabels.h"
#include "tests/support/TextContrast.h"
#include "tests/support/ThemedApplication.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdio>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// The fixture holds no state of its own; it exists so that the application is there before a test
// makes its first widget.
class LastContextPopupViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so these
        // are static rather than locals of this function.
        static int argc = 1;
        static char name[] = "tw_tests_app_lastcontext_views";
        static char* argv[] = {name, nullptr};
        // A process can have only one application object, so an existing one is reused. The new
        // one is not deleted here and stays until the process ends.
        if (!qApp)
            new QApplication(argc, argv);
    }
};

TEST_F(LastContextPopupViewTest, ShowsTheTextsOfEachPopup)
{
    QtLastContextWorld q;
    auto& w = q.world;
    auto a = w.preset("A", "status", "steps");
    auto b = w.preset("B", "b status", "b steps");
    auto c = w.preset("C");

    w.switchTo(b, a);
    q.settle();
    auto* v = q.view();
    ASSERT_TRUE(v);
    EXPECT_EQ(q.panel()->accessibleName(), "Last Context");
    EXPECT_EQ(q.panel()->size(), QSize(440, 420));
    EXPECT_TRUE(q.panel()->isVisible());
    EXPECT_EQ(v->subtitleLabel()->text(), "Switching to B from A");
    EXPECT_EQ(v->subtitleLabel()->accessibleName(), "Switching to B from A");
    EXPECT_EQ(v->promptTitleLabel()->text(), "Write last context for preset A");
    EXPECT_FALSE(v->incomingCard()->isVisible());
    EXPECT_TRUE(v->saveButton()->isVisible());
    EXPECT_EQ(v->saveButton()->accessibleName(), "Save");
    EXPECT_EQ(v->closeButton()->accessibleName(), "Close");
    EXPECT_EQ(v->headerCloseButton()->accessibleName(), "Close Last Context");
    EXPECT_EQ(v->noteEditor()->accessibleName(), "Status");
    // The two parts of a preset's note, "status" and "steps", reach the single editor joined by an
    // empty line.
    EXPECT_EQ(v->noteEditor()->toPlainText(), "status\n\nsteps");
    EXPECT_TRUE(v->countdownLabel()->isVisible());

    // Closing shows B's note: no prompt, no Save, the age badge.
    v->closeButton()->click();
    q.settle();
    // Fetched again, so that the checks read the view the panel holds now, whatever the change
    // from prompt to display did to the earlier one.
    v = q.view();
    EXPECT_EQ(v->subtitleLabel()->text(), "Now in B");
    EXPECT_TRUE(v->incomingCard()->isVisible());
    EXPECT_EQ(v->noteLabel()->text(), "b status\n\nb steps");
    EXPECT_EQ(v->noteLabel()->accessibleName(), "b status\n\nb steps");
    EXPECT_EQ(v->ageLabel()->text(), "5 min. ago");
    EXPECT_FALSE(v->promptSection()->isVisible());
    EXPECT_FALSE(v->saveButton()->isVisible());
    // The display must leave the keyboard where it was. The attribute keeps showing the panel from
    // activating it, and the window flag below keeps it from taking the focus afterwards.
    EXPECT_TRUE(q.panel()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(q.panel()->windowFlags() & Qt::WindowDoesNotAcceptFocus);

    // No date, no badge.
    b->setLastContextUpdatedAt(std::nullopt);
    ASSERT_TRUE(w.store.context().save());
    // With no preset being left there is nothing to ask for, so B's note is shown at once without
    // a prompt.
    w.switchTo(b, nullptr);
    q.settle();
    EXPECT_FALSE(q.view()->ageLabel()->isVisible());

    // The editor: no countdown. A preset without a name: "previous preset".
    w.manager->presentEditor(*a);
    q.settle();
    v = q.view();
    EXPECT_EQ(v->subtitleLabel()->text(), "Editing A");
    EXPECT_FALSE(v->countdownLabel()->isVisible());
    c->setName(std::nullopt);
    ASSERT_TRUE(w.store.context().save());
    // The arguments are the left preset's id and name, then the entered one's. The missing name is
    // replaced by "previous preset" in the subtitle and in the title, where the word "preset"
    // therefore appears twice.
    w.manager->handlePresetSwitch(c->id(), std::nullopt, a->id(), "A");
    q.settle();
    EXPECT_EQ(q.view()->subtitleLabel()->text(), "Switching to A from previous preset");
    EXPECT_EQ(q.view()->promptTitleLabel()->text(), "Write last context for preset previous preset");
}

TEST_F(LastContextPopupViewTest, PresetNamesAndNotesAreShownAsTyped)
{
    // "Switching to …", "Write last context for preset …", "Now in …", "Last context for …", the
    // note and "Editing …": every text a name or a note reaches is drawn as it stands.
    QtLastContextWorld q;
    auto& w = q.world;
    for (const auto& [what, name] : markupNames()) {
        SCOPED_TRACE(what);
        // The endings 1 and 2 keep the two names apart, so a search for one does not also find
        // labels that hold only the other.
        const std::string leaving = std::string(name) + " 1";
        const std::string entering = std::string(name) + " 2";
        auto from = w.preset(leaving);
        auto to = w.preset(entering, name);
        // Checks both how many labels of the panel hold the text and that each of them draws it
        // literally. The exact count catches a label that lost the name as well as one that this
        // test does not know of.
        const auto shows = [&](const std::string& part, std::size_t labels) {
            auto found = labelsHolding(q.panel(), QString::fromStdString(part));
            EXPECT_EQ(found.size(), labels) << part;
            for (auto* label : found)
                EXPECT_TRUE(drawnAsItStands(label));
        };
        w.switchTo(to, from);
        q.settle();
        ASSERT_TRUE(q.view());
        EXPECT_EQ(q.view()->subtitleLabel()->text().toStdString(), "Switching to " + entering + " from " + leaving);
        // The two labels are the subtitle and the prompt's title.
        shows(leaving, 2);
        q.view()->closeButton()->click();
        q.settle();
        EXPECT_EQ(q.view()->subtitleLabel()->text().toStdString(), "Now in " + entering);
        // Again two labels: the subtitle and the heading of the note's card. The note is the bare
        // name without the ending 2, so its label is not counted and is checked by itself below.
        shows(entering, 2);
        EXPECT_EQ(q.view()->noteLabel()->text().toStdString(), name);
        EXPECT_TRUE(drawnAsItStands(q.view()->noteLabel()));
        w.manager->presentEditor(*to);
        q.settle();
        EXPECT_EQ(q.view()->subtitleLabel()->text().toStdString(), "Editing " + entering);
        EXPECT_TRUE(drawnAsItStands(q.view()->subtitleLabel()));
        // Closes the editor so that the next name starts with no popup open.
        w.manager->closePopup();
        q.settle();
    }
}

// A mark that reorders text, in a name or a note, is written out in every text of the popup
// ("Report <U+202E>fdp.exe" would read "Report exe.pdf"); the accessible names keep it.
TEST_F(LastContextPopupViewTest, ReorderingMarksInNamesAndNotesAreWrittenOut)
{
    QtLastContextWorld q;
    auto& w = q.world;
    auto from = w.preset("Report \u202Efdp.exe");
    auto to = w.preset("\u2067Music", "Mixing \u202Etxt.exe");
    w.switchTo(to, from);
    q.settle();
    ASSERT_TRUE(q.view());
    // The doubled backslash expects the written-out form, a visible backslash followed by u2067.
    // The accessible name below has a single one, which is the real character.
    EXPECT_EQ(q.view()->subtitleLabel()->text().toStdString(), "Switching to \\u2067Music from Report \\u202Efdp.exe");
    EXPECT_EQ(q.view()->promptTitleLabel()->text().toStdString(), "Write last context for preset Report \\u202Efdp.exe");
    EXPECT_EQ(q.view()->subtitleLabel()->accessibleName().toStdString(), "Switching to \u2067Music from Report \u202Efdp.exe");
    // Comparing with an empty list, rather than asking whether the result is empty, makes a
    // failure print the texts that still hold a raw mark.
    EXPECT_EQ(rawMarkTexts(q.panel()), std::vector<std::string>{});
    q.view()->closeButton()->click();
    q.settle();
    EXPECT_EQ(q.view()->noteLabel()->text().toStdString(), "Mixing \\u202Etxt.exe");
    EXPECT_EQ(rawMarkTexts(q.panel()), std::vector<std::string>{});
    w.manager->presentEditor(*to);
    q.settle();
    EXPECT_EQ(q.view()->subtitleLabel()->text().toStdString(), "Editing \\u2067Music");
    EXPECT_EQ(rawMarkTexts(q.panel()), std::vector<std::string>{});
    w.manager->closePopup();
    q.settle();
}

TEST_F(LastContextPopupViewTest, CountdownTexts)
{
    QtLastContextWorld q;
    auto& w = q.world;
    // A focused editor pauses the countdown, and the label would then show no seconds, so the
    // automatic focus is turned off before the popup opens.
    w.settings.setLastContextAutoFocusStatus(false);
    auto a = w.preset("A");
    auto b = w.preset("B");
    w.switchTo(b, a);
    q.settle();
    EXPECT_EQ(q.view()->countdownLabel()->text(), "Auto-close in 30s");
    EXPECT_EQ(q.view()->countdownLabel()->accessibleName(), "Auto-close in 30s");
    // Of 30 s, 17.7 s pass and 12.3 s remain. The label rounds up to 13, where rounding to the
    // nearest second would give 12.
    w.clock->advance(17700ms);
    q.settle();
    EXPECT_EQ(q.view()->countdownLabel()->text(), "Auto-close in 13s"); // 12.3 s left
    // Zero is set on the view model instead of running the clock to the end, so the label can be
    // read while the popup is still open.
    w.vm().setAutoCloseRemaining(0);
    q.settle();
    EXPECT_EQ(q.view()->countdownLabel()->text(), "Auto-close in 0s");
    // The remaining time is still 0 here, so this also shows that the paused text takes precedence
    // over the seconds.
    w.vm().setAutoClosePaused(true);
    q.settle();
    EXPECT_EQ(q.view()->countdownLabel()->text(), "Auto-close paused");
}

// Save depends on comparing the text with the note as it was loaded, not on whether something was
// typed: "abc" to "abcd" enables it, and deleting the "d" disables it again.
TEST_F(LastContextPopupViewTest, SaveIsEnabledOnlyWhileTheNoteDiffers)
{
    QtLastContextWorld q;
    auto& w = q.world;
    auto a = w.preset("A", "abc");
    auto b = w.preset("B");
    w.switchTo(b, a);
    q.settle();
    auto* v = q.view();
    auto* editor = v->noteEditor();
    EXPECT_FALSE(v->saveButton()->isEnabled());
    // The caret has to be at the end, or the typed letter could land in front and give "dabc".
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, "d");
    q.settle();
    EXPECT_EQ(w.vm().contextText(), "abcd");
    EXPECT_TRUE(v->saveButton()->isEnabled());
    QTest::keyClick(editor, Qt::Key_Backspace);
    q.settle();
    EXPECT_EQ(w.vm().contextText(), "abc");
    EXPECT_FALSE(v->saveButton()->isEnabled());
}

TEST_F(LastContextPopupViewTest, ShiftReturnSavesWithoutANewlineAndReturnInsertsOne)
{
    QtLastContextWorld q;
    auto& w = q.world;
    auto a = w.preset("A");
    auto b = w.preset("B");
    auto c = w.preset("C");
    w.switchTo(b, a);
    q.settle();
    auto* editor = q.view()->noteEditor();
    QTest::keyClicks(editor, "line one");
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, "two");
    EXPECT_EQ(w.vm().contextText(), "line one\ntwo");
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    q.settle();
    EXPECT_EQ(storedNote("A").status, "line one\ntwo");
    // B has no note, so saving A's leaves nothing to display and no popup follows.
    EXPECT_FALSE(w.manager->currentPopupKind());

    // Keypad Shift+Enter saves too, even with Save disabled (nothing changed).
    w.switchTo(c, b);
    q.settle();
    editor = q.view()->noteEditor();
    ASSERT_FALSE(q.view()->saveButton()->isEnabled());
    editor->setFocus();
    // Qt reports the keypad's key as Key_Enter and the main one as Key_Return, so a handler that
    // looks for only one of them would miss the other.
    QTest::keyClick(editor, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
    q.settle();
    EXPECT_FALSE(w.manager->currentPopupKind());
    // Still empty: the key was used up by the save and did not also insert a line break.
    EXPECT_EQ(editor->toPlainText(), "");
}

TEST_F(LastContextPopupViewTest, EscapeClosesThroughCloseAndTheFocusedEditorHoldsTheCountdown)
{
    QtLastContextWorld q;
    auto& w = q.world;
    auto a = w.preset("A");
    auto b = w.preset("B");
    w.switchTo(b, a);
    q.settle();
    auto* v = q.view();
    // The caret lands in the editor on the next turn, which holds the countdown.
    EXPECT_TRUE(v->noteEditor()->hasFocus());
    EXPECT_TRUE(w.vm().autoClosePaused());
    EXPECT_EQ(v->countdownLabel()->text(), "Auto-close paused");
    // Twice the 30 s countdown passes, so the prompt could not still be open unless the pause
    // really held it.
    w.clock->advance(60s);
    EXPECT_EQ(w.manager->currentPopupKind(), LastContextWindowManager::PopupKind::outgoingPrompt);
    // Leaving the editor resumes it.
    v->closeButton()->setFocus(Qt::TabFocusReason);
    q.settle();
    EXPECT_FALSE(w.vm().autoClosePaused());

    // The key goes to the panel's window, not to a chosen widget. The focus is on the Close button
    // by now, so Escape is not being handled by the editor here.
    QTest::keyClick(q.panel()->windowHandle(), Qt::Key_Escape);
    // A button's shortcut clicks it once its press animation has run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.manager->currentPopupKind(); }));
    EXPECT_FALSE(q.panel()->isVisible());
}

// Ctrl+W and the window's own close end the popup as its Close button does, through its manager:
// the manager knows it is gone, and the next switch shows a popup again.
TEST_F(LastContextPopupViewTest, CtrlWAndACloseEndThePopupThroughItsManager)
{
    ui::closeWindowsWithCtrlW();
    QtLastContextWorld q;
    auto& w = q.world;
    auto a = w.preset("A");
    auto b = w.preset("B");
    // The actions look up the view and the panel when they are called, since no popup has been
    // opened yet when this list is made.
    const std::vector<std::pair<std::string, std::function<void()>>> closes{
        {"Ctrl+W", [&] { QTest::keyClick(q.view()->noteEditor(), Qt::Key_W, Qt::ControlModifier); }},
        {"close()", [&] { q.panel()->close(); }},
    };
    for (const auto& [name, close] : closes) {
        SCOPED_TRACE(name);
        w.switchTo(b, a);
        q.settle();
        ASSERT_TRUE(q.panel()->isVisible());
        ASSERT_EQ(w.manager->currentPopupKind(), LastContextWindowManager::PopupKind::outgoingPrompt);
        close();
        // The manager's record and the window are checked separately, because a window that merely
        // hid itself would leave the manager believing that a popup is still open.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.manager->currentPopupKind(); })) << "the manager knows it closed";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !q.panel()->isVisible(); }));
        // The first round switches from A to B. Swapping makes the second go from B to A, a real
        // change of preset that must open a popup again after the first was closed.
        std::swap(a, b);
    }
}

TEST_F(LastContextPopupViewTest, OneKeyFilterAfterReopeningAndNoneForOtherWindows)
{
    // No manager or store is involved here, only a counter behind onSave. The model and the
    // callbacks are declared before the view, so they outlive it.
    LastContextViewModel vm;
    int saves = 0;
    LastContextCallbacks callbacks;
    callbacks.onSave = [&] { ++saves; };
    vm.setShouldShowOutgoingPrompt(true);
    LastContextPopupView view(vm, callbacks, nullptr);
    view.show();
    view.hide();
    view.show();
    QApplication::processEvents();
    view.noteEditor()->setFocus();
    QTest::keyClick(view.noteEditor(), Qt::Key_Return, Qt::ShiftModifier);
    // The view was shown twice. A count of 2 would mean that the second showing added another
    // handler, and 0 that hiding had removed it for good.
    EXPECT_EQ(saves, 1);

    // Shift+Return in another window of the application is that window's own.
    QPlainTextEdit mainWindowEditor;
    mainWindowEditor.show();
    mainWindowEditor.setFocus();
    QTest::keyClick(&mainWindowEditor, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(saves, 1);
    // Shift+Return makes a plain text editor insert a line separator, which toPlainText() returns
    // as a newline. The key thus reached this editor as well as causing no save.
    EXPECT_EQ(mainWindowEditor.toPlainText(), "\n");
}

TEST_F(LastContextPopupViewTest, AFailedSaveShowsItsErrorUnderTheEditor)
{
    QtLastContextWorld q;
    auto& w = q.world;
    auto a = w.preset("A");
    auto b = w.preset("B");
    // The presets already exist; from here on, SQLite aborts each UPDATE of a row in this table,
    // so saving the note fails in the database itself.
    execSql("CREATE TRIGGER refuse BEFORE UPDATE ON ZDOCKPRESET BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    w.switchTo(b, a);
    q.settle();
    QTest::keyClicks(q.view()->noteEditor(), "note");
    q.settle();
    ASSERT_TRUE(q.view()->saveButton()->isEnabled());
    q.view()->saveButton()->click();
    q.settle();
    EXPECT_FALSE(w.vm().saveError().empty());
    // The popup must stay open after the failure, or the typed text would be gone along with the
    // message.
    EXPECT_TRUE(q.panel()->isVisible());
    EXPECT_TRUE(q.view()->saveErrorLabel()->isVisible());
    EXPECT_TRUE(q.view()->saveErrorLabel()->text().startsWith("Could not save the note: "));
}

TEST_F(LastContextPopupViewTest, ALongNoteScrollsInTheEditorAndGrowsTheCard)
{
    QtLastContextWorld q;
    auto& w = q.world;
    std::string longNote;
    for (int i = 0; i < 40; ++i)
        longNote += "Line " + std::to_string(i) + " of a long note\n";
    auto a = w.preset("A", longNote);
    auto b = w.preset("B", longNote);
    w.switchTo(b, a);
    q.settle();
    // The editor's height is capped, so a long note scrolls inside it while the prompt is open.
    EXPECT_LE(q.view()->noteEditor()->height(), 120);
    q.view()->closeButton()->click();
    q.settle();
    // 420 is the panel's usual height. The display has no such cap and grows with the note.
    EXPECT_GT(q.panel()->height(), 420);
    // The 40 lines each end in a newline. The last one is trimmed for display, which leaves the 39
    // between the lines.
    EXPECT_EQ(q.view()->noteLabel()->text().count('\n'), 39);
}

// Every text of the panel, asking for A's note and then showing B's, and asking with an empty
// field (its placeholder), reads against what is behind it in each stock theme, light and dark.
TEST_F(LastContextPopupViewTest, ReadsInEveryThemeAndAppearance)
{
    ThemedApplication themes;
    ContrastTable table;
    for (const char* theme : ThemedApplication::kThemes)
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            // Drops the first nine characters of the theme's name for the report. A name shorter
            // than nine would make substr throw.
            const std::string appearance = std::string(theme).substr(9) + " " + schemeName(scheme);
            SCOPED_TRACE(appearance);
            // The theme is set before the popup is built, so its widgets are created and laid out
            // under it.
            themes.use(theme, scheme);
            {
                // The inner block destroys this world before the next one is made, so two of them
                // do not exist at the same time.
                QtLastContextWorld q;
                auto& w = q.world;
                auto a = w.preset("A", "status", "steps");
                auto b = w.preset("B", "b status", "b steps");
                w.switchTo(b, a);
                q.settle();
                ASSERT_TRUE(q.view());
                // An ASSERT in here leaves only the lambda, so the test goes on with the next
                // measurement after a failure.
                auto measure = [&](const std::string& name) {
                    const auto texts = measureTexts(q.panel()->window());
                    ASSERT_FALSE(texts.empty()) << name;
                    // Added before the texts are judged, so the table also lists those that fail.
                    table.add(name, texts);
                    for (const auto& text : poorTexts(texts))
                        ADD_FAILURE() << name << ": hard to read: " << text;
                };
                measure("last context prompt " + appearance);
                q.view()->closeButton()->click();
                q.settle();
                ASSERT_TRUE(q.view());
                measure("last context note " + appearance);
            }

            // Leaving a preset without a note: the empty field shows its placeholder.
            QtLastContextWorld empty;
            auto c = empty.world.preset("C");
            auto d = empty.world.preset("D");
            empty.world.switchTo(d, c);
            empty.settle();
            ASSERT_TRUE(empty.view());
            const auto texts = measureTexts(empty.panel()->window());
            // Without this check, a placeholder that was not measured at all would pass unnoticed,
            // since only measured texts can be reported as hard to read.
            ASSERT_TRUE(std::any_of(texts.begin(), texts.end(), [](const MeasuredText& t) {
                return t.text == "Summarize what you did and what happens next...";
            })) << "the placeholder is measured";
            table.add("last context empty " + appearance, texts);
            for (const auto& text : poorTexts(texts))
                ADD_FAILURE() << "last context empty " << appearance << ": hard to read: " << text;
        }
    // Poor contrast is recorded without stopping the test, so the table printed here still covers
    // the remaining themes.
    std::printf("%s", table.text().c_str());
}

} // namespace
} // namespace tarnwick::testing
