// The status menu of a large library on a 1280×800 screen of its own (a private Xvfb): every
// command lies on the screen, and every preset row can be reached and chosen with the pointer, in
// every theme and appearance.
#include "app/shell/StatusMenu.h"
#include "app/shellui/QtStatusBar.h"
#include "app/ui/FocusMarkStyle.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThemedApplication.h"
#include "tests/support/servers/PrivateServers.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QThread>
#include <QWheelEvent>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// Waits, handling events, until `condition` holds (at most ten seconds).
bool settleUntil(const std::function<bool()>& condition)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return condition();
}

// The head, `count` presets "P0001"… and the commands, as the shell gives them.
StatusMenu libraryMenu(int count)
{
    StatusMenu menu = statusMenuHead();
    for (int i = 1; i <= count; ++i) {
        char title[16];
        std::snprintf(title, sizeof title, "P%04d", i);
        StatusMenuItem row;
        row.title = title;
        row.action = StatusMenuAction::switchPreset;
        menu.push_back(row);
    }
    for (auto& row : statusMenuTail())
        menu.push_back(row);
    return menu;
}

QRect globalRect(QMenu* menu, QAction* action)
{
    return QRect(menu->mapToGlobal(menu->actionGeometry(action).topLeft()), menu->actionGeometry(action).size());
}

