/*
 * Checks how a display catalogue turns the raw facts of a display server into identifiers,
 * readable names and an ordered list. Tests that need displays load them, and the connection
 * dictionaries that describe them, into a fake server, or tell it to fail, and then question a
 * catalogue built on it with a fixed locale. A connection is tied to a display by vendor and
 * product number, and it supplies the serial for the identifier and the product name for the
 * label. The catalogue asks the server again on later calls, so changes to the fake show through
 * an existing catalogue. Name clean-up, number conversion, record equality and locale detection
 * are checked without any displays.
 */
#include "core/lockdock/DisplayCatalogue.h"

#include "platform/displays/FakeDisplayServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace tarnwick;
using namespace tarnwick::platform;
namespace key = tarnwick::platform::displayinfokey;

namespace {

const std::string kUuidA = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
const std::string kUuidB = "0F8D2C1E-9B7A-4C3D-8E6F-5A4B3C2D1E0F";

// Without a name the product name key is left out altogether, which is how a connection that knows
// only its numbers is represented. The numbers are signed 64-bit, so a case can also hold values
// that are out of range, such as a serial of -3.
DisplayInfoDictionary connection(std::int64_t vendor, std::int64_t product, std::int64_t serial,
                                 std::optional<std::string> name = std::nullopt)
{
    DisplayInfoDictionary info{{key::vendorID, vendor}, {key::productID, product}, {key::serialNumber, serial}};
    if (name)
        info[key::productName] = LocalizedNames{{"en_US", *name}};
    return info;
}

// The identifier matches the one key that connection() files names under, so product names in
// these tests are found by exact locale, not by a fallback.
const LocaleIdentity kEnglish{"en_US", "en"};

// GCC 12 reports the optional strings of this constant table as maybe uninitialized when it copies it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(DisplayCatalogue, IdentifiersCarryTheSerialOrModelSuffix)
{
    struct Case {
        const char* what;
        // The rows fill this by position: id, bounds, vendor, product, the display's own serial,
        // whether it is built in, and its UUID.
        FakeDisplay display;
        // The two optionals mean different things. An empty outer one makes listing the
        // connections fail, while an empty element is a connection that has no dictionary and is
        // passed over.
        std::optional<std::vector<std::optional<DisplayInfoDictionary>>> connections;
        std::string expected;
    };
    // A usable serial gives "-SN", otherwise a known vendor and model give "-V…M…", otherwise the
    // base stands alone. A matching connection with serial 0 leaves the display's own 77 to be
    // used, giving "-SN77". If the connections cannot be listed at all, that same 77 is ignored
    // and the result is "-V16M7".
    const Case cases[] = {
        {"UUID and a serial number from the connection",
         {1, {}, 16, 7, 0, false, kUuidA}, {{connection(16, 7, 42)}}, kUuidA + "-SN42"},
        {"no UUID, no serial, vendor and model known",
         {2, {}, 16, 7, 0, false, std::nullopt}, {{}}, "DisplayID-2-V16M7"},
        {"UUID with no serial and no vendor or model", {3, {}, 0, 0, 0, false, kUuidA}, {{}}, kUuidA},
        {"nothing known", {5, {}, 0, 0, 0, false, std::nullopt}, std::nullopt, "DisplayID-5"},
        {"connection serial zero, the display's own serial counts",
         {1, {}, 16, 7, 77, false, kUuidA}, {{connection(16, 7, 0)}}, kUuidA + "-SN77"},
        {"no matching connection, the display's own serial counts",
         {1, {}, 16, 7, 77, false, kUuidA}, {{connection(99, 7, 5)}}, kUuidA + "-SN77"},
        {"connections cannot be listed: no serial at all, the model suffix instead",
         {1, {}, 16, 7, 77, false, kUuidA}, std::nullopt, kUuidA + "-V16M7"},
        {"connection without a serial entry is skipped",
         {1, {}, 16, 7, 0, false, kUuidA},
         {{DisplayInfoDictionary{{key::vendorID, std::int64_t{16}}, {key::productID, std::int64_t{7}}}}},
         kUuidA + "-V16M7"},
        {"a serial that is no integer is skipped",
         {1, {}, 16, 7, 0, false, kUuidA},
         {{DisplayInfoDictionary{{key::vendorID, std::int64_t{16}}, {key::productID, std::int64_t{7}},
                                 {key::serialNumber, std::string("42")}}}},
         kUuidA + "-V16M7"},
        {"a negative serial is treated as absent",
         {1, {}, 16, 7, 0, false, kUuidA}, {{connection(16, 7, -3)}}, kUuidA + "-V16M7"},
        {"a connection of the same model with another serial belongs to another display",
         {1, {}, 16, 7, 43, false, kUuidA}, {{connection(16, 7, 42), connection(16, 7, 43)}}, kUuidA + "-SN43"},
        {"the first connection of the model with a serial wins",
         {1, {}, 16, 7, 0, false, kUuidA}, {{std::nullopt, connection(16, 7, 0), connection(16, 7, 9)}},
         kUuidA + "-SN9"},
    };
    for (const auto& c : cases) {
        // A fresh server for each case keeps the failure switch and the connections of one row
        // from leaking into the next.
        FakeDisplayServer server;
        server.setDisplays({c.display});
        if (c.connections)
            server.setConnections(*c.connections);
        else
            server.setConnectionsFail(true);
        DisplayCatalogue catalogue(server, kEnglish);
        EXPECT_EQ(catalogue.displayUUID(c.display.id), c.expected) << c.what;
    }
}
#pragma GCC diagnostic pop

TEST(DisplayCatalogue, TwoDisplaysOfOneModelDifferByTheirSerialNumbers)
{
    FakeDisplayServer server;
    // Both displays report the same vendor and product, so the model cannot tell them apart. Only
    // the serials 42 and 43 can pair each display with its own connection.
    server.setDisplays({{1, {0, 0, 1920, 1080}, 4268, 41156, 42, false, kUuidA},
                        {2, {1920, 0, 1920, 1080}, 4268, 41156, 43, false, kUuidB}});
    server.setConnections({connection(4268, 41156, 42, "DELL U2720Q"), connection(4268, 41156, 43, "DELL U2720Q")});
    auto displays = DisplayCatalogue(server, kEnglish).fetchActiveDisplays();
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].uuid, kUuidA + "-SN42");
    EXPECT_EQ(displays[1].uuid, kUuidB + "-SN43");
    EXPECT_EQ(displays[0].serialNumber, 42u);
    EXPECT_EQ(displays[0].name, "DELL U2720Q (Primary)");
    EXPECT_EQ(displays[1].name, "DELL U2720Q");
}

