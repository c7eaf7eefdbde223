#pragma once
// Small valid contracts that the Wyrlo tests mutate one field at a time.
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/Json.h"
#include "wyrlo/contracts/ContractSchema.h"

namespace tarnwick::wyrlo::testing {

using Json = platform::json::Value;

// Two DTOs (an enum and a struct that holds it), a read action, a mutating action and an event.
inline Json baseContract()
{
    return Json::parse(R"({
      "schemaVersion": 1, "contractID": "demo.colors", "contractVersion": "1.2.0", "name": "Demo",
      "types": [
        {"name": "Color", "kind": "enum", "cases": ["red", "blue"]},
        {"name": "Item", "kind": "struct", "fields": [
          {"name": "id", "type": "UUID"}, {"name": "label", "type": "String?"}, {"name": "color", "type": "Color"}]}
      ],
      "actions": [
        {"id": "demo.colors.read", "symbol": "read", "method": "readColor", "scope": "demo.colors.read",
         "input": "Void", "output": "Color", "mutation": false},
        {"id": "demo.items.put", "symbol": "put", "method": "putItem", "scope": "demo.items.write",
         "input": "Item", "output": "[Item]", "mutation": true}
      ],
      "events": [{"id": "demo.items.changed", "symbol": "changed", "payload": "Item"}]
    })");
}

inline ContractSchema baseSchema()
{
    return ContractSchema::load(baseContract().dump());
}

// The message of the diagnostic that loading `text` throws, or "loaded".
inline std::string loadOutcome(const std::string& text)
{
    try {
        ContractSchema::load(text);
        return "loaded";
    } catch (const ContractDiagnostic& d) {
        return d.message();
    }
}

// A struct DTO named `name` with fields of the given types, named f0, f1, ...
inline Json structDTO(const std::string& name, std::initializer_list<std::string> types)
{
    Json fields = Json::array();
    int i = 0;
    for (const auto& t : types)
        fields.push_back({{"name", "f" + std::to_string(i++)}, {"type", t}});
    return {{"name", name}, {"kind", "struct"}, {"fields", fields}};
}

} // namespace tarnwick::wyrlo::testing
