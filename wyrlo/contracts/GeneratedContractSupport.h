#pragma once
// What the generated contract modules call: the JSON coding of their records and enumerations,
// the once-only load of their embedded contract, and the typed calls over a WyrloClient. Only
// modules that link the Wyrlo calls include it.
//
// Every macro defined once this header is read turns a schema name of that spelling into name_
// in the generated code (the build lists them), so it includes no more than the generated code
// needs: the client is declared, not included, and the calls that need it are compiled with it.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/foundation/Json.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/Uuid.h"
#include "wyrlo/contracts/ContractSchema.h"
#include "wyrlo/transport/ContractRequirement.h"
#include "wyrlo/transport/JSONValue.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/transport/WyrloMessage.h"

namespace tarnwick::wyrlo {
class WyrloClient;
}

namespace tarnwick::wyrlo::contractcoding {

namespace json = platform::json;

inline json::Value encode(const std::string& value) { return value; }
inline json::Value encode(bool value) { return value; }
inline json::Value encode(std::int64_t value) { return value; }
inline json::Value encode(const platform::Uuid& value) { return value.string(); }
template<class T>
    requires requires(const T& t) { t.toJson(); }
json::Value encode(const T& value)
{
    return value.toJson();
}
// Declared together: arrays of optionals and optionals of arrays nest either way.
template<class T>
json::Value encode(const std::vector<T>& values);
template<class T>
json::Value encode(const std::optional<T>& value);
template<class T>
json::Value encode(const std::vector<T>& values)
{
    json::Value out = json::Value::array();
    for (const auto& value : values)
        out.push_back(encode(value));
    return out;
}
// No value is null (a record's optional member without a value is left out instead).
template<class T>
json::Value encode(const std::optional<T>& value)
{
    return value ? encode(*value) : json::Value(nullptr);
}

// A required member: missing, null or of the wrong kind fails.
template<class T>
T required(const json::Value& object, std::string_view key, const std::string& path)
{
    return json::required<T>(object, key, path);
}
// An optional member: missing and null both give no value.
template<class T>
std::optional<T> optional(const json::Value& object, std::string_view key, const std::string& path)
{
    return json::optional<T>(object, key, path);
}
// Checks that a record's value is an object.
inline void requireObject(const json::Value& value, const std::string& path)
{
    (void)json::object(value, path);
}
[[noreturn]] inline void unknownCase(const std::string& path, const std::string& raw)
{
    json::detail::fail(platform::JsonErrorKind::dataCorrupted, path, "no case named \"" + raw + "\"");
}

// The embedded contract, loaded once by its caller's static; a text the loader rejects is a broken
// build, and the process stops.
ContractSchema loadEmbedded(std::string_view text);

// Defined with the client (WyrloClient.cpp).
asio::awaitable<void> connect(std::shared_ptr<WyrloClient> transport, ContractRequirement requirement);
asio::awaitable<JSONValue> request(std::shared_ptr<WyrloClient> transport, ContractRequirement requirement,
                                   std::string action, JSONValue payload, double timeout);

// One request, never repeated: whatever happens to it is the caller's to decide.
template<class Output, class Input = std::monostate>
asio::awaitable<Output> call(std::shared_ptr<WyrloClient> transport, ContractRequirement requirement,
                             std::string action, Input input, double timeout)
{
    JSONValue payload;
    if constexpr (!std::is_same_v<Input, std::monostate>)
        payload = JSONValue::fromRecordJson(encode(input));
    auto requesting = request(std::move(transport), std::move(requirement), std::move(action), std::move(payload), timeout);
    auto answer = co_await std::move(requesting);
    if constexpr (std::is_void_v<Output>) {
        if (!answer.isNull())
            throw WyrloError(WyrloError::Case::invalidMessage);
        co_return;
    } else {
        co_return answer.template decode<Output>();
    }
}

// The first checks of an event message: a valid message of the event kind.
inline void requireEvent(const WyrloMessage& message)
{
    message.validate();
    if (message.kind != WyrloMessage::Kind::event)
        throw WyrloError(WyrloError::Case::invalidMessage);
}

} // namespace tarnwick::wyrlo::contractcoding
