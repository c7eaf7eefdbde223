// Hot keys over a real X server: each test starts its own Xvfb and presses keys with XTest.
#include "platform/dispatch/MainQueue.h"
#include "platform/hotkeys/X11HotkeyRegistrar.h"
#include "tests/support/servers/PrivateServers.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tarnwick::platform {
namespace {

using namespace modifier_flags;
using namespace std::chrono_literals;

// A keyboard on the test's display, typing through XTest.
class Keyboard {
public:
    explicit Keyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~Keyboard()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    Display* display() const { return display_; }

    void down(const char* keysym) { send(keysym, true); }
    void up(const char* keysym) { send(keysym, false); }
    // Presses the keys in order and releases them in reverse order.
    void chord(const std::vector<const char*>& keysyms)
    {
        for (const char* k : keysyms)
            down(k);
        for (auto it = keysyms.rbegin(); it != keysyms.rend(); ++it)
            up(*it);
    }

private:
    void send(const char* keysym, bool press)
    {
        KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym));
        ASSERT_NE(code, 0) << keysym;
        XTestFakeKeyEvent(display_, code, press, CurrentTime);
        XSync(display_, False);
    }
    Display* display_;
};

class X11Hotkeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (xvfb.display().empty())
            GTEST_SKIP() << "Xvfb is not available";
        registrar = X11HotkeyRegistrar::open(xvfb.display());
        ASSERT_TRUE(registrar);
        keyboard = std::make_unique<Keyboard>(xvfb.display());
        ASSERT_TRUE(keyboard->display());
        // F12 is the marker: once its press has arrived, every earlier press has too.
        marker = registrar->registerHotkey(111, 0, [this] { ++markers; });
        ASSERT_TRUE(marker);
    }

    // Waits for every press typed so far to reach the main thread.
    void settle()
    {
        const int wanted = markers + 1;
        keyboard->chord({"F12"});
        ASSERT_TRUE(MainQueue::shared().runUntil([&] { return markers >= wanted; }, 20s));
    }

    tarnwick::testing::PrivateXvfb xvfb;
    std::shared_ptr<X11HotkeyRegistrar> registrar;
    std::unique_ptr<Keyboard> keyboard;
    HotkeyRegistration marker;
    int markers = 0;
};

TEST_F(X11Hotkeys, APressCallsTheHandlerOnceOnTheMainThreadWhateverTheLockKeys)
{
    int presses = 0;
    bool onMain = false;
    HotkeyRegistration key = registrar->registerHotkey(18, kControl | kOption, [&] {
        ++presses;
        onMain = MainQueue::isMainThread();
    });
    ASSERT_TRUE(key);
    keyboard->chord({"Control_L", "Alt_L", "1"});
    settle();
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(onMain);

    keyboard->chord({"Control_L", "1"});
    keyboard->chord({"Control_L", "Alt_L", "Shift_L", "1"});
    keyboard->chord({"Alt_L", "2"});
    settle();
    EXPECT_EQ(presses, 1) << "other modifiers or another key are another combination";

    keyboard->chord({"Caps_Lock"});
    keyboard->chord({"Control_L", "Alt_L", "1"});
    keyboard->chord({"Num_Lock"});
    keyboard->chord({"Control_L", "Alt_L", "1"});
    keyboard->chord({"Caps_Lock"});
    keyboard->chord({"Control_L", "Alt_L", "1"});
    settle();
    EXPECT_EQ(presses, 4) << "Caps Lock, both locks, Num Lock alone";
    keyboard->chord({"Num_Lock"});

    // Command is Super; Shift is Shift.
    int commandPresses = 0;
    HotkeyRegistration command = registrar->registerHotkey(40, kCommand | kShift, [&] { ++commandPresses; });
    ASSERT_TRUE(command);
    keyboard->chord({"Super_L", "Shift_L", "k"});
    settle();
    EXPECT_EQ(commandPresses, 1);
}

TEST_F(X11Hotkeys, HoldingTheKeysFiresOnce)
{
    int presses = 0;
    HotkeyRegistration key = registrar->registerHotkey(18, kControl | kOption, [&] { ++presses; });
    keyboard->down("Control_L");
    keyboard->down("Alt_L");
    keyboard->down("1");
    // Long enough for the server's auto-repeat to start.
    std::this_thread::sleep_for(1200ms);
    keyboard->down("1");
    keyboard->up("1");
    keyboard->up("Alt_L");
    keyboard->up("Control_L");
    settle();
    EXPECT_EQ(presses, 1);
    keyboard->chord({"Control_L", "Alt_L", "1"});
    settle();
    EXPECT_EQ(presses, 2) << "a new press after the release counts";
}

