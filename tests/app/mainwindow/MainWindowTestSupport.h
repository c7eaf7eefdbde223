/*
 * Gives main-window tests a set of services made of closures that read and write the fields of one
 * world object. A test changes those fields, hands `services()` to a view, acts on it, and then
 * reads the recorded calls back. Nothing deferred runs by itself: queued work waits for
 * `settle()`, and delays wait for `advance()`, which settles as well. Two scope guards make store
 * saves or the `defaults` command fail for as long as they live.
 */
#pragma once
// One main-window world: a private HOME with the real store file, the preset store over its main
// context (announcing changes once per main-queue turn), fake hotkeys, a virtual clock for every
// delay, and services that record applies, settings requests, opened URLs and console lines.
#include "app/mainwindow/MainWindowServices.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/VirtualClock.h"
#include "tests/app/presets/PresetTestSupport.h"

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

inline void ensureQApplication()
{
    // QApplication keeps references to argc and argv for its whole life, so these are static. The
    // application is created once and shared by each later world.
    static int argc = 1;
    static char name[] = "tw_tests_app_mainwindow";
    static char* argv[] = {name, nullptr};
    if (!qApp)
        new QApplication(argc, argv);
}

// Declaration order matters: `presets` is built from `store` and `hotkeys`, so it must come after
// them, and it is destroyed before them.
struct MainWindowWorld {
    TestHome home;
    StoreStack store;
    TestHotkeys hotkeys;
    DockPresetManager presets{store.context(), false, hotkeys.onPresetDeleted()};
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    std::vector<std::string> console;
    std::vector<ApplyRequest> applies;
    std::vector<std::optional<SettingsCategory>> settingsRequests;
    std::vector<std::string> openedURLs;
    std::optional<platform::Clock::TimePoint> lastApply;
    std::optional<std::string> lastAppliedName;
    std::optional<platform::Uuid> lastAppliedID;
    bool pellorayInstalled = false;
    // Pelloray's docks as the integration reports them; post "availableDocks" on the centre after
    // a change, as the integration does.
    std::vector<std::string> pellorayDocks;
    platform::NotificationCenter pellorayChanges;
    // Looked up on each call, so a test can swap in a failing reader even after `services()` has
    // been handed out.
    std::function<Expected<CurrentDockSnapshot, DockReadError>()> readDock = [] {
        return Expected<CurrentDockSnapshot, DockReadError>(CurrentDockSnapshot{});
    };

    MainWindowWorld()
    {
        ensureQApplication();
        platform::Clock::setShared(clock);
        // Runs work left in the shared queue before this world's scheduler starts posting to it.
        platform::MainQueue::shared().drain();
        context().setPendingChangesScheduler(
            [](std::function<void()> work) { platform::MainQueue::shared().post(std::move(work)); });
    }
    ~MainWindowWorld()
    {
        // Queued closures may point into this world, so they run here, while its members still
        // exist.
        platform::MainQueue::shared().drain();
        QApplication::processEvents();
        context().setPendingChangesScheduler(nullptr);
        platform::Clock::setShared(nullptr);
    }

    platform::ManagedObjectContext& context() { return store.context(); }

