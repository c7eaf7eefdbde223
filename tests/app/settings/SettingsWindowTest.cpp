// The real settings window on the X display, driven as a user would: "Settings" from the status
// menu, the sidebar, the dockutil switch and its confirmation; the open-settings request and the
// window that stays one while its page changes.
#include "SettingsTestSupport.h"

#include "app/settings/AdvancedSettingsDetailView.h"
#include "app/settings/OpenSettingsRoute.h"
#include "app/ui/SettingsControls.h"
#include "app/settings/SettingsView.h"
#include "app/shell/MenuBarManager.h"
#include "app/shell/StatusMenu.h"
#include "app/shellui/QtStatusBar.h"
#include "app/shellui/WindowManager.h"

#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::settings;
using namespace tarnwick::testing;

namespace {

using SettingsCategory = tarnwick::settings::SettingsCategory;

// Puts a real WindowManager and MenuBarManager on top of what SettingsFixture provides. Each of
// the two refers to the other, so SetUp builds the manager first and links the windows in last,
// and TearDown unlinks them before it destroys either.
class SettingsWindowTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before menuBar and windows exist. GoogleTest still calls
        // TearDown, which therefore has to cope with both being null.
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display";
        SettingsFixture::SetUp();
        MenuBarManager::Dependencies deps;
        deps.settings = &appSettings;
        deps.mainQueue = &main.queue;
        menuBar = std::make_unique<MenuBarManager>(ShellServices{}, deps);
        menuBar->setViewContext(&store.container().viewContext());
        // The windows are built on a reference to the manager, so menuBar must exist by now and
        // must outlive them. The content factory is set before the link back, so the manager never
        // gets windows without content.
        windows = std::make_shared<WindowManager>(*menuBar, WindowManager::MenuCommands{});
        windows->setContentFactory(std::make_shared<TestContent>(page));
        menuBar->setWindows(windows);
    }

    void TearDown() override
    {
        if (menuBar)
            menuBar->setWindows(nullptr);
        windows.reset();
        menuBar.reset();
        SettingsFixture::TearDown();
    }

    // The shell's settings content over this test's settings and store.
    class TestContent final : public WindowContentFactory {
    public:
        explicit TestContent(SettingsPageContext page) : page_(std::move(page)) {}
        // The context argument is ignored, since page_ already carries what the view needs. An
        // identifier without a category opens General. The bare pointer passes to the caller, and
        // view() expects to find it as the window's central widget.
        QWidget* makeSettingsContent(platform::ManagedObjectContext&, const tarnwick::SettingsCategory& c) override
        {
            return new SettingsView(page_, categoryFromIdentifier(c).value_or(SettingsCategory::general));
        }

    private:
        SettingsPageContext page_;
    };

    // Looks the view up anew on each call, because a page request can replace it while the window
    // stays. Gives null when there is no settings window or its central widget is something else.
    SettingsView* view() const
    {
        auto* window = qobject_cast<QMainWindow*>(windows->settingsWindow());
        return window ? dynamic_cast<SettingsView*>(window->centralWidget()) : nullptr;
    }

    std::unique_ptr<MenuBarManager> menuBar;
    std::shared_ptr<WindowManager> windows;
};

