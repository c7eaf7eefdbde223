/*
 * Gives the advanced hotkey values their display text and their JSON form. Saving goes from a
 * configuration map through each value's toJson into one flat array of alternating ids and
 * configurations; loading walks that array in steps of two and hands each half to its own decoder.
 * Two loaders share the layout: one throws at the first bad element, the other sets bad pairs
 * aside so that the encoder taking kept pairs can append them again. Trigger kinds pass through
 * one table of raw strings in both directions, and key texts are built from modifier glyphs and a
 * key name.
 */
#include "app/hotkeys/HotkeyModel.h"

#include "platform/hotkeys/KeyCodes.h"

namespace tarnwick {

using platform::JsonErrorKind;
namespace json = platform::json;

// These strings are what toJson stores, so changing one makes configurations already saved with it
// fail to decode.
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
    // Reached only by a value outside the three enumerators; the switch has no default case, so
    // the fallback stands here.
    return "single";
}

std::optional<HotkeyTriggerType> hotkeyTriggerType(std::string_view raw)
{
    // Compares against rawValue, so reading and writing share one spelling; "Single" with a
    // capital finds nothing. A new kind must be added to this list too, or it could be written but
    // not read back.
    for (auto type : {HotkeyTriggerType::single, HotkeyTriggerType::sequence, HotkeyTriggerType::multiPress})
        if (rawValue(type) == raw)
            return type;
    return std::nullopt;
}

// Display text only: the JSON code here uses rawValue, so this wording can change without touching
// stored configurations.
std::string_view displayName(HotkeyTriggerType type)
{
    switch (type) {
    case HotkeyTriggerType::single:
        return "Single Press";
    case HotkeyTriggerType::sequence:
        return "Key Sequence";
    case HotkeyTriggerType::multiPress:
        return "Multi-Press";
    }
    return {};
}

std::string_view description(HotkeyTriggerType type)
{
    switch (type) {
    case HotkeyTriggerType::single:
        return "Press once to activate";
    case HotkeyTriggerType::sequence:
        return "Enter scope, then press action key";
    case HotkeyTriggerType::multiPress:
        return "Tap multiple times quickly";
    }
    return {};
}

std::string_view iconName(HotkeyTriggerType type)
{
    switch (type) {
    case HotkeyTriggerType::single:
        return "keyboard";
    case HotkeyTriggerType::sequence:
        return "arrow.right.arrow.left";
    case HotkeyTriggerType::multiPress:
        return "2.circle";
    }
    return {};
}

namespace {
// The glyph of a modifier key; none for other keys.
const char* modifierKeyGlyph(std::uint32_t keyCode)
{
    // Left and right keys share a glyph. The result is also the test behind isModifierOnlyKeyCode,
    // so a case added here changes which keys count as modifier-only as well as how they are
    // drawn.
    switch (keyCode) {
    case 56:
    case 60:
        return "\u21E7";
    case 55:
    case 54:
        return "\u2318";
    case 58:
    case 61:
        return "\u2325";
    case 59:
    case 62:
        return "\u2303";
    case 57:
        return "\u21EA";
    default:
        return nullptr;
    }
}
} // namespace

bool isModifierOnlyKeyCode(std::uint32_t keyCode)
{
    return modifierKeyGlyph(keyCode) != nullptr;
}

std::string KeyCombination::displayString() const
{
    // Returns before the flags are read: key code 56 with the Command bit set still shows only the
    // Shift glyph.
    if (const char* glyph = modifierKeyGlyph(carbonKeyCode))
        return glyph;
    namespace flags = platform::modifier_flags;
    // Bits other than these four leave no trace in the text, yet the defaulted equality compares
    // the whole value, so two combinations can read alike and still differ.
    std::string text;
    if (modifierRawValue & flags::kCommand)
        text += "\u2318";
    if (modifierRawValue & flags::kOption)
        text += "\u2325";
    if (modifierRawValue & flags::kControl)
        text += "\u2303";
    if (modifierRawValue & flags::kShift)
        text += "\u21E7";
    return text + platform::keyDisplayName(carbonKeyCode);
}

