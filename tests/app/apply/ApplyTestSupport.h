#pragma once
// Shared pieces of the apply engine tests: a store over the private HOME, the application's
// settings, recording doubles for what the engine drives outside the Dock (app actions,
// companion docks, Lock Dock), a scripted Dock backend, and a recorder of the engine's
// notifications with the thread each arrived on.
#include "app/apply/DockApplyEngine.h"
#include "app/dock/DockManager.h"
#include "app/appsettings/AppSettings.h"
#include "core/model/DockWrite.h"
#include "core/model/PresetApplyState.h"
#include "core/model/PresetSwitchContext.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/plist/Plist.h"
#include "tests/app/presets/PresetTestSupport.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarnwick::testing {

// Everything that happened, in order, with the thread it happened on.
class EventLog {
public:
    struct Event {
        std::string what;
        std::thread::id thread;
        bool onMain = false;
        platform::UserInfo info;
    };
    void add(std::string what, platform::UserInfo info = {})
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::move(what), std::this_thread::get_id(), platform::MainQueue::isMainThread(), std::move(info)});
    }
    std::vector<Event> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : events())
            out.push_back(e.what);
        return out;
    }
    std::optional<Event> find(const std::string& what) const
    {
        for (const auto& e : events())
            if (e.what == what)
                return e;
        return std::nullopt;
    }
    // Runs the main queue until `what` has happened.
    bool waitFor(const std::string& what) const
    {
        return platform::MainQueue::shared().runUntil([&] { return find(what).has_value(); }, std::chrono::seconds(30));
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

class RecordingActions final : public AppActionRunner {
public:
    explicit RecordingActions(EventLog& log) : log_(log) {}
    // The preset's id, when the run names one, in the start's user info ("presetID").
    void executeActionsForPreset(const std::string& name, const std::vector<std::string>&,
                                 const std::optional<platform::Uuid>& id) override
    {
        platform::UserInfo info;
        if (id)
            info.set("presetID", *id);
        log_.add("actions start " + name, std::move(info));
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !held_; });
        }
        log_.add("actions end " + name);
    }
    // Runs wait between their start and end until release().
    void hold()
    {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

private:
    EventLog& log_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
};

class RecordingPelloray final : public PellorayIntegration {
public:
    explicit RecordingPelloray(EventLog& log) : log_(log) {}
    void apply(const PellorayConfiguration& configuration, const std::string& source) override
    {
        log_.add("pelloray " + source + " show=" + std::to_string(configuration.visibleDockIds.size())
                 + " hide=" + std::to_string(configuration.hiddenDockIds.size()));
    }

private:
    EventLog& log_;
};

class RecordingLockDock final : public LockDockControl {
public:
    explicit RecordingLockDock(EventLog& log) : log_(log) {}
    void startMonitoring() override {}
    void stopMonitoring() override {}
    void changeLockedDisplay(const std::string&) override {}
    void relocateDockToLockedDisplay() override {}
    void scheduleAutoRelocateIfNeeded(const std::string& reason) override { log_.add("lockdock " + reason); }

private:
    EventLog& log_;
};

// A Dock backend without a Dock: writes are recorded (and may be held back or made to fail);
// the live Dock is whatever the last write left.
class ScriptedDock final : public DockBackend {
public:
    Expected<CurrentDockSnapshot, DockReadError> readCurrentDock() override
    {
        std::lock_guard lock(mutex_);
        if (failReads_)
            return makeUnexpected(DockReadError::commandFailed("the Dock is away"));
        CurrentDockSnapshot snapshot;
        snapshot.apps = apps_;
        snapshot.items = items_;
        return snapshot;
    }
    std::optional<std::string> bundledDockutil() override { return std::string("/bundle/dockutil"); }
    std::optional<std::string> locateDockutil() override { return std::nullopt; }
    bool writeUsingDockutil(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>&,
                            const std::string& name, const std::string&) override
    {
        return write(apps, name);
    }
    bool writeUsingDefaults(const std::vector<std::string>& apps, const std::vector<DockItemDescriptor>&,
                            const std::string& name) override
    {
        return write(apps, name);
    }
    bool restartAfterWrite(docktiles::WriteMethod, const std::string&) override { return true; }
    // The Dock's domain as `defaults export` gives it: the apps as the tile list, one text each.
    std::optional<std::string> exportPreferences() override
    {
        std::lock_guard lock(mutex_);
        platform::PlistArray tiles;
        for (const auto& app : apps_)
            tiles.emplace_back(app);
        return platform::Plist::toXML(platform::PlistValue(platform::PlistDictionary{{"persistent-apps", tiles}}));
    }
    // As `defaults import`: the tile list given replaces the apps; anything else is left alone.
    bool restorePreferences(const std::string& exported) override
    {
        std::lock_guard lock(mutex_);
        if (failRestores_)
            return false;
        auto parsed = platform::Plist::parse(exported);
        if (!parsed || !parsed->dictionary())
            return false;
        const auto* tiles = parsed->find("persistent-apps");
        if (!tiles || !tiles->array())
            return true;
        apps_.clear();
        for (const auto& tile : *tiles->array())
            apps_.push_back(tile.string() ? *tile.string() : std::string());
        return true;
    }
    void failRestores(bool fail)
    {
        std::lock_guard lock(mutex_);
        failRestores_ = fail;
    }

