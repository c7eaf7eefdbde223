// Bytes -> validated transfer records: every accepted input re-encodes and decodes to equal records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/app/exchange/TransferFuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto failure = tarnwick::testing::checkTransferBytes(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (failure) {
        std::fprintf(stderr, "%s\n", failure->c_str());
        std::abort();
    }
    return 0;
}
