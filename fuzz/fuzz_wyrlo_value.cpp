// The value validator: the first line of the input is a type expression, the rest a JSON value,
// checked against a contract with enums, structs, optionals and arrays. It accepts or fails
// with invalidMessage, nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wyrlo/transport/ContractRequirement.h"
#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/transport/WyrloMessage.h"

using namespace tarnwick::wyrlo;

namespace {
const ContractSchema& contract()
{
    static const ContractSchema schema = ContractSchema::load(R"({
      "schemaVersion": 1, "contractID": "demo.values", "contractVersion": "1.0.0", "name": "Values",
      "types": [
        {"name": "Color", "kind": "enum", "cases": ["red", "blue"]},
        {"name": "Tag", "kind": "struct", "fields": [{"name": "id", "type": "UUID"}, {"name": "note", "type": "String?"},
                                                   {"name": "colors", "type": "[Color]?"}, {"name": "n", "type": "Int64"}]},
        {"name": "Box", "kind": "struct", "fields": [{"name": "tags", "type": "[Tag]"}, {"name": "flag", "type": "Bool?"}]},
        {"name": "Anything", "kind": "struct", "fields": []}
      ],
      "actions": [{"id": "demo.values.a", "symbol": "a", "method": "a", "scope": "demo.values.a",
                   "input": "Box", "output": "[[Tag?]]?", "mutation": false}],
      "events": []
    })");
    return schema;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto newline = input.find('\n');
    if (newline == std::string_view::npos || newline > 128)
        return 0;
    auto type = input.substr(0, newline);
    auto body = input.substr(newline + 1);
    // Values reach the validator only through frames, which bound their nesting.
    if (!FrameCodec::nestingWithinLimit(
            std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())))
        return 0;
    JSONValue value;
    try {
        value = JSONValue::read(body);
    } catch (const tarnwick::platform::JsonDecodingError&) {
        return 0;
    }
    try {
        ContractValueValidator::validate(value, type, contract());
    } catch (const WyrloError& e) {
        if (!(e == WyrloError::Case::invalidMessage))
            std::abort();
    }
    return 0;
}
