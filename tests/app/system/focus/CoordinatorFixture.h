#pragma once
// A FocusModeCoordinator over doubles: its own queue, centres, virtual clock, defaults domain and
// shared folder in a private HOME, a preset list and an applier that records its calls.
#include "app/presets/DockPresetManager.h"
#include "app/system/focus/FocusModeCoordinator.h"
#include "platform/workspace/Workspace.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/log/LogStore.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

namespace tarnwick::testing {

class CoordinatorFixture : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    platform::MainQueue queue{clock};
    std::shared_ptr<platform::LocalDistributedNotificationCenter> distributed =
        std::make_shared<platform::LocalDistributedNotificationCenter>(&queue);
    platform::NotificationCenter presetsCenter;
    platform::NotificationCenter workspaceCenter;
    platform::UserDefaults defaults{"com.ovrin.Tarnwick"};
    FocusModeSharedStore store{home / "group/FocusMode"};
    bool containerAvailable = true;

    // The raw list the coordinator reads, on whatever thread it reads it: set through setPresets.
    std::vector<FocusPresetDescriptor> presets;
    std::mutex presetsMutex;
    std::vector<std::thread::id> presetReaders; // the thread of every read
    std::set<platform::Uuid> applicable; // ids the applier takes
    std::vector<platform::Uuid> applied;  // every call, in order
    int refreshes = 0;

    std::shared_ptr<FocusModeCoordinator> makeCoordinator()
    {
        FocusModeCoordinator::Dependencies deps;
        deps.storeProvider = [this]() -> Expected<FocusModeSharedStore, FocusModeSharedStoreError> {
            if (!containerAvailable)
                return makeUnexpected(FocusModeSharedStoreError::appGroupUnavailable("group.com.ovrin.zarnholt"));
            return store;
        };
        deps.userDefaults = defaults;
        deps.presetProvider = [this] {
            std::lock_guard lock(presetsMutex);
            presetReaders.push_back(std::this_thread::get_id());
            return presets;
        };
        deps.presetApplier = [this](const platform::Uuid& id) {
            applied.push_back(id);
            return applicable.contains(id);
        };
        deps.refreshPresets = [this] { ++refreshes; };
        deps.distributedCenter = distributed;
        deps.notificationCenter = &presetsCenter;
        deps.workspaceCenter = &workspaceCenter;
        deps.mainQueue = &queue;
        deps.clock = clock;
        return std::make_shared<FocusModeCoordinator>(std::move(deps));
    }

    void setPresets(std::vector<FocusPresetDescriptor> list)
    {
        std::lock_guard lock(presetsMutex);
        presets = std::move(list);
    }
    std::vector<std::thread::id> readers()
    {
        std::lock_guard lock(presetsMutex);
        return presetReaders;
    }

    // Leaves a request as the extension would, created `age` before now on the virtual clock.
    FocusApplyRequest writeRequest(const platform::Uuid& presetID, std::chrono::seconds age = std::chrono::seconds(0))
    {
        FocusApplyRequest request{platform::Uuid::generate(), presetID, clock->wallNow() - age};
        EXPECT_TRUE(store.writeJSON(request, store.requestFileURL()));
        return request;
    }

    std::optional<FocusPresetSnapshot> snapshot() const
    {
        auto read = store.readJSON<FocusPresetSnapshot>(store.presetsFileURL());
        return read ? *read : std::nullopt;
    }

    // The coordinator's log messages so far, oldest first.
    std::vector<std::string> logMessages() const
    {
        std::vector<std::string> out;
        for (const auto& e : platform::LogStore(platform::LogScope::currentProcess)
                                 .entries(platform::LogStore::WallTime{}, platform::LogStore::WallTime::max()))
            if (e.category == "FocusMode")
                out.push_back(e.message);
        return out;
    }
    std::size_t countLog(const std::string& prefix) const
    {
        std::size_t n = 0;
        for (const auto& m : logMessages())
            n += m.starts_with(prefix);
        return n;
    }
    std::optional<std::string> processedID() const
    {
        defaults.synchronize();
        return defaults.stringForKey(FocusModeCoordinator::lastProcessedRequestIDKey);
    }
};

} // namespace tarnwick::testing