TEST_F(X11Hotkeys, ReleasingUngrabsAndAKeyAnotherClientHoldsIsInert)
{
    int presses = 0;
    HotkeyRegistration key = registrar->registerHotkey(18, kControl | kOption, [&] { ++presses; });
    key.reset();
    keyboard->chord({"Control_L", "Alt_L", "1"});
    settle();
    EXPECT_EQ(presses, 0);

    // Another program grabs Control-Alt-2 first.
    Display* other = XOpenDisplay(xvfb.display().c_str());
    ASSERT_TRUE(other);
    KeyCode two = XKeysymToKeycode(other, XStringToKeysym("2"));
    XGrabKey(other, two, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    HotkeyRegistration refused = registrar->registerHotkey(19, kControl | kOption, [&] { ++presses; });
    EXPECT_FALSE(refused.isActive());
    EXPECT_EQ(refused.keyCode(), 19u);
    EXPECT_EQ(refused.modifiers(), kControl | kOption);
    HotkeyRegistration twice = registrar->registerHotkey(111, 0, [&] { ++presses; });
    EXPECT_FALSE(twice.isActive()) << "this process holds F12 already";
    XCloseDisplay(other);

    keyboard->chord({"Control_L", "Alt_L", "2"});
    settle();
    EXPECT_EQ(presses, 0);
    HotkeyRegistration later = registrar->registerHotkey(19, kControl | kOption, [&] { ++presses; });
    EXPECT_TRUE(later.isActive()) << "free once the other program has gone";
}

// A suspension releases the keys at the server (another client may take them) and takes them
// back when it ends; registering during one still refuses what this process holds.
TEST_F(X11Hotkeys, SuspendedGrabsAreFreeAtTheServerAndComeBack)
{
    int presses = 0;
    HotkeyRegistration one = registrar->registerHotkey(18, kControl | kOption, [&] { ++presses; });
    HotkeyRegistration three = registrar->registerHotkey(20, kControl | kOption, [&] { presses += 100; });
    ASSERT_TRUE(one);
    ASSERT_TRUE(three);
    auto other = X11HotkeyRegistrar::open(xvfb.display());
    ASSERT_TRUE(other);
    HotkeyRegistration two, otherThree;
    {
        auto suspension = registrar->suspendGrabs();
        auto nested = registrar->suspendGrabs();
        nested.reset();
        EXPECT_TRUE(one.isActive()) << "kept, only held back";
        keyboard->chord({"Control_L", "Alt_L", "1"}); // goes to nobody
        {
            HotkeyRegistration borrowed = other->registerHotkey(18, kControl | kOption, [] {});
            EXPECT_TRUE(borrowed.isActive()) << "the server has the key free";
        }
        EXPECT_FALSE(registrar->registerHotkey(18, kControl | kOption, [] {}).isActive())
            << "this process holds it still";
        two = registrar->registerHotkey(19, kControl | kOption, [&] { presses += 10; });
        EXPECT_TRUE(two.isActive());
        otherThree = other->registerHotkey(20, kControl | kOption, [] {});
        EXPECT_TRUE(otherThree.isActive());
    }
    EXPECT_FALSE(three.isActive()) << "another client took it meanwhile";
    keyboard->chord({"Control_L", "Alt_L", "1"});
    keyboard->chord({"Control_L", "Alt_L", "2"});
    settle();
    EXPECT_EQ(presses, 11);
    otherThree.reset();
    other.reset();
}

TEST_F(X11Hotkeys, FnHasNoKeyAndALostDisplayMakesEveryRegistrationInert)
{
    HotkeyRegistration fn = registrar->registerHotkey(63, kControl, [] {});
    EXPECT_FALSE(fn.isActive());
    EXPECT_EQ(fn.keyCode(), 63u);

    HotkeyRegistration key = registrar->registerHotkey(18, kControl | kOption, [] {});
    ASSERT_TRUE(key.isActive());
    keyboard.reset();
    xvfb.stop();
    ASSERT_TRUE(MainQueue::shared().runUntil([&] { return !registrar->isConnected(); }, 20s));
    EXPECT_FALSE(key.isActive());
    EXPECT_FALSE(marker.isActive());
    EXPECT_FALSE(registrar->registerHotkey(19, kControl, [] {}).isActive());
    key.reset();
    marker.reset();
}

} // namespace
} // namespace tarnwick::platform
