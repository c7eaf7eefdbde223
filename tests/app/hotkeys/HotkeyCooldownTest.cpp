// A preset hotkey pressed while the last apply's cooldown runs changes nothing on screen: the
// user learns why from a notice, not only from the console. Through the real apply engine over
// a scripted Dock, on a virtual steady clock.
#include "tests/app/apply/ApplyTestSupport.h"
#include "tests/app/hotkeys/RecordingNotificationServer.h"
#include "tests/app/hotkeys/ShortcutTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

class HotkeyCooldown : public ShortcutWorld {};

TEST_F(HotkeyCooldown, APressHeldBackByTheCooldownIsToldInANotice)
{
    RecordingNotificationServer server;
    if (!server.started())
        GTEST_SKIP() << "dbus-daemon is not available";
    auto dock = std::make_shared<ScriptedDock>();
    auto clock = std::make_shared<platform::VirtualClock>();
    ApplyWorld engine(dock, clock);
    const auto work = makePreset("Work", {"file:///Applications/Safari.app/"});
    const auto home = makePreset("Home", {"file:///Applications/Mail.app/"});
    auto env = environment();
    env.apply = nullptr; // the engine itself
    ShortcutManager manager(registrar, env);
    const auto modifiers = platform::modifier_flags::kCommand | platform::modifier_flags::kOption;
    ASSERT_TRUE(manager.setPresetShortcut(work, 18, modifiers));
    ASSERT_TRUE(manager.setPresetShortcut(home, 19, modifiers));
    platform::MainQueue::shared().drain();

    // The apply runs on the pool and hops to the main queue: run the queue until the pool is
    // idle (every apply and its follow-ups done), then until `done` (a notice comes over D-Bus).
    auto pressUntil = [&](std::uint32_t key, const std::function<bool()>& done) {
        ASSERT_TRUE(registrar->press(key, modifiers));
        std::atomic<bool> idle = false;
        std::thread waiter([&] {
            platform::ThreadPool::shared().waitIdle();
            idle = true;
        });
        const bool settled = platform::MainQueue::shared().runUntil([&] { return idle.load(); }, 30s);
        waiter.join();
        ASSERT_TRUE(settled);
        ASSERT_TRUE(platform::MainQueue::shared().runUntil(done, 30s));
    };
    auto writes = [&](std::size_t n) { return [&, n] { return dock->writes().size() == n; }; };
    auto notices = [&](std::size_t n) { return [&, n] { return server.notices().size() == n; }; };

    pressUntil(18, writes(1));
    clock->advance(1500ms);
    pressUntil(19, notices(1));
    EXPECT_EQ(dock->writes().size(), 1u) << "held back";
    EXPECT_EQ(server.notices()[0].summary, "Preset Not Applied");
    EXPECT_EQ(server.notices()[0].body, "Please wait 2.5 seconds before applying another preset");

    // Once the cooldown has run out the same press applies and says nothing; pressed again at
    // once, it is held back for the whole cooldown, and that is the next notice.
    clock->advance(2500ms);
    pressUntil(19, writes(2));
    pressUntil(18, notices(2));
    EXPECT_EQ(dock->writes().size(), 2u);
    EXPECT_EQ(server.notices()[1].body, "Please wait 4.0 seconds before applying another preset");
}

} // namespace
} // namespace tarnwick::testing
