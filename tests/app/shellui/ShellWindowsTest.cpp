// The application's windows and the status menu's Qt adapter, on the X display: titles, sizes,
// reuse, saved frames, the import wizard's single window, the error alert and the menu rows.
#include "app/exchange/views/ImportWizardView.h"
#include "app/shell/MenuBarManager.h"
#include "app/shell/WindowFrame.h"
#include "app/shellui/AppPresenceWiring.h"
#include "app/shellui/QtStatusBar.h"
#include "app/shellui/WindowManager.h"
#include "tests/app/dock/ConsoleCapture.h"
#include "tests/app/shell/ShellDoubles.h"
#include "tests/support/NameSpellings.h"
#include "tests/support/TextContrast.h"
#include "tests/support/ThemedApplication.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include <algorithm>
#include <tuple>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::testing;

namespace {

// Keeps the text of every import error it is given instead of showing it, so a test can check both
// that nothing has been reported yet and exactly what was reported later. The fixture holds its
// own pointer to it for reading.
class RecordingAlerts final : public Alerts {
public:
    void showImportError(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

// The status menu's frame around one preset, "Work", with the shortcut ⌘⌥K.
StatusMenu menuWithWork()
{
    // The head brings four rows (Show App, a separator, the disabled heading, another separator),
    // so "Work" lands at index 4. The tail begins with a separator of its own, which closes the
    // preset section. Tests that index into the menu rely on this.
    StatusMenu menu = statusMenuHead();
    StatusMenuItem work;
    work.title = "Work";
    work.action = StatusMenuAction::switchPreset;
    // The first run ends in two spaces that part the name from the shortcut. The Qt menu is
    // expected to turn this pair into "Work", a tab and the shortcut, so the spaces do not reach
    // the action's text.
    work.attributedTitle = {{"Work  ", 14, TitleRun::Colour::label}, {"\u2318\u2325K", 12, TitleRun::Colour::secondaryLabel}};
    menu.push_back(work);
    for (auto& row : statusMenuTail())
        menu.push_back(row);
    return menu;
}

// Gives each test a menu bar manager and a window manager over its own store and settings. Members
// are destroyed in reverse order of declaration, so the windows go before the menu bar they refer
// to, and the menu bar before the settings and queue whose addresses it was given. Keep that order
// when adding members.
class ShellWindowsTest : public ::testing::Test {
protected:
    // The application object is made once for the suite and left alive until the process ends,
    // because Qt allows one at a time. Without DISPLAY nothing is made, since constructing it with
    // no X display would end the whole process rather than fail a test.
    static void SetUpTestSuite()
    {
        if (!std::getenv("DISPLAY"))
            return;
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so both
        // must be static like the application itself.
        static int argc = 1;
        static char name[] = "tw_tests_app_shellui";
        static char* argv[] = {name, nullptr};
        static QApplication* app = new QApplication(argc, argv);
        (void)app;
    }

    // Skipping here keeps the test body from running when the suite made no application. TearDown
    // still runs after a skip, with the window manager unset.
    void SetUp() override
    {
        if (!QCoreApplication::instance())
            GTEST_SKIP() << "needs an X display";
        // The dependencies hold plain addresses of fixture members, so these must outlive the
        // manager. No view context is passed here: a test that needs windows calls withContext()
        // itself.
        MenuBarManager::Dependencies deps;
        deps.settings = &settings;
        deps.mainQueue = &main.queue;
        menuBar = std::make_unique<MenuBarManager>(ShellServices{}, deps);
        windows = std::make_unique<WindowManager>(*menuBar, WindowManager::MenuCommands{});
        windows->setAlerts(alerts);
    }

    // Resetting the window manager first lets it release its windows; resetting an empty pointer
    // after a skipped test does nothing. Objects handed to deleteLater() are then deleted by hand,
    // because no event loop runs between tests, and they must go while the store and settings
    // still exist.
    void TearDown() override
    {
        windows.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Making any of the three windows depends on this context. The test for a missing store leaves
    // the call out on purpose to reach the error path.
    void withContext() { menuBar->setViewContext(&store.container().viewContext()); }

    // A separator has no text of its own, so it is written as "---" to keep its place in the
    // comparison. Other texts are raw: a doubled "&" and the tab before a shortcut stay in.
    static QStringList menuTexts(QMenu* menu)
    {
        QStringList texts;
        for (QAction* a : menu->actions())
            texts << (a->isSeparator() ? QString("---") : a->text());
        return texts;
    }

    // The part of the screen left free by panels and docks, in Qt's coordinates with y growing
    // downwards.
    static QRect visibleFrame() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // Declared first, so it is set up before the store and settings are constructed and torn down
    // after they are gone.
    ShellHome home;
    PersistenceController store{false};
    AppSettings settings{platform::UserDefaults("com.ovrin.Tarnwick")};
    VirtualMain main;
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    std::unique_ptr<MenuBarManager> menuBar;
    std::unique_ptr<WindowManager> windows;
};

// Closing the main window must only hide it: the second showApp() has to bring back the same
// widget. The console output is compared as a whole, so a second creation message, or any other
// line, fails the test.
TEST_F(ShellWindowsTest, MainWindowIsMadeOnceAndKeptWhenClosed)
{
    withContext();
    ConsoleCapture console;
    windows->showApp();
    QWidget* window = windows->appWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Tarnwick");
    EXPECT_EQ(window->accessibleName(), "Tarnwick");
    EXPECT_EQ(window->size(), QSize(800, 600));
    EXPECT_TRUE(window->isVisible());

    auto* mainWindow = qobject_cast<QMainWindow*>(window);
    ASSERT_TRUE(mainWindow);
    QList<QAction*> menus = mainWindow->menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0]->text(), "Tarnwick");
    QMenu* appMenu = menus[0]->menu();
    EXPECT_EQ(menuTexts(appMenu),
              (QStringList{"About Tarnwick", "Check for Updates…", "---", "Settings…", "---", "Quit Tarnwick"}));
    // Separators count as actions, so Settings… is at index 3 and Quit Tarnwick at index 5.
    EXPECT_EQ(appMenu->actions()[3]->shortcut(), QKeySequence("Ctrl+,"));
    EXPECT_EQ(appMenu->actions()[5]->shortcut(), QKeySequence("Ctrl+Q"));

    window->close();
    EXPECT_FALSE(window->isVisible());
    windows->showApp();
    EXPECT_EQ(windows->appWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"Creating new application window."}));
}

