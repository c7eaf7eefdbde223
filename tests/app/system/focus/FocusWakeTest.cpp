// Waking from sleep, end to end on the private session bus: logind's PrepareForSleep(false),
// sent with dbus-send, becomes the workspace's wake notification and a freshly dated snapshot.
#include "app/system/focus/FocusModeCoordinator.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/log/LogStore.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspace/Workspace.h"
#include "platform/workspace/wake/WorkspaceWakeMonitor.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// Broadcasts logind's signal from a separate process, with no destination given. A true result
// means that dbus-send succeeded, not that a listener has handled the signal.
bool sendPrepareForSleep(bool sleeping)
{
    platform::ProcessRequest send;
    send.program = "dbus-send";
    send.args = {"--session", "--type=signal", "/org/freedesktop/login1", "org.freedesktop.login1.Manager.PrepareForSleep",
                 sleeping ? "boolean:true" : "boolean:false"};
    return platform::ProcessRunner().run(send).succeeded();
}

TEST(FocusWake, PrepareForSleepFalseGivesANewSnapshot)
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus (run through scripts/with-services)";
    TempDir home;
    ScopedEnv homeEnv("HOME", home.path().string());
    // Has to be set before the monitor is built, since the monitor connects during construction.
    // It moves the listening to the session bus, where dbus-send can stand in for logind.
    ScopedEnv sleepBus(platform::WorkspaceWakeMonitor::kSleepBusVariable, "session");
    platform::MainQueue queue;
    platform::NotificationCenter workspace;
    platform::WorkspaceWakeMonitor monitor(workspace, &queue);
    // Stops here when there is no connection, as the signals below would go unheard and the test
    // would sit out its 20-second wait.
    ASSERT_TRUE(monitor.isConnected());

    auto clock = std::make_shared<platform::VirtualClock>();
    FocusModeSharedStore store(home / "FocusMode");
    FocusModeCoordinator::Dependencies deps;
    deps.storeProvider = [&]() -> Expected<FocusModeSharedStore, FocusModeSharedStoreError> { return store; };
    deps.userDefaults = platform::UserDefaults("com.ovrin.Tarnwick");
    // The list is empty at every read, so the snapshot's date is what tells one publication from
    // the next.
    deps.presetProvider = [] { return std::vector<FocusPresetDescriptor>{}; };
    deps.presetApplier = [](const platform::Uuid&) { return false; };
    deps.refreshPresets = [] {};
    deps.distributedCenter = std::make_shared<platform::LocalDistributedNotificationCenter>(&queue);
    // Declared before the coordinator, which is handed plain pointers to it, to `workspace` and to
    // `queue`. Locals are destroyed in reverse order, so all three outlive the coordinator.
    platform::NotificationCenter presets;
    deps.notificationCenter = &presets;
    deps.workspaceCenter = &workspace;
    deps.mainQueue = &queue;
    deps.clock = clock;
    auto coordinator = std::make_shared<FocusModeCoordinator>(std::move(deps));
    coordinator->start();
    coordinator->waitForPublication();

    // Gives -1.0 when the file is missing or cannot be read, so the caller always has a number to
    // compare.
    auto generatedAt = [&] {
        auto read = store.readJSON<FocusPresetSnapshot>(store.presetsFileURL());
        return read && *read ? platform::referenceDateSeconds((*read)->generatedAt) : -1.0;
    };
    const double first = generatedAt();
    clock->advance(30s);

    // Going to sleep is no wake.
    int wakes = 0;
    auto counter = workspace.addObserver(platform::Workspace::didWakeNotification, [&](const platform::Notification&) { ++wakes; });
    // Sent ahead of the waking signal, so the single wake counted at the end covers this one too.
    ASSERT_TRUE(sendPrepareForSleep(true));
    ASSERT_TRUE(sendPrepareForSleep(false));
    // Polls the file while running the queue, because the notification needs the queue and the
    // snapshot is then written on another thread.
    ASSERT_TRUE(queue.runUntil([&] { return generatedAt() != first; }, 20s));
    // Exactly the 30 seconds advanced above, however long the real wait took, so the date comes
    // from the virtual clock.
    EXPECT_EQ(generatedAt(), first + 30);
    EXPECT_EQ(wakes, 1);
}

TEST(FocusWake, WithoutTheBusOneLineIsLoggedAndNothingIsPosted)
{
    TempDir home;
    ScopedEnv homeEnv("HOME", home.path().string());
    // With the variable unset the monitor goes to the system bus, which the next line makes
    // unreachable.
    ScopedEnv sleepBus(platform::WorkspaceWakeMonitor::kSleepBusVariable, std::nullopt);
    // The socket path does not exist, so connecting fails even on a machine that runs a system
    // bus.
    ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tarnwick-no-bus");
    platform::MainQueue queue;
    platform::NotificationCenter workspace;
    platform::WorkspaceWakeMonitor monitor(workspace, &queue);
    EXPECT_FALSE(monitor.isConnected());
    auto entries = platform::LogStore(platform::LogScope::currentProcess).entries(platform::LogStore::WallTime{});
    // There is no filter by category, so an extra line of any kind would fail the count.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].message.starts_with("No system bus, wake notifications are off")) << entries[0].message;
}

} // namespace
} // namespace tarnwick::testing
