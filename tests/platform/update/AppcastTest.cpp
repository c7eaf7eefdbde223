// Reading real appcasts and choosing the newest update.
#include "platform/update/Appcast.h"
#include "platform/update/Version.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace tarnwick::update {
namespace {

// Each feed is parsed as a whole, but apart from the item count a row describes only the item that
// bestUpdate() picks from it. The row for Trimmy thus expects 18 items and then the fields of
// build 26 alone.
TEST(Appcast, CorpusFeedsTable)
{
    struct Case {
        const char* file;
        std::size_t items;
        const char* version;
        // The choice folds a missing short version into "" before comparing, so a row cannot tell
        // a missing one from an empty one.
        const char* shortVersion; // "" = none
        const char* minimum;
        std::uint64_t length;
        // These two flags state only whether a signature of that kind is present on the chosen
        // enclosure; its text is not compared.
        bool ed;
        bool dsa;
        // A null pointer skips the URL check for that row.
        const char* url;
    };
    const Case cases[] = {
        {"1000ch__webponize__appcast.xml", 1, "2.3.0", "", "10.13.0", 5377465, false, true,
         "https://github.com/webponize/webponize/releases/download/v2.3.0/WebPonize.app.zip"},
        {"20Tsuki__TomatoBar__appcast.xml", 1, "5", "1.0.1", "14.0", 1302654, false, false, nullptr},
        {"27Saumya__Macboard__appcast.xml", 1, "1.6", "1.6", "12.0", 3475902, true, false, nullptr},
        {"MetaCubeX__ClashX.Meta__appcast.xml", 3, "572", "v1.4.8", "11.0", 38910580, true, false, nullptr},
        {"steipete__Trimmy__appcast.xml", 18, "26", "0.6.4", "15.0", 2564101, true, false,
         "https://github.com/steipete/Trimmy/releases/download/v0.6.4/Trimmy-0.6.4.zip"},
    };
    for (const auto& c : cases) {
        const std::string text = testing::readFile(testing::corpusDir() / "appcasts" / c.file);
        // A fatal check, so that an empty text is reported with its file name and not as a parse
        // error.
        ASSERT_FALSE(text.empty()) << c.file;
        auto items = parseAppcast(text);
        ASSERT_TRUE(items) << c.file << ": " << items.error();
        EXPECT_EQ(items->size(), c.items) << c.file;
        // Running build "0" is older than each version in the table, so only the system version
        // can rule an item out. Trimmy needs exactly 15.0, which shows that a minimum equal to the
        // system version is accepted.
        auto best = bestUpdate(*items, "0", std::string("15.0"));
        ASSERT_TRUE(best) << c.file;
        EXPECT_EQ(best->version, c.version) << c.file;
        EXPECT_EQ(best->shortVersion.value_or(""), c.shortVersion) << c.file;
        EXPECT_EQ(best->minimumSystemVersion, c.minimum) << c.file;
        ASSERT_TRUE(best->enclosure) << c.file;
        EXPECT_EQ(best->enclosure->length, c.length) << c.file;
        EXPECT_EQ(best->enclosure->edSignature.has_value(), c.ed) << c.file;
        EXPECT_EQ(best->enclosure->dsaSignature.has_value(), c.dsa) << c.file;
        if (c.url) {
            EXPECT_EQ(best->enclosure->url, c.url) << c.file;
        }
    }
    // Deltas are ignored: each ClashX.Meta item keeps its own full archive.
    auto clash = parseAppcast(testing::readFile(testing::corpusDir() / "appcasts/MetaCubeX__ClashX.Meta__appcast.xml"));
    // The feeds are parsed again here without a check of the result: the loop above has already
    // ended the test if one of them did not parse.
    for (const auto& item : *clash)
        EXPECT_EQ(item.enclosure->url.find("delta"), std::string::npos) << item.enclosure->url;
    // Trimmy's HTML description is kept for the release notes.
    auto trimmy = parseAppcast(testing::readFile(testing::corpusDir() / "appcasts/steipete__Trimmy__appcast.xml"));
    EXPECT_NE(trimmy->front().itemDescription.value_or("").find("<h2>Trimmy 0.6.4</h2>"), std::string::npos);
}

// The namespace address decides, not the prefix: "up" is bound to the release namespace and
// "sparkle" to another one, so the version 8 under "sparkle" must be passed over.
TEST(Appcast, OddFeedsKeepTheFirstOfEachElementAndAttribute)
{
    // Another prefix for the release namespace, repeated elements and attributes, blank values
    // and a build number only on the enclosure: each field is the first element (or attribute)
    // of its name, trimmed, and a blank first one counts as missing without looking further.
    const std::string feed = R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:up="http://www.andymatuschak.org/xml-namespaces/sparkle" xmlns:sparkle="urn:other">
  <channel>
    <item>
      <title> First </title><title>Second</title>
      <up:version>  </up:version><up:version>9</up:version>
      <sparkle:version>8</sparkle:version>
      <link>
        https://example.com/info
      </link>
      <up:minimumSystemVersion>13.0</up:minimumSystemVersion>
      <description><![CDATA[ <p>notes</p> ]]></description>
      <enclosure url=" https://example.com/a.zip " length="12x" type="application/zip"
                 up:version="7" up:shortVersionString="1.7" up:edSignature=" " up:dsaSignature="ZHNh"/>
      <enclosure url="https://example.com/b.zip" length="5"/>
    </item>
    <item>
      <up:shortVersionString>2.0</up:shortVersionString>
      <up:version>10</up:version>
      <pubDate>Mon, 01 Jan 2024 00:00:00 +0000</pubDate>
      <up:releaseNotesLink>https://example.com/notes</up:releaseNotesLink>
      <enclosure url="" length="3" up:shortVersionString="ignored"/>
    </item>
    <item><title>no build number</title><enclosure url="https://example.com/c.zip"/></item>
  </channel>
</rss>)";
    auto items = parseAppcast(feed);
    ASSERT_TRUE(items) << items.error();
    AppcastItem first;
    first.title = "First";
    // The first up:version element is blank, so the 9 after it is not looked at and the value
    // comes from the enclosure's attribute, 7.
    first.version = "7";
    first.shortVersion = "1.7";
    first.minimumSystemVersion = "13.0";
    first.itemDescription = "<p>notes</p>";
    first.infoURL = "https://example.com/info";
    // A length that is not wholly a number, "12x", reads as 0, and the blank edSignature becomes a
    // missing one. The URL loses its spaces, and the second enclosure, b.zip, is left out.
    first.enclosure = Enclosure{"https://example.com/a.zip", 0, "application/zip", std::nullopt, "ZHNh"};
    // The short version comes from the element, 2.0, before the enclosure's "ignored". An
    // enclosure with an empty URL counts as none, so that field stays unset.
    AppcastItem second;
    second.version = "10";
    second.shortVersion = "2.0";
    second.pubDate = "Mon, 01 Jan 2024 00:00:00 +0000";
    second.releaseNotesURL = "https://example.com/notes";
    // Comparing whole items also proves that the fields not set above are empty, and that the
    // third item, which has no build number, was dropped.
    EXPECT_EQ(*items, (std::vector<AppcastItem>{first, second}));
}

