// JSONValue reading: any text reads or fails with the reader's error; a value that reads writes
// text that reads back to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wyrlo/transport/JSONValue.h"

using namespace tarnwick::wyrlo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    JSONValue value;
    try {
        value = JSONValue::read(text);
    } catch (const tarnwick::platform::JsonDecodingError&) {
        return 0;
    }
    auto written = value.text(); // the reader only accepts valid UTF-8, so writing cannot fail
    auto again = JSONValue::read(written);
    if (!(again == value) || again.text() != written)
        std::abort();
    return 0;
}
