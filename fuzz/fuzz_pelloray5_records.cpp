// Fuzzes the version-5 documents (snapshot, response, request): each that reads is written back,
// and its written form reads again to the same written form.
#include "core/pelloray/Pelloray5Records.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tarnwick;

namespace {

template<class Record>
void roundTrip(std::string_view text, const char* what)
{
    auto record = decodePelloray5<Record>(text);
    if (!record)
        return;
    const std::string written = encodePelloray5(*record);
    auto again = decodePelloray5<Record>(written);
    if (!again || encodePelloray5(*again) != written) {
        std::fprintf(stderr, "a %s changed when written and read back\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    roundTrip<Pelloray5Snapshot>(text, "snapshot");
    roundTrip<Pelloray5Response>(text, "response");
    roundTrip<Pelloray5Request>(text, "request");
    return 0;
}
