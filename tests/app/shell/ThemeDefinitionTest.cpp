// Theme files: shape, checks and the hex text of a rejected colour.
#include "app/appsettings/ThemeDefinition.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

namespace json = platform::json;

// Builds a new value on each call, so an edit made for one case cannot reach the next.
json::Value validThemeJson()
{
    return defaultTheme().toJson();
}

struct ShapeCase {
    const char* label;
    void (*edit)(json::Value&);
    bool decodes;
};

// Each edited value is dumped to text and decoded again, so the rules are tested on what a file
// would hold and not on the value in memory.
TEST(ThemeFileFormat, ShapeRulesTable)
{
    const ShapeCase cases[] = {
        {"complete", [](json::Value&) {}, true},
        {"missing layout", [](json::Value& v) { v.erase("layout"); }, false},
        {"lightMode instead of light_mode",
         [](json::Value& v) {
             // The content is kept and only the key's spelling changes, so the refusal can come
             // from nothing but the name.
             v["lightMode"] = v["light_mode"];
             v.erase("light_mode");
         },
         false},
        {"extra keys ignored",
         [](json::Value& v) {
             // One unknown key sits at the top level and one inside a colour, since both depths
             // must be tolerated.
             v["comment"] = "hello";
             v["dark_mode"]["textColor"]["note"] = 1;
         },
         true},
        {"integer red", [](json::Value& v) { v["light_mode"]["textColor"]["red"] = 1; }, true},
        {"number as string", [](json::Value& v) { v["layout"]["padding"] = "16"; }, false},
        {"null opacity", [](json::Value& v) { v["dark_mode"]["shadowColor"]["opacity"] = nullptr; }, false},
        {"Bool component", [](json::Value& v) { v["light_mode"]["accentColor"]["blue"] = true; }, false},
        {"missing version", [](json::Value& v) { v.erase("version"); }, false},
        {"exponent number", [](json::Value& v) { v["layout"]["cornerRadius"] = 6e0; }, true},
    };
    for (const auto& c : cases) {
        json::Value v = validThemeJson();
        c.edit(v);
        auto decoded = decodeThemeDefinition(v.dump());
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.label;
    }
    // The table only asks whether decoding succeeds. These lines check the values too: an integer
    // 1 arrives as 1.0, and an unedited theme comes back equal to the one it was made from.
    auto integer = validThemeJson();
    integer["light_mode"]["textColor"]["red"] = 1;
    EXPECT_EQ(decodeThemeDefinition(integer.dump())->lightMode.textColor.red, 1.0);
    EXPECT_EQ(*decodeThemeDefinition(validThemeJson().dump()), defaultTheme());
}

struct CheckCase {
    const char* label;
    void (*edit)(ThemeDefinition&);
    const char* description; // "" = passes
};

// Edits the decoded structure directly, so numbers such as 1e300 reach validateTheme without
// passing through JSON.
TEST(ThemeFileFormat, ChecksTable)
{
    // The expected hex text is each component times 255, cut toward zero, in at least two digits.
    // Red 1.2 gives 306, which is 132; 0.5 gives 127, which is 7F; together #132007F. Opacity is
    // checked but left out of the text, so opacity 2 on black still reads #000000.
    const CheckCase cases[] = {
        {"stock theme passes", [](ThemeDefinition&) {}, ""},
        {"empty id and name",
         [](ThemeDefinition& t) {
             // With both fields empty the id is the one reported, which fixes the order of the two
             // checks.
             t.id.clear();
             t.name.clear();
         },
         "Theme missing required field: id"},
        {"empty name", [](ThemeDefinition& t) { t.name.clear(); }, "Theme missing required field: name"},
        {"blank name passes", [](ThemeDefinition& t) { t.name = "  "; }, ""},
        {"components exactly 0 and 1",
         [](ThemeDefinition& t) { t.darkMode.textColor = {0, 1, 0, 1}; }, ""},
        {"1.0001", [](ThemeDefinition& t) { t.lightMode.textColor = {1.0001, 0, 0, 1}; },
         "Invalid color value: #FF0000"},
        {"red 1.2 gives #132007F", [](ThemeDefinition& t) { t.darkMode.warningColor = {1.2, 0, 0.5, 1}; },
         "Invalid color value: #132007F"},
        {"light shadow before dark primary",
         [](ThemeDefinition& t) {
             // Both colours are out of range. The dark one would read #1FE0000, so the expected
             // #000000 shows that the light shadow is checked first.
             t.darkMode.primaryColor = {2, 0, 0, 1};
             t.lightMode.shadowColor = {0, 0, 0, -0.5};
         },
         "Invalid color value: #000000"},
        {"opacity 2 gives #000000", [](ThemeDefinition& t) { t.lightMode.primaryColor = {0, 0, 0, 2}; },
         "Invalid color value: #000000"},
        {"negative component", [](ThemeDefinition& t) { t.lightMode.primaryColor = {-0.5, 0, 1, 1}; },
         "Invalid color value: #-7F00FF"},
        {"beyond 64 bits clamps", [](ThemeDefinition& t) { t.lightMode.primaryColor = {1e300, -1e300, 0, 1}; },
         "Invalid color value: #7FFFFFFFFFFFFFFF-800000000000000000"},
    };
    for (const auto& c : cases) {
        ThemeDefinition theme = defaultTheme();
        c.edit(theme);
        auto result = validateTheme(theme);
        // A theme that should fail but passes is compared as "passed", because a successful result
        // has no error to read.
        if (std::string(c.description).empty())
            EXPECT_TRUE(result.has_value()) << c.label;
        else
            EXPECT_EQ(result ? std::string("passed") : result.error().description(), c.description) << c.label;
    }
}

TEST(ThemeFileFormat, ErrorTextsAndHexColours)
{
    EXPECT_EQ(ThemeError(ThemeError::Kind::fileNotFound, "/x").description(), "Theme file not found at: /x");
    EXPECT_EQ(ThemeError(ThemeError::Kind::invalidJSON, "bad").description(), "Invalid theme JSON: bad");

    struct HexCase {
        const char* text;
        CodableColor color;
    };
    // Surrounding blanks, a missing # and lower case are accepted. Eight digits put opacity first:
    // in #80FF0000, 80 is the opacity (128/255) and FF the red. Three digits, non-hex letters and
    // empty text all give opaque black.
    const HexCase hexes[] = {
        {"#3AAFA9", {0x3A / 255.0, 0xAF / 255.0, 0xA9 / 255.0, 1}},
        {"  ff000080 ", {0, 0, 128 / 255.0, 1}},
        {"#80FF0000", {1, 0, 0, 128 / 255.0}},
        {"#FFF", {0, 0, 0, 1}},
        {"ZZZZZZ", {0, 0, 0, 1}},
        {"", {0, 0, 0, 1}},
    };
    for (const auto& h : hexes)
        EXPECT_EQ(colorFromHex(h.text), h.color) << h.text;
}

} // namespace
} // namespace tarnwick
