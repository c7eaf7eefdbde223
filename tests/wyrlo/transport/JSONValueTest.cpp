/*
 * Checks the JSON value type: reading text, writing compact text, equality, and conversion to and
 * from records. Its numbers are Int64 integers, so fractions and larger integers fail on reading,
 * while strings with invalid UTF-8 can be built but fail on writing. Several tests go from text to
 * value to text and back, and compare the ends. The last one runs the direct record conversions
 * beside the longer way through text and demands the same result or the same error message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/foundation/Uuid.h"
#include "wyrlo/transport/JSONValue.h"

namespace tarnwick::wyrlo {
namespace {

using ValueKind = JSONValue::Kind;

TEST(JSONValue, ReadsEachCaseAndWritesCompactText)
{
    struct Row {
        const char* text;
        ValueKind kind;
        const char* written;
    };
    const Row rows[] = {
        {"null", ValueKind::null, "null"},
        {"true", ValueKind::boolean, "true"},
        {"false", ValueKind::boolean, "false"},
        {"0", ValueKind::integer, "0"},
        {"9223372036854775807", ValueKind::integer, "9223372036854775807"},
        {"-9223372036854775808", ValueKind::integer, "-9223372036854775808"},
        {"\"true\"", ValueKind::string, "\"true\""},
        {"\"1\"", ValueKind::string, "\"1\""},
        {"\"a/b \\u00e9 \\n\\t\\u0001\"", ValueKind::string, "\"a/b \xC3\xA9 \\n\\t\\u0001\""},
        {"[ ]", ValueKind::array, "[]"},
        {"{ }", ValueKind::object, "{}"},
        {"[1, [true, null], {\"k\": \"v\"}]", ValueKind::array, "[1,[true,null],{\"k\":\"v\"}]"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto v = JSONValue::read(row.text);
        EXPECT_EQ(v.kind(), row.kind);
        EXPECT_EQ(v.text(), row.written);
        // Reading the output again must give an equal value, so the compact form may drop spacing
        // but no content.
        EXPECT_EQ(JSONValue::read(v.text()), v);
    }
}

TEST(JSONValue, RefusesNumbersThatAreNotInt64AndBrokenText)
{
    // Anywhere in the tree: one bad number fails the whole value.
    const std::string rejected[] = {
        "9223372036854775808",
        "-9223372036854775809",
        "1.5",
        "1.0",
        "1e0",
        "[1, 2, {\"deep\": [0.5]}]",
        std::string(400, '9'),
        "\"\\ud800\"",           // lone high surrogate
        "\"\\udc00 x\"",         // lone low surrogate
        "\"\xC3\x28\"",          // invalid UTF-8
        "\"\xED\xA0\x80\"",      // encoded surrogate
        "[1,",
        "",
        "\"a\\",
    };
    // 1.0 and 1e0 are whole in value but still refused, because a fraction or exponent in the
    // notation is enough. The first two numbers lie one beyond either end of Int64. The last text
    // ends inside an escape, where the reader must fail and not look for the missing character.
    for (const auto& text : rejected)
        EXPECT_THROW(JSONValue::read(text), platform::JsonDecodingError) << text;
}

TEST(JSONValue, RepeatedKeyKeepsItsLastValue)
{
    auto v = JSONValue::read(R"({"a": 1, "a": 2})");
    // member gives a null pointer for an absent key, so the test has to stop here before the next
    // line dereferences it.
    ASSERT_NE(v.member("a"), nullptr);
    EXPECT_EQ(*v.member("a"), JSONValue::integer(2));
}

TEST(JSONValue, EqualityByCaseWithCanonicalStrings)
{
    // Precomposed "é" and "e" + U+0301 are the same string.
    EXPECT_EQ(JSONValue::string("\xC3\xA9"), JSONValue::string("e\xCC\x81"));
    EXPECT_EQ(JSONValue::read(R"({"k": "\u00e9"})"), JSONValue::read(R"({"k": "e\u0301"})"));
    EXPECT_EQ(JSONValue::read(R"({"\u00e9": 1})"), JSONValue::read(R"({"e\u0301": 1})"));
    EXPECT_NE(JSONValue::string("e"), JSONValue::string("e\xCC\x81"));

    // Values of different kinds differ even when they look alike, such as 1 and true, or an empty
    // array and an empty object.
    EXPECT_NE(JSONValue::integer(1), JSONValue::boolean(true));
    EXPECT_NE(JSONValue::string("1"), JSONValue::integer(1));
    EXPECT_NE(JSONValue::read("[]"), JSONValue::read("{}"));
    EXPECT_NE(JSONValue(), JSONValue::boolean(false));
    // The order of members does not matter to equality, while the order of array elements on the
    // next line does.
    EXPECT_EQ(JSONValue::read(R"({"a": 1, "b": [2]})"), JSONValue::read(R"({"b": [2], "a": 1})"));
    EXPECT_NE(JSONValue::read("[1, 2]"), JSONValue::read("[2, 1]"));
    EXPECT_NE(JSONValue::read(R"({"a": 1})"), JSONValue::read(R"({"a": 1, "b": 1})"));
}

// The writer looks at long text eight bytes at a time: a character to escape is escaped wherever
// it falls in those eight, next to plain ASCII or to text beyond it, and the text reads back.
TEST(JSONValue, EveryCharacterToEscapeIsEscapedWhereverItFallsInLongText)
{
    // Each pair holds a raw character and the text expected for it. 0x7f, the two-byte character
    // and the space must come out unchanged, so the table also catches a writer that escapes too
    // much.
    const std::pair<std::string, std::string> specials[] = {
        {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {"\t", "\\t"}, {"\x01", "\\u0001"}, {"\x1f", "\\u001f"},
        {"\x7f", "\x7f"}, {"\xC3\xA9", "\xC3\xA9"}, {" ", " "},
    };
    // Characters of one byte, and of two.
    for (const auto& filler : {std::string("x"), std::string("\xC3\xA9")})
        for (const auto& [raw, escaped] : specials)
            for (std::size_t at = 0; at <= 17; ++at) {
                // With the one-byte filler the character starts at offsets 0 to 17, so it meets
                // each of the eight positions at least twice. With the two-byte filler it starts
                // at the even offsets up to 34.
                SCOPED_TRACE(::testing::PrintToString(raw) + " after " + std::to_string(at) + " times "
                             + ::testing::PrintToString(filler));
                std::string text, expected;
                for (std::size_t i = 0; i < at; ++i)
                    text += filler;
                expected = text;
                text += raw;
                expected += escaped;
                // At least 16 more bytes follow, so the character lies well before the end of the
                // text and not in a short remainder.
                for (int i = 0; i < 16; ++i) {
                    text += filler;
                    expected += filler;
                }
                const auto value = JSONValue::string(text);
                EXPECT_EQ(value.text(), "\"" + expected + "\"");
                EXPECT_EQ(JSONValue::read(value.text()), value);
            }
}

TEST(JSONValue, WritingInvalidUtf8FailsInsteadOfReplacing)
{
    // Building the value succeeds. The bad byte is found when the text is written, even though the
    // element before it is fine.
    auto bad = JSONValue::array({JSONValue::string("ok"), JSONValue::string("\xFF")});
    EXPECT_THROW(bad.text(), JsonWriteError);
    // 0xC0 0x80 is an overlong form of the zero character, which UTF-8 forbids. Keys are checked
    // just as values are.
    auto badKey = JSONValue::object({{"\xC0\x80", JSONValue()}});
    EXPECT_THROW(badKey.text(), JsonWriteError);
}

TEST(JSONValue, CopiesShareTheTree)
{
    auto v = JSONValue::read(R"({"list": [1, 2, 3]})");
    auto copy = v;
    EXPECT_EQ(copy.objectValue(), v.objectValue());
}

TEST(JSONValue, HostileNestingFailsReadingInsteadOfExhaustingTheStack)
{
    // The brackets balance, so the text is well-formed JSON and its depth alone is the reason to
    // refuse it.
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    EXPECT_THROW(JSONValue::read(deep), platform::JsonDecodingError);
    // Exactly maximumReadDepth levels must still be read, so the limit is inclusive.
    std::string ok(JSONValue::maximumReadDepth, '[');
    ok += std::string(JSONValue::maximumReadDepth, ']');
    EXPECT_NO_THROW(JSONValue::read(ok));
}

// A record with the usual coding: toJson to write, fromJson to read.
struct Tagged {
    platform::Uuid id;
    std::string name;
    std::optional<std::int64_t> count;

    platform::json::Value toJson() const
    {
        platform::json::Value v = {{"id", id.string()}, {"name", name}};
        if (count)
            v["count"] = *count;
        return v;
    }
    static Tagged fromJson(const platform::json::Value& v, const std::string& path)
    {
        // A missing id or name is an error, while a missing count reads as empty. As toJson leaves
        // out an empty count, such a record still comes back equal.
        return {platform::json::required<platform::Uuid>(v, "id", path),
                platform::json::required<std::string>(v, "name", path),
                platform::json::optional<std::int64_t>(v, "count", path)};
    }
    bool operator==(const Tagged&) const = default;
};

TEST(JSONValue, EncodingAndDecodeCarryARecordBothWays)
{
    auto id = *platform::Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    Tagged record{id, "a/b", std::nullopt};
    auto value = JSONValue::encoding(record);
    ASSERT_NE(value.member("id"), nullptr);
    // The id was parsed from lower case but is written in upper case, so this text differs from
    // the one above.
    EXPECT_EQ(*value.member("id"), JSONValue::string("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_EQ(value.member("count"), nullptr);
    EXPECT_EQ(value.decode<Tagged>(), record);

    // Neither a default JSONValue nor an object without an id can become a Tagged, and both must
    // fail with the same error type that broken text gives.
    EXPECT_THROW(JSONValue().decode<Tagged>(), platform::JsonDecodingError);
    EXPECT_THROW(JSONValue::read(R"({"name": "x"})").decode<Tagged>(), platform::JsonDecodingError);
}

// Records are converted without writing and reading their text; the result, and any failure,
// must be what the way through text gives.
TEST(JSONValue, RecordConversionsAgreeWithTheWayThroughText)
{
    using platform::json::Value;
    // Turns success and both kinds of failure into one string. The prefixes keep them apart, and
    // adding what() means that the error messages must agree too.
    auto outcome = [](auto&& run) -> std::string {
        try {
            return "ok " + run();
        } catch (const JsonWriteError& e) {
            return std::string("write error: ") + e.what();
        } catch (const platform::JsonDecodingError& e) {
            return std::string("decoding error: ") + e.what();
        }
    };
    // Wraps the array [1] in that many objects, so nested(100) has 101 levels in all.
    auto nested = [](int levels) {
        Value v = Value::array({1});
        for (int i = 0; i < levels; ++i)
            v = Value::object({{"k", v}});
        return v;
    };
    // The two unsigned numbers sit at the Int64 limit: 9223372036854775807 fits and the next one
    // does not. Reading refuses that one, so the direct way must as well. The bytes 0xC3 0x28 are
    // invalid UTF-8, tried once as a value and once as a key.
    const Value cases[] = {
        Value::object({{"name", "a/b \"q\" \n\x01 é"}, {"count", 3}, {"minus", -4}, {"flag", true},
                       {"none", nullptr}, {"list", Value::array({0, "x", Value::object()})}}),
        Value(std::numeric_limits<std::int64_t>::min()),
        Value(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())),
        Value(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1),
        Value::object({{"f", 1.5}}),
        Value::array({std::string("\xC3\x28")}),
        Value::object({{std::string("\xC3\x28"), 1}}),
        nested(100),
        nested(600),
    };
    for (const auto& value : cases) {
        // Some cases hold invalid UTF-8, on which a strict dump throws. The replace handler keeps
        // the making of this label from ending the test.
        SCOPED_TRACE(value.dump(-1, ' ', false, Value::error_handler_t::replace).substr(0, 80));
        const auto direct = outcome([&] { return JSONValue::fromRecordJson(value).text(); });
        const auto throughText = outcome([&] { return JSONValue::read(jsontext::write(value)).text(); });
        EXPECT_EQ(direct, throughText);
    }

    // Now the opposite way, from JSONValue to record JSON. The two values with invalid UTF-8 must
    // fail here too, with the message that writing them as text gives.
    const JSONValue values[] = {
        JSONValue::read(R"({"a": [1, -2, 0, "x/y"], "b": {"c": null, "d": false}})"),
        JSONValue::integer(std::numeric_limits<std::int64_t>::min()),
        JSONValue::array({JSONValue::string("\xC3\x28")}),
        JSONValue::object({{"\xC3\x28", JSONValue::integer(1)}}),
        JSONValue::fromRecordJson(nested(100)),
    };
    for (const auto& value : values) {
        // Signed and unsigned integers print alike, so the type of the outermost value is added to
        // tell them apart.
        auto describe = [](const Value& v) { return v.dump() + " " + std::to_string(static_cast<int>(v.type())); };
        const auto direct = outcome([&] { return describe(value.toRecordJson()); });
        const auto throughText = outcome([&] { return describe(*platform::json::parse(value.text())); });
        EXPECT_EQ(direct, throughText);
    }
}

} // namespace
} // namespace tarnwick::wyrlo
