#pragma once
// Runs a preset's per-application actions after an apply: opening an application, opening a
// project in an IDE, and starting a browser with a profile.
//
// A run walks the applied entries, sorts those with a stored action into open-app items, IDE
// items and browser groups (keyed by the display name before " - "), starts every open-app and
// IDE item and every browser group as a task of its own on the pool, all at once, and prints a
// summary when the last one has ended. The items of one browser group run one after another, so
// one browser is never closed and started by two actions at the same time.
//
// Threads: the preset lookup and every read of a preset's "appActions" hop to the main queue;
// workspace and running-application calls too. Pauses and polls are timers on the clock, so no
// thread waits for them. Progress goes to the console; the browser closing and the network
// transition diagnostics write to the preset store's log ("DockPresetManager").
//
// As the apply engine's AppActionRunner, executeActionsForPreset starts a run on the pool and
// blocks its caller (the engine's post-apply task, one pool thread) until the run has returned.
#include "app/actions/AppActionRunner.h"
#include "core/model/DockPreset.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Url.h"

#include <asio/awaitable.hpp>

#include <chrono>

#include <memory>
#include <string>
#include <vector>

namespace tarnwick {

namespace platform {
class MainQueue;
class ThreadPool;
} // namespace platform

namespace core {
class BrowserProfileLauncherLite;
}

class DockPresetManager;

// What a runner works with; an absent member means the process's shared one.
struct PresetActionRunnerEnvironment {
    DockPresetManager* presets = nullptr;
    // Pauses and polls; Clock::shared() at the time when absent.
    std::shared_ptr<platform::Clock> clock;
    platform::MainQueue* mainQueue = nullptr;
    platform::ThreadPool* pool = nullptr;
    core::BrowserProfileLauncherLite* launcher = nullptr;
};

class PresetActionRunner : public AppActionRunner {
public:
    static constexpr std::chrono::milliseconds kIDESettleTime{500};
    static constexpr std::chrono::milliseconds kProfileSettleTime{500};
    static constexpr std::chrono::milliseconds kIDERestartPause{1500};
    static constexpr std::chrono::milliseconds kBrowserRestartPause{1000};
    static constexpr std::chrono::milliseconds kPollInterval{100};
    // Polls of the closing routines: about five seconds.
    static constexpr int kClosingPolls = 50;

    // The runner over the shared preset store: the apply engine's runner when its environment
    // names none.
    static std::shared_ptr<PresetActionRunner> shared();

    explicit PresetActionRunner(PresetActionRunnerEnvironment environment = {});
    ~PresetActionRunner() override;
    PresetActionRunner(const PresetActionRunner&) = delete;
    PresetActionRunner& operator=(const PresetActionRunner&) = delete;

    // AppActionRunner: one run, waited for. Never on the main thread.
    void executeActionsForPreset(const std::string& presetName, const std::vector<std::string>& apps,
                                 const std::optional<platform::Uuid>& presetId) override;

    // One run (DockPresetManager::executeActionsForPreset). No result; never fails.
    asio::awaitable<void> runActions(std::string presetName, std::vector<std::string> apps,
                                     std::optional<platform::Uuid> presetId = std::nullopt);

    // The dispatcher: re-reads the entry's action and hands it to the executor of its type.
    // Fails with core::ActionExecutionError::invalidConfiguration when the preset has no readable
    // action for the entry (after a "Failed to decode action configuration" line); an
    // executor's error is passed on as it is.
    asio::awaitable<void> executeAppAction(std::shared_ptr<DockPreset> preset, std::string appURL);

    // The executors: each returns when its action was carried out and throws
    // core::ActionExecutionError (or core::CancellationError) otherwise. `actionConfig` is the
    // stored entry, {"actionType": ..., "configuration": Base64 of the action's JSON}.
    virtual asio::awaitable<void> executeOpenAppAction(std::string appURL);
    virtual asio::awaitable<void> executeOpenInIDEAction(std::string appURL, platform::json::Value actionConfig);
    virtual asio::awaitable<void> executeOpenBrowserProfileAction(std::string appURL,
                                                                  platform::json::Value actionConfig);

    // Asks the application's running instances to quit and polls for about five seconds. True
    // when they all ended, or none ran; after the wait, whether every quit request was taken.
    // False without a bundle identifier. Never fails.
    virtual asio::awaitable<bool> closeRunningInstances(platform::Url appURL);
    // The same for a browser, logged instead of printed: true when no instance is left.
    virtual asio::awaitable<bool> closeRunningBrowserInstances(platform::Url browserURL);

protected:
    DockPresetManager& presets() const;
    std::shared_ptr<platform::Clock> clock() const;
    platform::MainQueue& mainQueue() const;
    platform::ThreadPool& pool() const;
    core::BrowserProfileLauncherLite& launcher() const;

private:
    asio::awaitable<bool> openAppTask(std::shared_ptr<DockPreset> preset, std::string appURL, std::string actionType);
    asio::awaitable<bool> ideTask(std::shared_ptr<DockPreset> preset, std::string appURL, std::string actionType);
    asio::awaitable<bool> browserTask(std::shared_ptr<DockPreset> preset, std::string groupKey,
                                      std::vector<std::string> appURLs);
    asio::awaitable<void> launchSafari(std::string profileName);

    PresetActionRunnerEnvironment environment_;
};

} // namespace tarnwick