    // The write of `name` waits until release(name).
    void hold(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        held_[name] = true;
    }
    void release(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        held_[name] = false;
        changed_.notify_all();
    }
    void failReads(bool fail)
    {
        std::lock_guard lock(mutex_);
        failReads_ = fail;
    }
    // What the user leaves on the Dock by hand.
    void show(std::vector<std::string> apps, std::vector<DockItem> items = {})
    {
        std::lock_guard lock(mutex_);
        apps_ = std::move(apps);
        items_ = std::move(items);
    }
    void failWrites(bool fail)
    {
        std::lock_guard lock(mutex_);
        fail_ = fail;
    }
    bool isWriting(const std::string& name) const
    {
        std::lock_guard lock(mutex_);
        return writing_ == name;
    }
    // Preset names in the order their writes started, with the writing thread.
    std::vector<std::pair<std::string, std::thread::id>> writes() const
    {
        std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    bool write(const std::vector<std::string>& apps, const std::string& name)
    {
        std::unique_lock lock(mutex_);
        writes_.emplace_back(name, std::this_thread::get_id());
        writing_ = name;
        changed_.wait(lock, [&] { return !held_[name]; });
        writing_.clear();
        const bool failed = fail_;
        if (failed) {
            // A writer that stops midway: the first entry made it in.
            apps_.assign(apps.begin(), apps.begin() + std::min<std::ptrdiff_t>(1, std::ssize(apps)));
        } else {
            apps_ = apps;
        }
        items_.clear();
        lock.unlock();
        // Told as the writers tell each of their commands (it exports, which takes the lock).
        DockWrite::stepWritten();
        return !failed;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, bool> held_;
    std::string writing_;
    bool fail_ = false;
    bool failReads_ = false;
    bool failRestores_ = false;
    std::vector<std::string> apps_;
    std::vector<DockItem> items_;
    std::vector<std::pair<std::string, std::thread::id>> writes_;
};

// Another writer's hold on the Dock-write lock, as the command-line tool takes it: an flock on a
// file description of its own, so this process's writers wait for it as for another program.
class HeldDockWriteLock {
public:
    HeldDockWriteLock()
    {
        std::filesystem::create_directories(DockWrite::lockFile().parent_path());
        fd_ = ::open(DockWrite::lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd_, 0) << DockWrite::lockFile();
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << "the Dock-write lock is taken already";
    }
    ~HeldDockWriteLock() { release(); }
    HeldDockWriteLock(const HeldDockWriteLock&) = delete;
    HeldDockWriteLock& operator=(const HeldDockWriteLock&) = delete;

    void release()
    {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
    }
    // A writer of this process waits for the lock: it holds the lock file open on another file
    // description (a writer opens it before it tries the lock, and it cannot pass this hold).
    bool writerWaiting() const
    {
        std::error_code error;
        const auto lock = std::filesystem::weakly_canonical(DockWrite::lockFile(), error);
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
            std::error_code unreadable;
            const auto target = std::filesystem::read_symlink(entry.path(), unreadable);
            if (!unreadable && target == lock && entry.path().filename() != std::to_string(fd_))
                return true;
        }
        return false;
    }

private:
    int fd_ = -1;
};

// The application's side of an apply: store, settings and doubles, installed into the
// process's engine. Make it after HOME points where the test wants it. Over `presets` when given
// (the store the entry points reach by default), else over a store of its own.
class ApplyWorld {
public:
    ApplyWorld(std::shared_ptr<DockBackend> dock, std::shared_ptr<platform::Clock> clock,
               DockPresetManager* presets = nullptr)
    {
        platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
        if (!presets) {
            store_ = std::make_unique<StoreStack>();
            ownPresets_ = std::make_unique<DockPresetManager>(store_->context(), false, hotkeys_.onPresetDeleted());
            presets = ownPresets_.get();
        }
        presets_ = presets;
        settings_ = std::make_unique<AppSettings>(platform::UserDefaults::standard());
        environment_.presets = presets_;
        environment_.settings = settings_.get();
        environment_.dock = std::move(dock);
        environment_.actions = actions_;
        environment_.pelloray = std::make_shared<RecordingPelloray>(events);
        environment_.lockDock = std::make_shared<RecordingLockDock>(events);
        environment_.clock = std::move(clock);
        // A fresh engine: no apply of an earlier world (on another clock) holds this one back.
        restartEngine();
        didApply_ = platform::NotificationCenter::defaultCenter().addObserver(
            DockManager::presetDidApplyNotification, [this](const platform::Notification& n) {
                events.add("didApply " + n.userInfo.string("presetName").value_or("?"), n.userInfo);
            });
        context_ = platform::NotificationCenter::defaultCenter().addObserver(
            NotificationNames::tarnwickPresetSwitchContextRequested, [this](const platform::Notification& n) {
                events.add("context " + n.userInfo.string(LastContextNotificationKeys::newPresetName).value_or("?"),
                           n.userInfo);
            });
    }
    ~ApplyWorld()
    {
        // Let the last post-apply tasks reach the main queue before the doubles go.
        platform::ThreadPool::shared().waitIdle();
        platform::MainQueue::shared().drain();
        DockApplyEngine::resetShared();
        platform::UserDefaults::setStandardDomain(std::nullopt);
    }