    // The closures capture `this`, so the world must outlive each view that uses them.
    MainWindowServices services()
    {
        MainWindowServices s;
        s.presets = &presets;
        s.secondsSinceLastApply = [this] {
            // With no apply recorded, the last one counts as 1e9 seconds ago, far past a cooldown.
            // After an apply and `advance(1.0)` the answer is 1.0.
            if (!lastApply)
                return 1e9;
            return std::chrono::duration<double>(clock->now() - *lastApply).count();
        };
        s.lastAppliedName = [this] { return lastAppliedName; };
        s.lastAppliedID = [this] { return lastAppliedID; };
        s.shortcutForPreset = [this](const platform::Uuid& id) { return hotkeys.shortcuts.shortcutForPreset(id); };
        s.keyDisplayName = [](std::uint32_t key) { return platform::keyDisplayName(key); };
        // The time is stamped at once, but `done` runs only when the queue is next drained.
        // `lastAppliedName` and `lastAppliedID` stay as the test set them.
        s.apply = [this](ApplyRequest request, std::function<void()> done) {
            applies.push_back(std::move(request));
            lastApply = clock->now();
            platform::MainQueue::shared().post(std::move(done));
        };
        s.readCurrentDock = [this] { return readDock(); };
        s.showSettingsWindow = [this](const std::optional<SettingsCategory>& c) { settingsRequests.push_back(c); };
        s.settingsCategoryFromTabName = [](const std::string& name) -> std::optional<SettingsCategory> {
            if (name == "Integrations")
                return SettingsCategory("integrations");
            return std::nullopt;
        };
        s.openURL = [this](const platform::Url& url) { openedURLs.push_back(url.string()); };
        s.isPellorayInstalled = [this] { return pellorayInstalled; };
        s.pellorayDockIds = [this] { return pellorayDocks; };
        s.observePellorayDocks = [this](std::function<void()> changed) {
            return pellorayChanges.addObserver("availableDocks",
                                               [changed = std::move(changed)](const platform::Notification&) { changed(); });
        };
        s.console = [this](const std::string& line) { console.push_back(line); };
        return s;
    }

    // A saved preset.
    std::shared_ptr<DockPreset> preset(const std::string& name, int order, const std::string& apps = "[]",
                                       double createdAt = 0)
    {
        auto p = context().insertNewObject<DockPreset>();
        p->setId(platform::Uuid::generate());
        p->setName(name);
        p->setOrder(static_cast<std::int16_t>(order));
        p->setApps(apps);
        p->setCreatedAt(platform::dateFromReferenceSeconds(1000 + createdAt));
        EXPECT_TRUE(context().save());
        return p;
    }

    // Moves virtual time on and runs what came due, then whatever that queued.
    void advance(double seconds)
    {
        // The clock counts whole ticks, so fractional seconds go to the nearest tick instead of
        // being cut down.
        clock->advance(std::chrono::round<platform::Clock::Duration>(std::chrono::duration<double>(seconds)));
        settle();
    }
    static void settle()
    {
        platform::MainQueue::shared().drain();
        QApplication::processEvents();
        // Handling Qt events can queue more main-queue work, which this second drain runs.
        platform::MainQueue::shared().drain();
    }
};

// Makes the next saves of `table` fail (a trigger in the store file), until the guard ends.
class FailingSaves {
public:
    // The trigger fires per row and only for the given event: with the default, inserts still
    // succeed. The name joins table and event, so two live guards need to differ in one of them.
    explicit FailingSaves(const std::string& table, const std::string& event = "UPDATE")
        : name_("fail_" + table + "_" + event)
    {
        execSql("CREATE TRIGGER " + name_ + " BEFORE " + event + " ON " + table
                + " BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
    }
    ~FailingSaves() { execSql("DROP TRIGGER IF EXISTS " + name_); }

private:
    std::string name_;
};

// A `defaults` of the emulated system that fails in the given way.
class FailingDefaults {
public:
    explicit FailingDefaults(const std::string& script)
    {
        auto bin = root_.path() / "usr/bin";
        std::filesystem::create_directories(bin);
        // The temporary stream closes at the end of this statement, so the script is fully written
        // before it is made executable. A script of `exit 1` gives a command that just fails.
        std::ofstream(bin / "defaults") << "#!/bin/sh\n" << script << "\n";
        std::filesystem::permissions(bin / "defaults", std::filesystem::perms::owner_all);
    }

private:
    // `root_` must precede `env_`, which reads its path.
    TempDir root_{"tarnwick-root"};
    ScopedEnv env_{"TARNWICK_ROOT", root_.path().string()};
};

} // namespace tarnwick::testing
