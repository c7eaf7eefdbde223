#include "core/actions/ActionManager.h"

#include "core/actions/ActionErrors.h"
#include "core/actions/ActionRegistry.h"
#include "core/actions/AppActions.h"
#include "core/actions/AppKey.h"
#include "platform/dispatch/ClockAwait.h"
#include "platform/dispatch/Executors.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Text.h"
#include "platform/log/Console.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include <set>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

namespace tarnwick::core {

namespace json = platform::json;
using platform::console;

namespace {

constexpr const char* kAppActions = "appActions";

std::optional<std::string> textAttribute(const platform::ManagedObject& object, const char* name)
{
    auto value = object.value(name);
    if (auto* text = std::get_if<std::string>(&value))
        return *text;
    return std::nullopt;
}

std::string presetName(const platform::ManagedObject& preset)
{
    return textAttribute(preset, "name").value_or("Unknown");
}

// Absent (no text): none; unreadable: a readable flag of false.
struct MapRead {
    bool present = false;
    std::optional<AppActionMap> map; // none: unreadable
};

MapRead readMap(const platform::ManagedObject& preset)
{
    MapRead read;
    auto text = textAttribute(preset, kAppActions);
    if (!text)
        return read;
    read.present = true;
    read.map = decodeAppActions(*text);
    return read;
}

// The member of the entry: under its key, else under the older form of it.
AppActionMap::const_iterator findMember(const AppActionMap& map, std::string_view appURL)
{
    auto it = map.find(normalizedAppKey(appURL));
    if (it != map.end())
        return it;
    if (auto older = olderAppKey(appURL))
        return map.find(*older);
    return map.end();
}

std::size_t graphemeCount(const std::string& text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        return text.size();
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    it->setText(unicode);
    std::size_t count = 0;
    for (it->first(); it->next() != icu::BreakIterator::DONE;)
        ++count;
    return count;
}

bool isBlank(const std::string& text) { return platform::trimmed(text).empty(); }

} // namespace

ActionManager& ActionManager::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<ActionManager> manager;
    return *manager;
}

ActionManager::ActionManager(std::shared_ptr<platform::Clock> clock) : clock_(std::move(clock)) {}

std::string ActionManager::normalizedAppURLKey(std::string_view appURL) { return normalizedAppKey(appURL); }

void ActionManager::writeText(Preset& preset, const std::string& text, Context& context) const
{
    const platform::AttributeValue previous = preset.value(kAppActions);
    preset.setValue(kAppActions, text);
    preset.willChangeValue(kAppActions);
    preset.didChangeValue(kAppActions);
    auto saved = context.save();
    if (!saved) {
        // The failed change must not ride along with a later, unrelated save.
        preset.setValue(kAppActions, previous);
        throw ActionManagerError(saved.error().domain, saved.error().code, saved.error().localizedDescription);
    }
}

void ActionManager::writeMap(Preset& preset, const AppActionMap& map, Context& context) const
{
    writeText(preset, encodeAppActions(map), context);
}

std::shared_ptr<AppAction> ActionManager::getAction(const Preset& preset, const std::string& appURL) const
{
    auto read = readMap(preset);
    if (read.map) {
        auto it = findMember(*read.map, appURL);
        if (it != read.map->end())
            if (auto action = ActionRegistry::shared().createAction(it->second))
                return action;
    }
    return std::make_shared<OpenAppAction>();
}

