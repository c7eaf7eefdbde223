// Lock Dock end to end on a dummy-driver Xorg with several displays and the stand-in Dock, whose
// window follows the pointer to another display's Dock edge.
#include "core/lockdock/LockDockMonitor.h"

#include "platform/displays/X11DisplayServer.h"
#include "platform/input/X11InputServer.h"
#include "tests/platform/displays/xorg/XorgServer.h"
#include "tests/support/mac/EmulatedMac.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace tarnwick;
using namespace tarnwick::platform;
using namespace std::chrono_literals;
using tarnwick::testing::EmulatedMac;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::XorgServer;

namespace {

class LockDockXorgTest : public ::testing::Test {
protected:
    // Outputs side by side, 1920x1080 each, the first one primary, each with a monitor name.
    void startWith(const std::vector<std::string>& names)
    {
        for (std::size_t i = 0; i < names.size(); ++i) {
            int index = static_cast<int>(i);
            if (index > 0) {
                ASSERT_TRUE(xorg.showOutput(index, "1920x1080", 1920 * index, 0));
            }
            ASSERT_TRUE(xorg.setEdid(index, XorgServer::makeEdid(0x10AC, 0x4000 + index, 1000 + index, names[i])));
        }
        ASSERT_TRUE(xorg.setPrimary(0));
        mac = std::make_unique<EmulatedMac>(EmulatedMac::Options{false, true});
        ASSERT_TRUE(trust.grant());
        startDock();

        LockDockEnvironment env;
        env.displays = std::make_shared<X11DisplayServer>(xorg.display());
        env.input = input;
        env.trust = trust;
        env.mainQueue = &main;
        env.pool = &pool;
        env.clock = Clock::system();
        env.dockProcess = [this]() -> std::optional<pid_t> { return dockPid; };
        monitor = LockDockMonitor::create(std::move(env));
        ASSERT_TRUE(waitFor([&] { return monitor->availableDisplays().size() == names.size(); }));
        // The Dock's window is up on the main display.
        ASSERT_TRUE(waitFor([&] { return monitor->currentDockDisplayID() == display(0).id; }));
    }

