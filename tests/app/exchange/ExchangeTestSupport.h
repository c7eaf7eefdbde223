#pragma once
// Shared pieces of the exchange tests: an emulated Mac with the application's store, the main
// queue on a virtual clock (the wizard's half-second steps pass when a test says so), pumping
// the queue while pool work finishes, and the store as `sqlite3 .dump` prints it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/presets/DockPresetManager.h"
#include "app/store/PersistenceController.h"
#include "core/model/DockFolderStack.h"
#include "core/model/DockPreset.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/Url.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/paths/Paths.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/mac/EmulatedMac.h"

namespace tarnwick::testing {

// Runs the shared main queue until `done` holds; work on the pool finishes in real time.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (platform::MainQueue::shared().runPending() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The shared main queue on a virtual clock for the lifetime of the object.
class VirtualMainClock {
public:
    VirtualMainClock() { platform::MainQueue::shared().setClock(clock_); }
    ~VirtualMainClock()
    {
        platform::MainQueue::shared().drain();
        platform::MainQueue::shared().setClock(nullptr);
    }
    // Moves time on and runs what came due.
    void advance(std::chrono::milliseconds by)
    {
        clock_->advance(by);
        platform::MainQueue::shared().drain();
    }

    std::size_t pendingTimers() const { return clock_->pendingTimers(); }

private:
    std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
};

// Names of "DockPresetManager.PresetsDidChangeNotification" posts.
class ChangeCounter {
public:
    ChangeCounter()
    {
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            DockPresetManager::kPresetsDidChangeNotification, [this](const platform::Notification&) {
                std::lock_guard lock(mutex_);
                ++count_;
            });
    }
    int count() const
    {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    mutable std::mutex mutex_;
    int count_ = 0;
    platform::ObserverToken token_;
};

// An emulated Mac (no Dock) with the application's defaults domain and store.
class MacWithStore {
public:
    MacWithStore() : mac_(EmulatedMac::Options{false, false})
    {
        platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
        stack_ = std::make_unique<PersistenceController>(false);
        EXPECT_TRUE(stack_->isStoreReady());
    }
    ~MacWithStore()
    {
        stack_.reset();
        platform::UserDefaults::setStandardDomain(std::nullopt);
    }
    EmulatedMac& mac() { return mac_; }
    platform::ManagedObjectContext& context() { return stack_->container().viewContext(); }

    // Stores presets named `names` with orders 0, 1, ...
    void storePresets(const std::vector<std::string>& names)
    {
        int order = 0;
        for (const auto& name : names) {
            auto p = context().insertNewObject<DockPreset>();
            p->setId(platform::Uuid::generate());
            p->setName(name);
            p->setApps(std::string("[]"));
            p->setOrder(static_cast<std::int16_t>(order++));
        }
        ASSERT_TRUE(context().save());
    }

    std::vector<std::shared_ptr<DockPreset>> presets()
    {
        auto request = DockPreset::fetchRequest();
        request.sortDescriptors = {{"order", true}};
        auto found = context().fetch<DockPreset>(request);
        return found ? *found : std::vector<std::shared_ptr<DockPreset>>{};
    }

    // The store file as `sqlite3 .dump` prints it.
    std::string dump() const
    {
        platform::ProcessRequest request;
        request.program = "sqlite3";
        request.args = {platform::paths::storeFile().string(), ".dump"};
        return platform::ProcessRunner().run(request).out;
    }

private:
    EmulatedMac mac_;
    std::unique_ptr<PersistenceController> stack_;
};

// The path of a file URL of a folder under this Mac: "file://" + percent-encoded path + "/".
inline std::string fileURL(const std::filesystem::path& path) { return platform::Url::fileURL(path, true).string(); }

} // namespace tarnwick::testing
