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
#include <utility>
#include <vector>

namespace tarnwick {

enum class HotkeyTriggerType { single, sequence, multiPress };

// "single", "sequence", "multiPress".
std::string_view rawValue(HotkeyTriggerType type);
// Exact match of a raw value; none for any other text.
std::optional<HotkeyTriggerType> hotkeyTriggerType(std::string_view rawValue);
// Every kind, in the order the trigger picker lists them.
inline constexpr HotkeyTriggerType kAllHotkeyTriggerTypes[] = {HotkeyTriggerType::single, HotkeyTriggerType::sequence,
                                                              HotkeyTriggerType::multiPress};
// "Single Press", "Key Sequence", "Multi-Press".
std::string_view displayName(HotkeyTriggerType type);
// "Press once to activate", "Enter scope, then press action key", "Tap multiple times quickly".
std::string_view description(HotkeyTriggerType type);
// The symbol image of the picker: "keyboard", "arrow.right.arrow.left", "2.circle".
std::string_view iconName(HotkeyTriggerType type);

// The nine keys a multi-press can use alone: left and right Shift (56, 60), Command (55, 54),
// Option (58, 61), Control (59, 62), and Caps Lock (57).
bool isModifierOnlyKeyCode(std::uint32_t keyCode);

// A key (Carbon virtual key code) and the NSEvent modifier flags held with it.
struct KeyCombination {
    std::uint32_t carbonKeyCode = 0;
    std::uint64_t modifierRawValue = 0;

    bool operator==(const KeyCombination&) const = default;

    bool isModifierOnly() const { return isModifierOnlyKeyCode(carbonKeyCode); }
    // The key text: a modifier key's glyph alone ("⇧"), else the glyphs of the Command, Option,
    // Control and Shift bits in the order ⌘⌥⌃⇧ and the key's name ("⌘⌥⌃⇧A", "⌃\uF860F1");
    // a key the registration library does not know adds no name ("⇧", or "" without modifiers).
    // Function-key names keep their private-use joiner: views drop it when drawing.
    std::string displayString() const;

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

    // The trigger text of the preset rows: single "⌘A", sequence "→ ⌘A", multiPress "2× ⇧";
    // "Not set" when the key (or the count) the kind needs is absent.
    std::string displayString() const;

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

// The stored array read pair by pair, so that one entry a newer or damaged writer left (an
// unknown trigger type, say) costs only that entry. Pairs that do not decode are kept as they
// were written, to be written back unchanged.
struct StoredHotkeyConfigurations {
    HotkeyConfigurationMap configurations;
    // The key and value of each pair that did not decode, in stored order.
    std::vector<std::pair<platform::json::Value, platform::json::Value>> unreadable;
    // One message per pair that did not decode.
    std::vector<std::string> errors;
};
// Throws platform::JsonDecodingError only when `value` is not an array at all.
StoredHotkeyConfigurations decodeHotkeyConfigurationsByEntry(const platform::json::Value& value);
// The stored array of `configurations` followed by the kept pairs.
platform::json::Value encodeHotkeyConfigurations(const HotkeyConfigurationMap& configurations,
                                                 const std::vector<std::pair<platform::json::Value, platform::json::Value>>& kept);

// The running count of one preset's multi-press. Without a counter a preset counts as 0 presses,
// the last one in the distant past.
struct MultiPressCounter {
    std::int64_t count = 0;
    platform::Date lastPressAt = platform::Date::min();
};

// The state the advanced hotkey manager publishes: idle, or in scope mode since `enteredAt`.
struct HotkeyState {
    enum class Kind { idle, inScope };
    Kind kind = Kind::idle;
    platform::Date enteredAt{}; // inScope only

    static HotkeyState idle() { return {}; }
    static HotkeyState inScope(platform::Date enteredAt) { return {Kind::inScope, enteredAt}; }
    bool isIdle() const { return kind == Kind::idle; }

    friend bool operator==(const HotkeyState& a, const HotkeyState& b)
    {
        return a.kind == b.kind && (a.kind == Kind::idle || a.enteredAt == b.enteredAt);
    }
    // "Idle" or "In Scope Mode".
    std::string description() const;
};

} // namespace tarnwick
