#include "app/hotkeys/HotkeyModel.h"

namespace tarnwick {

using platform::JsonErrorKind;
namespace json = platform::json;

std::string_view rawValue(HotkeyTriggerType type)
{
    switch (type) {
    case HotkeyTriggerType::single:
        return "single";
    case HotkeyTriggerType::sequence:
        return "sequence";
    case HotkeyTriggerType::multiPress:
        return "multiPress";
    }
    return "single";
}

std::optional<HotkeyTriggerType> hotkeyTriggerType(std::string_view raw)
{
    for (auto type : {HotkeyTriggerType::single, HotkeyTriggerType::sequence, HotkeyTriggerType::multiPress})
        if (rawValue(type) == raw)
            return type;
    return std::nullopt;
}

json::Value KeyCombination::toJson() const
{
    return json::Value{{"carbonKeyCode", carbonKeyCode}, {"modifierRawValue", modifierRawValue}};
}

KeyCombination KeyCombination::fromJson(const json::Value& value, const std::string& path)
{
    return KeyCombination{json::required<std::uint32_t>(value, "carbonKeyCode", path),
                          json::required<std::uint64_t>(value, "modifierRawValue", path)};
}

json::Value PresetHotkeyConfiguration::toJson() const
{
    json::Value out{{"presetID", presetID.string()}, {"triggerType", std::string(rawValue(triggerType))}};
    if (actionKey)
        out["actionKey"] = actionKey->toJson();
    if (multiPressCount)
        out["multiPressCount"] = *multiPressCount;
    if (multiPressKey)
        out["multiPressKey"] = multiPressKey->toJson();
    return out;
}

PresetHotkeyConfiguration PresetHotkeyConfiguration::fromJson(const json::Value& value, const std::string& path)
{
    PresetHotkeyConfiguration config;
    config.presetID = json::required<platform::Uuid>(value, "presetID", path);
    auto raw = json::required<std::string>(value, "triggerType", path);
    auto type = hotkeyTriggerType(raw);
    if (!type)
        json::detail::fail(JsonErrorKind::dataCorrupted, json::detail::joinKey(path, "triggerType"),
                           "cannot initialize HotkeyTriggerType from invalid String value " + raw);
    config.triggerType = *type;
    config.actionKey = json::optional<KeyCombination>(value, "actionKey", path);
    config.multiPressCount = json::optional<std::int64_t>(value, "multiPressCount", path);
    config.multiPressKey = json::optional<KeyCombination>(value, "multiPressKey", path);
    return config;
}

json::Value encodeHotkeyConfigurations(const HotkeyConfigurationMap& configurations)
{
    json::Value out = json::Value::array();
    for (const auto& [id, config] : configurations) {
        out.push_back(id.string());
        out.push_back(config.toJson());
    }
    return out;
}

HotkeyConfigurationMap decodeHotkeyConfigurations(const json::Value& value)
{
    if (!value.is_array())
        json::detail::fail(JsonErrorKind::typeMismatch, "",
                           "expected an Array but found " + json::detail::typeName(value));
    if (value.size() % 2 != 0)
        json::detail::fail(JsonErrorKind::dataCorrupted, "",
                           "expected collection of key-value pairs; encountered odd-length array instead");
    HotkeyConfigurationMap out;
    for (std::size_t i = 0; i < value.size(); i += 2) {
        auto id = json::as<platform::Uuid>(value[i], json::detail::joinIndex("", i));
        out.insert_or_assign(id, json::as<PresetHotkeyConfiguration>(value[i + 1], json::detail::joinIndex("", i + 1)));
    }
    return out;
}

} // namespace tarnwick
