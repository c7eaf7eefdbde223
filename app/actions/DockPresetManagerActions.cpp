// The preset store's app-action operations: each hands the work to a runner over this store.
#include "app/actions/PresetActionRunner.h"
#include "app/presets/DockPresetManager.h"

namespace tarnwick {

namespace {
// Sets only the store and leaves the environment's other members at their defaults. The
// environment holds a plain pointer, so this store must outlive the operation that uses the
// runner.
std::shared_ptr<PresetActionRunner> runnerFor(DockPresetManager& presets)
{
    PresetActionRunnerEnvironment environment;
    environment.presets = &presets;
    return std::make_shared<PresetActionRunner>(environment);
}
} // namespace

asio::awaitable<void> DockPresetManager::executeActionsForPreset(std::string presetName, std::vector<std::string> apps)
{
    // The coroutine's frame holds the runner until the await has ended; without this reference it
    // could be destroyed while its own coroutine is suspended. The operations below rely on the
    // same.
    auto runner = runnerFor(*this);
    co_await runner->runActions(std::move(presetName), std::move(apps));
}

// Runs the action of a single entry. Its failure reaches the caller as an exception, whereas
// executeActionsForPreset logs and counts failed actions.
asio::awaitable<void> DockPresetManager::executeAppAction(std::shared_ptr<DockPreset> preset, std::string appURL)
{
    auto runner = runnerFor(*this);
    co_await runner->executeAppAction(std::move(preset), std::move(appURL));
}

asio::awaitable<void> DockPresetManager::executeOpenAppAction(std::string appURL)
{
    auto runner = runnerFor(*this);
    co_await runner->executeOpenAppAction(std::move(appURL));
}

asio::awaitable<void> DockPresetManager::executeOpenInIDEAction(std::string appURL, platform::json::Value actionConfig)
{
    auto runner = runnerFor(*this);
    co_await runner->executeOpenInIDEAction(std::move(appURL), std::move(actionConfig));
}

asio::awaitable<bool> DockPresetManager::closeRunningInstances(platform::Url appURL)
{
    auto runner = runnerFor(*this);
    co_return co_await runner->closeRunningInstances(std::move(appURL));
}

asio::awaitable<void> DockPresetManager::executeOpenBrowserProfileAction(std::string appURL,
                                                                         platform::json::Value actionConfig)
{
    auto runner = runnerFor(*this);
    co_await runner->executeOpenBrowserProfileAction(std::move(appURL), std::move(actionConfig));
}

// False is an ordinary answer here, not an exception: the bundle identifier could not be read, or
// the browser was still running when the polls ran out.
asio::awaitable<bool> DockPresetManager::closeRunningBrowserInstances(platform::Url browserURL)
{
    auto runner = runnerFor(*this);
    co_return co_await runner->closeRunningBrowserInstances(std::move(browserURL));
}

} // namespace tarnwick
