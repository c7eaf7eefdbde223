// Each way of applying a preset, pressed while another program holds the Dock-write lock: the
// press returns at once and the apply waits on a worker, the main thread keeps running what is
// posted to it throughout, and the apply completes once the lock is released. The entry points
// run with their own defaults over the process's store.
#include "app/hotkeys/ShortcutManager.h"
#include "app/mainwindow/ContentModel.h"
#include "app/mainwindow/MainWindowServices.h"
#include "app/presets/DockPresetManager.h"
#include "app/shell/DeepLinkHandler.h"
#include "app/shell/MenuBarManager.h"
#include "app/system/focus/FocusModeCoordinator.h"
#include "app/system/intents/IntentActivity.h"
#include "app/system/intents/PresetIntents.h"
#include "app/system/intents/PresetQuery.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/hotkeys/FakeHotkeyRegistrar.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "tests/app/apply/ApplyTestSupport.h"
#include "tests/support/mac/EmulatedMac.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <thread>

namespace tarnwick::testing {
namespace {

using namespace std::chrono_literals;

// The cases share one preset, one clock, one store and one alert list, and run in table order.
// Each case therefore has to leave the lock released and the workers idle, because the next one
// counts on a fresh apply of its own.
TEST(ApplyOffMainThread, EveryEntryPointWaitsForAnotherWritersLockOffTheMainThread)
{
    // QApplication keeps using argc and argv for as long as it lives, so they are static and
    // outlast this test's stack frame.
    static int argc = 1;
    static char name[] = "tw_tests_app_apply_mainthread";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process, so one is created just when qApp is still
    // null.
    if (!qApp)
        new QApplication(argc, argv);

    EmulatedMac mac;
    ConsoleCapture console;
    auto clock = std::make_shared<platform::VirtualClock>();
    auto dock = std::make_shared<ScriptedDock>();
    // The comma operator fixes the order: the defaults domain is named first, and only then is the
    // shared store asked for.
    DockPresetManager& store = (platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick"),
                                DockPresetManager::shared());
    ApplyWorld world(dock, clock, &store);
    auto work = world.makePreset("Work", mac.appURLs({"Mail", "Notes"}));
    auto& queue = platform::MainQueue::shared();
    // This is a running total over the whole test, so a case compares it with the value it took
    // before its press. If two applies are already logged, the third case waits for the count to
    // go above 2.
    auto switches = [&] {
        const auto names = world.events.names();
        return std::count(names.begin(), names.end(), "context Work");
    };

    constexpr std::uint32_t kPresetKey = 18;
    auto registrar = std::make_shared<platform::FakeHotkeyRegistrar>();
    ShortcutManagerEnvironment keys;
    keys.presets = &store;
    keys.settings = &world.settings();
    ShortcutManager shortcuts(registrar, keys);
    // The binding goes by the preset's id. The hotkey case has to press this same key and modifier
    // pair to reach it.
    ASSERT_TRUE(shortcuts.setPresetShortcut(*work->id(), kPresetKey, platform::modifier_flags::kCommand));

    MenuBarManager::Dependencies menuDeps;
    menuDeps.settings = &world.settings();
    MenuBarManager menuBar(ShellServices{}, menuDeps);
    menuBar.setViewContext(&store.context());

    std::vector<std::string> alerts;
    DeepLinkHandler::Dependencies linkDeps;
    linkDeps.menuBar = &menuBar;
    linkDeps.viewContext = [&] { return &store.context(); };
    // The alert is recorded and closed at once, so no case waits for a user to dismiss it. The
    // list is not cleared between cases, and an alert raised in one also fails the check in those
    // after it.
    linkDeps.presentAlert = [&](const DeepLinkAlert& alert, std::function<void()> closed) {
        alerts.push_back(alert.informativeText);
        closed();
    };
    DeepLinkHandler links(std::move(linkDeps));

    platform::NotificationCenter focusCenter;
    FocusModeCoordinator::Dependencies focusDeps;
    focusDeps.distributedCenter = std::make_shared<platform::LocalDistributedNotificationCenter>(&queue);
    focusDeps.notificationCenter = &focusCenter;
    focusDeps.workspaceCenter = &focusCenter;
    focusDeps.clock = clock;
    auto focus = std::make_shared<FocusModeCoordinator>(std::move(focusDeps));

    MainWindowServices windowServices;
    // Just the apply service comes from the application's own set; the rest stay as a default
    // MainWindowServices has them.
    windowServices.apply = MainWindowServices::applicationServices().apply;
    ContentModel window(store.context(), windowServices);

    // The App Intent answers with the outcome, once the apply has ended.
    std::optional<RunPresetIntent::Result> intentAnswer;

    // The press runs with the lock held, whileWaiting before its release and afterwards once the
    // switch was counted. The hooks default to empty lambdas, so a case may leave them out, but
    // one that needs only the last must still pass an empty one for the middle.
    struct Case {
        const char* entry;
        std::function<void()> press;
        // Checked while the apply waits, and once it has completed.
        std::function<void()> whileWaiting = [] {};
        std::function<void()> afterwards = [] {};
    };
    const std::vector<Case> cases{
        {"status menu",
         [&] {
             const StatusMenu menu = menuBar.buildMenu();
             // Rows without a preset have a null representedPreset, hence the test before the id
             // is read. The return leaves the lambda at the first match, so the failure below is
             // reached only when no row fits.
             for (std::size_t i = 0; i < menu.size(); ++i)
                 if (menu[i].representedPreset && menu[i].representedPreset->id() == work->id())
                     return menuBar.perform(menu[i]);
             ADD_FAILURE() << "no status menu row for Work";
         }},
        {"deep link", [&] { links.openURLs({"tarnwick://switch?id=" + work->id()->string()}); }},
        {"preset hotkey", [&] { ASSERT_TRUE(registrar->press(kPresetKey, platform::modifier_flags::kCommand)); }},
        {"Focus request",
         [&] {
             auto shared = FocusModeSharedStore::make();
             ASSERT_TRUE(shared);
             // The request must be in the shared file before the coordinator is told to process
             // it. Its time comes from the same virtual clock the coordinator was given, so the
             // two agree on the present.
             ASSERT_TRUE(shared->writeJSON(FocusApplyRequest{platform::Uuid::generate(), *work->id(), clock->wallNow()},
                                           shared->requestFileURL()));
             focus->processLatestFocusRequest();
         }},
        {"App Intent",
         [&] {
             // An old answer would make the check during the wait fail, so the slot is emptied
             // before the intent runs.
             intentAnswer.reset();
             RunPresetIntent::perform(PresetEntity::from(*work), nullptr,
                                      [&](RunPresetIntent::Result result) { intentAnswer = std::move(result); });
         },
         [&] { EXPECT_FALSE(intentAnswer) << "answered before the apply ended"; },
         [&] {
             EXPECT_TRUE(queue.runUntil([&] { return intentAnswer.has_value(); }, 30s));
             // The variant is checked before std::get, which throws when another alternative is
             // held.
             ASSERT_TRUE(intentAnswer && std::holds_alternative<std::string>(*intentAnswer));
             EXPECT_EQ(std::get<std::string>(*intentAnswer), "Successfully applied preset 'Work'!");
         }},
        {"user activity",
         [&] {
             handleIntentUserActivity(UserActivity{activity_types::kRunPreset, {{activity_types::kPresetNameKey, "Work"}}});
         }},
        {"main window row",
         [&] {
             // With no row selected beforehand, the selection seen afterwards must come from this
             // apply.
             window.clearSelection();
             window.applyPresetFromList(*work);
         },
         [] {},
         [&] {
             EXPECT_TRUE(queue.runUntil([&] { return window.selectedPresetID() == work->objectID(); }, 30s))
                 << "the applied row is selected once the apply ends";
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        clock->advance(5s); // past the cooldown
        const auto before = switches();
        HeldDockWriteLock lock;

        c.press();
        // The press has returned while the lock is held: the apply waits for it elsewhere.
        if (!queue.runUntil([&] { return lock.writerWaiting(); }, 30s)) {
            ADD_FAILURE() << "no apply waits for the lock: the press waited for it on the main thread and gave up";
            // The remaining checks all presume a waiting apply, so the case ends here.
            continue;
        }
        bool answered = false;
        bool applyStillWaiting = false;
        queue.post([&] {
            answered = true;
            // The lock is sampled inside the posted block, which shows both facts at one moment:
            // the main queue ran this block while the writer was still waiting.
            applyStillWaiting = lock.writerWaiting();
        });
        EXPECT_TRUE(queue.runUntil([&] { return answered; }, 30s)) << "the main thread ran nothing while the apply waited";
        EXPECT_TRUE(applyStillWaiting);
        EXPECT_EQ(switches(), before) << "applied while another program held the lock";
        c.whileWaiting();

        lock.release();
        EXPECT_TRUE(queue.runUntil([&] { return switches() > before; }, 60s)) << "the apply did not complete";
        // Every case applies the same two apps, so after the first one the Dock already matches.
        // For the later cases it is the switch count above that proves a new apply.
        EXPECT_TRUE(PresetApplyState::appsMatch(dock->readCurrentDock()->apps, mac.appURLs({"Mail", "Notes"})));
        c.afterwards();
        EXPECT_TRUE(alerts.empty()) << ::testing::PrintToString(alerts);
        // The pass that applied goes on after the Dock shows the preset (its post-apply work); a
        // press before it has ended joins it instead of waiting for the lock, so the next case
        // starts once the workers are idle.
        std::atomic<bool> idle = false;
        // waitIdle blocks its caller, so it gets a thread of its own while the main thread goes on
        // running the queue, which the workers may need in order to finish. The flag is atomic
        // because one thread sets it and another polls it.
        std::thread waiter([&] {
            platform::ThreadPool::shared().waitIdle();
            idle = true;
        });
        EXPECT_TRUE(queue.runUntil([&] { return idle.load(); }, 60s)) << "the apply's pass did not end";
        // The thread refers to the local flag and must be joined before that goes out of scope;
        // destroying a joinable std::thread would also terminate the process.
        waiter.join();
    }
    if (::testing::Test::HasFailure())
        for (const auto& line : console.lines())
            std::cerr << "console: " << line << "\n";
}

} // namespace
} // namespace tarnwick::testing
