// The consent window on a real X server without a window manager, as under the emulated Mac: its
// title and close button are drawn in its own content (nobody else draws a title bar), it is
// marked above other windows and on every desktop, and the screen shows it so. The screen goes to
// build/screenshots/consent-window-x11.png. The test runs its own Xvfb, which ends with this
// process on every path (parent-death signal).
#include "app/provider/views/WyrloConsentView.h"
#include "app/provider/views/WyrloConsentWindowController.h"
#include "tests/app/provider/ProviderTestSupport.h"
#include "tests/support/servers/PrivateServers.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <unistd.h>

namespace tarnwick::testing {
namespace {

std::string runOn(const std::string& display, const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(("DISPLAY=" + display + " " + command + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        ::pclose(p);
    }
    return out;
}

bool settleUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 250; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (condition())
            return true;
        ::usleep(20000);
    }
    return condition();
}

// How many pixels of `area` differ clearly from its most common colour: text drawn there.
int inkIn(const QImage& screen, const QRect& area)
{
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[screen.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (const auto& [colour, n] : counts)
        if (n > most)
            most = n, background = colour;
    int ink = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = screen.pixel(x, y);
            ink += std::abs(qGray(c) - qGray(background)) > 60;
        }
    return ink;
}

class ConsentWindowX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        xvfb = new PrivateXvfb;
        if (xvfb->display().empty())
            return;
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "tw_tests_app_provider_views_x11";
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
    }

    static inline PrivateXvfb* xvfb = nullptr;
    static inline QApplication* app = nullptr;
};

TEST_F(ConsentWindowX11, TheTitleIsDrawnInTheWindowThatStaysAboveOnEveryDesktop)
{
    ProviderWorld world;
    WyrloConsentWindowController controller(world.clock);
    world.consent.forward = &controller;
    world.start();
    auto result = world.approve(requestFrom(notekeeper()));
    ASSERT_TRUE(world.runUntil([&] { return world.service->approvalPending(); }));
    QWidget* window = controller.window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(settleUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));

    auto* title = window->findChild<QLabel*>("ConsentTitle");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Allow Access to Tarnwick");
    const QRect frame = window->frameGeometry();
    const QRect titleOnScreen(title->mapToGlobal(QPoint(0, 0)), title->size());
    EXPECT_TRUE(frame.contains(titleOnScreen)) << "the title lies outside the window";
    auto* close = window->findChild<QToolButton*>("ConsentCloseButton");
    ASSERT_TRUE(close);
    EXPECT_EQ(close->accessibleName(), "Close");
    EXPECT_EQ(frame.size(), QSize(WyrloConsentWindowController::kWidth + 2, WyrloConsentWindowController::kHeight + 29));

    // The first frame reaches the server a few turns after the window is exposed.
    QImage screen;
    settleUntil([&] {
        screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return inkIn(screen, titleOnScreen) > 40;
    });
    const char* build = std::getenv("TARNWICK_BUILD_DIR");
    const QString folder = QDir(build ? QString::fromLocal8Bit(build) : QDir::currentPath()).filePath("screenshots");
    QDir().mkpath(folder);
    screen.save(folder + "/consent-window-x11.png");
    EXPECT_GT(inkIn(screen, titleOnScreen), 40) << "no title text on the screen";
    // The frame: the window's outline differs from the desktop around it.
    EXPECT_NE(screen.pixel(frame.left(), frame.center().y()), screen.pixel(frame.left() - 2, frame.center().y()));

    const std::string state = runOn(xvfb->display(), "xprop -id " + std::to_string(window->winId()) + " _NET_WM_STATE");
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_STICKY"), std::string::npos) << state;

    // The title bar's close button answers "Don't Allow".
    world.advance(std::chrono::milliseconds(1000));
    close->click();
    world.waitFor(result);
    EXPECT_EQ(result->describe(), "permissionDenied");
}

} // namespace
} // namespace tarnwick::testing
