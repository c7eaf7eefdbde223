// Round trips through every format, the old-style reader and the `defaults read` writer, and the
// handling of damaged input.
#include "platform/plist/Plist.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>

using namespace tarnwick::platform;
using tarnwick::testing::TempDir;
using tarnwick::testing::corpusDir;
using tarnwick::testing::readFile;
using tarnwick::testing::writeFile;
namespace fs = std::filesystem;

namespace {

PlistData bytes(std::initializer_list<int> list)
{
    PlistData out;
    for (int b : list)
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

PlistData sequence(std::size_t n)
{
    PlistData out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return out;
}

PlistValue everyKind()
{
    return PlistDictionary{
        {"bool-true", true},
        {"bool-false", false},
        {"int-zero", 0},
        {"int-negative", -42},
        {"int-min", INT64_MIN},
        {"int-max", INT64_MAX},
        {"unsigned-max", UINT64_MAX},
        {"unsigned-above-int64", static_cast<std::uint64_t>(INT64_MAX) + 1},
        {"real", 0.1234567890123456789},
        {"real-negative", -1e300},
        {"real-integral", 36.0},
        {"date-fraction", PlistDate{762256434.315192}},
        {"date-distant-future", PlistDate{63113904000.0}},
        {"date-before-reference", PlistDate{-978307200.0}},
        {"string", "Visual Studio Code"},
        {"string-unicode", "K\xC3\xA4lender \xF0\x9F\x98\x80 caf\xC3\xA9"},
        {"string-empty", ""},
        {"data", sequence(600)},
        {"data-empty", PlistData{}},
        {"array", PlistArray{PlistValue(1), PlistValue("two"), PlistValue(PlistArray{}), PlistValue(PlistDictionary{})}},
        {"nested", PlistDictionary{{"tile-data", PlistDictionary{{"file-data", PlistDictionary{{"_CFURLString", "file:///Applications/Anki.app/"}}}}}}},
    };
}

// The old-style form keeps strings, data and containers; scalars come back as strings.
PlistValue textKinds()
{
    return PlistDictionary{
        {"plain", "scale"},
        {"quoted", "He said \"hi\" \\ bye"},
        {"lines", "one\ntwo\r\nthree\tfour"},
        {"control", std::string("bell\x07 nul-free\x1b", 15)},
        {"unicode", "\xC3\x84pp \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC"},
        {"empty", ""},
        {"punctuation", "a=b;c,d(e){f}<g>'h' //i /*j*/"},
        {"short-data", bytes({0x0f, 0xbd, 0x77, 0x77})},
        {"full-data", sequence(24)},
        {"empty-data", PlistData{}},
        {"list", PlistArray{PlistValue("a"), PlistValue(PlistArray{PlistValue("b")}), PlistValue(PlistDictionary{})}},
        {"with space key", PlistDictionary{{"-1", "0.5"}}},
    };
}

} // namespace

TEST(PlistRoundTrip, XmlAndBinaryKeepEveryKindOfValue)
{
    const PlistValue original = everyKind();
    for (auto format : {PlistFormat::XML, PlistFormat::Binary}) {
        SCOPED_TRACE(format == PlistFormat::XML ? "XML" : "binary");
        PlistFormat detected{};
        auto back = Plist::parse(Plist::serialize(original, format), &detected);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(detected, format);
        if (format == PlistFormat::XML) {
            // XML keeps whole seconds of dates, as Apple writes them.
            auto withoutFraction = original;
            withoutFraction.dictionary()->at("date-fraction") = PlistDate{762256434.0};
            EXPECT_TRUE(*back == withoutFraction);
        } else {
            EXPECT_TRUE(*back == original);
        }
    }
    auto back = Plist::parse(Plist::toBinary(original));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->find("unsigned-max")->isUnsignedInteger());
    EXPECT_EQ(back->find("unsigned-max")->unsignedInteger(), UINT64_MAX);
    EXPECT_EQ(back->find("int-min")->integer(), INT64_MIN);

    auto withMark = Plist::parse("\xEF\xBB\xBF" + Plist::toXML(original));
    ASSERT_TRUE(withMark) << withMark.error().message();
    EXPECT_EQ(*withMark->find("string-unicode")->string(), *original.find("string-unicode")->string());
    EXPECT_FALSE(back->find("int-negative")->isUnsignedInteger());
}