// Unlike the main window, Settings is dropped on closing. While it is open, a request with a pane
// switches the same window to that pane, and a request without one leaves the current pane alone.
// After closing, a new window starts at the general pane again, so "advanced" is not remembered.
TEST_F(ShellWindowsTest, SettingsWindowIsReusedAndForgottenWhenClosed)
{
    withContext();
    ConsoleCapture console;
    windows->showSettingsWindow(std::nullopt);
    auto* window = qobject_cast<QMainWindow*>(windows->settingsWindow());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Tarnwick Settings");
    EXPECT_EQ(window->size(), QSize(960, 680));
    EXPECT_EQ(window->minimumSize(), QSize(640, 420));
    EXPECT_EQ(window->centralWidget()->objectName(), "settings-general");

    windows->showSettingsWindow(std::string("advanced"));
    EXPECT_EQ(windows->settingsWindow(), window);
    EXPECT_EQ(window->centralWidget()->objectName(), "settings-advanced");
    windows->showSettingsWindow(std::nullopt);
    EXPECT_EQ(window->centralWidget()->objectName(), "settings-advanced");

    window->close();
    // The manager forgets the window during close() itself, before the widget is deleted. The
    // deferred deletion is then run by hand so that the old window is really gone before the next
    // one is made.
    EXPECT_EQ(windows->settingsWindow(), nullptr);
    EXPECT_TRUE(console.contains("Settings window closing, performing cleanup."));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    windows->showSettingsWindow(std::nullopt);
    auto* again = qobject_cast<QMainWindow*>(windows->settingsWindow());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->centralWidget()->objectName(), "settings-general");
}

// Settings closed by the keyboard (Ctrl+W, Escape) gives the keyboard back to the main window it
// was opened from, on a display without a window manager: the main window is active again with
// a named control focused, Tab moves on from it and Ctrl+, opens Settings again.
TEST_F(ShellWindowsTest, ClosingSettingsByKeyboardGivesTheKeyboardBackToTheMainWindow)
{
    withContext();
    windows->showApp();
    QWidget* main = windows->appWindow();
    ASSERT_TRUE(main);
    // Activation is reported by the X server some time after the window is shown, so it has to be
    // waited for. The 20 seconds are an upper limit; the wait ends as soon as the condition holds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == main; }, 20000)) << "the main window takes the keyboard";
    // A control counts as named if it has an accessible name or, for a button, visible text. A
    // null widget counts as unnamed, so the check can be made on whatever has the focus.
    auto named = [](QWidget* w) {
        auto* button = qobject_cast<QAbstractButton*>(w);
        return w && (!w->accessibleName().isEmpty() || (button && !button->text().isEmpty()));
    };
    // Both keys run against the same main window, so the second round starts from the state the
    // first one left. That is why each round ends by putting the focus back.
    for (const auto& [keyName, key, modifiers] : std::vector<std::tuple<std::string, Qt::Key, Qt::KeyboardModifiers>>{
             {"Ctrl+W", Qt::Key_W, Qt::ControlModifier}, {"Escape", Qt::Key_Escape, Qt::NoModifier}}) {
        SCOPED_TRACE(keyName);
        // Remembered so that the round can show that the focus returns to this very control, not
        // merely to some control of the main window.
        QWidget* before = QApplication::focusWidget();
        ASSERT_TRUE(before && before->window() == main);
        QTest::keyClick(before, Qt::Key_Comma, Qt::ControlModifier);
        QWidget* settingsWindow = windows->settingsWindow();
        ASSERT_TRUE(settingsWindow && settingsWindow->isVisible()) << "Ctrl+, opens Settings";
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == settingsWindow; }, 20000));
        QWidget* inSettings = QApplication::focusWidget();
        // The key goes to the focused control if that lies in Settings, otherwise to the window
        // itself, so the closing key is tried even when Settings gave no control the focus.
        QTest::keyClick(inSettings && inSettings->window() == settingsWindow ? inSettings : settingsWindow, key, modifiers);
        // Checked before the next wait, because waiting runs events and the closed window may be
        // deleted meanwhile. The pointer is not followed after this line.
        ASSERT_FALSE(settingsWindow->isVisible());
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == main; }, 20000))
            << "the keyboard is with " << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString() : "no window");
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused && focused->window() == main && focused->isVisible());
        EXPECT_TRUE(named(focused)) << "the keyboard is on a control that says what it is";
        EXPECT_EQ(focused, before) << "back on the control that had it";
        QTest::keyClick(focused, Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), focused) << "Tab moves on";
        EXPECT_EQ(QApplication::focusWidget() ? QApplication::focusWidget()->window() : nullptr, main);
        // Undoes the Tab above, so the next round begins on the control this one began on.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The window's geometry must follow the saved frame when that fits the screen and be moved or
