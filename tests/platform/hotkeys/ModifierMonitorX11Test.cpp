// Modifier keys over a real X server: raw key events of every client reduced to flags-changed
// events. Each test starts its own Xvfb and types with XTest.
#include "platform/dispatch/MainQueue.h"
#include "platform/hotkeys/KeyCodes.h"
#include "platform/hotkeys/ModifierMonitor.h"
#include "tests/support/servers/PrivateServers.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>

namespace tarnwick::platform {
namespace {

using namespace modifier_flags;
using namespace std::chrono_literals;

class X11ModifierMonitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (xvfb.display().empty())
            GTEST_SKIP() << "Xvfb is not available";
        display = XOpenDisplay(xvfb.display().c_str());
        ASSERT_TRUE(display);
        monitor = ModifierMonitor::open(xvfb.display());
        ASSERT_TRUE(monitor) << "Xvfb offers XInput 2";
    }
    void TearDown() override
    {
        watch.reset();
        monitor.reset();
        MainQueue::shared().drain();
        if (display)
            XCloseDisplay(display);
    }

    void send(const char* keysym, bool press)
    {
        KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym));
        ASSERT_NE(code, 0) << keysym;
        XTestFakeKeyEvent(display, code, press, CurrentTime);
        XSync(display, False);
    }
    void tap(const char* keysym)
    {
        send(keysym, true);
        send(keysym, false);
    }
    // Waits until `count` events have arrived in all.
    void waitFor(std::size_t count)
    {
        MainQueue::shared().runUntil([&] { return seen.size() >= count; }, 20s);
    }

    tarnwick::testing::PrivateXvfb xvfb;
    Display* display = nullptr;
    std::shared_ptr<ModifierMonitor> monitor;
    std::unique_ptr<FlagsChangedSource::Monitor> watch;
    std::vector<FlagsChangedEvent> seen;
};

TEST_F(X11ModifierMonitor, ModifierKeysOnlyWithTheStateAfterEachChange)
{
    tap("Shift_L"); // nobody monitors yet: not seen
    bool onMain = true;
    watch = monitor->addMonitor([&](const FlagsChangedEvent& e) {
        seen.push_back(e);
        onMain = onMain && MainQueue::isMainThread();
    });
    tap("Num_Lock"); // never counts, and leaves no bit behind
    tap("Shift_L");
    tap("a");
    send("Shift_L", false); // a release of a key that is up changes nothing
    send("Shift_R", true);
    send("Super_L", true);
    send("Shift_R", false);
    send("Super_L", false);
    send("Shift_L", true); // both Shift keys: each event is its own key's
    send("Shift_R", true);
    send("Shift_L", false);
    send("Shift_R", false);
    tap("Alt_L");
    tap("Control_R");
    tap("Caps_Lock"); // locks
    tap("Shift_L");
    tap("Caps_Lock"); // unlocks on this release
    tap("Shift_L");
    send("Shift_L", true); // held for a capital letter: the release is marked
    tap("o");
    send("Shift_L", false);
    tap("Shift_L");
    const std::vector<FlagsChangedEvent> expected{
        {56, kShift},           {56, 0},
        {60, kShift},           {55, kShift | kCommand}, {60, kCommand}, {55, 0},
        {56, kShift},           {60, kShift},            {56, kShift},   {60, 0},
        {58, kOption},          {58, 0},
        {62, kControl},         {62, 0},
        {57, kCapsLock},        {57, kCapsLock},
        {56, kShift | kCapsLock}, {56, kCapsLock},
        {57, kCapsLock},        {57, 0},
        {56, kShift},           {56, 0},
        {56, kShift},           {56, 0, true},
        {56, kShift},           {56, 0},
    };
    waitFor(expected.size());
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(onMain);

    // Without a monitor the server sends nothing more.
    watch.reset();
    tap("Shift_L");
    seen.clear();
    watch = monitor->addMonitor([&](const FlagsChangedEvent& e) { seen.push_back(e); });
    tap("Control_L");
    waitFor(2);
    EXPECT_EQ(seen, (std::vector<FlagsChangedEvent>{{59, kControl}, {59, 0}}));
}

} // namespace
} // namespace tarnwick::platform
