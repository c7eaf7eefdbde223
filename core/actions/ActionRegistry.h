#pragma once
// The action types by their type strings: turns a stored AppActionConfiguration back into an
// action, makes a fresh default action of a type, and lists the types offered for an application.
#include "core/actions/AppAction.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::core {

// One action type as the registry holds it.
struct ActionTypeDescriptor {
    std::string actionType;
    std::function<bool(std::string_view appPath)> isAvailable;
    // Reads the action's JSON; throws platform::JsonDecodingError.
    std::function<std::shared_ptr<AppAction>(const platform::json::Value&)> decode;
    // A fresh action of the type; none for types without a default.
    std::function<std::shared_ptr<AppAction>()> makeDefault;
};

class ActionRegistry {
public:
    static ActionRegistry& shared();
    ActionRegistry();

    // Replaces a type registered under the same string (start-up only: no lock).
    void registerAction(ActionTypeDescriptor type);
    // Every registered type string, sorted.
    std::vector<std::string> getAvailableActions() const;
    // The type strings offered for the application, sorted.
    std::vector<std::string> getAvailableActions(std::string_view appPath) const;
    // The stored action, with the id and settings it was stored with; none (and a console line)
    // for an unknown type or undecodable configuration.
    std::shared_ptr<AppAction> createAction(const AppActionConfiguration& configuration) const;
    std::shared_ptr<AppAction> createDefaultAction(std::string_view actionType) const;

private:
    std::map<std::string, ActionTypeDescriptor, std::less<>> registeredActions_;
};

} // namespace tarnwick::core