// shrunk when it does not. The expected values need a display of at least 1000 by 880 pixels free
// from the top left corner: the first case reaches x = 1000, and the second keeps y = 200 with a
// height of 680.
TEST_F(ShellWindowsTest, SavedSettingsFramesAreFittedIntoTheScreen)
{
    withContext();
    const QRect visible = visibleFrame();
    // The flip uses the height of the whole screen, while the saved screen rectangle is the free
    // part of it. Mixing the two would shift the frame by the height of a panel.
    const double height = QGuiApplication::primaryScreen()->geometry().height();
    // Writes a frame in the form the window manager reads back: window and screen rectangles are
    // both flipped vertically and stored as one string. It goes to the standard defaults, not to
    // the named domain that the fixture's settings use.
    auto save = [&](QRect frame) {
        SavedWindowFrame saved{flipVertically({double(frame.x()), double(frame.y()), double(frame.width()),
                                               double(frame.height())},
                                              height),
                               flipVertically({double(visible.x()), double(visible.y()), double(visible.width()),
                                               double(visible.height())},
                                              height)};
        platform::UserDefaults::standard().set("NSWindow Frame SettingsWindow", formatWindowFrame(saved));
    };
    struct Case {
        const char* what;
        QRect saved;
        QRect expected;
    };
    // QRect::right() is x + width - 1. On a free area 1920 wide starting at 0, the second case
    // saves x = 1919 - 300 = 1619, so a 960 wide window would end at 2579; it is expected at 1920
    // - 960 = 960 with its size unchanged. The first case uses 900 by 600, which differs from the
    // default 960 by 680, so it passes only if the saved frame was used.
    const std::vector<Case> cases{
        {"inside stays", QRect(100, 120, 900, 600), QRect(100, 120, 900, 600)},
        {"off the right edge moves in", QRect(visible.right() - 300, 200, 960, 680),
         QRect(visible.x() + visible.width() - 960, 200, 960, 680)},
        {"larger than the screen shrinks", QRect(-50, -40, visible.width() + 400, visible.height() + 300), visible},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        save(c.saved);
        windows->showSettingsWindow(std::nullopt);
        QWidget* window = windows->settingsWindow();
        ASSERT_TRUE(window);
        EXPECT_EQ(window->geometry(), c.expected);
        // Each case needs a window made anew, since the saved frame is expected to be applied on
        // opening. The next round saves its own frame first, so whatever closing may have stored
        // does not matter.
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // An unreadable frame is ignored and replaced by the window's own.
    platform::UserDefaults::standard().set("NSWindow Frame SettingsWindow", std::string("garbage 1 2"));
    windows->showSettingsWindow(std::nullopt);
    ASSERT_TRUE(windows->settingsWindow());
    EXPECT_EQ(windows->settingsWindow()->size(), QSize(960, 680));
    // Opening alone, without a move or a close, must have replaced the unreadable string with one
    // that parses.
    auto rewritten = platform::UserDefaults::standard().stringForKey("NSWindow Frame SettingsWindow");
    ASSERT_TRUE(rewritten);
    EXPECT_TRUE(parseWindowFrame(*rewritten));
}

// A second link must not add a second wizard or be ignored: the first window is closed and
// deleted, and the one left carries the second address. Both links point to the local machine, so
// the test depends on no outside host.
TEST_F(ShellWindowsTest, TwoImportLinksLeaveOneWindowForTheSecond)
{
    withContext();
    ConsoleCapture console;
    windows->showImportWizard("https://127.0.0.1:9/one.json");
    // A QPointer turns null when its widget is deleted, so it can tell later whether the first
    // window is really gone or merely hidden.
    QPointer<QWidget> first = windows->importWizardWindow();
    windows->showImportWizard("https://127.0.0.1:9/two.json");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    auto* window = qobject_cast<QMainWindow*>(windows->importWizardWindow());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Import Preset");
    EXPECT_EQ(window->size(), QSize(700, 600));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
    EXPECT_EQ(window->centralWidget()->property("linkURL").toString(),
              "https://127.0.0.1:9/two.json");
    EXPECT_TRUE(console.contains("Import wizard window closing, performing cleanup."));
    int importWindows = 0;
    // Asks Qt for every top-level widget instead of trusting the manager's own pointer, which
    // would not reveal a window it had lost track of.
    for (QWidget* w : QApplication::topLevelWidgets())
        importWindows += w->isVisible() && w->windowTitle() == "Import Preset";
    EXPECT_EQ(importWindows, 1);

    // The window holds the import wizard for that address; the wizard's end closes the window.
    auto* wizard = dynamic_cast<ImportWizardView*>(window->centralWidget());
    ASSERT_TRUE(wizard);
    wizard->reject();
    // Runs whatever the wizard's end has posted first, then the deferred deletion. Plain event
    // processing outside a running loop does not carry out deferred deletes, so both calls are
    // needed.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(windows->importWizardWindow());
}

// withContext() is deliberately not called. Each of the three requests must log its own message
// and make no window, yet the three together must lead to a single alert.
TEST_F(ShellWindowsTest, WithoutTheStoreNoWindowIsMade)
{
    ConsoleCapture console;
    windows->showApp();
    windows->showSettingsWindow(std::nullopt);
    windows->showImportWizard("tarnwick://import?url=x");
    EXPECT_FALSE(windows->appWindow());
    EXPECT_FALSE(windows->settingsWindow());
    EXPECT_FALSE(windows->importWizardWindow());
    EXPECT_TRUE(console.contains("Error: Managed object context not available to create window."));
    EXPECT_TRUE(console.contains("Error: Managed object context not available to create settings window."));
    EXPECT_TRUE(console.contains("Error: Managed object context not available to create import wizard window."));
    EXPECT_TRUE(alerts->shown.empty()) << "the alert comes in a later turn";
    // Runs the postponed alert. The comparison is with the whole list, so an alert for each failed
    // request would give three entries and fail.
    QCoreApplication::processEvents();
    EXPECT_EQ(alerts->shown, (std::vector<std::string>{"Unable to access application data"}));
}

// Checks the whole path from the model to the tray: the rows become Qt actions in the same order,
// and triggering an action hands its row to the callback given to the status bar.
TEST_F(ShellWindowsTest, TrayMenuShowsTheModelAndRunsTheChosenRow)
{
    // Declared before the status bar because the callback refers to it and must not outlive it.
    std::vector<std::string> performed;
    QtStatusBar bar([&](const StatusMenuItem& item) { performed.push_back(item.title); });
    auto item = bar.createItem();
    item->setImage({"no-such-image", "", false});
    EXPECT_FALSE(QtStatusBar::currentTrayIcon()->icon().isNull()) << "a missing image shows a generic icon";

    item->setMenu(menuWithWork());

    QMenu* qmenu = QtStatusBar::currentMenu();
    ASSERT_TRUE(qmenu);
    EXPECT_EQ(menuTexts(qmenu), (QStringList{"Show App", "---", "Tarnwick Presets", "---", "Work\t\u2318\u2325K", "---",
                                            "Relocate Locked Dock", "Check for Updates", "Settings", "Quit"}));
    EXPECT_FALSE(qmenu->actions()[2]->isEnabled());
    EXPECT_EQ(qmenu->actions().back()->shortcut(), QKeySequence("Ctrl+Q"));
    // Index 4 is "Work", after the four head rows. The first and last selectable kinds are both
    // tried: a preset row and a fixed row.
    qmenu->actions()[4]->trigger();
    qmenu->actions().back()->trigger();
    EXPECT_EQ(performed, (std::vector<std::string>{"Work", "Quit"}));
}

// Every save sets the status image again. Each image is drawn once, so the icon shows the one
// pixmap of its image however often it is set, and the pulse the one faded pixmap (a new pixmap
// each time left Qt's pixmap cache another entry at every save); each image still shows as drawn.
TEST_F(ShellWindowsTest, EachStatusImageIsDrawnOnceHoweverOftenItIsSet)
{
    QtStatusBar bar([](const StatusMenuItem&) {});
    auto item = bar.createItem();
    QSystemTrayIcon* tray = QtStatusBar::currentTrayIcon();
    const QSize size(kStatusImageSize, kStatusImageSize);
    const std::vector<std::pair<std::string, StatusImage>> images{{"logo", {"logo-no-bg", "", false}},
                                                                  {"tinted", {"logo-no-bg", "Tarnwick", true}},
                                                                  {"scope", {"logo-scope", "", false}}};
    // A pixmap's cache key is shared by its copies and differs for one drawn anew, so the number
    // of distinct keys per image is the number of times it was drawn.
    std::map<std::string, std::set<qint64>> pixmaps;
    std::map<std::string, QImage> drawn;
    // The images take turns, so each setting follows a different image. Remembering just the last
    // image would therefore not be enough: over five rounds each name must still end up with one
    // key.
    for (int round = 0; round < 5; ++round)
        for (const auto& [name, image] : images) {
            item->setImage(image);
            EXPECT_TRUE(item->image() == image) << name;
            const QPixmap shown = tray->icon().pixmap(size);
            pixmaps[name].insert(shown.cacheKey());
            drawn[name] = shown.toImage();
        }
    for (const auto& [name, keys] : pixmaps)
        EXPECT_EQ(keys.size(), 1u) << name << " is drawn again at each setting";
    // Guards against the opposite mistake, where reuse hands out the same pixmap for two images
    // that share a name but differ in tint.
    EXPECT_NE(drawn["logo"], drawn["tinted"]) << "the scope's tint is drawn";

    item->setImage(images[0].second);
    const qint64 logo = tray->icon().pixmap(size).cacheKey();
    item->addPulse();
    std::set<qint64> faded;
    // One turn waits for the icon to leave the plain logo and then to come back. Two turns are
    // needed to see whether the second pulse reuses the faded pixmap of the first.
    for (int half = 0; half < 2; ++half) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return tray->icon().pixmap(size).cacheKey() != logo; }, 5000));
        const QPixmap shown = tray->icon().pixmap(size);
        faded.insert(shown.cacheKey());
        EXPECT_NE(shown.toImage(), drawn["logo"]) << "the pulse fades the logo";
        ASSERT_TRUE(QTest::qWaitFor([&] { return tray->icon().pixmap(size).cacheKey() == logo; }, 5000));
    }
    item->removePulse();
    EXPECT_EQ(faded.size(), 1u) << "the faded logo is drawn again at each pulse";
}

