// The negotiation payload: a requirement read from a peer's JSON, then its diagnostics against
// a fixed provider contract. Every failure is the reader's error, a WyrloError or a diagnostic.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wyrlo/transport/ContractRequirement.h"
#include "wyrlo/transport/WyrloError.h"

using namespace tarnwick::wyrlo;

namespace {
const ContractSchema& provider()
{
    static const ContractSchema schema = ContractSchema::load(R"({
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
    return schema;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        auto payload = JSONValue::read(text);
        auto requirement = payload.decode<ContractRequirement>();
        (void)requirement.diagnostics(provider());
    } catch (const tarnwick::platform::JsonDecodingError&) {
    } catch (const WyrloError&) {
    } catch (const ContractDiagnostic&) {
    }
    return 0;
}
