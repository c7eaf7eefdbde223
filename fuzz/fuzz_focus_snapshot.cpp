// Fuzzes the decoding of the published preset snapshot (read by the Focus extension), and the
// clean-up of a preset list: it keeps only good names, each id once, and cleaning twice changes
// nothing.
#include "core/focus/FocusRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto snapshot = decodeFocusRecord<FocusPresetSnapshot>(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!snapshot)
        return 0;
    const auto cleaned = FocusPresetDescriptor::normalized(snapshot->presets);
    std::unordered_set<platform::Uuid> ids;
    for (const auto& descriptor : cleaned) {
        if (descriptor.name.empty() || !ids.insert(descriptor.id).second) {
            std::fprintf(stderr, "a cleaned list kept an empty name or an id twice\n");
            std::abort();
        }
    }
    if (FocusPresetDescriptor::normalized(cleaned) != cleaned) {
        std::fprintf(stderr, "cleaning a cleaned list changed it\n");
        std::abort();
    }
    snapshot->presets = cleaned;
    auto text = encodeFocusRecord(*snapshot);
    if (!text) {
        std::fprintf(stderr, "a decoded snapshot could not be written\n");
        std::abort();
    }
    auto again = decodeFocusRecord<FocusPresetSnapshot>(*text);
    if (!again || again->presets != cleaned || again->version != snapshot->version) {
        std::fprintf(stderr, "a snapshot changed when written and read back\n");
        std::abort();
    }
    return 0;
}
