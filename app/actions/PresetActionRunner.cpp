/*
 * Runs a preset's stored per-application actions as coroutines on the thread pool and counts how
 * they end. runActions finds the preset, sorts its entries by the stored action table, starts the
 * tasks and takes one result per task from a shared TaskResults. A task goes through
 * executeAppAction, which reads the table again and passes the entry to the executor for its type.
 * Task failures become a log line and a false result, so the other tasks go on. Presets are read
 * on the main queue, so the main thread must stay free while a run is waited for.
 */
#include "app/actions/PresetActionRunner.h"

#include "app/presets/DockPresetManager.h"
#include "core/actions/ActionErrors.h"
#include "core/actions/AppKey.h"
#include "core/actions/BrowserProfileLauncherLite.h"
#include "platform/dispatch/ClockAwait.h"
#include "platform/dispatch/Executors.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/QueueAwait.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/Date.h"
#include "platform/log/Console.h"

#include <asio/co_spawn.hpp>

#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

namespace tarnwick {

using platform::console;
namespace json = platform::json;

namespace {

// The results of a run's tasks, taken by the run one at a time as the tasks end.
class TaskResults {
public:
    // Hands the result to a waiting next(), or queues it when nobody waits, so a task that ends
    // early loses nothing. The waiter is moved out under the lock but called after its release, so
    // it does not run with the mutex held.
    void push(bool succeeded)
    {
        std::function<void(bool)> waiter;
        {
            std::lock_guard lock(mutex_);
            if (!waiter_) {
                ready_.push_back(succeeded);
                return;
            }
            waiter = std::move(waiter_);
            waiter_ = nullptr;
        }
        waiter(succeeded);
    }

