// The status menu of a large library on a 1280×800 screen of its own (a private Xvfb): the menu
// stays on the screen, and every preset row and command can be brought onto it and chosen with
// the pointer, in every theme and appearance.
#include "app/shell/StatusMenu.h"
#include "app/shellui/QtStatusBar.h"
#include "app/ui/FocusMarkStyle.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThemedApplication.h"
#include "tests/support/servers/PrivateServers.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QWheelEvent>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

bool settleUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500 && !condition(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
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

// 2,000 presets: the menu keeps to one column within the screen, scrolling as the Mac's menus do,
// where it used to spread into columns wider than the screen with the commands off it. Its first
// rows are on the screen; the wheel brings the last preset and every command after it onto the
// screen, and a click on the last preset, then on Quit, chooses them.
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
            SCOPED_TRACE(std::string(theme) + " " + schemeName(scheme));
            themes.use(theme, scheme);
            performed.clear();
            // Where the status item stands: the top right corner, under the bar.
            menu->popup(QPoint(screen.right() - 10, 0));
            ASSERT_TRUE(settleUntil([&] { return menu->isVisible() && menu->height() > 0; }));
            EXPECT_TRUE(screen.contains(menu->geometry())) << "the menu spreads past the screen";
            EXPECT_TRUE(screen.contains(globalRect(menu, rowTitled(menu, "Show App"))));
            EXPECT_TRUE(screen.contains(globalRect(menu, rowTitled(menu, "P0001"))));
            menu->grab().save(QString::fromStdString(
                (shots / (std::string(theme) + "-" + schemeName(scheme) + "-top.png")).string()));

            QAction* last = rowTitled(menu, "P2000");
            ASSERT_TRUE(last);
            wheelToTheEnd(menu);
            for (const char* command : {"P2000", "Relocate Locked Dock", "Check for Updates", "Settings", "Quit"}) {
                QAction* row = rowTitled(menu, command);
                ASSERT_TRUE(row) << command;
                EXPECT_TRUE(menu->rect().contains(menu->actionGeometry(row))) << command << " cannot be scrolled to";
                EXPECT_TRUE(screen.contains(globalRect(menu, row))) << command << " lies off the screen";
            }
            menu->grab().save(QString::fromStdString(
                (shots / (std::string(theme) + "-" + schemeName(scheme) + "-end.png")).string()));
            click(menu, last);
            ASSERT_TRUE(settleUntil([&] { return !menu->isVisible(); }));
            menu->popup(QPoint(screen.right() - 10, 0));
            ASSERT_TRUE(settleUntil([&] { return menu->isVisible() && menu->height() > 0; }));
            wheelToTheEnd(menu);
            click(menu, rowTitled(menu, "Quit"));
            ASSERT_TRUE(settleUntil([&] { return !menu->isVisible(); }));
            EXPECT_EQ(performed, (std::vector<std::string>{"P2000", "Quit"}));
        }
}

} // namespace