// A new menu for the item changes the rows that differ and keeps the actions of the others; the
// menu then shows and does exactly what a menu made from nothing shows and does.
TEST_F(ShellWindowsTest, TrayMenuChangesOnlyTheRowsThatDiffer)
{
    const std::string longName = "A preset whose name is far too long to be shown whole in any menu of the bar";
    // Builds a menu from short specifications: "B|⌘K" gives the title "B" with the shortcut "⌘K",
    // while a name without "|" is taken whole and gets no attributed title.
    auto menuOf = [](const std::vector<std::string>& names) {
        StatusMenu menu = statusMenuHead();
        for (const auto& name : names) {
            StatusMenuItem row;
            row.title = name.substr(0, name.find('|'));
            row.action = StatusMenuAction::switchPreset;
            if (name.find('|') != std::string::npos)
                row.attributedTitle = {{row.title + "  ", 14, TitleRun::Colour::label},
                                       {name.substr(name.find('|') + 1), 12, TitleRun::Colour::secondaryLabel}};
            menu.push_back(row);
        }
        for (auto& row : statusMenuTail())
            menu.push_back(row);
        return menu;
    };
    // What a user meets in each row: text, state, tooltip, shortcut.
    auto shown = [](QMenu* menu) {
        std::vector<std::string> rows;
        for (QAction* a : menu->actions())
            rows.push_back(a->isSeparator() ? "---"
                                            : (a->text() + "|" + (a->isEnabled() ? "on" : "off") + "|" + a->toolTip() + "|"
                                               + a->shortcut().toString())
                                                  .toStdString());
        return rows;
    };
    // One change of the preset rows. The rows before and after are specifications for menuOf, and
    // the last field is how many actions of the final menu did not exist before the change.
    struct Case {
        std::string what;
        std::vector<std::string> before, after;
        int made; // actions made anew
    };
    // The counts fix how much is reused. Moving one row or swapping two makes no action, and a row
    // that gains a shortcut is remade although its title stays. Moving a block of two, from A B C
    // D to C D A B, is expected to remake all four preset rows. The empty lists cover a library
    // that loses its last preset or gains its first ones.
    const std::vector<Case> cases{
        {"one inserted", {"A", "B", "C"}, {"A", "X", "B", "C"}, 1},
        {"one deleted", {"A", "B", "C"}, {"A", "C"}, 0},
        {"one renamed", {"A", "B", "C"}, {"A", "Y", "C"}, 1},
        {"first moved last", {"A", "B", "C", "D"}, {"B", "C", "D", "A"}, 0},
        {"last moved first", {"A", "B", "C", "D"}, {"D", "A", "B", "C"}, 0},
        {"two swapped", {"A", "B", "C"}, {"B", "A", "C"}, 0},
        {"a shortcut given", {"A", "B", "C"}, {"A", "B|\u2318K", "C"}, 1},
        {"one of two alike deleted", {"A", "A", "B"}, {"A", "B"}, 0},
        {"two moved", {"A", "B", "C", "D"}, {"C", "D", "A", "B"}, 4},
        {"a long name inserted", {"A", "B"}, {"A", longName, "B"}, 1},
        {"all gone", {"A", "B"}, {}, 0},
        {"from none", {}, {"A", "B"}, 2},
    };
    // The whole menu given again, or only its preset rows replaced.
    const std::size_t headRows = statusMenuHead().size();
    for (const bool whole : {true, false})
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what + (whole ? ", whole menu" : ", preset rows only"));
        const StatusMenu after = menuOf(c.after);
        std::vector<std::string> expected;
        {
            // The reference bar lives in its own scope so that it is gone before the bar under
            // test is made; currentMenu() is static and would otherwise be asked while two bars
            // exist.
            QtStatusBar reference([](const StatusMenuItem&) {});
            auto item = reference.createItem();
            item->setMenu(after);
            expected = shown(QtStatusBar::currentMenu());
        }
        std::vector<std::string> performed;
        QtStatusBar bar([&](const StatusMenuItem& row) { performed.push_back(row.title); });
        auto item = bar.createItem();
        item->setMenu(menuOf(c.before));
        QMenu* qmenu = QtStatusBar::currentMenu();
        // Marks the existing actions. The mark stays with the action object, so one made later
        // lacks it, reads as false and is counted as new.
        for (QAction* a : qmenu->actions())
            a->setProperty("before", true);
        // Both ways must give the same result. The second passes the index of the first preset
        // row, the number of old rows and the new rows cut out of the full menu: for "one
        // inserted" that is index 4, three old rows and four new ones.
        if (whole)
            item->setMenu(after);
        else
            item->replaceRows(headRows, c.before.size(),
                              StatusMenu(after.begin() + static_cast<std::ptrdiff_t>(headRows),
                                         after.begin() + static_cast<std::ptrdiff_t>(headRows + c.after.size())));
        EXPECT_EQ(shown(qmenu), expected);
        int made = 0;
        for (QAction* a : qmenu->actions())
            made += !a->property("before").toBool();
        EXPECT_EQ(made, c.made);
        // Each row runs its own work, whatever moved around it.
        for (QAction* a : qmenu->actions())
            a->trigger();
        // Separators and the disabled heading are triggered too but must run nothing, so they are
        // left out of the expected titles. The order also has to match, which shows that a moved
        // action still carries its own row.
        std::vector<std::string> titles;
        for (const auto& row : after)
            if (!row.isSeparator() && row.enabled)
                titles.push_back(row.title);
        EXPECT_EQ(performed, titles);
    }
    const StatusMenu withLong = menuOf({longName});
    QtStatusBar bar([](const StatusMenuItem&) {});
    auto item = bar.createItem();
    item->setMenu(withLong);
    QAction* row = QtStatusBar::currentMenu()->actions()[4];
    EXPECT_NE(row->text().toStdString(), longName);
    EXPECT_TRUE(row->text().contains(QChar(0x2026))) << "elided in the middle";
    EXPECT_EQ(row->toolTip().toStdString(), longName) << "the whole name in the tooltip";
}

