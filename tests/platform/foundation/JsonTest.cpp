#include <gtest/gtest.h>

#include "platform/foundation/Json.h"

using namespace tarnwick::platform;
namespace json = tarnwick::platform::json;

namespace {

// Decodes `text` as T and returns the failure kind, or nullopt on success.
template<class T>
std::optional<JsonErrorKind> failureOf(const std::string& text)
{
    auto result = json::decodeAs<T>(text);
    if (result)
        return std::nullopt;
    return result.error().kind;
}

TEST(Json, TypesAreNotInterchangeable)
{
    using K = JsonErrorKind;
    struct Case {
        std::string text;
        std::optional<K> asBool, asInt, asUInt8, asDouble, asString;
    };
    const Case cases[] = {
        {"true", std::nullopt, K::typeMismatch, K::typeMismatch, K::typeMismatch, K::typeMismatch},
        {"1", K::typeMismatch, std::nullopt, std::nullopt, std::nullopt, K::typeMismatch},
        {"0", K::typeMismatch, std::nullopt, std::nullopt, std::nullopt, K::typeMismatch},
        {"\"1\"", K::typeMismatch, K::typeMismatch, K::typeMismatch, K::typeMismatch, std::nullopt},
        {"300", K::typeMismatch, std::nullopt, K::outOfRange, std::nullopt, K::typeMismatch},
        {"-1", K::typeMismatch, std::nullopt, K::outOfRange, std::nullopt, K::typeMismatch},
        {"1.5", K::typeMismatch, K::outOfRange, K::outOfRange, std::nullopt, K::typeMismatch},
        {"2.0", K::typeMismatch, std::nullopt, std::nullopt, std::nullopt, K::typeMismatch},
        {"1e300", K::typeMismatch, K::outOfRange, K::outOfRange, std::nullopt, K::typeMismatch},
        {"null", K::valueNotFound, K::valueNotFound, K::valueNotFound, K::valueNotFound, K::valueNotFound},
        {"[1]", K::typeMismatch, K::typeMismatch, K::typeMismatch, K::typeMismatch, K::typeMismatch},
        {"{", K::invalidJson, K::invalidJson, K::invalidJson, K::invalidJson, K::invalidJson},
        {"1 2", K::invalidJson, K::invalidJson, K::invalidJson, K::invalidJson, K::invalidJson},
        {"", K::invalidJson, K::invalidJson, K::invalidJson, K::invalidJson, K::invalidJson},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(failureOf<bool>(c.text), c.asBool);
        EXPECT_EQ(failureOf<int>(c.text), c.asInt);
        EXPECT_EQ(failureOf<std::uint8_t>(c.text), c.asUInt8);
        EXPECT_EQ(failureOf<double>(c.text), c.asDouble);
        EXPECT_EQ(failureOf<std::string>(c.text), c.asString);
    }
}

// One table names the types for every message; the services client's wording differs only in case.
TEST(Json, TypeNamesInBothWordings)
{
    const struct {
        const char* text;
        const char* swift;
        const char* plain;
    } cases[] = {
        {"null", "null", "null"},           {"true", "a Bool", "a bool"},
        {"1", "a number", "a number"},      {"1.5", "a number", "a number"},
        {"\"x\"", "a String", "a string"}, {"[]", "an Array", "an array"},
        {"{}", "a Dictionary", "a dictionary"},
    };
    for (const auto& c : cases) {
        const auto value = json::Value::parse(c.text);
        EXPECT_EQ(json::detail::typeName(value), c.swift) << c.text;
        EXPECT_EQ(json::detail::typeName(value, json::TypeWording::plainWords), c.plain) << c.text;
    }
}

TEST(Json, IntegerLimitsAreExact)
{
    using K = JsonErrorKind;
    EXPECT_EQ(json::decodeAs<std::int64_t>("9223372036854775807").value(), INT64_MAX);
    EXPECT_EQ(failureOf<std::int64_t>("9223372036854775808"), K::outOfRange);
    EXPECT_EQ(json::decodeAs<std::uint64_t>("18446744073709551615").value(), UINT64_MAX);
    EXPECT_EQ(failureOf<std::uint64_t>("18446744073709551616"), K::outOfRange);
    EXPECT_EQ(json::decodeAs<std::int32_t>("-2147483648").value(), INT32_MIN);
    EXPECT_EQ(failureOf<std::int32_t>("2147483648"), K::outOfRange);
    EXPECT_EQ(failureOf<std::int32_t>("2147483648.0"), K::outOfRange);
    EXPECT_EQ(failureOf<std::uint32_t>("-1.0"), K::outOfRange);
    EXPECT_EQ(failureOf<float>("1e39"), K::outOfRange);
}

struct Tile {
    std::string label;
    int position = 0;
    std::optional<std::string> url;
    std::vector<std::string> tags;

    static Tile fromJson(const json::Value& v, const std::string& path)
    {
        return Tile{json::required<std::string>(v, "label", path), json::required<int>(v, "position", path),
                    json::optional<std::string>(v, "url", path),
                    json::optional<std::vector<std::string>>(v, "tags", path).value_or(std::vector<std::string>{})};
    }
};

struct Preset {
    Uuid id;
    Date created;
    std::vector<Tile> tiles;

