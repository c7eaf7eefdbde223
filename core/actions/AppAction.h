#pragma once
// What happens to one application of a preset when the preset is applied: open it (the default),
// open a project in an IDE, or open a browser with a profile. A preset keeps its actions in its
// "appActions" text: a compact JSON object from each application's key (AppKey.h) to an
// AppActionConfiguration, whose "configuration" is the action's own JSON in standard Base64.
#include "platform/foundation/Json.h"
#include "platform/foundation/Uuid.h"

#include <asio/awaitable.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core {

class AppAction {
public:
    virtual ~AppAction() = default;

    // The type string the action is stored and registered under ("open_app", ...).
    virtual std::string actionType() const = 0;
    virtual std::string displayName() const = 0;
    virtual std::string description() const = 0;
    // The name of the symbol shown for the action.
    virtual std::string iconName() const = 0;
    // Carries out the action for one application entry, as it stands in the preset. Throws
    // ActionExecutionError (or CancellationError).
    virtual asio::awaitable<void> execute(std::string appURL) const = 0;
    virtual bool hasConfiguration() const = 0;

    virtual const platform::Uuid& id() const = 0;
    // The action's own JSON form (what "configuration" holds).
    virtual platform::json::Value toJson() const = 0;

    // The shared default of the type-level availability test: offered for every application.
    static bool isAvailable(std::string_view) { return true; }
};

// The stored form of one action.
struct AppActionConfiguration {
    std::string actionType;
    std::string configuration; // the action's JSON, as bytes

    static AppActionConfiguration fromJson(const platform::json::Value& value, const std::string& path = {});
    platform::json::Value toJson() const;
    friend bool operator==(const AppActionConfiguration&, const AppActionConfiguration&) = default;
};

using AppActionMap = std::map<std::string, AppActionConfiguration>;

// The whole text as a map; none when it is unreadable (no JSON object, or one member that does
// not decode).
std::optional<AppActionMap> decodeAppActions(std::string_view text);
// Compact JSON. A key that is no UTF-8 cannot be encoded: std::runtime_error.
std::string encodeAppActions(const AppActionMap& map);

// The bytes of an action's JSON form (compact).
std::string actionConfigurationBytes(const AppAction& action);

} // namespace tarnwick::core
