// The walk over what opens without a window of its own: the status menu with its presets, the
// Last Context popup around a switch (the prompt under the note of the preset entered, the empty
// prompt, the failed save) with the bundle's symbols as the application gives them, and the
// deep-link alert and the update dialog. Each in every stock theme, light and dark, on an
// 800 × 600 screen.
#include "app/shellui/AppPresenceWiring.h"
#include "app/shellui/QtStatusBar.h"
#include "app/shell/StatusMenu.h"
#include "app/updater/views/StandardUserDriver.h"
#include "platform/dispatch/MainQueue.h"
#include "app/ui/ImageResources.h"
#include "app/ui/NameField.h"
#include "app/ui/WindowKeys.h"
#include "tests/app/lastcontext/LastContextViewTestSupport.h"
#include "tests/app/walk/WalkSupport.h"
#include "tests/support/ThemedApplication.h"

#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnwick::testing {
namespace {

// A menu row's text as the menu draws it: up to the tab before its shortcut, a single "&" marking
// a mnemonic (not drawn), "&&" drawn as "&".
QString drawnRowText(const QString& text)
{
    const QString title = text.section(QLatin1Char('\t'), 0, 0);
    QString drawn;
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title[i] == QLatin1Char('&') && ++i >= title.size())
            break;
        drawn += title[i];
    }
    return drawn;
}

// Each title is drawn on one row as plain text with its marks written out, and reads back as the
// title itself: nothing taken for markup or a mnemonic, and a name that spells a mark with a
// backslash never looks like one that holds the mark.
void expectRowsShowTitlesAsWritten(QMenu* menu, const std::vector<std::string>& titles)
{
    std::vector<QString> drawn;
    for (QAction* action : menu->actions())
        drawn.push_back(drawnRowText(action->text()));
    for (const std::string& title : titles) {
        const auto row = std::find_if(drawn.begin(), drawn.end(), [&](const QString& text) {
            return ui::withMarksReadBack(text).toStdString() == title;
        });
        EXPECT_NE(row, drawn.end()) << "no row shows " << title << " as written";
        if (row != drawn.end())
            EXPECT_FALSE(holdsReorderingMark(*row)) << "drawn with a raw mark: " << row->toStdString();
    }
}

TEST(ScreenWalk, TheStatusMenuAndTheDeepLinkAlert)
{
    ensureWalkApplication();
    ui::closeWindowsWithCtrlW();
    ThemedApplication themes;
    ScreenWalk walk("the status menu and alerts");
    QtStatusBar bar([](const StatusMenuItem&) {});
    auto item = bar.createItem();
    StatusMenu menu = statusMenuHead();
    // Preset names with markup and reordering marks, and one with an ampersand and backslashes,
    // one of which starts the six characters that spell a right-to-left override.
    std::vector<std::string> titles;
    for (std::size_t i = 0; i < 4; ++i)
        titles.push_back(walkNameText(i));
    titles.push_back("C:\\Dock\\u202E & \\\\share");
    for (const std::string& name : titles) {
        StatusMenuItem row;
        row.title = name;
        row.action = StatusMenuAction::switchPreset;
        row.attributedTitle = {{name + "  ", 14, TitleRun::Colour::label},
                               {"\u2318\u2325K", 12, TitleRun::Colour::secondaryLabel}};
        menu.push_back(row);
    }
    for (auto& row : statusMenuTail())
        menu.push_back(row);
    item->setMenu(menu);
    StandardUserDriver updates;

    for (const ThemePair& pair : everyThemePair()) {
        walk.use(themes, pair);
        QMenu* qmenu = QtStatusBar::currentMenu();
        ASSERT_TRUE(qmenu);
        qmenu->popup(QPoint(500, 0));
        settleWindows();
        walk.visit(qmenu, "status menu", "open");
        expectRowsShowTitlesAsWritten(qmenu, titles);
        qmenu->hide();

        bool closed = false;
        presentDeepLinkError({"Preset 'Focus' not found", "No preset is named Focus."}, [&] { closed = true; });
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        walk.visitDialog(box, "deep link alert", "preset not found");
        box->button(QMessageBox::Ok)->click();
        settleWindows();
        EXPECT_TRUE(closed);

        // A found update: the feed's version and notes are the feed's own words.
        update::AppcastItem found;
        found.version = "26";
        found.shortVersion = walkNameText(0);
        found.itemDescription = "<p>" + walkNameText(1) + "</p>";
        // Each ends by Ctrl+W, which answers the updater as "Later" does: the next check's box
        // comes, and nothing is left waiting.
        std::vector<update::UpdateChoice> answers;
        updates.showUpdateFound(found, {true}, [&](update::UpdateChoice c) { answers.push_back(c); });
        platform::MainQueue::shared().drain();
        auto* dialog = qobject_cast<QMessageBox*>(shownWindow(StandardUserDriver::kTitle));
        ASSERT_TRUE(dialog);
        walk.visitDialog(dialog, "update dialog", "update found");
        QTest::keyClick(dialog, Qt::Key_W, Qt::ControlModifier);
        settleWindows();
        EXPECT_EQ(answers, std::vector<update::UpdateChoice>{update::UpdateChoice::dismiss}) << "Ctrl+W on the found update";
        updates.showReadyToInstallAndRelaunch([&](update::UpdateChoice c) { answers.push_back(c); });
        platform::MainQueue::shared().drain();
        dialog = qobject_cast<QMessageBox*>(shownWindow(StandardUserDriver::kTitle));
        ASSERT_TRUE(dialog) << "the next box comes";
        walk.visitDialog(dialog, "update dialog", "ready to install");
        QTest::keyClick(dialog, Qt::Key_W, Qt::ControlModifier);
        settleWindows();
        EXPECT_EQ(answers.size(), 2u) << "Ctrl+W on the update ready to install";
    }
    walk.finish();
}