QAction* rowTitled(QMenu* menu, const QString& title)
{
    for (QAction* action : menu->actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

// A click of the pointer in the middle of a row of an open menu.
void click(QMenu* menu, QAction* action)
{
    const QPointF at = menu->actionGeometry(action).center();
    const QPointF global = menu->mapToGlobal(at);
    QMouseEvent move(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(menu, &move);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(menu, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(menu, &release);
}

// The wheel turned over an open menu until its last row is in view.
void wheelToTheEnd(QMenu* menu)
{
    QAction* end = menu->actions().back();
    for (int turns = 0; turns < 2100 && !menu->rect().contains(menu->actionGeometry(end)); ++turns) {
        const QPointF at = menu->rect().center();
        QWheelEvent wheel(at, menu->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(menu, &wheel);
    }
}

class StatusMenuScreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        xvfb = new PrivateXvfb; // 1280×800
        if (xvfb->display().empty())
            return;
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "tw_tests_app_shellui_screen";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
        // The application's style, as the application starts with it.
        ui::installFocusMarkStyle();
    }
    static void TearDownTestSuite()
    {
        delete app;
        app = nullptr;
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override
    {
        if (!app)
            GTEST_SKIP() << "Xvfb is not available";
    }

    static inline PrivateXvfb* xvfb = nullptr;
    static inline QApplication* app = nullptr;
};

// 2,000 presets: the menu keeps to one column within the screen, where it used to spread into
// columns wider than the screen with Relocate, Updates, Settings and Quit off it. Every command
// lies on the screen as the menu opens; the presets past the first twenty are in "More Presets",
// which opens beside its row within the screen and scrolls, so the wheel brings the last preset
// into view and a click chooses it.
TEST_F(StatusMenuScreenTest, EveryCommandAndPresetIsReachableByPointerAt2000Presets)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_EQ(screen.size(), QSize(1280, 800));
    ThemedApplication themes;
    std::vector<std::string> performed;
    QtStatusBar bar([&](const StatusMenuItem& row) { performed.push_back(row.title); });
    auto item = bar.createItem();
    item->setMenu(libraryMenu(2000));
    QMenu* menu = QtStatusBar::currentMenu();
    const auto shots = buildDir() / "screenshots" / "status-menu";
    std::filesystem::create_directories(shots);

    for (const char* theme : ThemedApplication::kThemes)
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            const std::string look = std::string(theme) + "-" + schemeName(scheme);
            SCOPED_TRACE(look);
            themes.use(theme, scheme);
            performed.clear();
            // Where the status item stands: the top right corner, under the bar.
            menu->popup(QPoint(screen.right() - 10, 0));
            ASSERT_TRUE(settleUntil([&] { return menu->isVisible() && menu->height() > 0; }));
            EXPECT_TRUE(screen.contains(menu->geometry())) << "the menu spreads past the screen";
            for (const char* command :
                 {"Show App", "P0001", "P0020", "More Presets", "Relocate Locked Dock", "Check for Updates", "Settings", "Quit"}) {
                QAction* row = rowTitled(menu, command);
                ASSERT_TRUE(row) << command;
                EXPECT_TRUE(screen.contains(globalRect(menu, row))) << command << " lies off the screen";
            }
            EXPECT_FALSE(rowTitled(menu, "P0021")) << "past the bound, presets are in the submenu";
            menu->grab().save(QString::fromStdString((shots / (look + ".png")).string()));

            // The pointer rests on "More Presets", and the submenu opens beside it.
            QAction* moreRow = rowTitled(menu, "More Presets");
            QMenu* more = moreRow->menu();
            ASSERT_TRUE(more);
            const QPointF over = menu->actionGeometry(moreRow).center();
            QMouseEvent hover(QEvent::MouseMove, over, menu->mapToGlobal(over), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(menu, &hover);
            ASSERT_TRUE(settleUntil([&] { return more->isVisible() && more->height() > 0; }));
            EXPECT_TRUE(screen.contains(more->geometry())) << "the submenu spreads past the screen";
            ASSERT_EQ(more->actions().size(), 1980);
            EXPECT_EQ(more->actions().front()->text(), "P0021");
            EXPECT_TRUE(screen.contains(globalRect(more, more->actions().front())));
            QAction* last = more->actions().back();
            wheelToTheEnd(more);
            EXPECT_TRUE(more->rect().contains(more->actionGeometry(last))) << "P2000 cannot be scrolled to";
            EXPECT_TRUE(screen.contains(globalRect(more, last))) << "P2000 lies off the screen";
            more->grab().save(QString::fromStdString((shots / (look + "-more-end.png")).string()));
            click(more, last);
            ASSERT_TRUE(settleUntil([&] { return !menu->isVisible(); }));

            menu->popup(QPoint(screen.right() - 10, 0));
            ASSERT_TRUE(settleUntil([&] { return menu->isVisible() && menu->height() > 0; }));
            click(menu, rowTitled(menu, "Quit"));
            ASSERT_TRUE(settleUntil([&] { return !menu->isVisible(); }));
            EXPECT_EQ(performed, (std::vector<std::string>{"P2000", "Quit"}));
        }
}

// The bound moves rows, never loses or repeats one: a preset added before it pushes the twentieth
// into the submenu, deleted ones bring the submenu's back, and up to the bound there is no submenu.
TEST_F(StatusMenuScreenTest, PresetsCrossTheBoundAsTheLibraryChanges)
{
    std::vector<std::string> performed;
    QtStatusBar bar([&](const StatusMenuItem& row) { performed.push_back(row.title); });
    auto item = bar.createItem();
    const std::size_t head = statusMenuHead().size();
    item->setMenu(libraryMenu(21));
    QMenu* top = QtStatusBar::currentMenu();
    QAction* moreRow = rowTitled(top, "More Presets");
    ASSERT_TRUE(moreRow);
    EXPECT_EQ(top->actions().indexOf(moreRow), qsizetype(head + 20)) << "where the next preset would be";
    ASSERT_EQ(moreRow->menu()->actions().size(), 1);
    EXPECT_EQ(moreRow->menu()->actions().front()->text(), "P0021");

    StatusMenuItem added;
    added.title = "New";
    added.action = StatusMenuAction::switchPreset;
    item->replaceRows(head, 0, {added});
    EXPECT_EQ(top->actions()[qsizetype(head)]->text(), "New");
    ASSERT_EQ(moreRow->menu()->actions().size(), 2);
    EXPECT_EQ(moreRow->menu()->actions().front()->text(), "P0020");
    moreRow->menu()->actions().back()->trigger();
    top->actions()[qsizetype(head)]->trigger();
    EXPECT_EQ(performed, (std::vector<std::string>{"P0021", "New"}));

    item->replaceRows(head, 2, {});
    EXPECT_FALSE(rowTitled(top, "More Presets")) << "twenty presets need no submenu";
    EXPECT_TRUE(moreRow->menu()->actions().isEmpty());
    EXPECT_EQ(top->actions()[qsizetype(head)]->text(), "P0002");
    EXPECT_EQ(top->actions()[qsizetype(head + 19)]->text(), "P0021");
    EXPECT_EQ(top->actions().back()->text(), "Quit");
}

} // namespace
