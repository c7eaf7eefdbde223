// The text forms of the advanced hotkeys and their stored JSON.
#include "app/hotkeys/HotkeyModel.h"
#include "platform/hotkeys/KeyCodes.h"

#include <gtest/gtest.h>

namespace tarnwick::testing {
namespace {

using platform::Uuid;
using namespace platform::modifier_flags;

// The table is read both ways: rawValue gives the text for a type and hotkeyTriggerType gives the
// type for that text. The JSON tests below hold the same raw strings under triggerType, so
// changing one breaks the match with stored configurations.
TEST(HotkeyModel, TriggerTypesReadAsThePickerShowsThem)
{
    struct Row {
        HotkeyTriggerType type;
        const char *raw, *name, *description, *icon;
    };
    const Row rows[] = {
        {HotkeyTriggerType::single, "single", "Single Press", "Press once to activate", "keyboard"},
        {HotkeyTriggerType::sequence, "sequence", "Key Sequence", "Enter scope, then press action key",
         "arrow.right.arrow.left"},
        {HotkeyTriggerType::multiPress, "multiPress", "Multi-Press", "Tap multiple times quickly", "2.circle"},
    };
    // The index moves in step with the rows, so the rows must stand in the order of
    // kAllHotkeyTriggerTypes.
    std::size_t index = 0;
    for (const auto& row : rows) {
        EXPECT_EQ(kAllHotkeyTriggerTypes[index++], row.type) << "the picker's order";
        EXPECT_EQ(rawValue(row.type), row.raw);
        EXPECT_EQ(hotkeyTriggerType(row.raw), row.type);
        EXPECT_EQ(displayName(row.type), row.name);
        EXPECT_EQ(description(row.type), row.description);
        EXPECT_EQ(iconName(row.type), row.icon);
    }
    // The match is exact: "Single" differs by its capital alone and still gives nullopt, and an
    // unknown word gives nullopt rather than a default type.
    EXPECT_EQ(hotkeyTriggerType("Single"), std::nullopt);
    EXPECT_EQ(hotkeyTriggerType("double"), std::nullopt);
    EXPECT_EQ(HotkeyState::idle().description(), "Idle");
    EXPECT_EQ(HotkeyState::inScope(platform::Date{}).description(), "In Scope Mode");
}

TEST(HotkeyModel, KeyTextOfTheEdgeCases)
{
    struct Row {
        std::uint32_t key;
        std::uint64_t modifiers;
        const char* text;
    };
    const Row rows[] = {
        {56, kCommand, "⇧"},                                  // a modifier key ignores its flags
        {0, kCommand | kOption | kControl | kShift, "⌘⌥⌃⇧A"}, // the glyph order ⌘⌥⌃⇧
        {0, kShift | kCommand, "⌘⇧A"},
        {63, 0, "FN"},
        {52, 0, ""},
        {52, kShift, "⇧"},
        {200, kControl, "⌃"},
        {57, 0, "⇪"},
        {60, kShift, "⇧"},
        {55, 0, "⌘"},
        {54, 0, "⌘"},
        {58, 0, "⌥"},
        {61, 0, "⌥"},
        {59, 0, "⌃"},
        {62, kOption, "⌃"},
        {122, kControl, "⌃\uF860F1"},
        {109, 0, "\uF861F10"},
        {49, kCommand, "⌘␣"},
        {18, kOption | 0x10000 | 0x800000, "⌥1"}, // other bits are carried but not shown
        {39, 0, "\""},
        {114, 0, "?\u20DD"},
    };
    for (const auto& row : rows)
        EXPECT_EQ((KeyCombination{row.key, row.modifiers}.displayString()), row.text) << row.key;
}

TEST(HotkeyModel, KeyTextOfEveryCodeIsTheGlyphsThenTheTableName)
{
    // Codes 54 to 62 are the modifier keys, 57 among them. Code 63 lies just outside, so its FN
    // must come from the name table and does take glyphs in front.
    for (std::uint32_t code = 0; code <= 130; ++code) {
        const bool modifierKey = code >= 54 && code <= 62;
        EXPECT_EQ(isModifierOnlyKeyCode(code), modifierKey) << code;
        // Modifier keys drop their flags, so glyphs followed by name does not hold for them: 56
        // with kCommand reads ⇧ without a ⌘.
        if (modifierKey)
            continue;
        EXPECT_EQ((KeyCombination{code, 0}.displayString()), platform::keyDisplayName(code)) << code;
        EXPECT_EQ((KeyCombination{code, kCommand | kControl}.displayString()), "⌘⌃" + platform::keyDisplayName(code))
            << code;
    }
}

// The trigger type decides which fields count. A single press looks at the action key, so count 2
// with a multi-press key still reads "Not set". A multi-press needs both count and key: 2 with
// Shift gives "2× ⇧", and without either one the text is "Not set".
TEST(HotkeyModel, TriggerText)
{
    const Uuid id = Uuid::generate();
    const KeyCombination shift{56, 0}, commandA{0, kCommand};
    struct Row {
        PresetHotkeyConfiguration configuration;
        const char* text;
    };
    const Row rows[] = {
        {{id, HotkeyTriggerType::single, commandA, std::nullopt, std::nullopt}, "⌘A"},
        {{id, HotkeyTriggerType::single, std::nullopt, 2, shift}, "Not set"},
        {{id, HotkeyTriggerType::sequence, KeyCombination{18, 0}, std::nullopt, std::nullopt}, "→ 1"},
        {{id, HotkeyTriggerType::sequence, std::nullopt, std::nullopt, std::nullopt}, "Not set"},
        {{id, HotkeyTriggerType::multiPress, std::nullopt, 2, shift}, "2× ⇧"},
        {{id, HotkeyTriggerType::multiPress, std::nullopt, 3, commandA}, "3× ⌘A"},
        {{id, HotkeyTriggerType::multiPress, std::nullopt, std::nullopt, shift}, "Not set"},
        {{id, HotkeyTriggerType::multiPress, std::nullopt, 2, std::nullopt}, "Not set"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.configuration.displayString(), row.text) << row.text;
}

TEST(HotkeyModel, TwoConfigurationsEncodeAsOneFlatArray)
{
    const Uuid a = *Uuid::parse("0C1F3E52-4A4B-4F3A-9E0D-5B2E7C1A9F01");
    const Uuid b = *Uuid::parse("7D2A6B10-93C4-4E8B-A1F2-C3D4E5F60718");
    HotkeyConfigurationMap map;
    map[a] = {a, HotkeyTriggerType::sequence, KeyCombination{18, kCommand}, std::nullopt, std::nullopt};
    map[b] = {b, HotkeyTriggerType::multiPress, std::nullopt, 2, KeyCombination{56, 0}};
    // Keys and values alternate in one array instead of forming an object. Within a value
    // nlohmann::json sorts the member names, which puts actionKey before presetID, and fields
    // without a value are left out. Command is stored as 1048576.
    EXPECT_EQ(encodeHotkeyConfigurations(map).dump(),
              R"(["0C1F3E52-4A4B-4F3A-9E0D-5B2E7C1A9F01",{"actionKey":{"carbonKeyCode":18,"modifierRawValue":1048576},)"
              R"("presetID":"0C1F3E52-4A4B-4F3A-9E0D-5B2E7C1A9F01","triggerType":"sequence"},)"
              R"("7D2A6B10-93C4-4E8B-A1F2-C3D4E5F60718",{"multiPressCount":2,"multiPressKey":{"carbonKeyCode":56,)"
              R"("modifierRawValue":0},"presetID":"7D2A6B10-93C4-4E8B-A1F2-C3D4E5F60718","triggerType":"multiPress"}])");
    EXPECT_EQ(decodeHotkeyConfigurations(encodeHotkeyConfigurations(map)), map);
    EXPECT_EQ(encodeHotkeyConfigurations({}).dump(), "[]");

    // Null reads as absent.
    auto withNulls = nlohmann::json::parse(R"({"presetID":"0c1f3e52-4a4b-4f3a-9e0d-5b2e7c1a9f01","triggerType":"single",)"
                                           R"("actionKey":null,"multiPressCount":null,"multiPressKey":null})");
    // The identifier is in lower case here and was parsed from capitals for a; the two must
    // compare equal.
    EXPECT_EQ(PresetHotkeyConfiguration::fromJson(withNulls),
              (PresetHotkeyConfiguration{a, HotkeyTriggerType::single, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(HotkeyModel, AStoredArrayIsReadPairByPair)
{
    const Uuid a = Uuid::generate(), b = Uuid::generate();
    // Seven elements: a readable pair for a at 0 and 1, b with an unknown trigger type at 2 and 3,
    // a key that is no identifier at 4 and 5, and a key without a value at 6.
    auto stored = nlohmann::json::parse("[\"" + a.string() + R"(",{"presetID":")" + a.string()
                                        + R"(","triggerType":"sequence"},")" + b.string() + R"(",{"presetID":")"
                                        + b.string() + R"(","triggerType":"tripleTap","extra":[1]},"not-a-uuid",{}, ")"
                                        + a.string() + "\"]");
    auto read = decodeHotkeyConfigurationsByEntry(stored);
    ASSERT_EQ(read.configurations.size(), 1u);
    EXPECT_EQ(read.configurations.at(a).triggerType, HotkeyTriggerType::sequence);
    ASSERT_EQ(read.unreadable.size(), 2u) << "the lone key at the end has no value to keep";
    EXPECT_EQ(read.unreadable[0].first, b.string());
    EXPECT_EQ(read.unreadable[0].second, stored[3]) << "kept exactly as stored";
    EXPECT_EQ(read.unreadable[1].first, "not-a-uuid");
    EXPECT_EQ(read.errors.size(), 3u);

    auto written = encodeHotkeyConfigurations(read.configurations, read.unreadable);
    // One readable pair plus two unreadable ones make six elements; the lone key is gone. The
    // value of b lands at index 3 again, so an entry that cannot be read survives decoding and
    // encoding unchanged.
    ASSERT_EQ(written.size(), 6u);
    EXPECT_EQ(written[3], stored[3]);

    // Bad entries are reported one by one, but a top level that is no array throws.
    EXPECT_THROW(decodeHotkeyConfigurationsByEntry(nlohmann::json::object()), platform::JsonDecodingError);
}

} // namespace
} // namespace tarnwick::testing
