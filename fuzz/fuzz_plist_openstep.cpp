// Fuzzes the old-style text reader (the form `defaults read` prints), then each writer on what it
// read.
#include "support/PlistRoundTrip.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tarnwick;
    auto value = platform::Plist::parseOpenStep(std::string_view(reinterpret_cast<const char*>(data), size));
    if (value)
        fuzz::checkRoundTrips(*value);
    return 0;
}
