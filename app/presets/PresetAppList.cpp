#include "app/presets/PresetAppList.h"

#include "platform/foundation/Json.h"

namespace tarnwick {

PresetAppList decodePresetAppList(std::string_view text)
{
    using State = PresetAppList::State;
    auto parsed = platform::json::parse(text);
    if (!parsed)
        return {State::malformed, {}};
    if (!parsed->is_array())
        return {State::notArrayOfStrings, {}};
    std::vector<std::string> apps;
    apps.reserve(parsed->size());
    for (auto& entry : *parsed) {
        if (!entry.is_string())
            return {State::notArrayOfStrings, {}};
        apps.push_back(std::move(entry.get_ref<std::string&>()));
    }
    return {State::readable, std::move(apps)};
}

PresetAppList decodePresetAppList(const std::optional<std::string>& text)
{
    if (!text)
        return {};
    return decodePresetAppList(std::string_view(*text));
}

} // namespace tarnwick