void ActionManager::setAction(Preset& preset, const std::string& appURL, const AppAction& action,
                              Context& context) const
{
    if (appURL.empty())
        throw ActionManagerError("ActionManager", 1, "Cannot set action for empty app URL");
    const std::string key = normalizedAppKey(appURL);
    auto read = readMap(preset);
    AppActionMap map;
    if (read.map) {
        map = std::move(*read.map);
    } else if (read.present) {
        // One bad member makes the whole text unreadable; keep every member that still decodes
        // rather than dropping the other applications' actions with it.
        auto parsed = json::parse(*textAttribute(preset, kAppActions));
        if (parsed && parsed->is_object()) {
            std::size_t dropped = 0;
            for (auto it = parsed->begin(); it != parsed->end(); ++it) {
                try {
                    map[it.key()] = AppActionConfiguration::fromJson(it.value());
                } catch (const platform::JsonDecodingError&) {
                    ++dropped;
                }
            }
            if (dropped > 0)
                console("DEBUG: Dropped " + std::to_string(dropped) + " unreadable action configurations");
        }
    }
    AppActionConfiguration configuration{action.actionType(), actionConfigurationBytes(action)};
    if (auto older = olderAppKey(appURL))
        map.erase(*older);
    map[key] = std::move(configuration);
    writeMap(preset, map, context);
    console("DEBUG: Saved action for " + key + " in preset " + presetName(preset));
}

void ActionManager::removeAction(Preset& preset, const std::string& appURL, Context& context) const
{
    const std::string key = normalizedAppKey(appURL);
    auto read = readMap(preset);
    if (!read.map)
        return;
    bool removed = read.map->erase(key) > 0;
    if (auto older = olderAppKey(appURL))
        removed |= read.map->erase(*older) > 0;
    writeMap(preset, *read.map, context);
    console((removed ? "DEBUG: Removed action for " : "DEBUG: No action for ") + key + " in preset " +
            presetName(preset));
}

std::map<std::string, std::shared_ptr<AppAction>> ActionManager::getAllActions(const Preset& preset) const
{
    std::map<std::string, std::shared_ptr<AppAction>> out;
    auto read = readMap(preset);
    if (!read.map)
        return out;
    for (const auto& [name, configuration] : *read.map)
        if (auto action = ActionRegistry::shared().createAction(configuration))
            out[name] = std::move(action);
    return out;
}

namespace {
asio::awaitable<void> runOne(std::shared_ptr<AppAction> action, std::string appURL)
{
    co_await action->execute(std::move(appURL));
}

asio::awaitable<void> runInTurn(std::vector<std::pair<std::string, std::shared_ptr<AppAction>>> actions,
                                std::shared_ptr<platform::Clock> clock)
{
    for (auto& [appURL, action] : actions) {
        std::string failure;
        try {
            co_await action->execute(appURL);
            if (!co_await platform::pauseFor(clock, std::chrono::milliseconds(100)))
                failure = CancellationError().what();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!failure.empty())
            console("Failed to execute action for " + appURL + ": " + failure);
    }
}
} // namespace

asio::awaitable<void> ActionManager::executeAction(const Preset& preset, std::string appURL) const
{
    // Read here, on the preset's thread; only the action runs on the pool.
    auto action = getAction(preset, appURL);
    auto run = runOne(std::move(action), std::move(appURL));
    co_await asio::co_spawn(platform::poolExecutor(), std::move(run), asio::use_awaitable);
}

asio::awaitable<void> ActionManager::executeActions(const Preset& preset, std::vector<std::string> appURLs) const
{
    std::vector<std::pair<std::string, std::shared_ptr<AppAction>>> actions;
    for (auto& appURL : appURLs)
        actions.emplace_back(appURL, getAction(preset, appURL));
    auto run = runInTurn(std::move(actions), clock_ ? clock_ : platform::Clock::shared());
    co_await asio::co_spawn(platform::poolExecutor(), std::move(run), asio::use_awaitable);
}

bool ActionManager::hasCustomAction(const Preset& preset, const std::string& appURL) const
{
    auto read = readMap(preset);
    return read.map && findMember(*read.map, appURL) != read.map->end();
}

std::string ActionManager::getActionType(const Preset& preset, const std::string& appURL) const
{
    return getAction(preset, appURL)->actionType();
}

std::optional<json::Value> ActionManager::getDebugInfo(const Preset& preset) const
{
    auto text = textAttribute(preset, kAppActions);
    if (!text)
        return std::nullopt;
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return std::move(*parsed);
}

