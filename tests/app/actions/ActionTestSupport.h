#pragma once
// Shared pieces of the action runner tests: one ordered transcript of console lines and the
// apply notifications, presets with stored actions, and a loop that runs a run to its end on a
// virtual clock.
#include "app/actions/PresetActionRunner.h"
#include "app/dock/DockManager.h"
#include "app/presets/DockPresetManager.h"
#include "core/actions/ActionManager.h"
#include "core/actions/AppActions.h"
#include "core/actions/AppKey.h"
#include "core/model/PresetSwitchContext.h"
#include "platform/dispatch/ClockAwait.h"
#include "platform/dispatch/Executors.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/Base64.h"
#include "platform/log/Console.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/app/presets/PresetTestSupport.h"

#include <asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testing {

// Console lines and, as "<didApply NAME>" and "<context NAME>", the apply notifications, in the
// order they happened.
class Transcript {
public:
    Transcript()
    {
        previous_ = platform::setConsoleSink([this](platform::ConsoleStream, std::string_view line) { add(std::string(line)); });
        auto& center = platform::NotificationCenter::defaultCenter();
        didApply_ = center.addObserver(DockManager::presetDidApplyNotification, [this](const platform::Notification& n) {
            add("<didApply " + n.userInfo.string("presetName").value_or("?") + ">");
        });
        context_ = center.addObserver(NotificationNames::tarnwickPresetSwitchContextRequested,
                                      [this](const platform::Notification& n) {
                                          add("<context "
                                              + n.userInfo.string(LastContextNotificationKeys::newPresetName).value_or("?")
                                              + ">");
                                      });
    }
    ~Transcript() { platform::setConsoleSink(previous_); }
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    void add(std::string line)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        threads_.push_back(std::this_thread::get_id());
    }
    // The line after position `index` written by the thread that wrote that one: lines another
    // thread wrote in between (a run on the pool beside the main thread's apply) are passed over.
    std::string nextOnItsThread(long index) const
    {
        std::lock_guard lock(mutex_);
        if (index < 0 || static_cast<std::size_t>(index) >= lines_.size())
            return {};
        for (auto i = static_cast<std::size_t>(index) + 1; i < lines_.size(); ++i)
            if (threads_[i] == threads_[static_cast<std::size_t>(index)])
                return lines_[i];
        return {};
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& line) const { return index(line) >= 0; }
    // Position of the first line equal to `line`, -1 when there is none.
    long index(const std::string& line) const
    {
        auto all = lines();
        auto it = std::find(all.begin(), all.end(), line);
        return it == all.end() ? -1 : static_cast<long>(it - all.begin());
    }
    std::size_t count(const std::string& line) const
    {
        auto all = lines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }
    // The lines from the first equal to `from` on.
    std::vector<std::string> from(const std::string& line) const
    {
        auto all = lines();
        auto it = std::find(all.begin(), all.end(), line);
        return {it, all.end()};
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
        threads_.clear();
    }
    std::string dump() const
    {
        std::string out;
        for (const auto& line : lines())
            out += "  | " + line + "\n";
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::thread::id> threads_;
    platform::ConsoleSink previous_;
    platform::ObserverToken didApply_;
    platform::ObserverToken context_;
};

// The stored entry of one action: {"actionType": type, "configuration": Base64 of `configuration`}.
inline platform::json::Value actionEntry(const std::string& type, const std::string& configuration)
{
    return platform::json::Value{{"actionType", type}, {"configuration", platform::base64Encode(configuration)}};
}

inline void storeAction(DockPresetManager& presets, DockPreset& preset, const std::string& appURL,
                        const core::AppAction& action)
{
    core::ActionManager::shared().setAction(preset, appURL, action, presets.context());
}

inline void storeRawActions(DockPresetManager& presets, DockPreset& preset, const std::optional<std::string>& text)
{
    preset.setAppActions(text);
    presets.context().save();
}

// Runs `work` on the pool and turns the main queue and the virtual clock until it has ended:
// whenever nothing is left to do but wait, the clock moves on by `step`.
inline void runOnVirtualTime(asio::awaitable<void> work, platform::VirtualClock& clock,
                             std::chrono::milliseconds step = std::chrono::milliseconds(100))
{
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    asio::co_spawn(platform::poolExecutor(), std::move(work), [&](std::exception_ptr e) {
        failure = e;
        done = true;
    });
    auto& main = platform::MainQueue::shared();
    for (int steps = 0; steps < 100000; ++steps) {
        // Quiet: the pool is idle and the main queue has nothing left.
        do {
            platform::ThreadPool::shared().waitIdle();
        } while (main.drain() > 0);
        if (done)
            break;
        clock.advance(step);
    }
    ASSERT_TRUE(done.load());
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tarnwick::testing