TEST(Appcast, NewestChoiceTable)
{
    const std::string trimmy = testing::readFile(testing::corpusDir() / "appcasts/steipete__Trimmy__appcast.xml");
    auto items = *parseAppcast(trimmy);
    // The running build equals the newest item, 26, and an equal version is no update.
    EXPECT_FALSE(bestUpdate(items, "26", std::string("15.0"))) << "nothing newer than the running build";
    EXPECT_EQ(bestUpdate(items, "22", std::string("15.0"))->version, "26");
    EXPECT_FALSE(bestUpdate(items, "1", std::string("14.6"))) << "every item needs macOS 15";
    EXPECT_EQ(bestUpdate(items, "1", std::nullopt)->version, "26") << "no system version: minimum ignored";
    // Both kinds of failure must give an error: well-formed XML that is not a feed, and text that
    // is not XML.
    EXPECT_FALSE(parseAppcast("<html><body/></html>"));
    EXPECT_FALSE(parseAppcast("not xml <"));
}

TEST(Appcast, VersionComparisonTable)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Digits compare as whole numbers, so 10 is above 9 and 010 equals 10, and a leading "v" does
    // not count. A letter part makes a version older than the plain one, 1.0b1 before 1.0, while a
    // further numeric part makes it newer, even a zero: 1.0 before 1.0.0.
    const Case cases[] = {{"1.10", "1.9", 1},   {"v1.4.8", "1.4.8", 0}, {"v1.4.8", "1.4.7", 1}, {"572", "568", 1},
                          {"1.0", "1.0.1", -1}, {"1.0b1", "1.0", -1},   {"1.0", "1.0.0", -1},   {"2.0a2", "2.0a10", -1},
                          {"010", "10", 0},     {"1.6", "1.6", 0},      {"15.0", "10.13.0", 1}, {"26", "7", 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the sides must give the exact opposite, so the function has to return -1, 0 or
        // 1 and not just a value of the right sign.
        EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

} // namespace
} // namespace tarnwick::update
