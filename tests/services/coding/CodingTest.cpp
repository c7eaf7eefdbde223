/*
 * Pins down the JSON coding layer: key conversion, decoding with its error texts, encoding, dates,
 * free-form JSON values and app identifiers. Most decoding tests go through a small sample record,
 * whose decode and encode functions name fields in camelCase while the wire may use snake_case.
 * Failures come back as a result holding an error, and a helper turns that into text for
 * comparison. Encoding returns a string directly and throws when a value has no JSON form.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "services/coding/AppIdentifier.h"
#include "services/coding/Decoding.h"
#include "services/coding/Encoding.h"
#include "services/coding/ISO8601.h"
#include "services/coding/KeyConversion.h"
#include "services/coding/OvrinJSONValue.h"

using namespace tarnwick::services;
using namespace std::chrono;

namespace {

// A record with a field of each basic kind, to drive the coders end to end.
struct Sample {
    // Error texts use this name when the whole record is null, as in "Missing value for Sample at
    // <root>".
    static constexpr std::string_view kTypeName = "Sample";
    std::string deviceFingerprint;
    std::optional<std::string> name;
    std::optional<Date> createdAt;
    std::optional<std::int64_t> sizeBytes;
    std::optional<std::map<std::string, OvrinJSONValue>> metadata;

    // The values fill the members by position, so this list must follow the declaration order
    // above. Braces evaluate left to right, so with several bad fields the first one listed is
    // reported.
    static Sample decode(const KeyedDecoder& k)
    {
        return {k.decode<std::string>("deviceFingerprint"), k.decodeIfPresent<std::string>("name"),
                k.decodeIfPresent<Date>("createdAt"), k.decodeIfPresent<std::int64_t>("sizeBytes"),
                k.decodeIfPresent<std::map<std::string, OvrinJSONValue>>("metadata")};
    }
    // The call order is the order of keys in the output, which the tests compare as exact text. An
    // empty optional writes no key at all, not a null.
    void encode(KeyedEncoder& e) const
    {
        e.encode("deviceFingerprint", deviceFingerprint);
        e.encodeIfPresent("name", name);
        e.encodeIfPresent("createdAt", createdAt);
        e.encodeIfPresent("sizeBytes", sizeBytes);
        e.encodeIfPresent("metadata", metadata);
    }
    bool operator==(const Sample&) const = default;
};

Date utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0)
{
    return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
}

// Success returns the word "decoded", so a test that expects an error fails with a readable
// difference instead of reading an error that is not there.
std::string failureText(std::string_view json)
{
    auto r = decodeJSON<Sample>(json);
    return r ? std::string("decoded") : r.error().text();
}

} // namespace

TEST(KeyConversion, CamelToSnake)
{
    // A run of capitals is one word, and its last capital starts the next word if a small letter
    // follows: URLValue splits into URL and Value. Digits start no word, so Sha256 stays whole.
    // Underscores at either end are kept.
    const std::pair<const char*, const char*> table[] = {
        {"deviceFingerprint", "device_fingerprint"},
        {"callbackUrl", "callback_url"},
        {"clientDataJSON", "client_data_json"},
        {"presignedPutUrl", "presigned_put_url"},
        {"checksumSha256", "checksum_sha256"},
        {"id", "id"},
        {"URLValue", "url_value"},
        {"_privateKey_", "_private_key_"},
        {"__", "__"},
        {"", ""},
    };
    for (auto [in, out] : table)
        EXPECT_EQ(convertToSnakeCase(in), out) << in;
}

TEST(KeyConversion, SnakeToCamel)
{
    // Underscores at either end survive, and those between words are dropped even when doubled, so
    // a__b gives aB. The words are lowered before capitals are set, which turns SCAN_STATUS into
    // scanStatus. A key with no underscore is returned as it came, which protects X-Amz-Date.
    const std::pair<const char*, const char*> table[] = {
        {"presigned_put_url", "presignedPutUrl"},
        {"email_verified_at", "emailVerifiedAt"},
        {"checksum_sha256", "checksumSha256"},
        {"scanStatus", "scanStatus"},        // already a field name: unchanged
        {"client_data_json", "clientDataJson"}, // runs of capitals are not restored
        {"_leading_key", "_leadingKey"},
        {"trailing_key__", "trailingKey__"},
        {"_id_", "_id_"},
        {"___", "___"},
        {"SCAN_STATUS", "scanStatus"},
        {"a__b", "aB"},
        {"X-Amz-Date", "X-Amz-Date"},
    };
    for (auto [in, out] : table)
        EXPECT_EQ(convertFromSnakeCase(in), out) << in;
}

TEST(Coding, WireKeysInEitherFormMatchAndUnknownKeysAreIgnored)
{
    // The two inputs differ only in key style and in one key that the record has no field for, so
    // equal results show that neither matters.
    auto a = decodeJSON<Sample>(R"({"device_fingerprint":"f","size_bytes":3,"extra":[1,2]})");
    auto b = decodeJSON<Sample>(R"({"deviceFingerprint":"f","sizeBytes":3})");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->sizeBytes, 3);
    // The case of the words does not matter: device_Fingerprint reads as deviceFingerprint.
    EXPECT_EQ(failureText(R"({"device_Fingerprint":"f"})"), "decoded");
}

TEST(Coding, EncodesSnakeCaseCompactWithoutNulls)
{
    // The 250 milliseconds are there to be dropped: dates are written in whole seconds.
    Sample s{"abc", std::nullopt, utc(2024, 5, 1, 12, 30, 45, 250), std::nullopt, std::nullopt};
    EXPECT_EQ(encodeJSON(s), R"({"device_fingerprint":"abc","created_at":"2024-05-01T12:30:45Z"})");
}

TEST(Coding, MapKeysStayAsTheyArrive)
{
    auto s = decodeJSON<Sample>(R"({"device_fingerprint":"f","metadata":{"scan_status":1,"X-Amz-Date":"d","camelKey":null}})");
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->metadata);
    EXPECT_EQ(s->metadata->count("scan_status"), 1u);
    EXPECT_EQ(s->metadata->count("X-Amz-Date"), 1u);
    EXPECT_EQ(s->metadata->count("camelKey"), 1u);
    // Keys inside metadata are data, so they are not converted on the way in or out. They come out
    // in byte order because std::map sorts them, capital X before small c. The 1 returns as 1.0
    // since JSON values hold numbers as floating point, and a null inside the map is written,
    // unlike an empty field of the record.
    EXPECT_EQ(encodeJSON(*s), R"({"device_fingerprint":"f","metadata":{"X-Amz-Date":"d","camelKey":null,"scan_status":1.0}})");
}

TEST(Coding, FailureTexts)
{
    // Paths name the field, not the wire key, and the top level is <root>. An absent key and a
    // null value give different errors. A number of the wrong shape is corrupt data rather than a
    // type mismatch: 9223372036854775808 is one above the largest Int64. A date is first read as a
    // string, so a number there is reported against String.
    const std::pair<const char*, const char*> table[] = {
        {R"({})", "Missing key 'deviceFingerprint' at <root>: No value associated with key \"deviceFingerprint\"."},
        {R"({"device_fingerprint":null})",
         "Missing value for String at deviceFingerprint: Expected String value but found null instead."},
        {R"({"device_fingerprint":1})",
         "Type mismatch for String at deviceFingerprint: Expected to decode String but found a number instead."},
        {R"({"device_fingerprint":"f","size_bytes":"12"})",
         "Type mismatch for Int64 at sizeBytes: Expected to decode Int64 but found a string instead."},
        {R"({"device_fingerprint":"f","size_bytes":true})",
         "Type mismatch for Int64 at sizeBytes: Expected to decode Int64 but found a bool instead."},
        {R"({"device_fingerprint":"f","size_bytes":1.5})",
         "Corrupt data at sizeBytes: Parsed JSON number <1.5> does not fit in Int64."},
        {R"({"device_fingerprint":"f","size_bytes":9223372036854775808})",
         "Corrupt data at sizeBytes: Parsed JSON number <9223372036854775808> does not fit in Int64."},
        {R"({"device_fingerprint":"f","created_at":"2024-05-01"})",
         "Corrupt data at createdAt: Invalid ISO-8601 date: 2024-05-01"},
        {R"({"device_fingerprint":"f","created_at":1714566645})",
         "Type mismatch for String at createdAt: Expected to decode String but found a number instead."},
        {R"([])",
         "Type mismatch for Dictionary<String, Any> at <root>: Expected to decode Dictionary<String, Any> but found an array instead."},
        {R"(null)", "Missing value for Sample at <root>: Expected Sample value but found null instead."},
    };
    for (auto [json, text] : table)
        EXPECT_EQ(failureText(json), text) << json;
}

TEST(Coding, IntegersAtTheEdgesOfSixtyFourBits)
{
    // A double cannot hold 9223372036854775807 exactly, it would round to 2^63, so whole numbers
    // must not pass through one. A fraction of zero is accepted, as in 10737418240.0, while 1.5 is
    // refused.
    auto max = decodeJSON<Sample>(R"({"device_fingerprint":"f","size_bytes":9223372036854775807})");
    auto min = decodeJSON<Sample>(R"({"device_fingerprint":"f","size_bytes":-9223372036854775808})");
    auto whole = decodeJSON<Sample>(R"({"device_fingerprint":"f","size_bytes":10737418240.0})");
    ASSERT_TRUE(max && min && whole);
    EXPECT_EQ(max->sizeBytes, INT64_MAX);
    EXPECT_EQ(min->sizeBytes, INT64_MIN);
    EXPECT_EQ(whole->sizeBytes, 10737418240);
}

TEST(Coding, NotJSONDeepNestingAndHugeNumbersAreCorruptData)
{
    // Nesting this deep must end in an error, not in a stack overflow from recursion.
    std::string deep = R"({"device_fingerprint":"f","metadata":{"a":)" + std::string(100000, '[')
                       + std::string(100000, ']') + "}}";
    // 1e999 is beyond the range of a double. These failures are reported at <root>, even where the
    // trouble lies inside a field, because the text as a whole does not parse.
    for (const std::string& json : {std::string("<html>"), std::string(""), deep,
                                    std::string(R"({"device_fingerprint":"f","size_bytes":1e999})")}) {
        auto r = decodeJSON<Sample>(json);
        ASSERT_FALSE(r) << json.substr(0, 40);
        EXPECT_EQ(r.error().kind, DecodingError::Kind::dataCorrupted);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(r.error().text().rfind("Corrupt data at <root>: ", 0), 0u) << r.error().text();
    }
    // Nesting within the limit still decodes.
    std::string nested = R"({"device_fingerprint":"f","metadata":{"a":)" + std::string(300, '[')
                         + std::string(300, ']') + "}}";
    EXPECT_TRUE(decodeJSON<Sample>(nested));
}

TEST(ISO8601, ReadsWithAndWithoutFractionsAndZones)
{
    // A fraction may have fewer than three digits: .5 means 500 milliseconds. The offset is
    // subtracted to reach UTC, so 14:30:45+02:00 is 12:30:45, and 10:00:45-02:30 is 12:30:45 as
    // well.
    const std::pair<const char*, Date> accepted[] = {
        {"2024-05-01T12:30:45.250Z", utc(2024, 5, 1, 12, 30, 45, 250)},
        {"2024-05-01T12:30:45.5Z", utc(2024, 5, 1, 12, 30, 45, 500)},
        {"2024-05-01T12:30:45Z", utc(2024, 5, 1, 12, 30, 45)},
        {"2024-05-01T14:30:45+02:00", utc(2024, 5, 1, 12, 30, 45)},
        {"2024-05-01T10:00:45-02:30", utc(2024, 5, 1, 12, 30, 45)},
    };
    for (auto [text, date] : accepted) {
        auto parsed = parseInternetDateTime(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, date) << text;
    }
    // Each text breaks one rule: the T separator, a time, a zone, a real calendar day, hours below
    // 24, digits after the point, a colon in the offset, nothing after the zone. The last is well
    // formed but its year is refused.
    for (const char* text : {"2024-05-01 12:30:45Z", "2024-05-01", "2024-05-01T12:30:45", "2024-02-30T12:30:45Z",
                             "2024-05-01T24:00:00Z", "2024-05-01T12:30:45.Z", "2024-05-01T12:30:45+0200",
                             "2024-05-01T12:30:45Zjunk", "2999-01-01T00:00:00Z"})
        EXPECT_FALSE(parseInternetDateTime(text)) << text;
    EXPECT_EQ(failureText(R"({"device_fingerprint":"f","created_at":"2024-05-01 12:30:45Z"})"),
              "Corrupt data at createdAt: Invalid ISO-8601 date: 2024-05-01 12:30:45Z");
}

TEST(ISO8601, WritesUTCWithoutFractions)
{
    EXPECT_EQ(formatInternetDateTime(utc(2024, 5, 1, 12, 30, 45, 250)), "2024-05-01T12:30:45Z");
    // This moment is half a second before the epoch. Rounding towards zero would print
    // 1970-01-01T00:00:00Z, so seconds must be rounded down.
    EXPECT_EQ(formatInternetDateTime(utc(1969, 12, 31, 23, 59, 59, 500)), "1969-12-31T23:59:59Z");
}

TEST(OvrinJSONValue, DecodeOrderAndEquality)
{
    auto decode = [](std::string_view json) { return decodeJSON<OvrinJSONValue>(json).value(); };
    EXPECT_EQ(decode("true").kind(), OvrinJSONValue::Case::boolean);
    EXPECT_EQ(decode("1").kind(), OvrinJSONValue::Case::number);
    EXPECT_NE(decode("1"), decode("true"));
    EXPECT_EQ(decode("1"), OvrinJSONValue::number(1.0));
    EXPECT_EQ(decode("null"), OvrinJSONValue::null());
    EXPECT_EQ(decode("{}"), OvrinJSONValue::object({}));
    EXPECT_EQ(decode("[]"), OvrinJSONValue::array({}));
    EXPECT_NE(decode("{}"), decode("[]"));
    // Number equality follows floating point: the two zeros are equal, and NaN differs even from
    // itself.
    EXPECT_EQ(decode("0.0"), decode("-0.0"));
    auto nan = OvrinJSONValue::number(std::nan(""));
    EXPECT_NE(nan, nan);
    EXPECT_EQ(decode(R"({"b":1,"a":2})"), decode(R"({"a":2,"b":1})"));
}

TEST(OvrinJSONValue, RoundTripKeepsShapeAndKeys)
{
    // The text is already in the encoder's own form, with 1.0 for the number and sorted keys, so
    // the round trip can be compared exactly.
    std::string json = R"({"list":[1.0,"two",false,null],"snake_key":{"CamelKey":"x"}})";
    auto v = decodeJSON<OvrinJSONValue>(json).value();
    const auto* list = v.asObject()->at("list").asArray();
    // Stops the test here if the size is wrong, since the lines below index the list unchecked.
    ASSERT_EQ(list->size(), 4u);
    EXPECT_EQ((*list)[0].kind(), OvrinJSONValue::Case::number);
    EXPECT_EQ((*list)[1].kind(), OvrinJSONValue::Case::string);
    EXPECT_EQ((*list)[2].kind(), OvrinJSONValue::Case::boolean);
    EXPECT_EQ((*list)[3].kind(), OvrinJSONValue::Case::null);
    EXPECT_EQ(encodeJSON(v), json);
    EXPECT_EQ(encodeJSON(OvrinJSONValue::null()), "null");
    // JSON has no way to write infinity, so encoding throws instead of producing invalid text.
    EXPECT_THROW(encodeJSON(OvrinJSONValue::number(INFINITY)), EncodingFailure);
}

TEST(AppIdentifier, RawTextsExactly)
{
    ASSERT_EQ(kAllAppIdentifiers.size(), 2u);
    EXPECT_EQ(kAllAppIdentifiers[0], AppIdentifier::pelloray);
    EXPECT_EQ(decodeJSON<AppIdentifier>(R"("pelloray")").value(), AppIdentifier::pelloray);
    EXPECT_EQ(decodeJSON<AppIdentifier>(R"("bexfen")").value(), AppIdentifier::bexfen);
    EXPECT_EQ(encodeJSON(AppIdentifier::bexfen), R"("bexfen")");
    // The match is exact, including case. The JSON type is right but the text names no app, so the
    // error is corrupt data, not a type mismatch.
    for (const char* bad : {R"("Pelloray")", R"("")"}) {
        auto r = decodeJSON<AppIdentifier>(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, DecodingError::Kind::dataCorrupted);
    }
    EXPECT_FALSE(appIdentifierFromRaw("BEXFEN"));
}
