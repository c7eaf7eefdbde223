// The panels on a real X server without a window manager: the key-taking panel gets the X focus
// and typed keys reach its editor; the non-activating one never takes the focus. The test runs
// its own Xvfb, which ends with this process on every path (parent-death signal).
#include "tests/app/lastcontext/LastContextViewTestSupport.h"

#include <QPlainTextEdit>

#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

class PrivateXvfb {
public:
    PrivateXvfb()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(1);
            ::close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            name_ = ":" + number;
    }
    ~PrivateXvfb()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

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
        if (xvfb->name().empty())
            return;
        ::setenv("DISPLAY", xvfb->name().c_str(), 1);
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
    std::string focusedWindow() const { return run(xvfb->name(), "xdotool getwindowfocus"); }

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

    const std::string state = run(xvfb->name(), "xprop -id " + promptWindow + " _NET_WM_STATE");
    if (!state.empty()) {
        EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
        EXPECT_NE(state.find("_NET_WM_STATE_STICKY"), std::string::npos) << state;
    }

    run(xvfb->name(), "xdotool type --delay 20 'typed by X'");
    ASSERT_TRUE(settleUntil([&] { return w.vm().contextText() == "typed by X"; })) << w.vm().contextText();
    run(xvfb->name(), "xdotool key shift+Return");
    ASSERT_TRUE(settleUntil([&] {
        return w.manager->currentPopupKind() == LastContextWindowManager::PopupKind::incomingDisplay;
    }));
    EXPECT_EQ(storedNote("A").status, "typed by X");

    // The incoming display floats in front without the focus.
    settleUntil([&] { return q.panel() && q.panel()->isVisible(); });
    ASSERT_TRUE(q.panel());
    EXPECT_FALSE(q.panel()->allowsKey());
    const std::string displayWindow = std::to_string(q.panel()->winId());
    settleUntil([] { return false; }, 25); // give a wrongly focusing panel time to take the focus
    EXPECT_NE(focusedWindow(), displayWindow);
    EXPECT_FALSE(q.panel()->isActiveWindow());
}

} // namespace
} // namespace tarnwick::testing
