// Contract loading: any bytes load or fail with a ContractDiagnostic; a loaded schema exports
// (or is too long in canonical form), and the export loads back to the same schema and bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wyrlo/contracts/ContractSchema.h"

using namespace tarnwick::wyrlo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ContractSchema schema;
    try {
        schema = ContractSchema::load(bytes);
    } catch (const ContractDiagnostic&) {
        return 0;
    }
    std::string text;
    try {
        text = schema.exported();
    } catch (const ContractDiagnostic& d) {
        if (d.message() != "contract: canonical export exceeds 65536 bytes")
            std::abort();
        return 0;
    }
    auto again = ContractSchema::load(text);
    if (!(again == schema) || again.exported() != text)
        std::abort();
    return 0;
}
