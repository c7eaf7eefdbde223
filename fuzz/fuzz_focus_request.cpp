// Fuzzes the decoding of the Focus extension's request file, which the application trusts enough
// to switch the Dock: strict reading, and what was read writes back to a file that reads the same.
#include "core/focus/FocusRecords.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto request = decodeFocusRecord<FocusApplyRequest>(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!request)
        return 0;
    auto text = encodeFocusRecord(*request);
    if (!text || text->find('\n') != std::string::npos || !text->starts_with("{\"createdAt\":")) {
        std::fprintf(stderr, "a decoded request did not encode as one compact object\n");
        std::abort();
    }
    auto again = decodeFocusRecord<FocusApplyRequest>(*text);
    // Dates travel as doubles: far from 2001 they may move by the double's resolution.
    if (!again || again->id != request->id || again->presetID != request->presetID
        || std::chrono::abs(again->createdAt - request->createdAt) > std::chrono::milliseconds(1)) {
        std::fprintf(stderr, "a request changed when written and read back\n");
        std::abort();
    }
    return 0;
}
