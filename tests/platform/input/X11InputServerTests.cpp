#include "platform/input/X11InputServer.h"

#include "tests/platform/displays/xorg/XorgServer.h"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unistd.h>

using namespace tarnwick::platform;
using tarnwick::testing::XorgServer;

namespace {

// The Dock strip of the left display, as the guard fences it.
const DisplayRect kStrip{0, 1070, 1920, 10};

class X11InputServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(xorg.showOutput(1, "1920x1080", 1920, 0));
        input = std::make_unique<X11InputServer>(xorg.display());
        ASSERT_TRUE(input->isConnected());
    }

    // Relative motion, as a mouse makes it.
    void push(int dx, int dy)
    {
        ASSERT_TRUE(xorg.run({"xdotool", "mousemove_relative", "--", std::to_string(dx), std::to_string(dy)}));
    }

    DisplayPoint pointer() { return input->pointerLocation().value_or(DisplayPoint{-1, -1}); }

    // A tap whose callback records what it sees and answers with `pass`.
    std::unique_ptr<EventTap> recordingTap(bool pass)
    {
        return input->createEventTap(pointerEventMaskBit(pointerevent::mouseMoved),
                                     [this, pass](const PointerEvent& e) -> std::optional<PointerEvent> {
                                         std::lock_guard guard(lock);
                                         seen.push_back(e);
                                         changed.notify_all();
                                         if (!pass)
                                             return std::nullopt;
                                         return e;
                                     });
    }

    bool waitForEvents(std::size_t count)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return seen.size() >= count; });
    }

    XorgServer xorg;
    std::unique_ptr<X11InputServer> input;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<PointerEvent> seen;
};

TEST_F(X11InputServerTest, TapHoldsRelativeMotionAtAWatchedRegionAndReportsTheAttempt)
{
    auto tap = recordingTap(false);
    ASSERT_TRUE(tap);
    tap->setWatchedRegions({kStrip});

    input->warpPointer({500, 1000});
    push(0, 200);
    EXPECT_EQ(pointer(), (DisplayPoint{500, 1069})); // held just above the strip
    ASSERT_TRUE(waitForEvents(1));
    {
        // The callback sees a move to where the pointer would have entered the region.
        std::lock_guard guard(lock);
        EXPECT_EQ(seen[0].type, pointerevent::mouseMoved);
        EXPECT_EQ(seen[0].location, (DisplayPoint{500, 1070}));
        seen.clear();
    }

    // From the right display along its own bottom edge: held at the strip's right side.
    input->warpPointer({2000, 1075});
    push(-200, 0);
    EXPECT_EQ(pointer(), (DisplayPoint{1920, 1075}));
    ASSERT_TRUE(waitForEvents(1));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(seen[0].location, (DisplayPoint{1919, 1075}));
    }

    // Warps are absolute and pass, as on macOS.
    input->warpPointer({700, 1075});
    EXPECT_EQ(pointer(), (DisplayPoint{700, 1075}));

    // Outside the watched region nothing is held.
    input->warpPointer({2500, 1000});
    push(0, 200);
    EXPECT_EQ(pointer(), (DisplayPoint{2500, 1079}));
}

TEST_F(X11InputServerTest, MovesTheCallbackLetsPassGoThrough)
{
    auto tap = recordingTap(true);
    ASSERT_TRUE(tap);
    tap->setWatchedRegions({kStrip});
    input->warpPointer({500, 1000});
    // The first push is held while the callback decides; once it let the move pass, the
    // pointer is released through the fence.
    for (int i = 0; i < 20 && pointer().y < kStrip.minY(); ++i) {
        push(0, 100);
        waitForEvents(1);
    }
    EXPECT_EQ(pointer(), (DisplayPoint{500, 1079}));
}

TEST_F(X11InputServerTest, DisabledReplacedAndDestroyedTapsHoldNothing)
{
    auto tap = recordingTap(false);
    ASSERT_TRUE(tap);
    tap->setWatchedRegions({kStrip});
    EXPECT_TRUE(tap->isValid());

    tap->setEnabled(false);
    EXPECT_FALSE(tap->isEnabled());
    input->warpPointer({500, 1000});
    push(0, 200);
    EXPECT_EQ(pointer().y, 1079);

    tap->setEnabled(true);
    tap->setWatchedRegions({DisplayRect{1920, 1070, 1920, 10}});
    input->warpPointer({500, 1000});
    push(0, 200);
    EXPECT_EQ(pointer().y, 1079); // the old region is free again
    input->warpPointer({2500, 1000});
    push(0, 200);
    EXPECT_EQ(pointer().y, 1069);

    tap.reset();
    input->warpPointer({2500, 1000});
    push(0, 200);
    EXPECT_EQ(pointer().y, 1079);
}

TEST_F(X11InputServerTest, SyntheticMovesAndWarpsMoveThePointer)
{
    input->warpPointer({100, 200});
    EXPECT_EQ(pointer(), (DisplayPoint{100, 200}));
    EXPECT_TRUE(input->postMouseMoved({2500.4, 300.6}, 42));
    EXPECT_EQ(pointer(), (DisplayPoint{2500, 301}));
    input->hideCursor();
    input->showCursor();
}

TEST_F(X11InputServerTest, WindowPositionsOfAProcessComeFromItsTopLevelWindows)
{
    Display* dpy = XOpenDisplay(xorg.display().c_str());
    ASSERT_NE(dpy, nullptr);
    auto makeWindow = [&](int x, int y, unsigned long pid) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, 300, 60, 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect, &attributes);
        Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
        XChangeProperty(dpy, w, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        XMapWindow(dpy, w);
        return w;
    };
    unsigned long self = static_cast<unsigned long>(getpid());
    makeWindow(2000, 1020, self);
    Window front = makeWindow(100, 1020, self);
    makeWindow(10, 10, self + 1);
    Window hidden = makeWindow(50, 50, self);
    XUnmapWindow(dpy, hidden);
    XSync(dpy, False);

    auto positions = input->windowPositions(getpid());
    ASSERT_TRUE(positions);
    EXPECT_EQ(*positions, (std::vector<DisplayPoint>{{100, 1020}, {2000, 1020}})); // front to back
    XRaiseWindow(dpy, hidden);
    XDestroyWindow(dpy, front);
    XSync(dpy, False);
    EXPECT_EQ(*input->windowPositions(getpid()), (std::vector<DisplayPoint>{{2000, 1020}}));
    EXPECT_EQ(*input->windowPositions(999999), std::vector<DisplayPoint>{});
    XCloseDisplay(dpy);
}

TEST(X11InputServer, WithoutADisplayNothingCanBeReadOrMade)
{
    X11InputServer input(":999");
    EXPECT_FALSE(input.isConnected());
    EXPECT_EQ(input.pointerLocation(), std::nullopt);
    EXPECT_FALSE(input.postMouseMoved({1, 1}, 0));
    EXPECT_EQ(input.createEventTap(~PointerEventMask{0}, [](const PointerEvent& e) { return e; }), nullptr);
    EXPECT_EQ(input.windowPositions(getpid()), std::nullopt);
}

} // namespace
