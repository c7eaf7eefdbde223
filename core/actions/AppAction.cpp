/*
 * Moves a preset's actions between their stored text and typed configurations. The text is a JSON
 * object whose members each wrap an action's own JSON bytes in Base64, so encoding dumps JSON
 * twice: once for the action, once for the whole map. Decoding stops at the raw bytes and leaves
 * their meaning to the action type.
 */
#include "core/actions/AppAction.h"

#include "platform/foundation/Base64.h"

#include <stdexcept>

namespace tarnwick::core {

namespace json = platform::json;

AppActionConfiguration AppActionConfiguration::fromJson(const json::Value& value, const std::string& path)
{
    AppActionConfiguration c;
    c.actionType = json::required<std::string>(value, "actionType", path);
    const std::string base64 = json::required<std::string>(value, "configuration", path);
    auto bytes = platform::base64DecodeToString(base64);
    // Bad Base64 fails with the member's key path, in the same style as a missing or mistyped
    // member.
    if (!bytes)
        json::detail::fail(platform::JsonErrorKind::dataCorrupted, json::detail::joinKey(path, "configuration"),
                           "Encountered Data is not valid Base64.");
    c.configuration = std::move(*bytes);
    return c;
}

json::Value AppActionConfiguration::toJson() const
{
    return json::Value{{"actionType", actionType}, {"configuration", platform::base64Encode(configuration)}};
}

std::optional<AppActionMap> decodeAppActions(std::string_view text)
{
    auto decoded = json::decodeAs<AppActionMap>(text);
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}

std::string encodeAppActions(const AppActionMap& map)
{
    json::Value object = json::Value::object();
    for (const auto& [key, configuration] : map)
        object[key] = configuration.toJson();
    try {
        // The configuration is plain ASCII after Base64, so text that is not UTF-8 can reach dump
        // only through a key or an actionType.
        return object.dump();
    } catch (const json::Value::exception& e) {
        throw std::runtime_error(std::string("The actions could not be encoded: ") + e.what());
    }
}

std::string actionConfigurationBytes(const AppAction& action)
{
    try {
        return action.toJson().dump();
    } catch (const json::Value::exception& e) {
        throw std::runtime_error(std::string("The action could not be encoded: ") + e.what());
    }
}

} // namespace tarnwick::core
