#pragma once
// The per-application actions of a preset, kept in the preset's "appActions" text: reads the
// action of one application entry, stores and removes actions, lists and runs them, drops the
// entries that no longer belong to the preset, and writes a diagnostic report.
//
// The preset is any stored object with the attributes "appActions" and "name"; every operation
// but the two asynchronous ones runs on the thread of the preset's context, and the writing ones
// save that context. Lookups find a member also under the older form of the entry's key (the
// other final "/"), and writing an entry's member replaces that form.
#include "core/actions/AppAction.h"
#include "platform/dispatch/Clock.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ManagedObjectContext.h"

#include <asio/awaitable.hpp>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::core {

// A failed operation of the manager: the empty entry (domain "ActionManager", code 1) or the
// store's own error of a failed save (its domain and code).
class ActionManagerError : public std::runtime_error {
public:
    ActionManagerError(std::string domain, long code, const std::string& localizedDescription)
        : std::runtime_error(localizedDescription), domain_(std::move(domain)), code_(code)
    {
    }
    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    std::string localizedDescription() const { return what(); }

private:
    std::string domain_;
    long code_;
};

class ActionManager {
public:
    using Preset = platform::ManagedObject;
    using Context = platform::ManagedObjectContext;

    static ActionManager& shared();
    // Pauses between executed actions run on `clock` (none: Clock::shared() at the time).
    explicit ActionManager(std::shared_ptr<platform::Clock> clock = nullptr);

    // The key of an application entry in the "appActions" text (AppKey.h).
    static std::string normalizedAppURLKey(std::string_view appURL);

    // The entry's action; a new open-app action when it has no usable one.
    std::shared_ptr<AppAction> getAction(const Preset& preset, const std::string& appURL) const;
    // Stores the action under the entry's key and saves. Throws ActionManagerError.
    void setAction(Preset& preset, const std::string& appURL, const AppAction& action, Context& context) const;
    void removeAction(Preset& preset, const std::string& appURL, Context& context) const;
    // The members that decode into actions, under their stored names.
    std::map<std::string, std::shared_ptr<AppAction>> getAllActions(const Preset& preset) const;
    // Reads the action here, on the preset's thread, and runs it on the pool; its error is passed on.
    asio::awaitable<void> executeAction(const Preset& preset, std::string appURL) const;
    // Reads the actions here and runs them on the pool one after another, pausing 0.1 s after each
    // that succeeds; a failure is a console line. Never fails.
    asio::awaitable<void> executeActions(const Preset& preset, std::vector<std::string> appURLs) const;
    bool hasCustomAction(const Preset& preset, const std::string& appURL) const;
    std::string getActionType(const Preset& preset, const std::string& appURL) const;
    // The text as a generic JSON object; none when absent, not JSON or not an object.
    std::optional<platform::json::Value> getDebugInfo(const Preset& preset) const;
    void cleanupOrphanedActions(Preset& preset, const std::vector<std::string>& validAppURLs, Context& context) const;
    std::string validateActionSystem(const Preset& preset) const;
    void resetAllActions(Preset& preset, Context& context) const;
    void cleanupCorruptedActions(Preset& preset, Context& context) const;

private:
    void writeMap(Preset& preset, const AppActionMap& map, Context& context) const;
    void writeText(Preset& preset, const std::string& text, Context& context) const;

    std::shared_ptr<platform::Clock> clock_;
};

} // namespace tarnwick::core
