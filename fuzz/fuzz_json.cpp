// Fuzzes strict JSON decoding: parsing, typed reading of the result, and printing it back.
#include "platform/foundation/Json.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tarnwick::platform;

template<class T>
void tryAs(const json::Value& value)
{
    try {
        (void)json::as<T>(value);
    } catch (const JsonDecodingError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed)
        return 0;
    tryAs<json::Value>(*parsed);
    tryAs<std::map<std::string, std::optional<std::string>>>(*parsed);
    tryAs<std::vector<std::int32_t>>(*parsed);
    tryAs<std::vector<std::uint8_t>>(*parsed);
    tryAs<std::vector<double>>(*parsed);
    tryAs<std::vector<float>>(*parsed);
    tryAs<std::vector<Date>>(*parsed);
    tryAs<std::vector<Uuid>>(*parsed);
    tryAs<std::map<std::string, std::vector<bool>>>(*parsed);
    try {
        if (parsed->is_object()) {
            (void)json::required<std::int64_t>(*parsed, "id");
            (void)json::optional<Date>(*parsed, "date");
        }
    } catch (const JsonDecodingError&) {
    }
    // What was read prints back to text that reads as the same value.
    auto again = json::parse(parsed->dump());
    if (!again || *again != *parsed) {
        std::fprintf(stderr, "JSON changed when printed and read back\n");
        std::abort();
    }
    return 0;
}
