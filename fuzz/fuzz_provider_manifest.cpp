// Provider manifests: any bytes give a manifest or a ContractDiagnostic and nothing else; a
// manifest names the loaded contract and its actions in document order, and its JSON form reads
// back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wyrlo/trust/ProviderManifest.h"

using namespace tarnwick::wyrlo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ProviderManifest manifest;
    try {
        manifest = ProviderManifest::load(bytes);
    } catch (const ContractDiagnostic&) {
        return 0;
    }
    if (size > ContractSchema::maximumDocumentBytes)
        std::abort();
    auto schema = ContractSchema::load(bytes);
    if (manifest.schemaVersion != schema.schemaVersion || manifest.contractID != schema.contractID
        || manifest.contractVersion != schema.contractVersion || manifest.actions.size() != schema.actions.size())
        std::abort();
    for (std::size_t i = 0; i < manifest.actions.size(); ++i)
        if (manifest.actions[i] != schema.actions[i].id)
            std::abort();
    auto text = manifest.toJson().dump();
    auto parsed = tarnwick::platform::json::parse(text);
    if (!parsed || !(ProviderManifest::fromJson(*parsed) == manifest))
        std::abort();
    return 0;
}