    // The stand-in Dock under a name of its own: other tests run `killall Dock`, and a Dock
    // that restarts comes back on the main display.
    void startDock()
    {
        auto program = mac->dir() / "Dock-lockdock";
        std::filesystem::copy_file(tarnwick::testing::libexecDir() / "Dock", program);
        std::string path = program.string();
        char* argv[] = {path.data(), nullptr};
        ASSERT_EQ(posix_spawn(&dockPid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    }

    void TearDown() override
    {
        if (monitor) {
            monitor->stopMonitoring();
            waitFor([&] { return !monitor->isActive(); });
            monitor.reset();
        }
        // A task still on the pool may hold the monitor last; its end stops monitoring on the
        // main queue, so the main queue keeps running while the pool finishes.
        std::atomic<bool> idle = false;
        std::thread waiter([&] {
            pool.waitIdle();
            idle = true;
        });
        main.runUntil([&] { return idle.load(); }, 60s);
        waiter.join();
        if (dockPid > 0) {
            ::kill(dockPid, SIGTERM);
            ::waitpid(dockPid, nullptr, 0);
        }
        mac.reset();
    }

    // Runs the main queue until `condition` holds, noting every status text on the way.
    bool waitFor(const std::function<bool()>& condition, Clock::Duration timeout = 15s)
    {
        return main.runUntil(
            [&] {
                if (monitor) {
                    auto status = monitor->statusMessage();
                    if (statuses.empty() || statuses.back() != status)
                        statuses.push_back(status);
                }
                return condition();
            },
            timeout);
    }

    bool sawStatus(const std::string& text) const
    {
        return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    }

    LockDockDisplayInfo display(std::size_t index) const { return monitor->availableDisplays().at(index); }

    DisplayPoint pointer() const { return input->pointerLocation().value_or(DisplayPoint{-1, -1}); }

    // Presses the pointer down against the bottom edge of the display at `x` with relative
    // motion, as a user does with a mouse: from 180 points above the edge, 12 pushes of 40 points.
    void pushDown(double x)
    {
        input->warpPointer({x, 900});
        for (int i = 0; i < 12; ++i) {
            ASSERT_TRUE(xorg.run({"xdotool", "mousemove_relative", "--", "0", "40"}));
            main.runPending();
        }
    }

    XorgServer xorg;
    ScopedEnv displayEnv{"DISPLAY", xorg.display()};
    ScopedEnv qtPlatform{"QT_QPA_PLATFORM", "xcb"};
    std::unique_ptr<EmulatedMac> mac;
    pid_t dockPid = 0;
    AccessibilityTrust trust{"com.ovrin.Tarnwick"};
    std::shared_ptr<X11InputServer> input = std::make_shared<X11InputServer>(xorg.display());
    MainQueue main{Clock::system()};
    ThreadPool pool{4, Clock::system()};
    std::shared_ptr<LockDockMonitor> monitor;
    std::vector<std::string> statuses;
};

TEST_F(LockDockXorgTest, GuardKeepsTheDockOnTheLockedDisplayAndRelocationBringsItBack)
{
    startWith({"Studio Left", "Studio Right"});
    auto left = display(0), right = display(1);
    EXPECT_EQ(left.name, "Studio Left (Primary)");
    EXPECT_EQ(right.name, "Studio Right");
    EXPECT_TRUE(right.uuid.ends_with("-SN1001")) << right.uuid;

    monitor->changeLockedDisplay(right.uuid);
    monitor->startMonitoring();
    ASSERT_TRUE(waitFor([&] { return monitor->isActive(); }));

    // The Dock is on the left display: relocation walks it over and puts the pointer back.
    input->warpPointer({700, 500});
    monitor->relocateDockToLockedDisplay();
    ASSERT_TRUE(waitFor([&] { return monitor->statusMessage() == "Dock relocated to Studio Right"; }));
    EXPECT_TRUE(sawStatus("Relocating dock to Studio Right..."));
    EXPECT_EQ(pointer(), (DisplayPoint{700, 500}));
    ASSERT_TRUE(waitFor([&] { return monitor->currentDockDisplayID() == right.id; }));

    // Pushing into the left display's Dock strip is held short of it and reported; the Dock stays.
    pushDown(500);
    EXPECT_EQ(pointer(), (DisplayPoint{500, 1069}));
    ASSERT_TRUE(waitFor([&] { return monitor->statusMessage() == "Blocked dock movement attempt to Studio Left (Primary)"; }));
    // The Dock follows a pointer that rested at the display's edge; held above it (the position
    // read above) and its motion stopped there, the pointer gave the Dock nothing to follow.
    EXPECT_EQ(monitor->currentDockDisplayID(), right.id);
    ASSERT_TRUE(waitFor([&] { return monitor->statusMessage() == "Lock Dock Active - Monitoring mouse movement"; }));

    // Without the guard the same push takes the Dock to the left display, as on macOS.
    monitor->stopMonitoring();
    ASSERT_TRUE(waitFor([&] { return !monitor->isActive(); }));
    pushDown(500);
    EXPECT_EQ(pointer().y, 1079);
    ASSERT_TRUE(waitFor([&] { return monitor->currentDockDisplayID() == left.id; }));

    // Relocation with monitoring off brings it back all the same.
    input->warpPointer({1200, 300});
    monitor->relocateDockToLockedDisplay();
    ASSERT_TRUE(waitFor([&] { return monitor->currentDockDisplayID() == right.id; }));
    ASSERT_TRUE(waitFor([&] { return monitor->statusMessage() == "Dock relocated to Studio Right"; }));
    EXPECT_EQ(pointer(), (DisplayPoint{1200, 300}));
}

TEST_F(LockDockXorgTest, RevokingTrustStopsMonitoringAndFreesTheDockStrips)
{
    startWith({"Studio Left", "Studio Right"});
    monitor->changeLockedDisplay(display(1).uuid);
    monitor->startMonitoring();
    ASSERT_TRUE(waitFor([&] { return monitor->isActive(); }));
    pushDown(500);
    EXPECT_EQ(pointer().y, 1069);

    ASSERT_TRUE(trust.revoke());
    ASSERT_TRUE(waitFor([&] { return monitor->statusMessage() == "Lock Dock Stopped"; }));
    EXPECT_TRUE(sawStatus("Accessibility permissions revoked - stopping monitoring"));
    EXPECT_FALSE(monitor->isActive());
    pushDown(500);
    EXPECT_EQ(pointer().y, 1079);
}

TEST_F(LockDockXorgTest, RemovingTheLockedMonitorMovesTheLockToTheMainDisplay)
{
    startWith({"Studio Left", "Studio Middle", "Studio Right"});
    auto middle = display(1);
    monitor->changeLockedDisplay(middle.uuid);
    ASSERT_EQ(monitor->lockedDisplayName(), "Studio Middle");

    ASSERT_TRUE(xorg.hideOutput(1));
    ASSERT_TRUE(waitFor([&] { return monitor->statusMessage() == "Locked display unavailable - temporarily using Primary"; }));
    EXPECT_TRUE(sawStatus("Display removed - updating available displays"));
    EXPECT_EQ(monitor->availableDisplays().size(), 2u);
    EXPECT_EQ(monitor->lockedDisplayUUID(), display(0).uuid);
    EXPECT_EQ(monitor->lockedDisplayName(), "Studio Left (Primary)");
    ASSERT_TRUE(waitFor([&] { return monitor->statusMessage() == "Lock Dock Ready"; }));
}

} // namespace
