// The stored side of spacers: metadata records, the reading rules back to designer presets, the
// name rules, the Info.plist text and the emulated system's generation.
#include "app/spacers/CustomSpaceFormat.h"
#include "app/spacers/CustomSpaceService.h"
#include "app/spacers/SpacerDesign.h"
#include "platform/plist/Plist.h"
#include "platform/processinfo/ProcessInfo.h"
#include "tests/app/spacers/SpacerTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace tarnwick::spacers {
namespace {

// Pins down how a spacer's design is stored and read back: the exact JSON of a metadata record,
// its strict decoding, the cut-offs that turn stored numbers into designer presets, name clean-up,
// the Info.plist text and the system version taken from the emulated root. Several tests are
// tables of input and expected result, so a changed rule shows up as the row that breaks. The
// config built here sets the mandatory fields and padding and leaves the other optionals unset, so
// the encoding test can check their absence first and their round trip once it has filled them in.
CustomSpaceGeneratedIconConfig plainConfig()
{
    CustomSpaceGeneratedIconConfig c;
    c.text = "Dev\nTools";
    c.backgroundColor = {0, 0.5, 1, 1};
    c.textColor = {1, 1, 1, 1};
    c.orientation = IconTextOrientation::horizontal;
    c.alignment = IconTextAlignment::leading;
    c.padding = 0.1;
    return c;
}

TEST(CustomSpaceMetadata, WritesSortedPrettyJsonWithoutAbsentOptionals)
{
    CustomSpaceMetadata m;
    m.name = "Dev Tools";
    m.iconMode = CustomSpaceIconMode::create;
    m.generatedIconConfig = plainConfig();
    // The text is compared byte for byte: keys sorted, two spaces of indent, whole numbers in the
    // design written as 1.0 or 0.0. An unset optional has no key at all, not a null, and
    // schemaVersion appears as 1 although the test does not set it. Inside the raw string, \n is
    // the two-character JSON escape for the line break in the text.
    EXPECT_EQ(m.encoded(), R"({
  "generatedIconConfig": {
    "alignment": "leading",
    "backgroundColor": {
      "alpha": 1.0,
      "blue": 1.0,
      "green": 0.5,
      "red": 0.0
    },
    "isBackgroundTransparent": false,
    "isMirrored": false,
    "orientation": "horizontal",
    "padding": 0.1,
    "text": "Dev\nTools",
    "textColor": {
      "alpha": 1.0,
      "blue": 1.0,
      "green": 1.0,
      "red": 1.0
    }
  },
  "iconMode": "create",
  "name": "Dev Tools",
  "schemaVersion": 1
})");
    auto back = CustomSpaceMetadata::decode(m.encoded());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, m);

    // The first round trip says nothing about optionals that were left out. Filling them in makes
    // the comparison fail if one of them is written but not read, or read into the wrong field.
    m.generatedIconConfig->textBorderWidth = 3;
    m.generatedIconConfig->textBorderColor = CustomSpaceCodableColor{0, 0, 0, 1};
    m.generatedIconConfig->tahoeAware = true;
    m.generatedIconConfig->isBackgroundGlass = true;
    back = CustomSpaceMetadata::decode(m.encoded());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
}

