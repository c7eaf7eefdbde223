#pragma once
// Shared pieces of the preset store tests: a store stack over the real store file of a private
// HOME, the notifications of interest as they are posted, the manager's log lines, and direct
// SQL on the store file for fixtures the application itself cannot write (failing saves).
#include "app/hotkeys/AdvancedHotkeyManager.h"
#include "app/hotkeys/HotkeyStartup.h"
#include "app/hotkeys/ShortcutManager.h"
#include "app/presets/DockPresetManager.h"
#include "app/store/PersistenceController.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/hotkeys/FakeHotkeyRegistrar.h"
#include "platform/log/LogStore.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/paths/Paths.h"
#include "tests/app/dock/ConsoleCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::testing {

// A private HOME with the application's defaults domain.
class TestHome {
public:
    TestHome() { platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick"); }
    ~TestHome() { platform::UserDefaults::setStandardDomain(std::nullopt); }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_{"tarnwick-presets"};
    ScopedEnv home_{"HOME", dir_.path().string()};
};

// The store stack of one start of the application, over ~/Library/Application Support/Tarnwick.
class StoreStack {
public:
    StoreStack() : stack_(std::make_unique<PersistenceController>(false)) { EXPECT_TRUE(stack_->isStoreReady()); }
    platform::ManagedObjectContext& context() const { return stack_->container().viewContext(); }

private:
    std::unique_ptr<PersistenceController> stack_;
};

// The hotkey managers of one run, over a fake registrar.
struct TestHotkeys {
    std::shared_ptr<platform::FakeHotkeyRegistrar> registrar = std::make_shared<platform::FakeHotkeyRegistrar>();
    ShortcutManager shortcuts{registrar};
    AdvancedHotkeyManager advanced{registrar};
    DockPresetManager::PresetDeletedHandler onPresetDeleted() { return presetHotkeysRemover(shortcuts, advanced); }
};

// Records the store's and the hotkey managers' notifications by name, in posting order.
class NotificationRecorder {
public:
    NotificationRecorder()
    {
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            std::nullopt, [this](const platform::Notification& n) {
                static const std::set<std::string> watched{DockPresetManager::kPresetsDidChangeNotification,
                                                           ShortcutManager::kShortcutsDidChangeNotification,
                                                           AdvancedHotkeyManager::kConfigurationsChangedNotification};
                if (!watched.contains(n.name))
                    return;
                std::lock_guard lock(mutex_);
                names_.push_back(n.name);
            });
    }
    // Posted so far, without running the main queue.
    std::vector<std::string> posted() const
    {
        std::lock_guard lock(mutex_);
        return names_;
    }
    // Runs the main queue's pending work first, so asynchronous posts are in.
    std::vector<std::string> all() const
    {
        platform::MainQueue::shared().drain();
        return posted();
    }
    void clear()
    {
        platform::MainQueue::shared().drain();
        std::lock_guard lock(mutex_);
        names_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    platform::ObserverToken token_;
};

inline const std::string kPresetsChanged = DockPresetManager::kPresetsDidChangeNotification;
inline const std::string kShortcutsChanged = ShortcutManager::kShortcutsDidChangeNotification;
inline const std::string kAdvancedChanged = AdvancedHotkeyManager::kConfigurationsChangedNotification;

// The preset manager's log entries of this process, as "<level>: <message>".
inline std::vector<std::string> presetLogLines()
{
    std::vector<std::string> lines;
    for (const auto& entry : platform::LogStore(platform::LogScope::currentProcess).entries({}))
        if (entry.category == "DockPresetManager")
            lines.push_back(platform::logLevelName(entry.level) + ": " + entry.message);
    return lines;
}

// The same without what a manager that runs its set-up hears from the host's network path
// monitor: the host's updates and their settling windows come on their own schedule.
inline std::vector<std::string> presetLogLinesWithoutNetwork()
{
    std::vector<std::string> lines = presetLogLines();
    std::erase_if(lines, [](const std::string& line) {
        return line.find("[HANG-DIAG] Network path ") != std::string::npos
            || line.find("[HANG-DIAG] Network settling window elapsed") != std::string::npos;
    });
    return lines;
}

inline bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Runs SQL on the store file through a connection of its own.
inline void execSql(const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(platform::paths::storeFile().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

} // namespace tarnwick::testing