// The icon shows at once, while the rows of a large library may still be in the making: a click
// that comes before them opens the menu once they are in, never a menu without its rows.
TEST_F(ShellWindowsTest, AClickBeforeTheRowsOpensTheMenuOnceTheyAreIn)
{
    QtStatusBar bar([](const StatusMenuItem&) {});
    auto item = bar.createItem();
    item->setImage({"logo-no-bg", "", false});
    QSystemTrayIcon* tray = QtStatusBar::currentTrayIcon();
    QMenu* qmenu = QtStatusBar::currentMenu();
    EXPECT_TRUE(tray->isVisible());
    // Sends both kinds of click before any rows exist. Neither may open the empty menu, and the
    // tray has no context menu yet, so the desktop cannot open it by itself either.
    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context})
        Q_EMIT tray->activated(reason);
    QCoreApplication::processEvents();
    EXPECT_FALSE(qmenu->isVisible()) << "no menu without its rows";
    EXPECT_EQ(tray->contextMenu(), nullptr);

    StatusMenu menu = statusMenuHead();
    for (auto& row : statusMenuTail())
        menu.push_back(row);
    item->setMenu(menu);
    // No events are processed in between: setMenu() itself has to open the menu for the waiting
    // click.
    EXPECT_TRUE(qmenu->isVisible()) << "opened as soon as its rows are in";
    EXPECT_EQ(qmenu->actions().size(), qsizetype(menu.size()));
    EXPECT_EQ(tray->contextMenu(), qmenu);
    // The earlier click has now been answered. Giving the rows again must not open the menu a
    // second time, or every later update would pop it up.
    qmenu->hide();
    item->setMenu(menu);
    EXPECT_FALSE(qmenu->isVisible()) << "only the first menu answers an earlier click";
}

