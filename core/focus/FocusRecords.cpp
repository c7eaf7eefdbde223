#include "core/focus/FocusRecords.h"

#include "platform/collation/Collation.h"
#include "platform/foundation/Text.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace tarnwick {

namespace json = platform::json;
using platform::Uuid;

namespace {

// "undefined" or "null" in any case. Lower-casing every name through ICU just for this would cost
// more than the rest of the clean-up: no character outside ASCII lower-cases to the letters of
// these words, so only all-ASCII names of their length can match.
bool isPlaceholderName(std::string_view name)
{
    auto equalsIgnoringAsciiCase = [&](std::string_view word) {
        if (name.size() != word.size())
            return false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            const auto c = static_cast<unsigned char>(name[i]);
            if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != static_cast<unsigned char>(word[i]))
                return false;
        }
        return true;
    };
    return equalsIgnoringAsciiCase("undefined") || equalsIgnoringAsciiCase("null");
}

} // namespace

std::vector<FocusPresetDescriptor> FocusPresetDescriptor::normalized(const std::vector<FocusPresetDescriptor>& raw)
{
    // Dropping comes before de-duplication: a bad first name for an id lets a later good one stay.
    std::vector<FocusPresetDescriptor> kept;
    kept.reserve(raw.size());
    std::unordered_set<Uuid> seen;
    seen.reserve(raw.size());
    for (const auto& descriptor : raw) {
        std::string name = platform::trimmed(descriptor.name);
        if (name.empty())
            continue;
        if (isPlaceholderName(name))
            continue;
        if (!seen.insert(descriptor.id).second)
            continue;
        kept.push_back(FocusPresetDescriptor{descriptor.id, std::move(name)});
    }
    // One collation key per name (the list is re-published at every preset change, on the main
    // thread); the ids' upper-case texts break ties, and their byte order is that of the UUIDs.
    // The keys share one buffer and the sort moves indices only: a list of thousands of presets
    // then costs a few allocations rather than one per name and per step.
    const std::size_t count = kept.size();
    std::string keys;
    std::vector<std::size_t> ends;
    ends.reserve(count);
    for (const auto& descriptor : kept) {
        keys += platform::localizedCaseInsensitiveSortKey(descriptor.name);
        ends.push_back(keys.size());
    }
    auto key = [&](std::size_t i) {
        const std::size_t begin = i == 0 ? 0 : ends[i - 1];
        return std::string_view(keys).substr(begin, ends[i] - begin);
    };
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (const int c = key(a).compare(key(b)))
            return c < 0;
        return kept[a].id < kept[b].id;
    });
    // Into that order in place, one cycle of the permutation at a time; a placed slot is marked
    // with `count`.
    for (std::size_t i = 0; i < count; ++i) {
        if (order[i] == count)
            continue;
        FocusPresetDescriptor held = std::move(kept[i]);
        std::size_t j = i;
        while (order[j] != i) {
            const std::size_t next = order[j];
            kept[j] = std::move(kept[next]);
            order[j] = count;
            j = next;
        }
        kept[j] = std::move(held);
        order[j] = count;
    }
    return kept;
}

FocusPresetDescriptor FocusPresetDescriptor::fromJson(const json::Value& v, const std::string& path)
{
    return FocusPresetDescriptor{json::required<Uuid>(v, "id", path), json::required<std::string>(v, "name", path)};
}

json::Value FocusPresetDescriptor::toJson() const { return json::Value{{"id", id.string()}, {"name", name}}; }

FocusPresetSnapshot FocusPresetSnapshot::fromJson(const json::Value& v, const std::string& path)
{
    FocusPresetSnapshot snapshot;
    snapshot.version = json::required<std::int64_t>(v, "version", path);
    snapshot.generatedAt = json::required<platform::Date>(v, "generatedAt", path);
    snapshot.presets = json::required<std::vector<FocusPresetDescriptor>>(v, "presets", path);
    return snapshot;
}

json::Value FocusPresetSnapshot::toJson() const
{
    json::Value list = json::Value::array();
    for (const auto& descriptor : presets)
        list.push_back(descriptor.toJson());
    return json::Value{{"generatedAt", focusDateValue(generatedAt)}, {"presets", std::move(list)}, {"version", version}};
}

FocusApplyRequest FocusApplyRequest::fromJson(const json::Value& v, const std::string& path)
{
    FocusApplyRequest request;
    request.id = json::required<Uuid>(v, "id", path);
    request.presetID = json::required<Uuid>(v, "presetID", path);
    request.createdAt = json::required<platform::Date>(v, "createdAt", path);
    return request;
}

json::Value FocusApplyRequest::toJson() const
{
    return json::Value{{"createdAt", focusDateValue(createdAt)}, {"id", id.string()}, {"presetID", presetID.string()}};
}

json::Value focusDateValue(platform::Date date)
{
    const double seconds = platform::referenceDateSeconds(date);
    // 2^53: every whole double below it is an exact integer.
    if (std::trunc(seconds) == seconds && std::fabs(seconds) < 9007199254740992.0)
        return json::Value(static_cast<std::int64_t>(seconds));
    // nlohmann writes the shortest decimal that parses back to the same double.
    return json::Value(seconds);
}

Expected<std::string, std::string> encodeFocusJSON(const json::Value& value)
{
    return json::encodeEscapingSlashes(value);
}

} // namespace tarnwick