TEST(DisplayCatalogue, NamesComeFromTheProductNameOrTheKindOrThePosition)
{
    const DisplayRect main{0, 0, 1920, 1080};
    struct Case {
        const char* what;
        FakeDisplay display;
        // When this is false a plain main display with id 1 is put in front, which is why the
        // secondary rows use id 2.
        bool isMain;
        std::vector<std::optional<DisplayInfoDictionary>> connections;
        std::string expected;
    };
    // The built-in flag beats any product name, and position is used only when there is no name.
    // The main display ends at x = 1920: a neighbour starting there is merely "Secondary", while
    // one starting at 1921 leaves a gap and is "Right". On the left, -1930 + 1920 = -10 ends short
    // of 0, so that one is "Left".
    const Case cases[] = {
        {"external main display with a product name", {1, main, 16, 7, 0, false, {}}, true,
         {connection(16, 7, 0, "LG UltraFine")}, "LG UltraFine (Primary)"},
        {"built-in main display, named or not", {1, main, 16, 7, 0, true, {}}, true,
         {connection(16, 7, 0, "Color LCD")}, "Built-in Display (Primary)"},
        {"built-in main display without a product name", {1, main, 0, 0, 0, true, {}}, true, {},
         "Built-in Display (Primary)"},
        {"built-in secondary display", {2, {1920, 0, 1440, 900}, 0, 0, 0, true, {}}, false, {}, "Built-in Display"},
        {"main display without a product name", {1, main, 0, 0, 0, false, {}}, true, {}, "Primary Display"},
        {"touching the main display's right edge", {2, {1920, 0, 1920, 1080}, 0, 0, 0, false, {}}, false, {},
         "Secondary Display"},
        {"right of the main display with a gap", {2, {1921, 0, 1920, 1080}, 0, 0, 0, false, {}}, false, {},
         "Right Display"},
        {"left of the main display", {2, {-1930, 0, 1920, 1080}, 0, 0, 0, false, {}}, false, {}, "Left Display"},
        {"below the main display", {2, {0, 1090, 1920, 1080}, 0, 0, 0, false, {}}, false, {}, "Bottom Display"},
        {"above the main display", {2, {0, -1090, 1920, 1080}, 0, 0, 0, false, {}}, false, {}, "Top Display"},
        {"serial differs from the connection's: the model still names it",
         {2, {1920, 0, 1920, 1080}, 16, 7, 5, false, {}}, false, {connection(16, 7, 6, "DELL P2419H")},
         "DELL P2419H"},
        {"the connection with the display's serial is preferred",
         {2, {1920, 0, 1920, 1080}, 16, 7, 6, false, {}}, false,
         {connection(16, 7, 5, "First"), connection(16, 7, 6, "Second")}, "Second"},
        {"an iPad is a Sidecar display", {2, {1920, 0, 1920, 1080}, 16, 7, 0, false, {}}, false,
         {connection(16, 7, 0, "Dan's iPad Pro")}, "Sidecar"},
    };
    for (const auto& c : cases) {
        FakeDisplayServer server;
        std::vector<FakeDisplay> displays{c.display};
        if (!c.isMain)
            displays.insert(displays.begin(), FakeDisplay{1, main, 0, 0, 0, false, {}});
        server.setDisplays(displays);
        server.setMainDisplay(1);
        server.setConnections(c.connections);
        DisplayCatalogue catalogue(server, kEnglish);
        // The connection dictionaries are fetched by the caller and handed in, so the lookup works
        // on that one listing.
        EXPECT_EQ(catalogue.displayName(c.display.id, catalogue.fetchIOKitDisplayInfos()), c.expected) << c.what;
    }
}