// A menu made before its item (while the item waits to show) is the item's menu: the item shows
// it at once, its rows do what they say, and the rows the item is then given change only what
// differs. The next item without one made ahead starts empty.
TEST_F(ShellWindowsTest, AMenuMadeBeforeItsItemIsTheItemsMenu)
{
    auto menuOf = [](const std::vector<std::string>& names) {
        StatusMenu menu = statusMenuHead();
        for (const auto& name : names) {
            StatusMenuItem row;
            row.title = name;
            row.action = StatusMenuAction::switchPreset;
            menu.push_back(row);
        }
        for (auto& row : statusMenuTail())
            menu.push_back(row);
        return menu;
    };
    struct Case {
        std::string name;
        std::vector<std::string> given; // the rows the item is given after it is made
        // Indices count the whole menu. With four head rows, Work is 4, Home 5 and Play 6, so a
        // renamed Home is row 5 and a fourth preset is row 7; the tail moves down but keeps its
        // actions.
        std::vector<std::size_t> remade; // rows whose actions differ from those made ahead
    };
    const std::vector<Case> cases{
        {"nothing changed meanwhile", {"Work", "Home", "Play"}, {}},
        {"a preset renamed meanwhile", {"Work", "House", "Play"}, {5}},
        {"a preset added meanwhile", {"Work", "Home", "Play", "Late"}, {7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> performed;
        QtStatusBar bar([&](const StatusMenuItem& row) { performed.push_back(row.title); });
        bar.prepareMenu(menuOf({"Work", "Home", "Play"}));
        auto item = bar.createItem();
        QMenu* qmenu = QtStatusBar::currentMenu();
        ASSERT_TRUE(qmenu);
        // The actions are kept as pointers to compare identity later, since a row remade with the
        // same text would look no different.
        const QList<QAction*> ahead = qmenu->actions();
        EXPECT_EQ(menuTexts(qmenu), (QStringList{"Show App", "---", "Tarnwick Presets", "---", "Work", "Home", "Play",
                                                "---", "Relocate Locked Dock", "Check for Updates", "Settings", "Quit"}));
        item->setImage({"logo-no-bg", "", false});
        const StatusMenu given = menuOf(c.given);
        item->setMenu(given);
        EXPECT_EQ(QtStatusBar::currentTrayIcon()->contextMenu(), qmenu);
        const QList<QAction*> now = qmenu->actions();
        ASSERT_EQ(now.size(), qsizetype(given.size()));
        QStringList wanted;
        for (const auto& row : given)
            wanted << (row.isSeparator() ? "---" : QString::fromStdString(row.title));
        EXPECT_EQ(menuTexts(qmenu), wanted);
        for (qsizetype i = 0; i < now.size(); ++i) {
            const bool remade = std::find(c.remade.begin(), c.remade.end(), std::size_t(i)) != c.remade.end();
            EXPECT_EQ(ahead.contains(now[i]), !remade) << "row " << i;
        }
        // Row 5 is Home or, in the renamed case, House. The callback must receive the title from
        // the rows given last, not from the menu made ahead.
        now[5]->trigger();
        now.back()->trigger();
        EXPECT_EQ(performed, (std::vector<std::string>{given[5].title, "Quit"}));
    }

    QtStatusBar bar([](const StatusMenuItem&) {});
    bar.prepareMenu(menuOf({"Work"}));
    // The first item takes the prepared menu. The second is made from the same bar while the first
    // still exists, and currentMenu() then refers to the second one's menu, which must be empty.
    auto first = bar.createItem();
    auto second = bar.createItem();
    EXPECT_TRUE(QtStatusBar::currentMenu()->actions().isEmpty()) << "a menu made ahead serves one item";
}

// The status menu reads in every theme and appearance: each row's text stands out from the menu
// by WCAG's 4.5:1, and the disabled heading is drawn once, in its own colour (an etched copy in
// the palette's light colour beside it reads, on a dark menu, as a doubled and blurred word).
TEST_F(ShellWindowsTest, TheStatusMenuReadsInEveryThemeAndAppearance)
{
    ThemedApplication themes;
    QtStatusBar bar([](const StatusMenuItem&) {});
    auto item = bar.createItem();
    item->setMenu(menuWithWork());
    QMenu* qmenu = QtStatusBar::currentMenu();
    ASSERT_TRUE(qmenu);
    for (const char* theme : ThemedApplication::kThemes)
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            SCOPED_TRACE(std::string(theme) + " " + schemeName(scheme));
            themes.use(theme, scheme);
            // A theme may change fonts and margins, so the menu is laid out again before it is
            // drawn. grab() paints it into a pixmap without its having to be open on screen.
            qmenu->adjustSize();
            const QImage shot = qmenu->grab().toImage().convertToFormat(QImage::Format_RGB32);
            for (QAction* action : qmenu->actions()) {
                if (action->isSeparator())
                    continue;
                const QRect row = qmenu->actionGeometry(action);
                const double ratio = measuredContrast(shot, row);
                SCOPED_TRACE(action->text().toStdString());
                // The 4.5 limit applies to rows that can be chosen. The disabled heading may be
                // fainter and gets the check below instead.
                if (action->isEnabled()) {
                    EXPECT_GE(ratio, 4.5);
                    continue;
                }
                // Nothing in the heading's row lies farther from the menu than its text's colour.
                std::map<QRgb, int> counts;
                for (int y = row.top(); y <= row.bottom(); ++y)
                    for (int x = row.left(); x <= row.right(); ++x)
                        ++counts[shot.pixel(x, y)];
                // The commonest colour in the row is taken as the menu's background, since text
                // covers far fewer pixels than the ground around it.
                const QRgb ground = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                        return a.second < b.second;
                                    })->first;
                const QRgb text = qmenu->palette().color(QPalette::Disabled, QPalette::Text).rgb();
                // If the disabled colour has a contrast of 3.0 with the background, the row may
                // measure up to 3.05, the margin being for rounding. A light etched copy on a dark
                // menu would measure far more and fail.
                EXPECT_LE(ratio, contrastRatio(text, ground) + 0.05) << "a second colour around the disabled text";
            }
        }
}

