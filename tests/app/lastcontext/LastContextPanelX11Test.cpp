// The panels on a real X server without a window manager: the key-taking panel gets the X focus
// and typed keys reach its editor; the non-activating one never takes the focus; with the
// stand-in menu bar running, panels open below it. The test runs its own Xvfb, which ends with
// this process on every path (parent-death signal).
#include "app/lastcontext/LastContextPlacement.h"
#include "tests/support/servers/PrivateServers.h"
#include "tests/app/lastcontext/LastContextViewTestSupport.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QWindow>

#include <cstdlib>
#include <unistd.h>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

std::string run(const std::string& display, const std::string& command)
{
    std::string line = "DISPLAY=" + display + " " + command + " 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(line.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

bool settleUntil(const std::function<bool()>& condition, int turns = 200)
{
    for (int i = 0; i < turns; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition())
            return true;
        ::usleep(20000);
    }
    return condition();
}

class LastContextPanelX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        xvfb = new PrivateXvfb;
        if (xvfb->display().empty())
            return;
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "tw_tests_app_lastcontext_x11";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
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
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xdotool is not available";
    }
    std::string focusedWindow() const { return run(xvfb->display(), "xdotool getwindowfocus"); }

    static inline PrivateXvfb* xvfb = nullptr;
    static inline QApplication* app = nullptr;
};

TEST_F(LastContextPanelX11Test, ThePromptTakesTheKeyboardAndTheDisplayDoesNot)
{
    QtLastContextWorld q;
    auto& w = q.world;
    auto a = w.preset("A");
    auto b = w.preset("B", "b note");
    w.switchTo(b, a);
    ASSERT_TRUE(q.panel());
    const std::string promptWindow = std::to_string(q.panel()->winId());
    ASSERT_TRUE(settleUntil([&] { return focusedWindow() == promptWindow && q.view()->noteEditor()->hasFocus(); }))
        << "focus is on " << focusedWindow() << ", the panel is " << promptWindow;

    const std::string state = run(xvfb->display(), "xprop -id " + promptWindow + " _NET_WM_STATE");
    if (!state.empty()) {
        EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
        EXPECT_NE(state.find("_NET_WM_STATE_STICKY"), std::string::npos) << state;
    }

    run(xvfb->display(), "xdotool type --delay 20 'typed by X'");
    ASSERT_TRUE(settleUntil([&] { return w.vm().contextText() == "typed by X"; })) << w.vm().contextText();
    run(xvfb->display(), "xdotool key shift+Return");
    ASSERT_TRUE(settleUntil([&] {
        return w.manager->currentPopupKind() == LastContextWindowManager::PopupKind::incomingDisplay;
    }));
    EXPECT_EQ(storedNote("A").status, "typed by X");

    // The incoming display floats in front without the focus.
    settleUntil([&] { return q.panel() && q.panel()->isVisible(); });
    ASSERT_TRUE(q.panel());
    EXPECT_FALSE(q.panel()->allowsKey());
    const std::string displayWindow = std::to_string(q.panel()->winId());
    // A panel asks for the focus when it shows, or once the server has mapped it; it is exposed
    // only after that, and the loop has sent the server what it asked for by then.
    ASSERT_TRUE(settleUntil([&] { return q.panel()->windowHandle() && q.panel()->windowHandle()->isExposed(); }));
    EXPECT_NE(focusedWindow(), displayWindow);
    EXPECT_FALSE(q.panel()->isActiveWindow());
}

TEST_F(LastContextPanelX11Test, PanelsOpenInsideTheVisibleFrameBelowTheMenuBar)
{
    QtLastContextWorld q;
    auto& w = q.world;
    auto a = w.preset("A");
    auto b = w.preset("B", "b note");
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect whole = screen->geometry();
    {
        // The stand-in menu bar: a 24-pixel strip along the top of the screen.
        ChildServer menuBar({(libexecDir() / "SystemUIServer").string()}, false);
        ASSERT_GT(menuBar.pid(), 0);
        ASSERT_TRUE(settleUntil([&] { return screen->availableGeometry().top() == whole.top() + 24; }, 500))
            << "the visible frame still starts at " << screen->availableGeometry().top();
        const QRect visible = screen->availableGeometry();
        EXPECT_EQ(visible.bottom(), whole.bottom());

        for (bool prompt : {true, false}) {
            SCOPED_TRACE(prompt ? "prompt" : "display");
            w.switchTo(b, prompt ? a : nullptr);
            ASSERT_TRUE(settleUntil([&] { return q.panel() && q.panel()->isVisible(); }));
            const QRect panel = q.panel()->frameGeometry();
            EXPECT_EQ(panel.top(), visible.top() + kLastContextPanelMargin);
            EXPECT_EQ(panel.right(), visible.right() - kLastContextPanelMargin);
            EXPECT_TRUE(visible.contains(panel));
            // Where the X server has it, not only where Qt thinks it is.
            const std::string geometry =
                run(xvfb->display(), "xdotool getwindowgeometry " + std::to_string(q.panel()->winId()));
            EXPECT_NE(geometry.find("Position: " + std::to_string(panel.left()) + "," + std::to_string(panel.top())),
                      std::string::npos)
                << geometry;
            w.manager->closePopup();
            settleUntil([&] { return !q.panel() || !q.panel()->isVisible(); });
        }
    }
    // The menu bar gone, the whole screen is visible again.
    EXPECT_TRUE(settleUntil([&] { return screen->availableGeometry() == whole; }, 500));
}

} // namespace
} // namespace tarnwick::testing