    // The engine of a new start of the application: no apply accepted yet. Only while none runs.
    void restartEngine() { DockApplyEngine::resetShared(environment_); }
    DockPresetManager& presets() { return *presets_; }
    AppSettings& settings() { return *settings_; }
    RecordingActions& actions() { return *actions_; }

    std::shared_ptr<DockPreset> makePreset(const std::string& name, const std::vector<std::string>& apps)
    {
        auto preset = presets_->createPreset(name);
        EXPECT_TRUE(preset) << name;
        presets_->updatePresetContents(*preset, apps, {});
        return preset;
    }
    std::vector<std::string> appsOf(const std::string& name) { return presets_->appsOfPresetNamed(name); }
    static std::optional<std::string> lastAppliedName()
    {
        return PresetApplyState(platform::UserDefaults::standard()).lastAppliedName();
    }
    bool apply(const std::string& name, bool bypassCooldown = false)
    {
        auto preset = presets_->fetchPresetByName(name);
        EXPECT_TRUE(preset) << name;
        return DockManager::applyPreset(presets_->decodeApps(*preset), {}, name, bypassCooldown);
    }
    // A request that names its preset by id, as the hotkeys and the main window's rows do.
    bool applyByID(const std::shared_ptr<DockPreset>& preset, bool bypassCooldown = false)
    {
        return DockManager::applyPreset(presets_->decodeApps(*preset), {}, preset->name().value_or(""), bypassCooldown,
                                        0, true, preset->id());
    }

    EventLog events;

private:
    std::shared_ptr<RecordingActions> actions_ = std::make_shared<RecordingActions>(events);
    TestHotkeys hotkeys_;
    std::unique_ptr<StoreStack> store_;
    std::unique_ptr<DockPresetManager> ownPresets_;
    DockPresetManager* presets_ = nullptr;
    std::unique_ptr<AppSettings> settings_;
    DockApplyEnvironment environment_;
    platform::ObserverToken didApply_;
    platform::ObserverToken context_;
};

// The Dock engine's own reader and writers, with a failed restart tried again: another test's
// `killall Dock` can leave no Dock running for a moment, and the writer's own `killall Dock`
// then fails. The engine sees one restart either way.
class PatientDock final : public DockBackend {
public:
    bool restartAfterWrite(docktiles::WriteMethod method, const std::string& name) override
    {
        for (int attempt = 0; attempt < 3; ++attempt)
            if (DockBackend::restartAfterWrite(method, name))
                return true;
        return false;
    }
};

} // namespace tarnwick::testing
