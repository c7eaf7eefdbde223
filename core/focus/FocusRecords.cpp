#include "core/focus/FocusRecords.h"

#include "platform/collation/Collation.h"
#include "platform/foundation/Text.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace tarnwick {

namespace json = platform::json;
using platform::Uuid;

std::vector<FocusPresetDescriptor> FocusPresetDescriptor::normalized(const std::vector<FocusPresetDescriptor>& raw)
{
    // Dropping comes before de-duplication: a bad first name for an id lets a later good one stay.
    std::vector<FocusPresetDescriptor> kept;
    kept.reserve(raw.size());
    std::unordered_set<Uuid> seen;
    for (const auto& descriptor : raw) {
        std::string name = platform::trimmed(descriptor.name);
        if (name.empty())
            continue;
        const std::string lower = platform::lowercased(name);
        if (lower == "undefined" || lower == "null")
            continue;
        if (!seen.insert(descriptor.id).second)
            continue;
        kept.push_back(FocusPresetDescriptor{descriptor.id, std::move(name)});
    }
    // One collation key per name (the list is re-published at every preset change, on the main
    // thread); the ids' upper-case texts break ties, and their byte order is that of the UUIDs.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        keys.emplace_back(platform::localizedCaseInsensitiveSortKey(kept[i].name), i);
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        return kept[a.second].id < kept[b.second].id;
    });
    std::vector<FocusPresetDescriptor> sorted;
    sorted.reserve(kept.size());
    for (const auto& key : keys)
        sorted.push_back(std::move(kept[key.second]));
    kept = std::move(sorted);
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
