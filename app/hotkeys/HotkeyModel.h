#pragma once
// The value types of the advanced hotkeys: the kind of a preset's trigger, a key with its
// modifiers, one preset's advanced configuration and the running count of a multi-press, with
// the JSON forms they are stored in.
#include "platform/foundation/Date.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Uuid.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

enum class HotkeyTriggerType { single, sequence, multiPress };

// "single", "sequence", "multiPress".
std::string_view rawValue(HotkeyTriggerType type);
// Exact match of a raw value; none for any other text.
std::optional<HotkeyTriggerType> hotkeyTriggerType(std::string_view rawValue);

// A key (Carbon virtual key code) and the NSEvent modifier flags held with it.
struct KeyCombination {
    std::uint32_t carbonKeyCode = 0;
    std::uint64_t modifierRawValue = 0;

    bool operator==(const KeyCombination&) const = default;

    // {"carbonKeyCode": n, "modifierRawValue": n}
    platform::json::Value toJson() const;
    static KeyCombination fromJson(const platform::json::Value& value, const std::string& path = {});
};

// One preset's advanced trigger.
struct PresetHotkeyConfiguration {
    platform::Uuid presetID;
    HotkeyTriggerType triggerType = HotkeyTriggerType::single;
    std::optional<KeyCombination> actionKey;      // sequence: the key pressed in scope mode
    std::optional<std::int64_t> multiPressCount;  // multiPress: presses that fire
    std::optional<KeyCombination> multiPressKey;  // multiPress: the key pressed repeatedly

    bool operator==(const PresetHotkeyConfiguration&) const = default;

    // Absent optional fields are left out of the object; "presetID" and "triggerType" are
    // required when reading, an unknown trigger type fails.
    platform::json::Value toJson() const;
    static PresetHotkeyConfiguration fromJson(const platform::json::Value& value, const std::string& path = {});
};

using HotkeyConfigurationMap = std::map<platform::Uuid, PresetHotkeyConfiguration>;

// The stored form of the configurations: a map keyed by UUID is written as one flat array
// alternating the key's upper-case text and its configuration, as the platform's JSON coder
// writes a map whose keys are neither strings nor integers.
platform::json::Value encodeHotkeyConfigurations(const HotkeyConfigurationMap& configurations);
// Throws platform::JsonDecodingError for an odd count, a bad UUID text or a bad configuration.
HotkeyConfigurationMap decodeHotkeyConfigurations(const platform::json::Value& value);

// The running count of one preset's multi-press.
struct MultiPressCounter {
    std::int64_t count = 0;
    platform::Date lastPressAt;
};

} // namespace tarnwick