// The deep-link alert shows a link's text as it is, never as markup or a link to follow, and
// returns at once instead of running a loop of its own.
TEST_F(ShellWindowsTest, TheDeepLinkAlertShowsPlainTextWithoutALoopOfItsOwn)
{
    // Markup with a heading, a local image and a link, so that any label left to guess its format
    // would render it instead of showing the characters.
    const std::string html = "<h1>BIG</h1><img src=\"file:///etc/hosts\"><a href=\"https://example.invalid\">x</a>";
    const std::string text = "Preset '" + html + "' not found";
    bool closed = false;
    presentDeepLinkError({text, "more " + html}, [&] { closed = true; });
    // The box is still open and modal when the call has come back, which a call that waited in its
    // own loop could not allow.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_TRUE(box) << "shown, application-modal, and the call has returned";
    QPointer<QMessageBox> alive(box);
    EXPECT_EQ(box->windowTitle(), "Deep Link Error");
    QStringList texts;
    // Looks at every label in the box, including ones Qt adds itself. QLabel guesses the format by
    // default, so plain text has to be set on each.
    for (auto* label : box->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        EXPECT_FALSE(label->openExternalLinks());
        texts << label->text();
    }
    EXPECT_TRUE(texts.contains(QString::fromStdString(text)));
    EXPECT_EQ(box->detailedText(), QString::fromStdString("more " + html));

    // The click must run the callback at once. The box itself is deleted later, so the deferred
    // deletion is run before checking that the pointer has turned null.
    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(closed);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive) << "the closed alert is gone";
}