TEST(DisplayCatalogue, NormalisationRecognisesKindsInAnyCase)
{
    // The telling word may stand anywhere in the name and in any case: "John's IPAD" becomes
    // "Sidecar". A name with no such word, the empty one included, comes back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"Color LCD", "Built-in Display"},  {"BUILT-IN Retina Display", "Built-in Display"},
        {"Internal Panel", "Built-in Display"}, {"Sidecar Display", "Sidecar"},
        {"John's IPAD", "Sidecar"},          {"AirPlay TV", "AirPlay Display"},
        {"LG HDR 4K", "LG HDR 4K"},          {"", ""},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(DisplayCatalogue::normalizedDisplayName(name, false), expected) << name;
    // The flag alone decides here: a display known to be built in loses its product name even when
    // that name gives no hint of it.
    EXPECT_EQ(DisplayCatalogue::normalizedDisplayName("LG HDR 4K", true), "Built-in Display");
}

TEST(DisplayCatalogue, ProductNameFollowsTheUsersLocale)
{
    // The server stays empty, as it is needed only to construct a catalogue; the lookup uses
    // nothing but the locale and the value passed in.
    FakeDisplayServer server;
    const LocalizedNames names{{"de_CH", "Bildschirm CH"}, {"de_DE", "Bildschirm"}, {"en_US", "Monitor"}};
    struct Case {
        const char* what;
        LocaleIdentity locale;
        std::optional<DisplayInfoValue> value;
        std::optional<std::string> expected;
    };
    // The search goes from the exact locale to the first entry of the same language, then to the
    // first entry of all. For de_AT there is no exact key, so de_CH is taken because it comes
    // before de_DE.
    const Case cases[] = {
        {"exact locale", {"de_DE", "de"}, names, "Bildschirm"},
        {"same language", {"de_AT", "de"}, names, "Bildschirm CH"},
        {"no entry of the language: the first entry", {"fr_FR", "fr"}, names, "Bildschirm CH"},
        {"no language code", {"xx", std::nullopt}, names, "Bildschirm CH"},
        {"empty map", {"en_US", "en"}, LocalizedNames{}, std::nullopt},
        {"not a map", {"en_US", "en"}, std::string("Monitor"), std::nullopt},
        {"absent", {"en_US", "en"}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        DisplayCatalogue catalogue(server, c.locale);
        // An absent value is passed as a null pointer and must give no name, just like a value
        // that is not a map.
        EXPECT_EQ(catalogue.localizedProductName(c.value ? &*c.value : nullptr), c.expected) << c.what;
    }
}

TEST(DisplayCatalogue, NumbersOutsideTheUnsigned32BitRangeCountAsAbsent)
{
    // 4294967295 is the largest value 32 bits can hold, and one more counts as absent instead of
    // wrapping to 0. Fractions are cut, not rounded, so 7.9 gives 7. Zero is a real number at this
    // level, even though identifiers treat a serial of zero as missing.
    const std::pair<std::optional<DisplayInfoValue>, std::optional<std::uint32_t>> cases[] = {
        {std::int64_t{0}, 0u},
        {std::int64_t{4294967295}, 4294967295u},
        {std::int64_t{4294967296}, std::nullopt},
        {std::int64_t{-1}, std::nullopt},
        {7.9, 7u},
        {-1.0, std::nullopt},
        {std::string("12"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(DisplayCatalogue::uint32Value(value ? &*value : nullptr), expected);
}

TEST(DisplayCatalogue, ListsTheMainDisplayFirstThenFromLeftToRight)
{
    FakeDisplayServer server;
    // Display 11 is the main one and comes first; the rest go by left edge, -1290, 1920, 1920.
    // Displays 10 and 13 tie there, so the sort has to be stable to keep 10 ahead.
    server.setDisplays({{10, {1920, 0, 1920, 1080}, 0, 0, 0, false, {}},
                        {11, {0, 0, 1920, 1080}, 0, 0, 0, false, {}},
                        {12, {-1290, 0, 1280, 1024}, 0, 0, 0, false, {}},
                        {13, {1920, 1080, 800, 600}, 0, 0, 0, false, {}}});
    server.setMainDisplay(11);
    DisplayCatalogue catalogue(server, kEnglish);
    auto displays = catalogue.fetchActiveDisplays();
    std::vector<DisplayID> order;
    for (const auto& d : displays)
        order.push_back(d.id);
    // Equal left edges keep the system's order.
    EXPECT_EQ(order, (std::vector<DisplayID>{11, 12, 10, 13}));
    EXPECT_TRUE(displays[0].isPrimary);
    EXPECT_FALSE(displays[1].isPrimary);
    EXPECT_EQ(displays[1].frame, (DisplayRect{-1290, 0, 1280, 1024}));
    // Its right edge is at -1290 + 1280 = -10, which leaves a gap before the main display at 0, so
    // it is named by its side.
    EXPECT_EQ(displays[1].name, "Left Display");

    std::vector<FakeDisplay> many;
    for (DisplayID id = 1; id <= 20; ++id)
        many.push_back({id, {double(id) * 100, 0, 100, 100}, 0, 0, 0, false, {}});
    server.setDisplays(many);
    server.setMainDisplay(1);
    // Twenty displays are offered and the list is cut to the limit. Raising maxDisplays above
    // twenty would make this fail until more displays are added.
    EXPECT_EQ(catalogue.fetchActiveDisplays().size(), DisplayCatalogue::maxDisplays);

    // A failed listing gives an empty result, not the displays of the previous call.
    server.setDisplayListFails(true);
    EXPECT_TRUE(catalogue.fetchActiveDisplays().empty());
}

TEST(DisplayCatalogue, RecordsCompareByIdentifierAndFrameOnly)
{
    LockDockDisplayInfo english{1, kUuidA, 42u, {0, 0, 1920, 1080}, "Built-in Display", true};
    // This record differs in id, serial, name and primary flag, none of which may count. Its x of
    // -0.0 equals 0 but has other bits, so a hash over the raw bytes would break the rule that
    // equal records hash alike.
    LockDockDisplayInfo german{7, kUuidA, std::nullopt, {-0.0, 0, 1920, 1080}, "Integrierter Bildschirm", false};
    EXPECT_EQ(english, german);
    EXPECT_EQ(std::hash<LockDockDisplayInfo>{}(english), std::hash<LockDockDisplayInfo>{}(german));
    std::unordered_set<LockDockDisplayInfo> set{english, german};
    EXPECT_EQ(set.size(), 1u);

    auto moved = english;
    moved.frame.x = 1;
    EXPECT_NE(english, moved);
    auto other = english;
    other.uuid = kUuidB;
    EXPECT_NE(english, other);
}

TEST(DisplayCatalogue, LocaleComesFromTheEnvironment)
{
    struct Case {
        const char* lcAll;
        const char* lang;
        std::string identifier;
        std::optional<std::string> language;
    };
    // An empty variable counts as unset, so LC_ALL wins over LANG only when it has text. The
    // encoding and the modifier are cut off: "de_CH.UTF-8" gives "de_CH" and "fr_FR@euro" gives
    // "fr_FR". "C" names no language and falls back to "en_US".
    const Case cases[] = {
        {"", "de_CH.UTF-8", "de_CH", "de"},
        {"fr_FR@euro", "de_CH.UTF-8", "fr_FR", "fr"},
        {"", "C", "en_US", "en"},
        {"", "", "en_US", "en"},
    };
    for (const auto& c : cases) {
        tarnwick::testing::ScopedEnv all("LC_ALL", c.lcAll);
        // Cleared so that a value set on the machine running the tests cannot influence the
        // result.
        tarnwick::testing::ScopedEnv messages("LC_MESSAGES", std::nullopt);
        tarnwick::testing::ScopedEnv lang("LANG", c.lang);
        auto locale = LocaleIdentity::current();
        EXPECT_EQ(locale.identifier, c.identifier) << c.lang;
        EXPECT_EQ(locale.languageCode, c.language) << c.lang;
    }
}

} // namespace
