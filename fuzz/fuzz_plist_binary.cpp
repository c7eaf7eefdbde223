// Fuzzes the binary property-list reader, then each writer on what it read.
#include "support/PlistRoundTrip.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tarnwick;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    platform::PlistFormat format{};
    auto value = platform::Plist::parse(bytes, &format);
    if (format != platform::PlistFormat::Binary || !value)
        return 0;
    fuzz::checkRoundTrips(*value);
    return 0;
}