std::string PresetHotkeyConfiguration::displayString() const
{
    switch (triggerType) {
    case HotkeyTriggerType::single:
        return actionKey ? actionKey->displayString() : "Not set";
    case HotkeyTriggerType::sequence:
        return actionKey ? "\u2192 " + actionKey->displayString() : "Not set";
    case HotkeyTriggerType::multiPress:
        // Count and key are separate optionals and either may be absent, so both are tested before
        // they are dereferenced below.
        if (!multiPressKey || !multiPressCount)
            return "Not set";
        return std::to_string(*multiPressCount) + "\u00D7 " + multiPressKey->displayString();
    }
    return "Not set";
}

std::string HotkeyState::description() const
{
    return kind == Kind::idle ? "Idle" : "In Scope Mode";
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
    // The optional fields are written whenever they are present, whatever the trigger type, so a
    // multi-press key left on a sequence preset survives saving and loading.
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
    // An unknown kind must end the decoding here, since the value is dereferenced just below; the
    // joined path makes the error point at the field itself.
    if (!type)
        json::detail::fail(JsonErrorKind::dataCorrupted, json::detail::joinKey(path, "triggerType"),
                           "cannot initialize HotkeyTriggerType from invalid String value " + raw);
    config.triggerType = *type;
    // Nothing ties these fields to the trigger type: a sequence without an action key still
    // decodes, and displayString then reports "Not set".
    config.actionKey = json::optional<KeyCombination>(value, "actionKey", path);
    config.multiPressCount = json::optional<std::int64_t>(value, "multiPressCount", path);
    config.multiPressKey = json::optional<KeyCombination>(value, "multiPressKey", path);
    return config;
}

json::Value encodeHotkeyConfigurations(const HotkeyConfigurationMap& configurations)
{
    // Each preset takes two elements, so two presets give [id1, config1, id2, config2]. The id
    // appears twice, as the key and as presetID inside the configuration.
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
    // An even size is what keeps value[i + 1] inside the array in the loop below.
    if (value.size() % 2 != 0)
        json::detail::fail(JsonErrorKind::dataCorrupted, "",
                           "expected collection of key-value pairs; encountered odd-length array instead");
    HotkeyConfigurationMap out;
    for (std::size_t i = 0; i < value.size(); i += 2) {
        auto id = json::as<platform::Uuid>(value[i], json::detail::joinIndex("", i));
        // A repeated id keeps its last configuration. The map key comes from the array's key
        // element and is not compared with the presetID inside.
        out.insert_or_assign(id, json::as<PresetHotkeyConfiguration>(value[i + 1], json::detail::joinIndex("", i + 1)));
    }
    return out;
}

StoredHotkeyConfigurations decodeHotkeyConfigurationsByEntry(const json::Value& value)
{
    if (!value.is_array())
        json::detail::fail(JsonErrorKind::typeMismatch, "",
                           "expected an Array but found " + json::detail::typeName(value));
    StoredHotkeyConfigurations out;
    for (std::size_t i = 0; i < value.size(); i += 2) {
        // With three elements, the pair at 0 and 1 is read, then i = 2 meets this test before
        // value[3] would be touched.
        if (i + 1 == value.size()) {
            // A key without its value: nothing to keep it with.
            out.errors.push_back("expected collection of key-value pairs; encountered odd-length array instead");
            break;
        }
        try {
            auto id = json::as<platform::Uuid>(value[i], json::detail::joinIndex("", i));
            // Both halves are decoded before the insertion, so a pair that throws adds nothing to
            // the map and the loop goes on with the next one.
            out.configurations.insert_or_assign(
                id, json::as<PresetHotkeyConfiguration>(value[i + 1], json::detail::joinIndex("", i + 1)));
        } catch (const platform::JsonDecodingError& e) {
            out.errors.push_back(e.error().message());
            // The raw values are kept rather than anything half decoded, so whatever this code
            // cannot read is written back as it was.
            out.unreadable.emplace_back(value[i], value[i + 1]);
        }
    }
    return out;
}

json::Value encodeHotkeyConfigurations(const HotkeyConfigurationMap& configurations,
                                       const std::vector<std::pair<json::Value, json::Value>>& kept)
{
    json::Value out = encodeHotkeyConfigurations(configurations);
    // Kept pairs come last, and decoding lets the last duplicate win, so a caller should drop a
    // kept pair once its preset has a new configuration.
    for (const auto& [key, value] : kept) {
        out.push_back(key);
        out.push_back(value);
    }
    return out;
}

} // namespace tarnwick
