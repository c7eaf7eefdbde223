// The grant archive decoder on arbitrary bytes: it either gives records that pass validation and
// encode to an archive that decodes to the same records, or fails with a WyrloError.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wyrlo/transport/WyrloError.h"
#include "wyrlo/trust/IntegrationArchive.h"

using namespace tarnwick::wyrlo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        auto records = IntegrationArchive::decode(bytes);
        if (IntegrationArchive::decode(IntegrationArchive::encode(records)) != records)
            std::abort();
    } catch (const WyrloError&) {
    }
    return 0;
}