    // Gives results in the order the tasks ended, not the order they were started. There is room
    // for one waiter: a second call while one is pending would replace it, and the first would not
    // resume. runActions awaits one call at a time.
    asio::awaitable<bool> next()
    {
        return asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
            [this](auto handler) {
                // std::function needs a copyable target and the handler may be movable only, so it
                // is held through a shared_ptr. Posting to its own executor keeps the run from
                // continuing inside push() on the ending task's stack.
                auto held = std::make_shared<decltype(handler)>(std::move(handler));
                auto resume = [held](bool succeeded) {
                    auto executor = asio::get_associated_executor(*held);
                    asio::post(executor, [held, succeeded]() mutable { std::move (*held)(succeeded); });
                };
                std::optional<bool> now;
                {
                    // Looking for a ready result and storing the waiter share one lock; otherwise
                    // a push between the two would queue its result and leave the waiter asleep.
                    std::lock_guard lock(mutex_);
                    if (ready_.empty()) {
                        waiter_ = resume;
                    } else {
                        now = ready_.front();
                        ready_.pop_front();
                    }
                }
                if (now)
                    resume(*now);
            },
            asio::use_awaitable);
    }

private:
    std::mutex mutex_;
    std::deque<bool> ready_;
    std::function<void(bool)> waiter_;
};

// The text of any failure, as the task lines show it.
std::string describe(std::exception_ptr error)
{
    // The pointer must not be null, as rethrow_exception requires an exception; the task methods
    // test it before they call this.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// The action table: the appActions text as a JSON object; anything else is an empty table.
json::Value decodeTable(const std::optional<std::string>& text)
{
    // With an empty table a run starts no task and counts its entries as skipped, whereas
    // executeAppAction throws for the same text.
    if (!text || text->empty())
        return json::Value::object();
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_object())
        return json::Value::object();
    return std::move(*parsed);
}

// The pointer leads into the table, so it is valid only while the table is kept unchanged.
const json::Value* member(const json::Value& table, const std::string& key)
{
    auto it = table.find(key);
    return it == table.end() ? nullptr : &*it;
}

// The keys an entry's action may be stored under, in the order they are tried: its normalised
// key, the entry as listed, and the key earlier versions wrote (the other final "/").
std::vector<std::string> candidateKeys(const std::string& appURL)
{
    std::vector<std::string> keys{core::normalizedAppKey(appURL), appURL};
    if (auto older = core::olderAppKey(appURL))
        keys.push_back(*older);
    return keys;
}

std::optional<std::string> actionTypeOf(const json::Value* value)
{
    if (!value || !value->is_object())
        return std::nullopt;
    auto it = value->find("actionType");
    if (it == value->end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The first stored entry under the entry's keys that is an object with a string "actionType".
const json::Value* usableEntry(const json::Value& table, const std::string& appURL)
{
    // A value without a usable type does not end the search; the next key is still tried. The
    // order is that of the loop in runActions, so both pick the same type from the same table.
    for (const auto& key : candidateKeys(appURL)) {
        const json::Value* value = member(table, key);
        if (actionTypeOf(value))
            return value;
    }
    return nullptr;
}

// Cuts at the first " - ": "Browser - Work - Old" gives "Browser", and a name without the
// separator is its own key. Entries that share a key form one browser task.
std::string groupKeyOf(const std::string& displayName)
{
    const auto dash = displayName.find(" - ");
    return dash == std::string::npos ? displayName : displayName.substr(0, dash);
}

// 12.34 gives "12.3"; infinity, which runActions passes when no change time is known, gives "inf".
std::string oneDecimal(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", 1, value);
    return text;
}

} // namespace

std::shared_ptr<PresetActionRunner> PresetActionRunner::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const auto* runner = new std::shared_ptr<PresetActionRunner>(std::make_shared<PresetActionRunner>());
    return *runner;
}

PresetActionRunner::PresetActionRunner(PresetActionRunnerEnvironment environment)
    : environment_(std::move(environment))
{
}

PresetActionRunner::~PresetActionRunner() = default;

// The pointer is not owned, so a store set in the environment must outlive the runner. The four
// accessors below choose between environment and shared instance in the same way, again at each
// call.
DockPresetManager& PresetActionRunner::presets() const
{
    return environment_.presets ? *environment_.presets : DockPresetManager::shared();
}

std::shared_ptr<platform::Clock> PresetActionRunner::clock() const
{
    return environment_.clock ? environment_.clock : platform::Clock::shared();
}

platform::MainQueue& PresetActionRunner::mainQueue() const
{
    return environment_.mainQueue ? *environment_.mainQueue : platform::MainQueue::shared();
}

platform::ThreadPool& PresetActionRunner::pool() const
{
    return environment_.pool ? *environment_.pool : platform::ThreadPool::shared();
}

core::BrowserProfileLauncherLite& PresetActionRunner::launcher() const
{
    return environment_.launcher ? *environment_.launcher : core::BrowserProfileLauncherLite::shared();
}

// Blocks the calling thread until the run has ended. The run needs the main queue, so a call on
// the main thread would wait for work that this very wait holds up.
void PresetActionRunner::executeActionsForPreset(const std::string& presetName, const std::vector<std::string>& apps,
                                                const std::optional<platform::Uuid>& presetId)
{
    std::promise<void> ended;
    auto future = ended.get_future();
    // runActions takes its arguments by value, so its frame has its own copies. The completion
    // handler drops an exception that ended the run but sets the promise either way; without that
    // the wait would not end.
    asio::co_spawn(platform::poolExecutor(pool()), runActions(presetName, apps, presetId),
                   [&ended](std::exception_ptr) { ended.set_value(); });
    future.wait();
}

asio::awaitable<void> PresetActionRunner::runActions(std::string presetName, std::vector<std::string> apps,
                                                     std::optional<platform::Uuid> presetId)
{
    console("\n--- EXECUTING APP ACTIONS (PARALLEL) ---");
    console("Preset: " + presetName);

    DockPresetManager& store = presets();
    if (store.isNetworkTransitioning()) {
        const double last = store.lastNetworkTransitionTime();
        const double age = last > 0 ? platform::referenceDateSeconds(platform::Clock::shared()->wallNow()) - last
                                    : std::numeric_limits<double>::infinity();
        store.logger().error("🔍 [HANG-DIAG] executeActionsForPreset starting during network transition (last change "
                             "{}s ago) — MainActor operations in this flow have elevated constraint removal risk",
                             platform::Public(oneDecimal(age)));
    }

    // An id decides alone when it is given: if it finds nothing, the name is not tried.
    auto lookup = [&store, presetName, presetId] {
        return presetId ? store.fetchPresetByID(*presetId) : store.fetchPresetByName(presetName);
    };
    std::shared_ptr<DockPreset> preset = co_await platform::awaitOnQueue(mainQueue(), lookup);
    if (!preset) {
        console("❌ Could not find preset '" + presetName + "' for action execution");
        co_return;
    }
    auto readActions = [preset] { return preset->appActions(); };
    std::optional<std::string> text = co_await platform::awaitOnQueue(mainQueue(), readActions);
    const json::Value table = decodeTable(text);

    int executed = 0;
    int skipped = 0;
    std::vector<std::pair<std::string, std::string>> openApps;
    std::vector<std::pair<std::string, std::string>> ides;
    std::map<std::string, std::vector<std::string>> browserGroups;
    std::size_t browserItems = 0;

    for (std::size_t index = 0; index < apps.size(); ++index) {
        const std::string& entry = apps[index];
        const std::string name = DockPresetManager::appDisplayName(entry);
        const std::string position = "[" + std::to_string(index) + "] ";
        // Spacers and custom spaces are recognised by text inside the entry and skipped before the
        // table is looked at, so an action stored for one is not started here.
        if (entry.find("tarnwick-spacer") != std::string::npos) {
            console(position + name + " - [SPACER] Skipped");
            ++skipped;
            continue;
        }
        if (entry.find("/Tarnwick/CustomSpaces/") != std::string::npos) {
            console(position + name + " - [CUSTOM SPACE] Skipped");
            ++skipped;
            continue;
        }
        // A value under one of the keys sets hasAction; the first usable one sets the type. An
        // entry with a value but no usable type is listed as open_app, executeAppAction then
        // refuses it, and it ends among the skipped.
        bool hasAction = false;
        std::optional<std::string> type;
        for (const auto& key : candidateKeys(entry)) {
            const json::Value* value = member(table, key);
            hasAction = hasAction || value;
            if (!type)
                type = actionTypeOf(value);
        }
        if (!hasAction) {
            ++skipped;
            continue;
        }
        const std::string actionType = type.value_or("open_app");
        if (actionType == "open_browser_profile") {
            // Keeps the listed order within a group, which is the order in which browserTask
            // switches the profiles.
            browserGroups[groupKeyOf(name)].push_back(entry);
            ++browserItems;
        } else if (actionType == "open_in_ide") {
            ides.emplace_back(entry, actionType);
        } else if (actionType == "open_app") {
            openApps.emplace_back(entry, actionType);
        }
    }

    auto results = std::make_shared<TaskResults>();
    int started = 0;
    auto start = [&](asio::awaitable<bool> task) {
        // co_spawn returns without waiting for the task. A task that throws still pushes a result,
        // false, so the number of results equals started. The handler's copy of the pointer keeps
        // the results alive until then.
        asio::co_spawn(platform::poolExecutor(pool()), std::move(task),
                       [results](std::exception_ptr error, bool succeeded) { results->push(!error && succeeded); });
        ++started;
    };
    if (!openApps.empty()) {
        console("\n📱 Executing simple app actions in parallel...");
        for (const auto& [entry, type] : openApps)
            start(openAppTask(preset, entry, type));
    }
    if (!ides.empty()) {
        console("\n🖥️ Executing IDE actions in parallel...");
        for (const auto& [entry, type] : ides)
            start(ideTask(preset, entry, type));
    }
    if (!browserGroups.empty()) {
        console("\n🌐 Executing browser profile switches...");
        for (const auto& [key, entries] : browserGroups)
            start(browserTask(preset, key, entries));
    }
    // Takes exactly one result per started task; asking for one more would wait without end. The
    // run changes the counters itself, not the tasks, so they need no lock.
    for (int taken = 0; taken < started; ++taken) {
        const bool succeeded = co_await results->next();
        if (succeeded)
            ++executed;
        else
            ++skipped;
    }

    console("\n--- ACTION EXECUTION COMPLETE ---");
    console("✅ Actions executed: " + std::to_string(executed));
    // Counts entries, while the executed and skipped totals count a browser group once: three
    // profiles of one browser show as 3 here but add 1 to a total.
    if (browserItems > 0)
        console("  • Browser profiles: " + std::to_string(browserItems));
    if (!openApps.empty())
        console("  • Open app actions: " + std::to_string(openApps.size()));
    if (!ides.empty())
        console("  • IDE actions: " + std::to_string(ides.size()));
    console("➡️ Actions skipped: " + std::to_string(skipped));
    console("📱 Total apps processed: " + std::to_string(apps.size()) + "\n");

    // The preset belongs to the main thread: the run's reference ends there.
    mainQueue().post([preset = std::move(preset)]() mutable { preset.reset(); });
}

asio::awaitable<bool> PresetActionRunner::openAppTask(std::shared_ptr<DockPreset> preset, std::string appURL,
                                                      std::string actionType)
{
    const std::string name = DockPresetManager::appDisplayName(appURL);
    console("  • " + name + " - Executing " + actionType + "...");
    std::exception_ptr failure;
    try {
        co_await executeAppAction(std::move(preset), appURL);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        console("     ❌ " + name + " action failed: " + describe(failure));
        co_return false;
    }
    console("     ✅ " + name + " action completed");
    co_return true;
}

asio::awaitable<bool> PresetActionRunner::ideTask(std::shared_ptr<DockPreset> preset, std::string appURL,
                                                  std::string actionType)
{
    const std::string name = DockPresetManager::appDisplayName(appURL);
    console("  • " + name + " - Executing " + actionType + "...");
    const std::shared_ptr<platform::Clock> timer = clock();
    std::exception_ptr failure;
    try {
        co_await executeAppAction(std::move(preset), appURL);
        // The settling pause is inside the try block, so cutting it short makes the task fail even
        // though the project was already opened.
        const bool fullPause = co_await platform::pauseFor(timer, kIDESettleTime);
        if (!fullPause)
            throw core::CancellationError();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        console("     ❌ " + name + " IDE action failed: " + describe(failure));
        co_return false;
    }
    console("     ✅ " + name + " IDE action completed");
    co_return true;
}

// Works through its entries one after another, with a pause after each successful switch, so two
// profiles of one group are not switched at the same time. A failed entry does not stop the rest
// but fails the group: with 3 entries and the second failing, the third is still tried and the run
// adds 1 to skipped.
asio::awaitable<bool> PresetActionRunner::browserTask(std::shared_ptr<DockPreset> preset, std::string groupKey,
                                                      std::vector<std::string> appURLs)
{
    console("  🌐 Processing " + groupKey + " profiles...");
    const std::shared_ptr<platform::Clock> timer = clock();
    bool allSucceeded = true;
    for (const auto& appURL : appURLs) {
        console("    • " + DockPresetManager::appDisplayName(appURL) + " - Switching profile...");
        std::exception_ptr failure;
        try {
            co_await executeAppAction(preset, appURL);
            const bool fullPause = co_await platform::pauseFor(timer, kProfileSettleTime);
            if (!fullPause)
                throw core::CancellationError();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            console("       ❌ Profile switch failed: " + describe(failure));
            allSucceeded = false;
            continue;
        }
        console("       ✅ Profile switched");
    }
    co_return allSucceeded;
}

asio::awaitable<void> PresetActionRunner::executeAppAction(std::shared_ptr<DockPreset> preset, std::string appURL)
{
    // Reads the table afresh instead of taking the one runActions read, so the method also works
    // when called alone, and an action changed in between is used in its new form.
    auto readActions = [preset] { return preset->appActions(); };
    std::optional<std::string> text = co_await platform::awaitOnQueue(mainQueue(), readActions);
    if (!text || text->empty())
        throw core::ActionExecutionError::invalidConfiguration();

    // Logs the reason and returns the exception for the caller to throw; the error is
    // invalidConfiguration whatever the description says.
    auto decodingFailed = [](const std::string& description) {
        console("     ❌ Failed to decode action configuration: " + description);
        return core::ActionExecutionError::invalidConfiguration();
    };
    auto parsed = json::parse(*text);
    if (!parsed)
        throw decodingFailed(parsed.error().message());
    if (!parsed->is_object())
        throw decodingFailed("the action table is no JSON object");
    // Points into parsed, which stays in this coroutine's frame. usableEntry has checked that
    // "actionType" is a string, so reading it below needs no further test.
    const json::Value* entry = usableEntry(*parsed, appURL);
    if (!entry)
        throw decodingFailed(core::ActionExecutionError::invalidConfiguration().description());

    const std::string type = (*entry)["actionType"].get<std::string>();
    console("     Action type: " + type);
    json::Value actionConfig = *entry;
    if (type == "open_app") {
        co_await executeOpenAppAction(appURL);
    } else if (type == "open_in_ide") {
        co_await executeOpenInIDEAction(appURL, std::move(actionConfig));
    } else if (type == "open_browser_profile") {
        co_await executeOpenBrowserProfileAction(appURL, std::move(actionConfig));
    } else {
        console("     ⚠️ Unknown action type: " + type);
        throw decodingFailed(core::ActionExecutionError::invalidConfiguration().description());
    }
}

} // namespace tarnwick
