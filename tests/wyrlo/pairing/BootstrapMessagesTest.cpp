// The bootstrap codec: hand-written URLs against the readers (never only builder output), every
// builder read back by the reader of its receiver, and the field parsers' edges.
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/Base64.h"
#include "wyrlo/trust/BootstrapMessages.h"

using namespace tarnwick::wyrlo;
using namespace tarnwick::wyrlo::BootstrapMessages;
using tarnwick::platform::Uuid;

namespace {

// Both identifiers are in upper case, the form the builders write, so a built URL can be compared
// with these strings directly.
const std::string kRequest = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
const std::string kPairing = "0F4B6D1C-2A3E-4B5C-9D8E-7F6A5B4C3D2E";
// 32 bytes of 0xFB: Base64 with "+" and "/" in it.
const std::string kKey = "+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/s=";

// The set is exact in both directions: a query that lacks one of these names is refused just like
// one that adds another.
const std::set<std::string, std::less<>> kConnectNames{"request", "pairing", "callback"};

// Joins the text as it stands, with no escaping, so a case can carry a raw space, a broken escape
// or a stray separator to the reader.
std::string connectText(const std::string& query)
{
    return "wyrlo-spike-provider://connect?" + query;
}

std::string goodQuery()
{
    // The valid baseline that most refusal cases damage in one place. The Builders test expects
    // connectURL to write exactly this query and reads it back, so a refusal below comes from the
    // added defect and not from the baseline.
    return "request=" + kRequest + "&pairing=" + kPairing + "&callback=com.ovrin.Consumer";
}

} // namespace

