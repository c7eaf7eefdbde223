#include "core/actions/ActionRegistry.h"

#include "core/actions/AppActions.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/log/Console.h"

namespace tarnwick::core {

namespace json = platform::json;

namespace {
template<class Action, class Make>
ActionTypeDescriptor descriptor(std::function<bool(std::string_view)> isAvailable, Make make)
{
    return ActionTypeDescriptor{std::string(Action::kActionType), std::move(isAvailable),
                                [](const json::Value& v) -> std::shared_ptr<AppAction> {
                                    return std::make_shared<Action>(Action::fromJson(v));
                                },
                                [make]() -> std::shared_ptr<AppAction> { return std::make_shared<Action>(make()); }};
}
} // namespace

ActionRegistry& ActionRegistry::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<ActionRegistry> registry;
    return *registry;
}

ActionRegistry::ActionRegistry()
{
    registerAction(descriptor<OpenAppAction>(&AppAction::isAvailable, [] { return OpenAppAction(); }));
    registerAction(descriptor<OpenInIDEAction>(&OpenInIDEAction::isAvailable, [] { return OpenInIDEAction(""); }));
    registerAction(descriptor<OpenBrowserProfileAction>(&OpenBrowserProfileAction::isAvailable,
                                                        [] { return OpenBrowserProfileAction(); }));
}

void ActionRegistry::registerAction(ActionTypeDescriptor type)
{
    std::string key = type.actionType;
    registeredActions_[key] = std::move(type);
}

std::vector<std::string> ActionRegistry::getAvailableActions() const
{
    std::vector<std::string> out;
    for (const auto& [type, _] : registeredActions_)
        out.push_back(type);
    return out;
}

std::vector<std::string> ActionRegistry::getAvailableActions(std::string_view appPath) const
{
    std::vector<std::string> out;
    for (const auto& [type, descriptor] : registeredActions_)
        if (descriptor.isAvailable && descriptor.isAvailable(appPath))
            out.push_back(type);
    return out;
}

std::shared_ptr<AppAction> ActionRegistry::createAction(const AppActionConfiguration& configuration) const
{
    auto it = registeredActions_.find(configuration.actionType);
    if (it == registeredActions_.end()) {
        platform::console("Unknown action type: " + configuration.actionType);
        return nullptr;
    }
    auto parsed = json::parse(configuration.configuration);
    if (!parsed) {
        platform::console("Failed to decode action configuration: " + parsed.error().message());
        return nullptr;
    }
    try {
        return it->second.decode(*parsed);
    } catch (const platform::JsonDecodingError& e) {
        platform::console("Failed to decode action configuration: " + e.error().message());
        return nullptr;
    }
}

std::shared_ptr<AppAction> ActionRegistry::createDefaultAction(std::string_view actionType) const
{
    auto it = registeredActions_.find(actionType);
    if (it == registeredActions_.end() || !it->second.makeDefault)
        return nullptr;
    return it->second.makeDefault();
}

} // namespace tarnwick::core