TEST(CustomSpaceMetadata, ReadsStrictlyAndIgnoresUnknownKeys)
{
    // The config object is left without its closing brace on purpose. A row either adds "}}" to
    // close config and record, or first appends another key such as padding.
    const std::string config =
        R"("generatedIconConfig":{"text":"A","backgroundColor":{"red":0,"green":0,"blue":0,"alpha":1},)"
        R"("textColor":{"red":1,"green":1,"blue":1,"alpha":1},"isBackgroundTransparent":false,)"
        R"("orientation":"vertical","alignment":"center","isMirrored":false)";
    struct Case {
        const char* what;
        std::string text;
        bool readable;
    };
    // Schema 2 and extra keys, both in the record and in its config, are accepted, and null counts
    // as absent. A missing mandatory key, a value of the wrong type or an unknown enum word
    // refuses the whole record instead of falling back to a default. The "mirrored as text" row
    // cuts the last five characters, "false", off the config and puts "yes" in their place.
    const Case cases[] = {
        {"schema 1", R"({"schemaVersion":1,"name":"A","iconMode":"create",)" + config + "}}", true},
        {"schema 2 and extra keys",
         R"({"schemaVersion":2,"name":"A","iconMode":"create","future":[1],)" + config + R"(,"more":true}})", true},
        {"upload without config", R"({"schemaVersion":1,"name":"A","iconMode":"upload"})", true},
        {"null optional", R"({"schemaVersion":1,"name":"A","iconMode":"upload","sourceIconFileName":null})", true},
        {"unknown icon mode", R"({"schemaVersion":1,"name":"A","iconMode":"draw"})", false},
        {"missing name", R"({"schemaVersion":1,"iconMode":"upload"})", false},
        {"schema as text", R"({"schemaVersion":"1","name":"A","iconMode":"upload"})", false},
        {"colour without alpha",
         R"({"schemaVersion":1,"name":"A","iconMode":"create","generatedIconConfig":{"text":"A",)"
         R"("backgroundColor":{"red":0,"green":0,"blue":0},"textColor":{"red":1,"green":1,"blue":1,"alpha":1},)"
         R"("isBackgroundTransparent":false,"orientation":"vertical","alignment":"center","isMirrored":false}})",
         false},
        {"unknown orientation",
         R"({"schemaVersion":1,"name":"A","iconMode":"create","generatedIconConfig":{"text":"A",)"
         R"("backgroundColor":{"red":0,"green":0,"blue":0,"alpha":1},"textColor":{"red":1,"green":1,"blue":1,"alpha":1},)"
         R"("isBackgroundTransparent":false,"orientation":"diagonal","alignment":"center","isMirrored":false}})",
         false},
        {"mirrored as text", R"({"schemaVersion":1,"name":"A","iconMode":"create",)" + config.substr(0, config.size() - 5)
                                 + R"("yes"}})", false},
        {"padding as text", R"({"schemaVersion":1,"name":"A","iconMode":"create",)" + config + R"(,"padding":"0.1"}})",
         false},
        {"not JSON", "{\"schemaVersion\":1,", false},
        {"an array", "[]", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CustomSpaceMetadata::decode(c.text).has_value(), c.readable) << c.what << ": " << c.text;
}

TEST(SpacerDesign, StoredNumbersReadBackAsPresets)
{
    using P = IconPaddingPreset;
    // 0.049 reads as none and 0.05 as standard, so the lower limit belongs to standard; large
    // begins somewhere above 0.12 and no later than 0.15. An absent padding means standard,
    // whereas an absent border below means none. The -1 is just how an absent value prints in a
    // failure message.
    for (auto [value, preset] : std::vector<std::pair<std::optional<double>, P>>{
             {std::nullopt, P::standard}, {0.0, P::none}, {0.049, P::none}, {0.05, P::standard},
             {0.12, P::standard}, {0.15, P::large}, {0.2, P::large}})
        EXPECT_EQ(paddingPresetFor(value), preset) << value.value_or(-1);
    // 120 still counts as small and 121 as large. Automatic is what an absent size gives.
    for (auto [value, preset] : std::vector<std::pair<std::optional<double>, TextSizePreset>>{
             {std::nullopt, TextSizePreset::automatic}, {80.0, TextSizePreset::small},
             {120.0, TextSizePreset::small}, {121.0, TextSizePreset::large}})
        EXPECT_EQ(textSizePresetFor(value), preset) << value.value_or(-1);
    // Absent, zero and negative widths all mean no border. Thin includes 5 itself, and 5.5 is
    // already bold.
    for (auto [value, preset] : std::vector<std::pair<std::optional<double>, TextBorderPreset>>{
             {std::nullopt, TextBorderPreset::none}, {0.0, TextBorderPreset::none}, {-2.0, TextBorderPreset::none},
             {5.0, TextBorderPreset::thin}, {5.5, TextBorderPreset::bold}})
        EXPECT_EQ(textBorderPresetFor(value), preset) << value.value_or(-1);
    // Icon borders have their own limit: 12 is still thin and 12.5 bold, so a width of 8 is thin
    // here although 5.5 is bold for text.
    for (auto [value, preset] : std::vector<std::pair<std::optional<double>, IconBorderPreset>>{
             {std::nullopt, IconBorderPreset::none}, {-1.0, IconBorderPreset::none}, {8.0, IconBorderPreset::thin},
             {12.0, IconBorderPreset::thin}, {12.5, IconBorderPreset::bold}})
        EXPECT_EQ(iconBorderPresetFor(value), preset) << value.value_or(-1);

    // The numbers written for each preset read back as that preset.
    for (P p : kIconPaddingPresets)
        EXPECT_EQ(paddingPresetFor(paddingFraction(p)), p);
    // These loops tie the writing functions to the cut-offs above. If a written number moved
    // across its limit, a saved design would reopen with a different preset.
    for (TextSizePreset p : kTextSizePresets)
        EXPECT_EQ(textSizePresetFor(fontSize(p)), p);
    for (TextBorderPreset p : kTextBorderPresets)
        EXPECT_EQ(textBorderPresetFor(textBorderWidth(p)), p);
    for (IconBorderPreset p : kIconBorderPresets)
        EXPECT_EQ(iconBorderPresetFor(iconBorderWidth(p)), p);

    // Raw names match exactly. A different case ("auto") or a trailing blank ("Bold ") gives no
    // preset, not a nearby one.
    EXPECT_EQ(textSizePresetFromRawValue("Auto"), TextSizePreset::automatic);
    EXPECT_EQ(textSizePresetFromRawValue("auto"), std::nullopt);
    EXPECT_EQ(iconPaddingPresetFromRawValue("Large"), IconPaddingPreset::large);
    EXPECT_EQ(iconBorderPresetFromRawValue("Bold "), std::nullopt);
}

TEST(SpacerDesign, ColoursAreStoredAsSrgbComponents)
{
    // A default-constructed QColor is invalid; it is stored as opaque black.
    EXPECT_EQ(codableColor(QColor()), (CustomSpaceCodableColor{0, 0, 0, 1}));
    // Red survives an alpha of 0, so the components are stored without being multiplied by alpha.
    EXPECT_EQ(codableColor(QColor(255, 0, 0, 0)), (CustomSpaceCodableColor{1, 0, 0, 0}));
    const QColor back = colorFrom({0.2, 0.4, 0.6, 0.8});
    // QColor keeps its components as 16-bit integers, in steps of about 0.000015, so the values
    // are compared with a tolerance instead of exactly.
    EXPECT_NEAR(back.redF(), 0.2, 1e-4);
    EXPECT_NEAR(back.alphaF(), 0.8, 1e-4);
    // A record may hold components outside 0 to 1. The colour must still be valid; which colour
    // results is left open here.
    EXPECT_TRUE(colorFrom({2, -1, 0.5, 1}).isValid());
}

TEST(CustomSpaceService, SanitizesNames)
{
    // Forbidden characters and dots are dropped, not replaced, and the ends are trimmed after
    // that: "/ / /" first loses its slashes, and the blanks left over then trim to nothing.
    // Trimming covers the no-break and ideographic spaces too. Control characters, bidirectional
    // marks and invalid UTF-8 bytes vanish, while quotes, semicolons and emoji stay. Some literals
    // are split, as in "\x07" "del", because a hex escape would otherwise swallow the following d
    // and e as digits.
    const std::pair<std::string, std::string> cases[] = {
        {"  Team: Design.  ", "Team Design"},
        {"Wo/rk", "Work"},
        {"a\\b*c?d\"e<f>g|h.i", "abcdefghi"},
        {"....", ""},
        {"/ / /", ""},
        {"   ", ""},
        {"\tTabbed\t", "Tabbed"},
        {"Line\nBreak", "LineBreak"},
        {"bell\x07" "del\x7f", "belldel"},
        {"\xC2\xA0Party \xF0\x9F\x8E\x89\xE3\x80\x80", "Party \xF0\x9F\x8E\x89"},
        {"It's R&D", "It's R&D"},
        {"x';touch x;'", "x';touch x;'"},
        {"Stra\xC3\x9F" "e", "Stra\xC3\x9F" "e"},
        {"bad\xFFutf8", "badutf8"},
        {"Report \xE2\x80\xAE" "fdp.exe \xE2\x81\xA7x\xE2\x81\xA9", "Report fdpexe x"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(CustomSpaceService::sanitizeName(input), expected) << input;
}

TEST(CustomSpaceService, InfoPlistIsTheFixedTemplateAndWellFormed)
{
    // The identifier is passed in whole and written as given, blank included. The second argument
    // fills both the executable and the bundle name.
    EXPECT_EQ(CustomSpaceService::infoPlistContents("com.tarnwick.customspace.dev tools", "stub"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "    <key>CFBundleExecutable</key>\n"
              "    <string>stub</string>\n"
              "    <key>CFBundleIdentifier</key>\n"
              "    <string>com.tarnwick.customspace.dev tools</string>\n"
              "    <key>CFBundleName</key>\n"
              "    <string>stub</string>\n"
              "    <key>CFBundleIconFile</key>\n"
              "    <string>AppIcon</string>\n"
              "    <key>CFBundlePackageType</key>\n"
              "    <string>APPL</string>\n"
              "    <key>CFBundleInfoDictionaryVersion</key>\n"
              "    <string>6.0</string>\n"
              "    <key>CFBundleVersion</key>\n"
              "    <string>1.0</string>\n"
              "    <key>LSMinimumSystemVersion</key>\n"
              "    <string>10.13</string>\n"
              "    <key>LSUIElement</key>\n"
              "    <true/>\n"
              "</dict>\n"
              "</plist>");

    // An ampersand, an apostrophe and angle brackets would break the XML if written raw. Getting
    // the same identifier back from the parser shows that they were escaped.
    auto parsed = platform::Plist::parse(CustomSpaceService::infoPlistContents("com.tarnwick.customspace.r&d's <x>", "stub"));
    ASSERT_TRUE(parsed) << parsed.error().message();
    ASSERT_TRUE(parsed->find("CFBundleIdentifier"));
    EXPECT_EQ(*parsed->find("CFBundleIdentifier")->string(), "com.tarnwick.customspace.r&d's <x>");
}

TEST(ProcessInfo, SystemGenerationFollowsTheEmulatedSystemVersion)
{
    testing::TempDir root;
    // The root is an empty folder, so no version is recorded there and 15.0.0 is the default.
    // Being declared after the folder, this object is destroyed before it.
    testing::ScopedEnv env("TARNWICK_ROOT", root.path().string());
    EXPECT_EQ(platform::operatingSystemVersion(), (platform::OperatingSystemVersion{15, 0, 0}));
    EXPECT_FALSE(platform::isMacOS26OrLater());

    // The version is changed within one process and must show at the next call, so a value cached
    // from the first call would fail here.
    testing::setSystemVersion("26.0");
    EXPECT_EQ(platform::operatingSystemVersion(), (platform::OperatingSystemVersion{26, 0, 0}));
    EXPECT_TRUE(platform::isMacOS26OrLater());
    testing::setSystemVersion("15.6.1");
    EXPECT_EQ(platform::operatingSystemVersion(), (platform::OperatingSystemVersion{15, 6, 1}));
    // A bare major number is enough, and 27 shows that the test is "at least 26", not "equal to
    // 26".
    testing::setSystemVersion("27");
    EXPECT_TRUE(platform::isMacOS26OrLater());
    // A version that cannot be read counts as older than 26.
    testing::setSystemVersion("twenty-six");
    EXPECT_FALSE(platform::isMacOS26OrLater());
}

} // namespace
} // namespace tarnwick::spacers
