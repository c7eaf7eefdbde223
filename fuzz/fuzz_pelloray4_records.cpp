// Fuzzes the version-4 bridge's documents: the dock list Pelloray 4 publishes and the dock choice
// stored in a preset. What is read is written back and reads the same.
#include "core/pelloray/PellorayRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto docks = PellorayInfo::decodeList(text)) {
        auto again = PellorayInfo::decodeList(PellorayInfo::encodeList(*docks));
        if (!again || *again != *docks) {
            std::fprintf(stderr, "a dock list changed when written and read back\n");
            std::abort();
        }
    }
    if (auto configuration = PellorayConfiguration::decode(text)) {
        if (PellorayConfiguration::decode(configuration->encoded()) != configuration) {
            std::fprintf(stderr, "a dock choice changed when written and read back\n");
            std::abort();
        }
        (void)configuration->normalized(configuration->hiddenDockIds);
    }
    return 0;
}