TEST(PlistRoundTrip, OldStyleTextKeepsStringsDataAndContainers)
{
    const PlistValue original = textKinds();
    const std::string text = Plist::toOpenStep(original);
    PlistFormat detected{};
    auto back = Plist::parse(text, &detected);
    ASSERT_TRUE(back) << back.error().message() << "\n" << text;
    EXPECT_EQ(detected, PlistFormat::OpenStep);
    EXPECT_TRUE(*back == original) << text;
}

TEST(PlistRoundTrip, WriteFileReplacesTheFileAndLeavesNoTemporaryFiles)
{
    TempDir dir;
    const auto file = dir / "com.example.test.plist";
    for (auto format : {PlistFormat::Binary, PlistFormat::XML, PlistFormat::OpenStep}) {
        const PlistValue value = PlistDictionary{{"format", static_cast<int>(format)}, {"name", "x"}};
        ASSERT_TRUE(Plist::writeFile(file, value, format));
        auto back = Plist::readFile(file);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back->find("name")->string(), "x");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    auto failed = Plist::writeFile(dir / "missing-folder" / "x.plist", PlistValue());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, PlistErrorCode::FileUnwritable);
    EXPECT_NE(failed.error().message().find("missing-folder"), std::string::npos);
}

TEST(OldStyleReader, ReadsEveryNotation)
{
    struct Case {
        const char* text;
        PlistValue expected;
    };
    const Case cases[] = {
        {"bare", "bare"},
        {"com.apple.dock_x$/:.-9", "com.apple.dock_x$/:.-9"},
        {"\"quoted string\"", "quoted string"},
        {"'single quoted'", "single quoted"},
        {R"("tab\tnl\ncr\rq\"s\'b\\z\a\b\f\v")", "tab\tnl\ncr\rq\"s'b\\z\a\b\f\v"},
        {R"("\U00c4\U00e9\u65e5")", "\xC3\x84\xC3\xA9\xE6\x97\xA5"},
        {R"("\Ud83d\Ude00")", "\xF0\x9F\x98\x80"},
        {R"("\Ud83d x")", "\xEF\xBF\xBD x"},
        {R"("\101\102\0103")", "AB\x08" "3"},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
        {"<0fbd 7777>", PlistValue(bytes({0x0f, 0xbd, 0x77, 0x77}))},
        {"<0FBD\n77\t77 >", PlistValue(bytes({0x0f, 0xbd, 0x77, 0x77}))},
        {"<>", PlistValue(PlistData{})},
        {"{length = 4, bytes = 0x0fbd7777}", PlistValue(bytes({0x0f, 0xbd, 0x77, 0x77}))},
        {"{length = 0, bytes = 0x}", PlistValue(PlistData{})},
        {"{length = 8, bytes = 0x01020304 05060708 }", PlistValue(bytes({1, 2, 3, 4, 5, 6, 7, 8}))},
        {"{length = 28, bytes = 0x01020304 05060708 090a0b0c 0d0e0f10 ... 11121314 15161718 }",
         PlistValue(bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0, 17, 18, 19, 20, 21, 22,
                           23, 24}))},
        {"()", PlistValue(PlistArray{})},
        {"(a, \"b c\", (d), {e = f;},)", PlistValue(PlistArray{PlistValue("a"), PlistValue("b c"),
                                                            PlistValue(PlistArray{PlistValue("d")}),
                                                            PlistValue(PlistDictionary{{"e", "f"}})})},
        {"{}", PlistValue(PlistDictionary{})},
        {"{ length = 5; }", PlistValue(PlistDictionary{{"length", "5"}})},
        {"{a = 1; a = 2;}", PlistValue(PlistDictionary{{"a", "2"}})},
        {"// leading\n{ /* block\n comment */ a = b; // trailing\n}\n", PlistValue(PlistDictionary{{"a", "b"}})},
        {"{\r\n    a = (\r\n        x\r\n    );\r\n}\r\n", PlistValue(PlistDictionary{{"a", PlistArray{PlistValue("x")}}})},
        {"{\r    a = \"1\";\r}\r", PlistValue(PlistDictionary{{"a", "1"}})},
        {"\xEF\xBB\xBF{a = b;}", PlistValue(PlistDictionary{{"a", "b"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = Plist::parseOpenStep(c.text);
        ASSERT_TRUE(value) << value.error().message();
        EXPECT_TRUE(*value == c.expected) << Plist::toOpenStep(*value);
    }
}

TEST(OldStyleReader, RejectsMalformedTextWithTheLine)
{
    struct Case {
        const char* text;
        PlistErrorCode code;
        int line;
        const char* detail;
    };
    const Case cases[] = {
        {"", PlistErrorCode::Empty, 0, "no property list"},
        {"  // only a comment\n", PlistErrorCode::Empty, 0, "no property list"},
        {"{\n  a = \"open;\n}", PlistErrorCode::Malformed, 2, "unterminated quoted string"},
        {"{\n  a = b\n}", PlistErrorCode::Malformed, 3, "missing ';'"},
        {"{\n  a b;\n}", PlistErrorCode::Malformed, 2, "missing '='"},
        {"{ a = b;", PlistErrorCode::Malformed, 1, "missing '}'"},
        {"(a b)", PlistErrorCode::Malformed, 1, "missing ','"},
        {"(a,", PlistErrorCode::Malformed, 1, "a value is missing"},
        {"(a", PlistErrorCode::Malformed, 1, "missing ')'"},
        {"<0fb>", PlistErrorCode::Malformed, 1, "odd number"},
        {"<0fbz>", PlistErrorCode::Malformed, 1, "'z'"},
        {"<0fbd", PlistErrorCode::Malformed, 1, "missing '>'"},
        {"{length = 5, bytes = 0x0102}", PlistErrorCode::Malformed, 1, "shows 2 bytes"},
        {"{length = 2, bytes = 0x01020304 ... 05 }", PlistErrorCode::Malformed, 1, "shows 5 bytes"},
        {"{length = 99999999999, bytes = 0x00 ... 00 }", PlistErrorCode::Malformed, 1, "implausible"},
        {"{\r\n\r\n a = ;\r\n}", PlistErrorCode::Malformed, 3, "unexpected character ';'"},
        {"\r\r\r @", PlistErrorCode::Malformed, 4, "unexpected character '@'"},
        {"a b", PlistErrorCode::Malformed, 1, "unexpected text after"},
        {"/* open", PlistErrorCode::Malformed, 1, "unterminated comment"},
        {"\"\\U\"", PlistErrorCode::Malformed, 1, "without hexadecimal digits"},
        {"{ = b; }", PlistErrorCode::Malformed, 1, "expected a key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = Plist::parseOpenStep(c.text);
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().code, c.code);
        EXPECT_EQ(value.error().line, c.line);
        EXPECT_NE(value.error().message().find(c.detail), std::string::npos) << value.error().message();
    }
}

TEST(OldStyleReader, DeepNestingIsAnErrorNotACrash)
{
    const std::string deep = std::string(100000, '(') + std::string(100000, ')');
    auto value = Plist::parse(deep);
    ASSERT_FALSE(value);
    EXPECT_NE(value.error().detail.find("nested too deeply"), std::string::npos);
}

TEST(DefaultsReadWriter, PrintsScalarsAsMacOSDoes)
{
    struct Case {
        PlistValue value;
        const char* text;
    };
    const Case cases[] = {
        {"scale", "scale"},
        {"Kalender2", "Kalender2"},
        {"", "\"\""},
        {"en_GB", "\"en_GB\""},
        {"file-tile", "\"file-tile\""},
        {"762091343.888671", "\"762091343.888671\""},
        {"Visual Studio Code", "\"Visual Studio Code\""},
        {"say \"hi\"\\", R"("say \"hi\"\\")"},
        {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
        {std::string("esc\x1b"), R"("esc\U001b")"},
        {"\xC3\x84pp", R"("\U00c4pp")"},
        {"\xF0\x9F\x98\x80", R"("\Ud83d\Ude00")"},
        {5404, "5404"},
        {-1, "\"-1\""},
        {UINT64_MAX, "18446744073709551615"},
        {0.5, "\"0.5\""},
        {36.0, "36"},
        {true, "1"},
        {false, "0"},
        {PlistDate{0.0}, "\"2001-01-01 00:00:00 +0000\""},
        {PlistDate{762256434.9}, "\"2025-02-26 09:53:54 +0000\""},
        {PlistValue(PlistData{}), "{length = 0, bytes = 0x}"},
        {PlistValue(bytes({0x0f, 0xbd, 0x77, 0x77})), "{length = 4, bytes = 0x0fbd7777}"},
        {PlistValue(sequence(24)), "{length = 24, bytes = 0x01080f161d242b323940474e555c636a71787f868d949ba2}"},
        {PlistValue(sequence(552)),
         "{length = 552, bytes = 0x01080f16 1d242b32 3940474e 555c636a ... e1e8eff6 fd040b12 }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Plist::toOpenStep(c.value), c.text);
    }
}

TEST(DefaultsReadWriter, IndentsContainersAsMacOSDoes)
{
    const PlistValue value = PlistDictionary{
        {"autohide", true},
        {"last-analytics-stamp", PlistArray{PlistValue("762091343.888671")}},
        {"persistent-apps",
         PlistArray{PlistValue(PlistDictionary{
                        {"GUID", 3346179500LL},
                        {"tile-data", PlistDictionary{{"file-data", PlistDictionary{{"_CFURLStringType", 15}}},
                                                      {"file-label", "Anki"}}},
                    }),
                    PlistValue(PlistDictionary{{"tile-type", "spacer-tile"}})}},
        {"persistent-others", PlistArray{}},
        {"empty", PlistDictionary{}},
    };
    const char* expected = "{\n"
                           "    autohide = 1;\n"
                           "    empty =     {\n"
                           "    };\n"
                           "    \"last-analytics-stamp\" =     (\n"
                           "        \"762091343.888671\"\n"
                           "    );\n"
                           "    \"persistent-apps\" =     (\n"
                           "                {\n"
                           "            GUID = 3346179500;\n"
                           "            \"tile-data\" =             {\n"
                           "                \"file-data\" =                 {\n"
                           "                    \"_CFURLStringType\" = 15;\n"
                           "                };\n"
                           "                \"file-label\" = Anki;\n"
                           "            };\n"
                           "        },\n"
                           "                {\n"
                           "            \"tile-type\" = \"spacer-tile\";\n"
                           "        }\n"
                           "    );\n"
                           "    \"persistent-others\" =     (\n"
                           "    );\n"
                           "}";
    EXPECT_EQ(Plist::toOpenStep(value), expected);
}

TEST(PlistDamage, TruncatedOrAlteredFilesGiveErrorsNotCrashes)
{
    const std::string binary = readFile(corpusDir() / "dock-plists" / "johnstegeman__dotfiles.plist");
    const std::string xml = readFile(corpusDir() / "dock-plists" / "johnstegeman__dotfiles.xml");
    const std::string text = readFile(corpusDir() / "dock-plists" / "MartinEBravo__mac-settings.plist");
    ASSERT_FALSE(binary.empty());
    int failures = 0;
    for (const std::string* original : {&binary, &xml, &text}) {
        for (std::size_t cut = 0; cut < original->size(); cut += 7) {
            auto value = Plist::parse(original->substr(0, cut));
            if (!value) {
                ++failures;
                EXPECT_FALSE(value.error().message().empty());
            }
        }
        for (std::size_t at = 0; at < original->size(); at += 5) {
            std::string altered = *original;
            altered[at] = static_cast<char>(altered[at] ^ 0xA5);
            (void)Plist::parse(altered);
        }
    }
    EXPECT_GT(failures, 0);
    EXPECT_FALSE(Plist::parse(binary.substr(0, binary.size() - 1)));
    EXPECT_FALSE(Plist::parse("bplist00"));
    EXPECT_FALSE(Plist::parse("<?xml version=\"1.0\"?><nothing/>"));
}

TEST(PlistDamage, ReadFileNamesTheFile)
{
    TempDir dir;
    auto missing = Plist::readFile(dir / "absent.plist");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, PlistErrorCode::FileUnreadable);
    EXPECT_NE(missing.error().message().find("absent.plist"), std::string::npos);

    writeFile(dir / "broken.plist", "{\n  a = b;\n  c = \n");
    auto broken = Plist::readFile(dir / "broken.plist");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, PlistErrorCode::Malformed);
    EXPECT_EQ(broken.error().message().rfind((dir / "broken.plist").string() + ": line ", 0), 0u)
        << broken.error().message();

    writeFile(dir / "garbage.plist", "bplist00\x01\x02garbage");
    auto garbage = Plist::readFile(dir / "garbage.plist");
    ASSERT_FALSE(garbage);
    EXPECT_NE(garbage.error().message().find("garbage.plist: not a valid binary property list"), std::string::npos);
}