void ActionManager::cleanupOrphanedActions(Preset& preset, const std::vector<std::string>& validAppURLs,
                                           Context& context) const
{
    std::set<std::string> valid;
    for (const auto& appURL : validAppURLs) {
        valid.insert(normalizedAppKey(appURL));
        if (auto older = olderAppKey(appURL))
            valid.insert(*older);
    }
    auto read = readMap(preset);
    if (!read.map)
        return;
    const std::size_t removed =
        std::erase_if(*read.map, [&](const auto& member) { return !valid.count(member.first); });
    if (removed == 0)
        return;
    writeMap(preset, *read.map, context);
    console("DEBUG: Cleaned up " + std::to_string(removed) + " orphaned action configurations");
}

void ActionManager::resetAllActions(Preset& preset, Context& context) const
{
    writeText(preset, "", context);
    console("DEBUG: Reset all actions for preset " + presetName(preset));
}

void ActionManager::cleanupCorruptedActions(Preset& preset, Context& context) const
{
    auto read = readMap(preset);
    if (!read.map)
        return;
    const std::size_t removed = std::erase_if(*read.map, [](const auto& member) { return isBlank(member.first); });
    if (removed == 0)
        return;
    writeMap(preset, *read.map, context);
    console("DEBUG: Cleaned up " + std::to_string(removed) + " corrupted action configurations with empty keys");
}

std::string ActionManager::validateActionSystem(const Preset& preset) const
{
    std::vector<std::string> lines;
    lines.push_back("=== ACTION SYSTEM VALIDATION ===");
    lines.push_back("Preset: " + presetName(preset));
    lines.push_back("Preset ID: " + preset.objectID().uriRepresentation());
    auto join = [&lines] {
        std::string out;
        for (std::size_t i = 0; i < lines.size(); ++i)
            out += (i ? "\n" : "") + lines[i];
        return out;
    };
    auto text = textAttribute(preset, kAppActions);
    if (!text) {
        lines.push_back("❌ No appActions attribute found");
        return join();
    }
    if (text->empty()) {
        lines.push_back("✅ appActions is empty (no actions configured)");
        return join();
    }
    lines.push_back("📊 appActions JSON length: " + std::to_string(graphemeCount(*text)) + " characters");
    if (!platform::isValidUtf8(*text)) {
        lines.push_back("❌ Could not convert appActions to data");
        return join();
    }
    auto parsed = json::parse(*text);
    if (!parsed) {
        lines.push_back("❌ JSON parsing failed: " + parsed.error().message());
    } else if (parsed->is_object()) {
        lines.push_back("✅ appActions JSON is valid");
        lines.push_back("📋 Action configurations found: " + std::to_string(parsed->size()));
        for (auto it = parsed->begin(); it != parsed->end(); ++it) {
            lines.push_back("  • " + it.key());
            if (it.value().is_object()) {
                auto type = it.value().find("actionType");
                if (type != it.value().end() && type->is_string())
                    lines.push_back("    Action Type: " + type->get<std::string>());
            }
        }
    }
    auto typed = json::decodeAs<AppActionMap>(*text);
    if (!typed) {
        lines.push_back("❌ ActionConfiguration decoding failed: " + typed.error().message());
    } else {
        lines.push_back("✅ Successfully decoded as ActionConfiguration");
        for (const auto& [name, configuration] : *typed) {
            const std::string normalized = normalizedAppKey(name);
            lines.push_back("  • " + name);
            lines.push_back("    Normalized: " + normalized);
            lines.push_back(std::string("    URL is normalized: ") + (normalized == name ? "✅" : "❌"));
            lines.push_back("    Action Type: " + configuration.actionType);
            if (auto action = ActionRegistry::shared().createAction(configuration)) {
                lines.push_back("    Action Creation: ✅");
                lines.push_back("    Display Name: " + action->displayName());
            } else {
                lines.push_back("    Action Creation: ❌");
            }
        }
    }
    lines.push_back("=== END VALIDATION ===");
    return join();
}

} // namespace tarnwick::core