// Every URL here goes to the reader with the same scheme, host and name set, so only the URL text
// differs between the cases.
TEST(StrictQueryItems, RefusesEveryDefectOfAHandWrittenConnect)
{
    // One byte over the 512 decoded bytes that the strict reader accepts for a value.
    const std::string v513(513, 'a');
    struct Case {
        const char* what;
        std::string url;
    };
    // The case that repeats request in place of callback holds three items, as many as
    // kConnectNames, and each of its names is an expected one. Neither a count nor a membership
    // test alone would refuse it; the reader has to notice the duplicate. The bare "#", the bare
    // "/" and the trailing "&" are there because an empty part still counts as a part.
    const std::vector<Case> cases{
        {"an extra item", connectText(goodQuery() + "&extra=1")},
        {"a repeated request", connectText(goodQuery() + "&request=" + kRequest)},
        {"a repeated request instead of callback",
         connectText("request=" + kRequest + "&pairing=" + kPairing + "&request=" + kRequest)},
        {"a missing item", connectText("request=" + kRequest + "&pairing=" + kPairing)},
        {"a fragment", connectText(goodQuery()) + "#frag"},
        {"an empty fragment", connectText(goodQuery()) + "#"},
        {"a port in the authority", "wyrlo-spike-provider://connect:80?" + goodQuery()},
        {"a path", "wyrlo-spike-provider://connect/x?" + goodQuery()},
        {"a bare slash path", "wyrlo-spike-provider://connect/?" + goodQuery()},
        {"a user", "wyrlo-spike-provider://me@connect?" + goodQuery()},
        {"a user and password", "wyrlo-spike-provider://me:pw@connect?" + goodQuery()},
        {"the scheme in capitals", "WYRLO-SPIKE-PROVIDER://connect?" + goodQuery()},
        {"the host with a capital", "wyrlo-spike-provider://Connect?" + goodQuery()},
        {"the other scheme", "wyrlo-spike-consumer://connect?" + goodQuery()},
        {"no query", "wyrlo-spike-provider://connect"},
        {"an empty query", "wyrlo-spike-provider://connect?"},
        {"an item without =", connectText("request=" + kRequest + "&pairing=" + kPairing + "&callback")},
        {"a trailing &", connectText(goodQuery() + "&")},
        {"a bad escape", connectText("request=" + kRequest + "&pairing=" + kPairing + "&callback=%zz")},
        {"an escape that is not UTF-8", connectText("request=" + kRequest + "&pairing=" + kPairing + "&callback=%FF")},
        {"a space", connectText("request=" + kRequest + "&pairing=" + kPairing + "&callback=a b")},
        {"no authority", "wyrlo-spike-provider:connect?" + goodQuery()},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the message
    // names the defect together with its URL.
    for (const auto& c : cases)
        EXPECT_FALSE(strictQueryItems(c.url, providerScheme, Host::connect, kConnectNames)) << c.what << ": " << c.url;

    // The 513-byte value, written out here rather than above.
    EXPECT_FALSE(strictQueryItems(connectText("request=" + kRequest + "&pairing=" + kPairing + "&callback=" + v513),
                                  providerScheme, Host::connect, kConnectNames));
    // An escaped value counts after decoding: 171 escapes are 513 decoded bytes in 1539 characters.
    std::string escaped;
    for (int i = 0; i < 171; ++i)
        escaped += "%C3%A9"; // é, two bytes each: 342 bytes
    // The loop gives 171 * 6 = 1026 characters and this run 171 more, so 1197 characters decode to
    // 342 + 171 = 513 bytes, one too many. The value has only 342 characters once decoded, so a
    // limit counted in characters would let it through. The whole URL has 130 + 1197 = 1327 bytes,
    // well inside the URL limit, which leaves the value limit as the reason for refusal.
    escaped += std::string(171, 'z');
    EXPECT_FALSE(strictQueryItems(connectText("request=" + kRequest + "&pairing=" + kPairing + "&callback=" + escaped),
                                  providerScheme, Host::connect, kConnectNames));
}

TEST(StrictQueryItems, AcceptsAnyOrderEscapesAndTheLimits)
{
    // The items come in the reverse of the order connectURL writes, and the result is looked up by
    // name, so order carries no meaning.
    auto items = strictQueryItems(connectText("callback=com.ovrin.Consumer&pairing=" + kPairing + "&request=" + kRequest),
                                  providerScheme, Host::connect, kConnectNames);
    ASSERT_TRUE(items);
    EXPECT_EQ(items->at("callback"), "com.ovrin.Consumer");
    EXPECT_EQ(items->at("pairing"), kPairing);

    // Exactly 512 decoded bytes, an empty value, escaped names, and "+" kept as "+".
    items = strictQueryItems(connectText("re%71uest=a+b%2B&pairing=&callback=" + std::string(512, 'c')), providerScheme,
                             Host::connect, kConnectNames);
    ASSERT_TRUE(items);
    // "%71" is "q", so the name is matched after decoding. In the value the plain "+" stays and
    // "%2B" becomes "+", which turns "a+b%2B" into "a+b+". Reading "+" as a space, as form
    // decoding does, would damage Base64 keys.
    EXPECT_EQ(items->at("request"), "a+b+");
    // An empty value passes here, and so does a request that is no identifier: this reader checks
    // the structure, and the field parsers judge the values.
    EXPECT_EQ(items->at("pairing"), "");
    EXPECT_EQ(items->at("callback").size(), 512u);

    // Escaped values reach the URL limit while each stays under 512 decoded bytes.
    auto repeated = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    std::string head = connectText("request=" + kRequest + "&pairing=" + repeated("%41", 300) + "&callback=" +
                                   repeated("%41", 350));
    // 31 bytes up to the "?", 44 for the request, 9 + 900 for the pairing and 10 + 1050 for the
    // callback make 2044. The assertion guards the two checks below, which rely on being exactly
    // four bytes short of 2048.
    ASSERT_EQ(head.size(), 2044u);
    EXPECT_TRUE(strictQueryItems(head + "cccc", providerScheme, Host::connect, kConnectNames));
    // 2049 bytes. The callback decodes to 355 bytes and the pairing to 300, both under 512, so the
    // URL length alone decides.
    EXPECT_FALSE(strictQueryItems(head + "ccccc", providerScheme, Host::connect, kConnectNames));

    // A URL of exactly 2048 bytes.
    std::string prefix = connectText("request=" + kRequest + "&pairing=" + kPairing + "&callback=");
    // The prefix has 130 bytes, which leaves a callback of 1918: over the strict value limit of
    // 512 but under the 6144 of the integration reader. The same URL therefore separates the two
    // readers.
    std::string url = prefix + std::string(2048 - prefix.size(), 'c');
    ASSERT_EQ(url.size(), 2048u);
    EXPECT_FALSE(strictQueryItems(url, providerScheme, Host::connect, kConnectNames)); // value over 512
    EXPECT_TRUE(integrationQueryItems(url, providerScheme, Host::connect, kConnectNames));
}

// The reader hands back the text as received and does not change its case. What follows depends on
// how a caller compares: as text, where case counts, or as a parsed value, where it does not.
TEST(StrictQueryItems, LowerCasePairingIsReadButDoesNotMatchTheGrantWhileALowerCaseRequestParses)
{
    std::string lowerPairing = Uuid::parse(kPairing)->lowercaseString();
    std::string lowerRequest = Uuid::parse(kRequest)->lowercaseString();
    auto items = strictQueryItems(
        connectText("request=" + lowerRequest + "&pairing=" + lowerPairing + "&callback=com.ovrin.Consumer"),
        providerScheme, Host::connect, kConnectNames);
    ASSERT_TRUE(items);
    // Same identifier, different text: identifierText gives another spelling than the lower-case
    // one, so a comparison of texts fails.
    EXPECT_NE(items->at("pairing"), identifierText(*Uuid::parse(kPairing)));
    // parseIdentifier turns the text into a value first, so the lower-case request equals the
    // upper-case one.
    EXPECT_EQ(parseIdentifier(items->at("request")), Uuid::parse(kRequest));
}

TEST(IntegrationQueryItems, UsesTheLargerLimits)
{
    const std::set<std::string, std::less<>> names{"request", "error"};
    // Only the size of the error value varies. With 6145 bytes the whole URL is 47 + 6145 + 45 =
    // 6237 bytes, so it is the value limit that separates the first two checks.
    auto url = [](std::size_t valueBytes) {
        return "wyrlo-spike-consumer://integration-error?error=" + std::string(valueBytes, 'e') + "&request=" + kRequest;
    };
    EXPECT_TRUE(integrationQueryItems(url(6144), consumerScheme, Host::integrationError, names));
    EXPECT_FALSE(integrationQueryItems(url(6145), consumerScheme, Host::integrationError, names));
    std::string big = "wyrlo-spike-consumer://integration-error?error=e&request=" + std::string(8192, 'r');
    big.resize(8193);
    EXPECT_FALSE(integrationQueryItems(big, consumerScheme, Host::integrationError, names));
    // 600 bytes are over the strict value limit of 512, while the URL of 692 bytes would fit the
    // strict URL limit. Messages that may carry long values therefore need the integration reader.
    EXPECT_FALSE(strictQueryItems(url(600), consumerScheme, Host::integrationError, names));
}

// The endpoint reply has a reader of its own, which takes the two items in either order and
// returns parsed fields instead of a map.
TEST(EndpointReply, ReadsTwoItemsInEitherOrderAndRefusesTheRest)
{
    struct Case {
        std::string url;
        // Empty means that the reader must refuse the whole URL, not that the port alone is
        // missing.
        std::optional<std::uint16_t> port;
    };
    const std::string base = "wyrlo-spike-consumer://endpoint?";
    // The port takes one leading plus sign, raw or escaped, and has to land in 1 to 65535. 65536
    // must be refused and not wrap to 0 in the 16-bit field, and the twenty-digit number does not
    // fit 64 bits either. The pair of two ports has the right number of items but no request, so
    // the count alone is not enough.
    const std::vector<Case> cases{
        {base + "request=" + kRequest + "&port=8080", 8080},
        {base + "port=8080&request=" + kRequest, 8080},
        {base + "port=%2B8080&request=" + kRequest, 8080},
        {base + "port=+8080&request=" + kRequest, 8080},
        {base + "port=65535&request=" + kRequest, 65535},
        {base + "port=65536&request=" + kRequest, std::nullopt},
        {base + "port=99999999999999999999&request=" + kRequest, std::nullopt},
        {base + "port=0&request=" + kRequest, std::nullopt},
        {base + "port=-0&request=" + kRequest, std::nullopt},
        {base + "port=-1&request=" + kRequest, std::nullopt},
        {base + "port=++1&request=" + kRequest, std::nullopt},
        {base + "port=+&request=" + kRequest, std::nullopt},
        {base + "port=&request=" + kRequest, std::nullopt},
        {base + "port=1&request=" + kRequest + "&extra=1", std::nullopt},
        {base + "port=1&port=2", std::nullopt},
        {base + "port=1&request=not-a-uuid", std::nullopt},
        {base + "port=1&request", std::nullopt},
        {"wyrlo-spike-provider://endpoint?port=1&request=" + kRequest, std::nullopt},
        {"wyrlo-spike-consumer://Endpoint?port=1&request=" + kRequest, std::nullopt},
        // This reader does not look at the path or fragment, and has no length limit.
        {"wyrlo-spike-consumer://endpoint/x?port=7&request=" + kRequest + "#f", 7},
    };
    for (const auto& c : cases) {
        auto reply = readEndpointReply(c.url);
        // Asserting that both are set or both are empty is what makes the dereference of c.port
        // below valid.
        ASSERT_EQ(reply.has_value(), c.port.has_value()) << c.url;
        if (reply) {
            EXPECT_EQ(reply->port, *c.port) << c.url;
            EXPECT_EQ(reply->request, *Uuid::parse(kRequest));
        }
    }
}

TEST(FieldParsers, KeyIsPaddedBase64OfExactly32Bytes)
{
    // This key needs both "+" and "/", so it passes only with the standard Base64 alphabet.
    EXPECT_TRUE(parseKey(kKey));
    auto key = parseKey("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    ASSERT_TRUE(key);
    // The text encodes the bytes 0 to 31 in order, so the last byte equals its own index.
    EXPECT_EQ((*key)[31], 31);
    // The texts for 31 and 33 bytes are well-formed Base64 and have 44 characters, the same as a
    // valid key, so the length has to be checked after decoding. The line break and the space are
    // refused rather than skipped, as a lenient decoder would do.
    for (std::string bad : {
             std::string("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"),          // no padding
             std::string("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n"),       // line break
             std::string("AAECAwQFBgcICQoLDA0ODxAREhMU FRYXGBkaGxwdHh8="),        // space
             std::string("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="),          // 31 bytes
             std::string("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g"),          // 33 bytes
             std::string("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gIQ=="),      // 34 bytes
             std::string("-_ECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="),          // URL alphabet
             std::string(""),
         })
        EXPECT_FALSE(parseKey(bad)) << bad;
}

// The parser takes the number forms of strtod but is stricter around them: the whole text must be
// the number, and the result must be finite.
TEST(FieldParsers, ExpiresFollowsStrtodInTheCLocaleAndRefusesTheRest)
{
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    (void)inf;
    // Hexadecimal is accepted, so "0x10" is 16. Underflow and overflow differ: "1e-400" becomes 0
    // and is accepted, while "1e999" becomes infinite and is refused. strtod itself would skip the
    // leading blanks of " 12" and stop quietly after the digits of "12abc", so both ends need a
    // check of their own. "1,5" stays refused because the point is the only decimal mark.
    const std::vector<Case> cases{
        {"1765000000.5", 1765000000.5}, {"1765000000", 1765000000.0}, {"+12", 12.0},  {"-0.0", -0.0},
        {"1e3", 1000.0},               {".5", 0.5},                  {"5.", 5.0},     {"0x10", 16.0},
        {"1e-400", 0.0},               {"inf", std::nullopt},        {"-inf", std::nullopt},
        {"INFINITY", std::nullopt},    {"nan", std::nullopt},        {"NAN(1)", std::nullopt},
        {"1e999", std::nullopt},       {"", std::nullopt},           {" 12", std::nullopt},
        {"\t12", std::nullopt},        {"12 ", std::nullopt},        {"1,5", std::nullopt},
        {"12abc", std::nullopt},       {"--1", std::nullopt},        {"e5", std::nullopt},
    };
    for (const auto& c : cases) {
        auto value = parseExpires(c.text);
        ASSERT_EQ(value.has_value(), c.value.has_value()) << c.text;
        if (value)
            EXPECT_EQ(*value, *c.value) << c.text;
    }
    // The explicit length keeps the zero byte inside the string. strtod stops there and sees a
    // complete "12", so the parser has to compare where it stopped with the real length of the
    // text.
    EXPECT_FALSE(parseExpires(std::string("12\0", 3)));
}

TEST(FieldParsers, ExpiresTextIsTheShortestRoundTripWithAPoint)
{
    // A whole number still gets ".0", which keeps the decimal point that the loop below demands of
    // every text.
    EXPECT_EQ(expiresText(1765000000.0), "1765000000.0");
    EXPECT_EQ(expiresText(1765000000.25), "1765000000.25");
    // 0.1 has no exact binary form; the text holds the fewest digits that read back to the same
    // double, not its long decimal expansion.
    EXPECT_EQ(expiresText(0.1), "0.1");
    EXPECT_EQ(expiresText(-0.0), "-0.0");
    EXPECT_EQ(expiresText(300.0001), "300.0001");
    // The fixed seed makes a failure repeatable on the same library.
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> dates(0, 4e9);
    for (int i = 0; i < 2000; ++i) {
        double d = dates(random);
        std::string text = expiresText(d);
        ASSERT_NE(text.find('.'), std::string::npos) << text;
        // Compared without tolerance: the parsed value must be the very double that was written.
        ASSERT_EQ(parseExpires(text), d) << text;
    }
    // The extremes of the type. denorm_min is subnormal, where strtod may report a range error, so
    // a parser that refused on that report alone would fail here.
    for (double d : {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(), 1e-300})
        EXPECT_EQ(parseExpires(expiresText(d)), d);
}

TEST(FieldParsers, IdentifiersErrorNamesAndPorts)
{
    using Optional = std::optional<std::optional<Uuid>>;
    // The outer optional says whether the text was readable, the inner one whether it names an
    // identifier. Empty text is a readable "none": outer set, inner empty.
    EXPECT_EQ(parseOptionalIdentifier(""), Optional(std::optional<Uuid>()));
    EXPECT_EQ(parseOptionalIdentifier(kRequest), Optional(*Uuid::parse(kRequest)));
    // A blank is not the same as empty, and braces are not accepted, so both give an empty outer
    // optional.
    EXPECT_FALSE(parseOptionalIdentifier(" "));
    EXPECT_FALSE(parseOptionalIdentifier("{" + kRequest + "}"));
    EXPECT_EQ(parseErrorName("busy"), WyrloError::Case::busy);
    // Names match with their exact case, and an unknown name becomes unavailable instead of a
    // failure, so a caller gets an error case for all three texts here.
    EXPECT_EQ(parseErrorName("Busy"), WyrloError::Case::unavailable);
    EXPECT_EQ(parseErrorName("noSuchError"), WyrloError::Case::unavailable);
    // The leading zero does not switch to octal: "+080" is decimal 80.
    EXPECT_EQ(parsePort("+080"), 80);
    EXPECT_FALSE(parsePort("8080 "));
    // Unlike parseExpires, the port parser takes no hexadecimal.
    EXPECT_FALSE(parsePort("0x50"));
}

TEST(Scopes, EncodeWritesSortedCompactJSONInBase64)
{
    // The std::set has already put the names in order, so equal sets give equal text however the
    // caller listed them.
    EXPECT_EQ(encodeScopes({"b", "a"}), "WyJhIiwiYiJd"); // ["a","b"]
    EXPECT_EQ(decodeScopes("WyJhIiwiYiJd"), (std::set<std::string>{"a", "b"}));

    std::set<std::string> many;
    for (int i = 0; i < 33; ++i)
        many.insert("scope" + std::to_string(i));
    // Drops the last name in string order, which is "scope9", and leaves 32: the largest count
    // that passes, against the 33 of many, which does not.
    std::set<std::string> thirtyTwo(many.begin(), std::prev(many.end()));
    EXPECT_TRUE(decodeScopes(encodeScopes(thirtyTwo)));
    // In turn: no scope at all, 33 scopes, a name of 129 bytes and an empty name.
    for (const auto& bad : std::vector<std::set<std::string>>{{}, many, {std::string(129, 's')}, {""}}) {
        // Written out instead of using EXPECT_THROW because the error case matters too.
        // ADD_FAILURE catches a call that returns normally.
        try {
            encodeScopes(bad);
            ADD_FAILURE() << "encoded " << bad.size() << " scopes";
        } catch (const WyrloError& e) {
            EXPECT_EQ(e, WyrloError::Case::invalidMessage);
        }
    }
    EXPECT_TRUE(decodeScopes(encodeScopes({std::string(128, 's')})));
    // 32 scopes of 128 bytes: 32 * 130 + 31 + 2 = 4193 bytes of JSON, over the limit.
    std::set<std::string> wide;
    // Each name has 126 + 2 = 128 bytes, and the last two letters keep the names distinct: "Aa" to
    // "Az" and then "Ba" to "Bf". Equal names would collapse in the set and shrink the JSON. Count
    // and name length are both within their limits, so the total size is what gets refused.
    for (int i = 0; i < 32; ++i)
        wide.insert(std::string(126, 'w') + char('A' + i / 26) + char('a' + i % 26));
    EXPECT_THROW(encodeScopes(wide), WyrloError);
}

TEST(Scopes, ReaderRefusesWhatTheEncoderWouldNot)
{
    auto b64 = [](const std::string& json) { return tarnwick::platform::base64Encode(json); };
    std::string thirtyThree = "[";
    // Builds "s0" to "s32" by hand, with a comma before each but the first, because encodeScopes
    // would throw for 33 names.
    for (int i = 0; i < 33; ++i)
        thirtyThree += (i ? ",\"s" : "\"s") + std::to_string(i) + "\"";
    thirtyThree += "]";
    // The repeated "a" has to be noticed while reading, since a std::set would silently swallow
    // it. Two texts damage the Base64 itself, one with a line break at the end and one with its
    // last character gone; the others are intact Base64 around content that is not allowed.
    for (const std::string& bad : {
             b64(R"(["a","a"])"), b64(R"([""])"), b64("[]"), b64(thirtyThree), b64(R"(["a",1])"),
             b64(R"({"a":1})"), b64(R"("a")"), b64("[\"" + std::string(129, 'x') + "\"]"), b64("not json"),
             std::string("WyJhIiwiYiJd\n"), std::string("WyJhIiwiYiJ"), b64(std::string(4097, ' ')),
         })
        EXPECT_FALSE(decodeScopes(bad)) << bad;
    // Order and spacing of a received text do not matter to the reader; the caller keeps the text.
    EXPECT_EQ(decodeScopes(b64(R"([ "b", "a" ])")), (std::set<std::string>{"a", "b"}));
}

TEST(Builders, EveryMessageReadsBackWithItsReceiversReader)
{
    const Uuid request = *Uuid::parse(kRequest);
    const Uuid other = *Uuid::parse(kPairing);
    PublicKeyBytes key;
    // This value puts "+" and "/" into the Base64 text, the characters most easily lost between
    // query escaping and reading.
    key.fill(0xFB);
    const std::string scopes = encodeScopes({"demo.read", "demo.write"});

    auto connect = connectURL(request, other, "com.ovrin.Consumer");
    // Compared as a whole, since the order request, pairing, callback differs from the ascending
    // order of the other builders.
    EXPECT_EQ(connect.string(), "wyrlo-spike-provider://connect?request=" + kRequest + "&pairing=" + kPairing +
                                    "&callback=com.ovrin.Consumer");

    auto endpoint = readEndpointReply(endpointURL(4242, kRequest).string());
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->port, 4242);
    // The reply keeps the request text as received beside the parsed value.
    EXPECT_EQ(endpoint->requestText, kRequest);

    struct Case {
        tarnwick::platform::Url url;
        std::string_view scheme;
        std::string_view host;
        std::set<std::string, std::less<>> names;
        // Selects the reader and with it the limits: the integration messages are read with the
        // larger ones.
        bool integration;
    };
    const std::vector<Case> cases{
        {connect, providerScheme, Host::connect, {"request", "pairing", "callback"}, false},
        {pairingDiscoverURL("com.ovrin.Consumer", request), providerScheme, Host::pairingDiscover,
         {"request", "callback"}, false},
        {pairingAvailableURL(1765000000.5, key, "com.ovrin.Provider", kRequest, other), consumerScheme,
         Host::pairingAvailable, {"request", "session", "provider", "key", "expires"}, false},
        {pairingConnectURL("com.ovrin.Consumer", key, request, kPairing), providerScheme, Host::pairingConnect,
         {"request", "callback", "session", "key"}, false},
        {pairingReadyURL(1, kRequest, kPairing), consumerScheme, Host::pairingReady, {"request", "session", "port"},
         false},
        {integrationOfferURL("com.ovrin.Provider", std::nullopt, request, scopes), consumerScheme,
         Host::integrationOffer, {"request", "provider", "scopes", "replacing"}, true},
        {integrationConnectURL("com.ovrin.Consumer", key, other, std::nullopt, request, scopes), providerScheme,
         Host::integrationConnect, {"request", "consumer", "key", "scopes", "replacing", "origin"}, true},
        {integrationReadyURL(1765000120.0, key, 65535, kRequest, other), consumerScheme, Host::integrationReady,
         {"request", "session", "key", "port", "expires"}, true},
        {integrationErrorURL(WyrloError::Case::busy, kRequest), consumerScheme, Host::integrationError,
         {"request", "error"}, true},
    };
    // One loop serves all messages, so each field check first asks whether this message carries
    // the field.
    for (const auto& c : cases) {
        const std::string& text = c.url.string();
        auto items = c.integration ? integrationQueryItems(text, c.scheme, c.host, c.names)
                                   : strictQueryItems(text, c.scheme, c.host, c.names);
        ASSERT_TRUE(items) << text;
        if (items->contains("key"))
            EXPECT_EQ(parseKey(items->at("key")), key) << text;
        if (items->contains("request"))
            EXPECT_EQ(parseIdentifier(items->at("request")), request) << text;
        if (items->contains("scopes"))
            EXPECT_EQ(items->at("scopes"), scopes) << text;
        // An absent grant is written as an empty value and not left out. The readers demand every
        // name of the set, so a missing item would make the message unreadable.
        if (items->contains("replacing"))
            EXPECT_EQ(items->at("replacing"), "") << text;
        if (items->contains("expires"))
            EXPECT_TRUE(parseExpires(items->at("expires"))) << text;
        if (items->contains("port"))
            EXPECT_TRUE(parsePort(items->at("port"))) << text;
        // Every builder but "connect" writes its names in ascending order.
        if (c.host != Host::connect) {
            std::string previous;
            for (const auto& item : c.url.queryItems()) {
                // Strictly ascending, so a repeated name would fail as well as a wrong order.
                EXPECT_LT(previous, item.name) << text;
                previous = item.name;
            }
        }
    }
    auto error = integrationQueryItems(integrationErrorURL(WyrloError::Case::busy, kRequest).string(), consumerScheme,
                                       Host::integrationError, {"request", "error"});
    // busy is a useful probe because an unreadable name would come back as unavailable.
    EXPECT_EQ(parseErrorName(error->at("error")), WyrloError::Case::busy);
    auto ready = strictQueryItems(pairingAvailableURL(1765000000.5, key, "p", kRequest, other).string(),
                                  consumerScheme, Host::pairingAvailable,
                                  {"request", "session", "provider", "key", "expires"});
    // The fraction survives and no exponent appears, so the text is what a person would write for
    // this number.
    EXPECT_EQ(ready->at("expires"), "1765000000.5");
}