void walkLastContext(ColorScheme scheme)
{
    ensureWalkApplication();
    ui::closeWindowsWithCtrlW();
    ThemedApplication themes;
    ScreenWalk walk(std::string("Last Context, ") + schemeName(scheme));
    for (const ThemePair& pair : everyThemePair(scheme)) {
        walk.use(themes, pair);
        {
            // The bundle's symbols, as the application hands them to the popup.
            QtLastContextWorld q(resourceIcon);
            auto& w = q.world;
            auto a = w.preset(walkNameText(0), "Reviewed the header", "Ship the icons");
            auto b = w.preset(walkNameText(1), "Draft of chapter two", "Edit the opening");
            w.switchTo(b, a);
            q.settle();
            ASSERT_TRUE(q.view());
            walk.visit(q.panel()->window(), "Last Context", "note of the preset entered");
            QTest::keyClicks(q.view()->noteEditor(), " and more");
            q.settle();
            walk.visit(q.panel()->window(), "Last Context", "editing");
        }
        QtLastContextWorld q(resourceIcon);
        auto& w = q.world;
        auto c = w.preset(walkNameText(2));
        auto d = w.preset(walkNameText(3));
        w.switchTo(d, c);
        q.settle();
        ASSERT_TRUE(q.view());
        walk.visit(q.panel()->window(), "Last Context", "empty note");
        execSql("CREATE TRIGGER refuse BEFORE UPDATE ON ZDOCKPRESET BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
        QTest::keyClicks(q.view()->noteEditor(), "note");
        q.settle();
        q.view()->saveButton()->click();
        q.settle();
        walk.visit(q.panel()->window(), "Last Context", "save failed");
        execSql("DROP TRIGGER refuse");
        // Ctrl+W closes it through its manager, which then shows the next switch's popup.
        QTest::keyClick(q.view()->noteEditor(), Qt::Key_W, Qt::ControlModifier);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.manager->currentPopupKind(); }, 5000)) << "its manager knows it closed";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !q.panel() || !q.panel()->isVisible(); }, 5000));
        w.switchTo(c, d);
        q.settle();
        EXPECT_TRUE(w.manager->currentPopupKind() && q.panel() && q.panel()->isVisible()) << "the next switch shows the popup";
    }
    walk.finish();
}

TEST(ScreenWalk, LastContextAroundASwitchInTheLightAppearance)
{
    walkLastContext(ColorScheme::light);
}

TEST(ScreenWalk, LastContextAroundASwitchInTheDarkAppearance)
{
    walkLastContext(ColorScheme::dark);
}

} // namespace
} // namespace tarnwick::testing
