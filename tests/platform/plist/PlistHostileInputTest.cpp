// Hostile and damaged input: every reader ends with an error, never an abort, a stack overflow or
// undefined behaviour; the writers refuse what they would store changed.
#include "platform/plist/Plist.h"
#include "tests/support/HostilePlists.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tarnwick::platform;
namespace hostile = tarnwick::testing::hostile;
using tarnwick::testing::TempDir;
namespace fs = std::filesystem;

namespace {

TEST(PlistHostileInput, DamagedFilesAreMalformedNotAborts)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::string bytes;
        const char* says;
    };
    const Case cases[] = {
        {"UTF-16 key holding a NUL", hostile::nulKeyBinary(), "key \"a\\x00\" holds a NUL character"},
        {"ASCII key that is not UTF-8",
         hostile::binaryPlist({"\xD1" + hostile::ref(1) + hostile::ref(2), "\x52\xC0\xC0", "\x10\x01"}),
         "key \"\\xC0\\xC0\" is not valid UTF-8"},
        {"string with an unpaired surrogate", hostile::binaryPlist({std::string("\x61\xD8\x00", 3)}), "unpaired surrogate"},
        {"XML key that is not UTF-8",
         "<plist version=\"1.0\"><dict><key>a\xC0\xC0</key><string>x</string></dict></plist>", "not UTF-8"},
        {"XML with a NUL", std::string("<plist version=\"1.0\"><string>a") + '\0' + "b</string></plist>", "not UTF-8"},
        {"old-style string with a NUL", "{ a = \"x\\U0000y\"; }", "holds a NUL character"},
        {"XML nested 200,000 levels", hostile::deepXML(200'000), "nested too deeply"},
        {"binary nested 300,000 levels", hostile::deepBinary(300'000), "nested too deeply"},
        {"array holding itself", hostile::cyclicBinary(), "nested too deeply"},
        {"40 objects describing 2^40 values", hostile::expandingBinary(), "too many values"},
        {"date NaN", hostile::dateBinary(nan), "date out of range"},
        {"date 1e300", hostile::dateBinary(1e300), "date out of range"},
        // The year 120 BC: its XML text would read back as 1899.
        {"date before the year 1", hostile::dateBinary(-66927628796.0), "date out of range"},
        {"reference past the objects", hostile::binaryPlist({"\xA1\x05"}), "object reference out of range"},
        {"object count past the offset table", hostile::binaryPlist({"\xA0"}).replace(hostile::binaryPlist({"\xA0"}).size() - 17, 1, "\x09"),
         "offset table"},
        {"string longer than the file", hostile::binaryPlist({"\x5F\x10\xFF" "abc"}), "truncated string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto value = Plist::parse(c.bytes);
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().code, PlistErrorCode::Malformed);
        EXPECT_NE(value.error().message().find(c.says), std::string::npos) << value.error().message();
    }
}

TEST(PlistHostileInput, NestingUpToTheLimitStillReads)
{
    auto xml = Plist::parse(hostile::deepXML(512));
    ASSERT_TRUE(xml) << xml.error().message();
    auto binary = Plist::parse(hostile::deepBinary(513));
    ASSERT_TRUE(binary) << binary.error().message();
    EXPECT_FALSE(Plist::parse(hostile::deepBinary(514)));
}

TEST(PlistHostileInput, WritersRefuseWhatTheyWouldChange)
{
    PlistValue deep = PlistArray{};
    for (int i = 0; i < 600; ++i)
        deep = PlistValue(PlistArray{deep});
    struct Case {
        const char* what;
        PlistValue value;
        const char* says;
    };
    const Case cases[] = {
        {"key not UTF-8", PlistDictionary{{"\xC0\xC0", "x"}}, "key \"\\xC0\\xC0\" is not valid UTF-8"},
        {"key with a NUL", PlistDictionary{{std::string("a\0b", 3), "x"}}, "key \"a\\x00b\" holds a NUL character"},
        {"string with a NUL", PlistArray{PlistValue(std::string("a\0b", 3))}, "holds a NUL character"},
        {"string not UTF-8", PlistDictionary{{"k", "caf\xE9"}}, "string \"caf\\xE9\" is not valid UTF-8"},
        {"date NaN", PlistValue(PlistDate{std::numeric_limits<double>::quiet_NaN()}), "date out of range"},
        {"date 1e300", PlistValue(PlistDate{1e300}), "date out of range"},
        {"date before the year 1", PlistValue(PlistDate{PlistDate::kMinSeconds - 1}), "date out of range"},
        {"nested 600 levels", deep, "nested too deeply"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto checked = Plist::checkStorable(c.value);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().code, PlistErrorCode::InvalidValue);
        EXPECT_NE(checked.error().message().find(c.says), std::string::npos) << checked.error().message();
        for (auto format : {PlistFormat::Binary, PlistFormat::XML}) {
            auto written = Plist::writeFile(dir / "out.plist", c.value, format);
            ASSERT_FALSE(written);
            EXPECT_FALSE(fs::exists(dir / "out.plist"));
        }
    }
}

// What passes the check comes back exactly: text of every plane, including through UTF-16 in the
// binary form, and dates far from today.
TEST(PlistHostileInput, TextAndDatesThatPassComeBackExactly)
{
    const PlistValue value = PlistDictionary{
        {"emoji 🚀 key", "naïve café 🚀 𝄞 \x7F end"},
        {"distant-future", PlistDate{63113904000.0}},
        {"distant-past", PlistDate{-63114076800.0}},
        {"ascii", "plain"},
    };
    ASSERT_TRUE(Plist::checkStorable(value));
    auto binary = Plist::parse(Plist::toBinary(value));
    ASSERT_TRUE(binary) << binary.error().message();
    EXPECT_TRUE(*binary == value);
    auto text = Plist::parse(Plist::toXML(value));
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text->find("emoji 🚀 key")->string(), *value.find("emoji 🚀 key")->string());
    // The reader's clamps: a date far outside the clock's range converts without overflow.
    EXPECT_EQ(PlistDate{1e11}.timePoint(), PlistDate{1e10}.timePoint());
    EXPECT_NE(Plist::toOpenStep(PlistValue(PlistDate{1e300})).find("+0000"), std::string::npos);
}

} // namespace