    static Preset fromJson(const json::Value& v, const std::string& path)
    {
        return Preset{json::required<Uuid>(v, "id", path), json::required<Date>(v, "created", path),
                      json::required<std::vector<Tile>>(v, "tiles", path)};
    }
};

TEST(Json, DecodesNestedRecords)
{
    auto preset = json::decodeAs<Preset>(R"({
        "id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
        "created": 725760000.5,
        "tiles": [
            {"label": "Safari", "position": 0, "url": "file:///Applications/Safari.app/", "tags": ["web"]},
            {"label": "Notes", "position": 1, "url": null}
        ],
        "ignored": true
    })");
    ASSERT_TRUE(preset) << preset.error().message();
    EXPECT_EQ(preset->id.string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_DOUBLE_EQ(referenceDateSeconds(preset->created), 725760000.5);
    ASSERT_EQ(preset->tiles.size(), 2u);
    EXPECT_EQ(preset->tiles[0].url, "file:///Applications/Safari.app/");
    EXPECT_EQ(preset->tiles[0].tags, std::vector<std::string>{"web"});
    EXPECT_EQ(preset->tiles[1].url, std::nullopt);
    EXPECT_TRUE(preset->tiles[1].tags.empty());
}

TEST(Json, FailuresNameTheKindAndThePath)
{
    using K = JsonErrorKind;
    const std::string id = R"("id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "created": 1)";
    struct Case {
        std::string text;
        K kind;
        std::string path;
    };
    const Case cases[] = {
        {"{" + id + "}", K::keyNotFound, ""},
        {"{" + id + R"(, "tiles": [{"label": "A", "position": 0}, {"label": "B"}]})", K::keyNotFound, "tiles[1]"},
        {"{" + id + R"(, "tiles": [{"label": null, "position": 0}]})", K::valueNotFound, "tiles[0].label"},
        {"{" + id + R"(, "tiles": [{"label": "A", "position": true}]})", K::typeMismatch, "tiles[0].position"},
        {"{" + id + R"(, "tiles": [{"label": "A", "position": 0, "url": 5}]})", K::typeMismatch, "tiles[0].url"},
        {"{" + id + R"(, "tiles": [{"label": "A", "position": 0, "tags": ["a", 1]}]})", K::typeMismatch, "tiles[0].tags[1]"},
        {"{" + id + R"(, "tiles": [{"label": "A", "position": 4294967296}]})", K::outOfRange, "tiles[0].position"},
        {R"({"id": "not-a-uuid", "created": 1, "tiles": []})", K::dataCorrupted, "id"},
        {R"({"id": "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "created": "2024", "tiles": []})", K::typeMismatch, "created"},
        {"[]", K::typeMismatch, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = json::decodeAs<Preset>(c.text);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().codingPath, c.path);
        if (!c.path.empty()) {
            EXPECT_NE(result.error().message().find(c.path), std::string::npos);
        }
    }
}

TEST(Json, HelpersThrowOneErrorType)
{
    auto value = json::parse(R"({"n": "x"})");
    ASSERT_TRUE(value);
    try {
        json::required<int>(*value, "n");
        FAIL() << "expected a decoding error";
    } catch (const JsonDecodingError& e) {
        EXPECT_EQ(e.error().kind, JsonErrorKind::typeMismatch);
        EXPECT_EQ(e.error().codingPath, "n");
        EXPECT_STREQ(e.what(), e.error().message().c_str());
    }
    auto map = json::decodeAs<std::map<std::string, int>>(R"({"a": 1, "b": 2})");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->at("b"), 2);
}

} // namespace

namespace {

// Values nested far deeper than any record are refused by the parser and by as<Value>, whose copy
// would otherwise recurse once per level.
TEST(Json, DeepNestingIsRefusedNotAStackOverflow)
{
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    auto parsed = json::parse(deep);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, JsonErrorKind::invalidJson);
    EXPECT_TRUE(json::parse(std::string(512, '[') + std::string(512, ']')));
    // Brackets inside strings do not count.
    EXPECT_TRUE(json::parse("[\"" + std::string(1000, '[') + "\"]"));

    json::Value built = json::Value::array();
    for (int i = 0; i < 100'000; ++i) {
        json::Value outer = json::Value::array();
        outer.push_back(std::move(built));
        built = std::move(outer);
    }
    try {
        (void)json::as<json::Value>(built);
        ADD_FAILURE() << "a 100,000-deep value was copied";
    } catch (const JsonDecodingError& e) {
        EXPECT_EQ(e.error().kind, JsonErrorKind::dataCorrupted);
    }
}

TEST(Json, DatesOutsideTheClocksRangeAreOutOfRange)
{
    for (const char* text : {"1e300", "-1e300", "1e11"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(failureOf<Date>(text), JsonErrorKind::outOfRange);
    }
    EXPECT_EQ(failureOf<Date>("63113904"), std::nullopt);

    // A fuzzer's input: the 1684 date is read (it used to overflow on its way to the clock's
    // ticks); the first date past the clock's range is refused by its place.
    const std::string fuzzed = "[11, -4, -9999999999,9999999999999999999999999999, 2,1,-11, -9999999999,12,6,1]";
    auto dates = json::decodeAs<std::vector<Date>>(fuzzed);
    ASSERT_FALSE(dates);
    EXPECT_EQ(dates.error().kind, JsonErrorKind::outOfRange);
    EXPECT_EQ(dates.error().codingPath, "[3]");
    auto early = json::decodeAs<Date>("-9999999999");
    ASSERT_TRUE(early);
    EXPECT_NEAR(unixSeconds(*early), -9999999999.0 + kReferenceDateUnixSeconds, 1e-3);
}

} // namespace