TEST_F(SettingsWindowTest, TurningDockutilOffFromTheStatusMenu)
{
    QtStatusBar bar([this](const StatusMenuItem& item) { menuBar->perform(item); });
    auto item = bar.createItem();
    StatusMenu menu = statusMenuHead();
    for (auto& row : statusMenuTail())
        menu.push_back(row);
    item->setMenu(menu);
    QMenu* qmenu = QtStatusBar::currentMenu();
    ASSERT_TRUE(qmenu);
    QAction* settingsRow = nullptr;
    for (QAction* a : qmenu->actions())
        if (a->text() == "Settings")
            settingsRow = a;
    ASSERT_TRUE(settingsRow);
    settingsRow->trigger();
    main.queue.drain();
    settle();

    QWidget* window = windows->settingsWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), "Tarnwick Settings");
    ASSERT_TRUE(view());
    EXPECT_EQ(view()->selectedCategory(), SettingsCategory::general);

    QTest::mouseClick(named<SidebarButton>(window, "Advanced"), Qt::LeftButton);
    settle();
    {
        // For review: the window as the shell makes it.
        const char* build = std::getenv("TARNWICK_BUILD_DIR");
        // Without TARNWICK_BUILD_DIR the picture goes to
        // /tmp/screenshots/settings/shell-window-advanced.png. The result of save is not checked,
        // so a picture that cannot be written does not fail the test.
        const auto folder = std::filesystem::path(build ? build : "/tmp") / "screenshots" / "settings";
        std::filesystem::create_directories(folder);
        window->grab().save(QString::fromStdString((folder / "shell-window-advanced.png").string()));
    }
    auto* dockutil = named<ToggleSwitch>(window, "Use dockutil");
    ASSERT_TRUE(dockutil);
    QTest::mouseClick(dockutil, Qt::LeftButton);
    QMessageBox* box = nullptr;
    // The confirmation is a top-level window even though it has a parent, so it is searched for
    // among those and not inside the settings window.
    ASSERT_TRUE(pump([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == "Turn Off dockutil?")
                box = qobject_cast<QMessageBox*>(w);
        return box != nullptr;
    }));
    EXPECT_EQ(box->parentWidget(), window) << "a sheet on the settings window";
    QTest::mouseClick(named<QPushButton>(box, "Turn Off"), Qt::LeftButton);
    settle();
    // A new UserDefaults shows that the answer reached the stored domain; the next two checks
    // cover the live settings object and the switch on the page.
    EXPECT_FALSE(platform::UserDefaults("com.ovrin.Tarnwick").boolForKey("useDockutil"));
    EXPECT_FALSE(appSettings.useDockutil());
    EXPECT_FALSE(dockutil->isChecked());

    // "Done" (Return) closes the window; the next opening starts at General.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Return);
    settle();
    EXPECT_FALSE(windows->settingsWindow());
    menuBar->showSettingsWindow();
    settle();
    ASSERT_TRUE(view());
    // Advanced was showing when the window closed, so General here proves that the page is not
    // remembered.
    EXPECT_EQ(view()->selectedCategory(), SettingsCategory::general);
}

TEST_F(SettingsWindowTest, RequestsForAPageSwitchTheOneWindow)
{
    // The route is held for the whole test. As a local it also goes before TearDown resets
    // menuBar, which its callback uses.
    auto route = observeOpenSettingsRequests(platform::NotificationCenter::defaultCenter(), main.queue,
                                             [this](const std::optional<tarnwick::SettingsCategory>& c) {
                                                 menuBar->showSettingsWindow(c);
                                             });
    auto request = [&](std::any object) {
        // The route was given main.queue for its delivery, so the queue is drained after the post
        // and before any check.
        platform::NotificationCenter::defaultCenter().post("OpenPelloraySettings", std::move(object));
        main.queue.drain();
        settle();
    };
    request(platform::UserInfo{{"tab", "Logs"}});
    QWidget* window = windows->settingsWindow();
    ASSERT_TRUE(window && view());
    EXPECT_EQ(view()->selectedCategory(), SettingsCategory::diagnostics);

    request(platform::UserInfo{{"tab", "Wyrlo"}});
    EXPECT_EQ(windows->settingsWindow(), window) << "the same window";
    EXPECT_EQ(view()->selectedCategory(), SettingsCategory::wyrloIntegrations);

    // Updates is neither the start page nor the page last requested, so a fallback to either would
    // show in the check below.
    view()->select(SettingsCategory::updates);
    request(platform::UserInfo{{"tab", "Nope"}});
    EXPECT_EQ(windows->settingsWindow(), window);
    EXPECT_EQ(view()->selectedCategory(), SettingsCategory::updates) << "without a category the page stays";

    // The count is static and not tied to one view, so a monitor left behind by an earlier page
    // change would raise it above 1.
    const int monitors = SettingsView::installedKeyMonitors();
    EXPECT_EQ(monitors, 1) << "the replaced view took its monitor with it";
}

} // namespace