// Preset names are free text, while Qt gives "&" and the tab a meaning in an action's text. Names
// must therefore be escaped on the way in, yet be read out to assistive tools without the doubled
// "&".
TEST_F(ShellWindowsTest, TrayMenuShowsPresetNamesAsWritten)
{
    QtStatusBar bar([](const StatusMenuItem&) {});
    auto item = bar.createItem();
    struct Case {
        std::string name;
        std::string shortcut;
        QString shown; // the action's text: "&&" draws one "&", the tab starts the shortcut column
        QString spoken;
    };
    const std::vector<Case> cases{
        {"R&D", "", "R&&D", "R&D"},
        {"Tom & Jerry's", "\u2318K", "Tom && Jerry's\t\u2318K", "Tom & Jerry's"},
        {"Left\tRight", "", "Left\\u0009Right", "Left\\u0009Right"},
        {"Two\nLines", "", "Two\\u000ALines", "Two\\u000ALines"},
        {"&&", "", "&&&&", "&&"},
        // A right-to-left override would draw "Report exe.pdf": the mark is written out.
        {"Report \u202Efdp.exe", "", "Report \\u202Efdp.exe", "Report \\u202Efdp.exe"},
        {"\u2067Isolated\u2069 \u200Fmark", "\u2318K", "\\u2067Isolated\\u2069 \\u200Fmark\t\u2318K",
         "\\u2067Isolated\\u2069 \\u200Fmark"},
    };
    // No head or tail is added, so action i and accessible child i both belong to case i.
    StatusMenu menu;
    for (const auto& c : cases) {
        StatusMenuItem row;
        row.title = c.name;
        row.action = StatusMenuAction::switchPreset;
        if (!c.shortcut.empty())
            row.attributedTitle = {{c.name + "  ", 14, TitleRun::Colour::label}, {c.shortcut, 12, TitleRun::Colour::secondaryLabel}};
        menu.push_back(row);
    }
    item->setMenu(menu);
    QMenu* qmenu = QtStatusBar::currentMenu();
    ASSERT_TRUE(qmenu);
    ASSERT_EQ(qmenu->actions().size(), qsizetype(cases.size()));
    QAccessibleInterface* accessibleMenu = QAccessible::queryAccessibleInterface(qmenu);
    ASSERT_TRUE(accessibleMenu);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(qmenu->actions()[qsizetype(i)]->text(), cases[i].shown);
        QAccessibleInterface* row = accessibleMenu->child(int(i));
        ASSERT_TRUE(row);
        // The name carries the shortcut column after a tab, as Qt gives it.
        EXPECT_EQ(row->text(QAccessible::Name).section(QLatin1Char('\t'), 0, 0), cases[i].spoken);
    }
}

// The names table through the status menu: each row reads as the name is spelled everywhere else
// (the tool, the Dock's menu), "&" doubled only so that the menu draws one.
TEST_F(ShellWindowsTest, TrayMenuSpellsNamesAsEverywhere)
{
    QtStatusBar bar([](const StatusMenuItem&) {});
    auto item = bar.createItem();
    StatusMenu menu;
    // These rows have a title but no attributed title, so the text comes from the stored name
    // alone and no shortcut column needs to be cut off.
    for (const auto& name : nameSpellings()) {
        StatusMenuItem row;
        row.title = name.stored;
        row.action = StatusMenuAction::switchPreset;
        menu.push_back(row);
    }
    item->setMenu(menu);
    QMenu* qmenu = QtStatusBar::currentMenu();
    // Stops the test if rows were lost or added, because the loop below pairs actions and names by
    // index.
    ASSERT_EQ(qmenu->actions().size(), qsizetype(nameSpellings().size()));
    // Replacing "&&" by "&" undoes the menu's doubling on a copy of the text: a name with two of
    // them shows four and goes back to two. What remains must equal the shared spelling exactly.
    for (std::size_t i = 0; i < nameSpellings().size(); ++i)
        EXPECT_EQ(qmenu->actions()[qsizetype(i)]->text().replace("&&", "&").toStdString(), nameSpellings()[i].spelled);
}

} // namespace
